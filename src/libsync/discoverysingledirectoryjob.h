#pragma once

#include "quillmoorsynclib.h"

#include "dorvenums.h"
#include "folderquota.h"
#include "httperror.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>

class QNetworkReply;

class QJsonDocument;

namespace VRN {

class LsColJob;

// Lists one server directory for discovery with a depth-1 PROPFIND. The
// first entry of the reply is the directory itself; every further entry
// becomes a RemoteInfo. Reports once through finished() and deletes itself.
class QUILLMOORSYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    using ItemEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus;

    // What an encrypted folder's metadata says about the listed entries.
    struct DecryptedFolderInfo
    {
        bool isValid = false;
        bool fileDropPresent = false;
        bool needsUpdate = false;
        ItemEncryptionStatus encryptionStatus = ItemEncryptionStatus::NotEncrypted;
        // The server's (encrypted) file name and the original one, per file.
        QList<QPair<QString, QString>> files;
    };

    // An encrypted entry whose decrypted name cannot be used.
    struct RefusedEntry
    {
        QString serverPath; // relative to the account's WebDAV root
        QString decryptedName;
    };

    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootFolderPath,
        const QSet<QString> &topLevelE2eeFolderPaths, ItemEncryptionStatus parentEncryptionStatus, QObject *parent = nullptr);

    void setRootListing() { _isRootListing = true; }
    void start();
    void abort();

    bool fileDropDetected() const { return _fileDropDetected; }
    bool metadataNeedsUpgrade() const { return _metadataNeedsUpgrade; }
    ItemEncryptionStatus listedEncryptionStatus() const { return _listedEncryptionStatus; }
    ItemEncryptionStatus serverEncryptionCapability() const { return _serverEncryptionCapability; }
    bool isEncryptedListing() const { return _listedEncryptionStatus != ItemEncryptionStatus::NotEncrypted; }
    // The listing failed because the folder's encrypted metadata could not
    // be fetched or read: the folder is skipped, never taken as empty.
    bool encryptedMetadataFailed() const { return _encryptedMetadataFailed; }
    // Entries left out of the listing because their decrypted names are unusable.
    QList<RefusedEntry> refusedEntries() const { return _refusedEntries; }
    // The listed folder's own file id, as the server gave it.
    QByteArray folderFileId() const { return _folderFileId; }

    // A decrypted name discovery can use: not empty, ".", "..", and without
    // "/", "\\" or NUL.
    static bool isAcceptableDecryptedName(const QString &name);

    // Applies the folder's decrypted metadata to the entries and reports.
    void applyDecryptedFolderInfo(const DecryptedFolderInfo &info);

    QByteArray _folderDataFingerprint;

signals:
    void firstDirectoryPermissions(VRN::RemotePermissions permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const VRN::HttpResult<QList<VRN::RemoteInfo>> &result);
    void setfolderQuota(const VRN::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId);

private slots:
    void directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void reportError(int code, const QString &message);
    RemotePermissions::MountedPermissionAlgorithm permissionAlgorithm() const;

    // Taken once when the listing starts: the account answers it by parsing
    // its version string.
    RemotePermissions::MountedPermissionAlgorithm _permissionAlgorithm
        = RemotePermissions::MountedPermissionAlgorithm::MountedAsReported;
    QList<RemoteInfo> _entries;
    QString _listedPath;
    QString _remoteRootPath;
    QByteArray _folderEtag;
    QByteArray _folderFileId;
    QByteArray _numericFileId;
    AccountPtr _account;
    bool _folderEntrySeen = false;
    // The path the listing gave the folder itself; every other entry must be
    // a direct child of it.
    QString _folderEntryPath;
    bool _isRootListing = false;
    ItemEncryptionStatus _listedEncryptionStatus = ItemEncryptionStatus::NotEncrypted;
    bool _fileDropDetected = false;
    bool _metadataNeedsUpgrade = false;
    ItemEncryptionStatus _serverEncryptionCapability = ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _listingJob;
    QSet<QString> _topLevelEncryptedFolders;
    FolderQuota _folderQuota;
    bool _encryptedMetadataFailed = false;
    bool _reported = false;
    QList<RefusedEntry> _refusedEntries;
};

}
