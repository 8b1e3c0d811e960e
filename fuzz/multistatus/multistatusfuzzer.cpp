// A server's PROPFIND answer: the multistatus parser, then the remote
// listing's reading of the listed folder's and each entry's properties.

#include "fuzzsupport.h"

#include "account.h"
#include "discoverysingledirectoryjob.h"
#include "lscolxmlparser.h"

#include <QMap>

using namespace VRN;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const AccountPtr account = Account::create();
    const QByteArray xml = Fuzz::bytes(data, size);

    // Not started: the parser's entries are handed to it as the listing
    // job hands them.
    DiscoverySingleDirectoryJob job(account, QStringLiteral("dir"), QStringLiteral("/"), {},
        EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &job,
        [&job](const QString &name, const QMap<QString, QString> &properties) {
            QMetaObject::invokeMethod(&job, "directoryListingIteratedSlot", Qt::DirectConnection, Q_ARG(QString, name),
                QArgument<QMap<QString, QString>>("QMap<QString,QString>", properties));
        });
    QHash<QString, ExtraFolderInfo> folderInfos;
    const bool complete = parser.parse(xml, &folderInfos, QStringLiteral("/remote.php/dav/files/alice/dir"));
    // An encrypted listing would go on to fetch the folder's metadata.
    if (complete && !job.isEncryptedListing()) {
        QMetaObject::invokeMethod(&job, "lsJobFinishedWithoutErrorSlot", Qt::DirectConnection);
    }
    return 0;
}
