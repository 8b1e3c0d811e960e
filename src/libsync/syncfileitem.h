#pragma once

#include "quillmoorsynclib.h"

#include "dorvenums.h"
#include "folderquota.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace VRN {

class SyncJournalFileRecord;

using SyncFileItemVector = QList<SyncFileItemPtr>;

// One file or directory of a sync run: what discovery found on both sides,
// the instruction it decided and, after propagation, the outcome.
class QUILLMOORSYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum Direction {
        None = 0,
        Up, // towards the server
        Down, // towards the local tree
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus,
        FatalError,
        NormalError,
        SoftError,
        Conflict,
        FileIgnored,
        FileLocked,
        Restoration,
        FileNameInvalid,
        FileNameInvalidOnServer,
        FileNameClash,
        DetailError,
        BlacklistedError,
        Success,
    };
    Q_ENUM(Status)

    enum SynchronizationOption {
        NormalSynchronization = 0,
        WantsPermanentDeletion = 1 << 0,
        MoveToClientTrashBin = 1 << 1,
    };
    Q_DECLARE_FLAGS(SynchronizationOptions, SynchronizationOption)
    Q_FLAG(SynchronizationOptions)


    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    // The same for an item whose path the caller knows already: the record's
    // own path is not decoded.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file);
    static SyncFileItemPtr fromProperties(const QString &fileName, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    // The record to store for this item, with the inode it holds.
    SyncJournalFileRecord toSyncJournalFileRecord() const;
    // The same with the inode read from the local file at `localFileName`
    // when possible.
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);

    // The rename target when there is one, else the path.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }

    bool isDirectory() const { return _type == DorvEnums::ItemTypeDirectory || _type == DorvEnums::ItemTypeVirtualDirectory; }
    bool isEmpty() const { return _file.isEmpty(); }
    bool isEncrypted() const { return _encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted; }

    bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError || !_errorString.isEmpty();
    }
    bool showInIssuesTab() const { return hasErrorStatus() || _status == Conflict; }
    bool showInProtocolTab() const
    {
        return (!showInIssuesTab() || _status == Restoration)
            && !(_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT && _status == Success);
    }

    QString _file;
    QString _renameTarget;
    // The path as discovery first found it.
    QString _originalFile;
    // Server-side name inside an end-to-end encrypted folder.
    QString _encryptedFileName;

    DorvEnums::ItemType _type : 4 = DorvEnums::ItemTypeSkip;
    Direction _direction : 4 = None;
    bool _ignoredChildrenRemote : 1 = false;
    bool _hasBlacklistEntry : 1 = false;
    // The error may go on the blacklist whatever its status and HTTP code.
    bool _errorMayBeBlacklisted : 1 = false;
    Status _status : 5 = NoStatus;
    bool _isRestoration : 1 = false;
    // A move up of a file whose server version another client changed
    // since the last run: the change comes with the next run.
    bool _movesWithServerChange : 1 = false;
    bool _fromSelectiveSync : 1 = false;
    // A folder that takes the place of a file another client changed since
    // the last run: that file moves aside on the server, under a conflict
    // name, instead of being removed.
    bool _movesServerFileAside : 1 = false;
    // A rename down that both sides made already (by another client and
    // here, or by a run killed before it recorded it): only the records of
    // the entry and of what is below it follow.
    bool _movedOnBothSides : 1 = false;
    // A file moved up into the place of a folder removed here: the folder
    // goes on the server first, with the run's folder removals.
    bool _replacesFolder : 1 = false;
    // A file taking the place of a folder moved away here: the folder is
    // removed on the server only once its own move went through.
    bool _folderMovesAway : 1 = false;
    // A move up into the place of a file the journal has there and the
    // server no longer lists: it does not wait for that file to move away.
    bool _targetGoneOnServer : 1 = false;
    // The item's row says what the run did to the user's content or holds
    // back for it (moved back, taken to the trash, waiting): it stays on show
    // until a later run reports the item done, whether or not a later run
    // reports it again.
    bool _rowStaysUntilSettled : 1 = false;

    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // What the server's end-to-end encryption API version supports.
    EncryptionStatusEnums::ItemEncryptionStatus _serverEncryptionCapability = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // State of the folder metadata found on the server.
    EncryptionStatusEnums::ItemEncryptionStatus _remoteEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;

    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    QString _serverExceptionName;
    QString _serverExceptionMessage;
    QByteArray _responseTimestamp;
    QByteArray _requestId;
    // How many items this one stands for; directory jobs raise it.
    quint32 _affectedItems = 1;

    DorvEnums::SyncInstructions _instruction = DorvEnums::DORV_INSTRUCTION_NONE;
    // Seconds since the epoch.
    qint64 _modtime = 0;
    // Without quotes.
    QByteArray _etag;
    // A file moved into the place of a folder removed here: that folder's
    // ETag when discovery walked what it held, without quotes.
    QByteArray _replacedFolderEtag;
    qint64 _size = 0;
    quint64 _inode = 0;
    QByteArray _fileId;
    // "<type>:<hex digest>"
    QByteArray _checksumHeader;

    // Size and modification time before this run.
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    // Milliseconds since the epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedsUpdate = false;
    // Set on directories only.
    bool _hasInvalidCharChild = false;
    bool _hasCaseClashChild = false;

    bool _isLivePhoto = false;
    QString _livePhotoFile;

    // The local read-only state must be applied again.
    bool _localPermissionsInvalid = false;
    // Discovery found no journal record under `_file`: whoever settles the
    // item during discovery need not look it up again.
    bool _noJournalRecord = false;

    // Discovery's account of the local, server and journal state.
    QString _discoveryTrace;

    SynchronizationOptions _synchronizationOptions = NormalSynchronization;

    FolderQuota _folderQuota;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SyncFileItem::SynchronizationOptions)

// Sort order of a run's items: by destination, case-sensitive, with "/"
// before every other character, so a directory's contents follow it directly.
QUILLMOORSYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

} // namespace VRN

Q_DECLARE_METATYPE(VRN::SyncFileItemPtr)
Q_DECLARE_METATYPE(VRN::SyncFileItemVector)
