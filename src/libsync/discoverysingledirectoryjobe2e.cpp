// The encrypted-folder side of the server listing: fetching the folder's
// metadata and putting the original names in place of the encrypted ones.

#include "discoverysingledirectoryjob.h"

#include "account.h"
#include "discoverylogging.h"
#include "encryptionstatusmapping.h"

#include <QTimer>

namespace VRN {

bool DiscoverySingleDirectoryJob::isAcceptableDecryptedName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // The metadata jobs are not part of this build: the fetch fails the way
    // a refused metadata request does.
    QTimer::singleShot(0, this, [this] { metadataError(_numericFileId, 0); });
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // Without its metadata the folder's entries carry only encrypted names;
    // deciding on them would read every local file as deleted on the server.
    qCWarning(lcDiscovery) << "E2EE Metadata job error, skipping the folder." << fileId << httpReturnCode;
    _encryptedMetadataFailed = true;
    reportError(httpReturnCode, tr("Encrypted metadata setup error!"));
}

void DiscoverySingleDirectoryJob::applyDecryptedFolderInfo(const DecryptedFolderInfo &info)
{
    if (!info.isValid) {
        _encryptedMetadataFailed = true;
        reportError(0, tr("Encrypted metadata setup error!"));
        return;
    }

    _fileDropDetected = info.fileDropPresent;
    _metadataNeedsUpgrade = info.needsUpdate;
    _serverEncryptionCapability =
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion());
    _listedEncryptionStatus = info.encryptionStatus;

    const QString listedServerPath = _listedPath.mid(1);
    for (auto it = _entries.begin(); it != _entries.end();) {
        const auto file = std::find_if(info.files.cbegin(), info.files.cend(),
            [&](const QPair<QString, QString> &record) { return record.first == it->name; });
        if (file == info.files.cend()) {
            ++it;
            continue;
        }
        const QString serverPath = listedServerPath + QLatin1Char('/') + it->name;
        if (!isAcceptableDecryptedName(file->second)) {
            qCWarning(lcDiscovery) << "Refusing the decrypted name of" << serverPath;
            _refusedEntries.push_back({serverPath, file->second});
            it = _entries.erase(it);
            continue;
        }
        it->isEncrypted = true;
        it->e2eMangledName = serverPath;
        it->name = file->second;
        ++it;
    }
    _reported = true;
    emit finished(_entries);
    deleteLater();
}

}
