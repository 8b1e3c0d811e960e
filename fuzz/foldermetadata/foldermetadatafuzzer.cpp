// The metadata document of an encrypted folder as the server hands it out:
// the fetch reply and its signature, read for the fuzzing account, whose key
// pair lies beside this file (made for fuzzing only).
//
// Input: the signature (base64, as the server's header carries it), a line
// feed, and the fetch reply. With QUILLMOOR_FUZZ_WRITE_SEEDS set to a folder
// the program writes valid inputs of both document versions there and ends.

#include "fuzzsupport.h"

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace VRN;

namespace {

// An unreadable file gives a null array and no error. QUILLMOOR_FUZZ_DIR has to be a string
// literal set by the build, because it is joined to "/" at compile time.
QByteArray readFixture(const char *name)
{
    QFile file(QStringLiteral(QUILLMOOR_FUZZ_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The two kinds of account differ only in the API version they announce; address, user,
// certificate and key are the same.
AccountPtr makeAccount(const QString &apiVersion)
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
        QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), apiVersion } } } });
    account->e2e()->setCertificate(QSslCertificate(readFixture("fuzz-certificate.pem"), QSsl::Pem));
    account->e2e()->setPrivateKey(readFixture("fuzz-key.pem"));
    // Called by name through the meta-object system. The direct connection makes it run at once,
    // so the mnemonic is set before the account is returned.
    QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Qt::DirectConnection,
        Q_ARG(QString, QStringLiteral("quiet ocean lantern amber")));
    return account;
}

// The document goes in as a JSON string, not as a nested object: {"a":1} is stored as "{\"a\":1}".
// A reader has to parse twice, once for the reply and once for the string.
QByteArray envelope(const QByteArray &document)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"),
                             QJsonObject { { QStringLiteral("data"),
                                 QJsonObject { { QStringLiteral("meta-data"), QString::fromUtf8(document) } } } } } })
        .toJson(QJsonDocument::Compact);
}

// Runs the event loop until setupComplete arrives, but for 100 rounds at most, so that an input
// for which the signal never comes cannot hang the fuzzer. Callers get no word of which case it
// was; the fuzz entry point checks isValid() afterwards.
void waitForSetup(FolderMetadata &metadata)
{
    bool done = false;
    QObject::connect(&metadata, &FolderMetadata::setupComplete, &metadata, [&done] { done = true; });
    for (int i = 0; i < 100 && !done; ++i) {
        QCoreApplication::processEvents();
    }
}

// Starts from an empty reply and signature, adds one file and one directory, and stores the
// encrypted result under the given name. The random names and keys make the written bytes differ
// from run to run.
void writeSeeds(const QString &folder, const AccountPtr &account, const QString &name)
{
    FolderMetadata metadata(account, QStringLiteral("/"), QByteArray(), RootEncryptedFolderInfo::makeDefault(), QByteArray(),
        FolderMetadata::FolderType::Root);
    waitForSetup(metadata);
    FolderMetadata::EncryptedFile file;
    file.originalFilename = QStringLiteral("report.txt");
    file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    file.mimetype = "text/plain";
    file.encryptionKey = EncryptionHelper::generateRandom(16);
    file.initializationVector = EncryptionHelper::generateRandom(16);
    file.authenticationTag = EncryptionHelper::generateRandom(16);
    metadata.addEncryptedFile(file);
    // Key, initialization vector and tag keep their defaults here; only the names and the
    // directory MIME type are set.
    FolderMetadata::EncryptedFile directory;
    directory.originalFilename = QStringLiteral("Photos");
    directory.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    directory.mimetype = "httpd/unix-directory";
    metadata.addEncryptedFile(directory);
    const auto document = metadata.encryptedMetadata();
    QFile out(folder + QLatin1Char('/') + name);
    if (out.open(QIODevice::WriteOnly)) {
        // Must keep the layout that LLVMFuzzerTestOneInput splits: signature, one line feed,
        // reply. A signature containing a line feed would be cut at the wrong place.
        out.write(metadata.metadataSignature() + '\n' + envelope(document));
    }
}

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialize(argc, argv);
    const auto seeds = qEnvironmentVariable("QUILLMOOR_FUZZ_WRITE_SEEDS");
    if (!seeds.isEmpty()) {
        QDir().mkpath(seeds);
        // The account's API version is what makes the two seeds differ in document version.
        writeSeeds(seeds, makeAccount(QStringLiteral("2.0")), QStringLiteral("version-2.0"));
        writeSeeds(seeds, makeAccount(QStringLiteral("1.2")), QStringLiteral("version-1.2"));
        // Leaves before libFuzzer starts its own run, so seed writing never fuzzes.
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A current client reads documents of both versions.
    static const AccountPtr account = makeAccount(QStringLiteral("2.0"));
    const QByteArray input = Fuzz::bytes(data, size);
    // Only the first line feed splits, later ones stay in the reply. "c2ln\n{}" gives the
    // signature "c2ln" and the reply "{}"; without a line feed the whole input is the reply and
    // the signature is null.
    const auto newline = input.indexOf('\n');
    const QByteArray signature = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray reply = newline < 0 ? input : input.mid(newline + 1);

    // These two static readers are run on the raw reply by themselves; their results are dropped,
    // since only a crash counts.
    FolderMetadata::documentFromReply(reply);
    FolderMetadata::setupVersionFromExistingMetadata(reply);
    FolderMetadata metadata(account, QStringLiteral("/"), reply, RootEncryptedFolderInfo::makeDefault(), signature,
        FolderMetadata::FolderType::Root);
    waitForSetup(metadata);
    // The getters and the writing back run only on metadata that was accepted; a rejected input
    // ends here.
    if (metadata.isValid()) {
        for (const auto &file : metadata.files()) {
            FolderMetadata::isOriginalFilenameValid(file.originalFilename);
        }
        metadata.folderUserIds();
        metadata.encryptedMetadataNeedUpdate();
        // Writing the document back exercises everything that was read.
        metadata.encryptedMetadata();
    }
    return 0;
}
