// The encrypted-folder side of the server listing: fetching the folder's
// metadata and putting the original names in place of the encrypted ones.

#include "discoverysingledirectoryjob.h"

#include "account.h"
#include "clientstatusreportingstatus.h"
#include "discoverylogging.h"
#include "encryptionstatusmapping.h"
#include "foldermetadata.h"
#include "getmetadataapijob.h"
#include "rootencryptedfolderinfo.h"
#include "utility.h"

#include <QJsonDocument>

#include <QTimer>

namespace VRN {

// Tells applyDecryptedFolderInfo whether a record's original name may replace the encrypted one in
// the listing.
bool DiscoverySingleDirectoryJob::isAcceptableDecryptedName(const QString &name)
{
    // As the last part of a path, "." would mean the folder itself and ".." its parent, not an
    // entry in it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A name must stay a single path component: "a/b" would point into another folder and is
    // refused, while "a.b" and "..a" pass.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Needs _numericFileId, so the listing must have stored it before this runs. The job stays
// unreported until metadataReceived or metadataError is called.
void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _numericFileId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    job->start();
}

// Works only as a slot called by the GetMetadataApiJob's signal, because the signature is read
// from the sender and not passed along. Each early return reports an error first, so the job still
// ends.
void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(statusCode)
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        _encryptedMetadataFailed = true;
        reportError(0, tr("Encrypted metadata setup error!"));
        return;
    }

    // Finds the encrypted folder that contains the listed one. With "/A" in the set, "/A/B" gives
    // "/A"; the added slash keeps "/AB" from matching. "/" stays when the listed folder is itself
    // in the set or when no folder in it contains the listed one.
    QString topLevel = QStringLiteral("/");
    for (const auto &folder : std::as_const(_topLevelEncryptedFolders)) {
        if (folder == _listedPath) {
            break;
        }
        if (_listedPath.startsWith(folder + QLatin1Char('/'))) {
            topLevel = folder;
            break;
        }
    }

    const auto metadata = json.toJson(QJsonDocument::Compact);
    const auto signature = job->signature();
    // Metadata of version 2.0 or 2.1 is refused without a signature, before a FolderMetadata is
    // made from it; other versions go on with an empty one.
    const auto version = FolderMetadata::setupVersionFromExistingMetadata(metadata);
    if ((version == FolderMetadata::MetadataVersion::Version2_0 || version == FolderMetadata::MetadataVersion::Version2_1)
        && signature.isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
        _encryptedMetadataFailed = true;
        reportError(0, tr("Encrypted metadata setup error: initial signature from server is empty."));
        return;
    }

    // The set holds full remote paths, but the root info wants a path relative to the sync root.
    const RootEncryptedFolderInfo rootInfo(Utility::fullRemotePathToRemoteSyncRootRelative(topLevel, _remoteRootPath));
    const auto folderType = _topLevelEncryptedFolders.contains(_listedPath) ? FolderMetadata::FolderType::Root
                                                                             : FolderMetadata::FolderType::Nested;
    auto *folderMetadata = new FolderMetadata(_account, _remoteRootPath, metadata, rootInfo, signature, folderType);
    // Setup ends with a signal, so the entries keep their encrypted names until then. With this
    // job as the context object, the lambda is not run once the job is gone.
    connect(folderMetadata, &FolderMetadata::setupComplete, this, [this, folderMetadata] {
        folderMetadata->deleteLater();
        // Invalid metadata leaves the defaults in place, and applyDecryptedFolderInfo turns
        // isValid == false into the error report.
        DecryptedFolderInfo info;
        info.isValid = folderMetadata->isValid();
        if (info.isValid) {
            info.fileDropPresent = folderMetadata->isFileDropPresent();
            info.needsUpdate = folderMetadata->encryptedMetadataNeedUpdate();
            info.encryptionStatus = folderMetadata->existingMetadataEncryptionStatus();
            const auto files = folderMetadata->files();
            for (const auto &file : files) {
                // The encrypted name goes first, because applyDecryptedFolderInfo searches by the
                // pair's first member.
                info.files.append({file.encryptedFilename, file.originalFilename});
            }
        }
        applyDecryptedFolderInfo(info);
    });
    // The metadata object goes with the job when the job is destroyed first.
    connect(this, &QObject::destroyed, folderMetadata, &QObject::deleteLater);
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // Without its metadata the folder's entries carry only encrypted names;
    // deciding on them would read every local file as deleted on the server.
    qCWarning(lcDiscovery) << "E2EE Metadata job error, skipping the folder." << fileId << httpReturnCode;
    // Set before reporting, so that whoever handles the report can already read
    // encryptedMetadataFailed().
    _encryptedMetadataFailed = true;
    reportError(httpReturnCode, tr("Encrypted metadata setup error!"));
}

// Last step for an encrypted folder: renames the entries in place, drops those with unusable names
// and reports the list. The status members are filled before finished() is emitted, so receivers
// can query them.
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

    // Drops the leading slash: for "/A/B" an entry "x" gets the server path "A/B/x".
    const QString listedServerPath = _listedPath.mid(1);
    for (auto it = _entries.begin(); it != _entries.end();) {
        const auto file = std::find_if(info.files.cbegin(), info.files.cend(),
            [&](const QPair<QString, QString> &record) { return record.first == it->name; });
        // An entry without a record in the metadata stays in the list under its server name and is
        // not marked as encrypted.
        if (file == info.files.cend()) {
            ++it;
            continue;
        }
        const QString serverPath = listedServerPath + QLatin1Char('/') + it->name;
        if (!isAcceptableDecryptedName(file->second)) {
            qCWarning(lcDiscovery) << "Refusing the decrypted name of" << serverPath;
            _refusedEntries.push_back({serverPath, file->second});
            // erase() returns the entry after the removed one, so the loop must not advance again
            // here.
            it = _entries.erase(it);
            continue;
        }
        it->isEncrypted = true;
        // serverPath was built from the encrypted name, which the next assignment overwrites.
        it->e2eMangledName = serverPath;
        it->name = file->second;
        ++it;
    }
    _reported = true;
    emit finished(_entries);
    deleteLater();
}

}
