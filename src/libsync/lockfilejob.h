#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitemenums.h"

#include <QPointer>
#include <QString>


namespace VRN {

class ServerXmlReader;
class SyncJournalDb;
class SyncJournalFileRecord;

// Locks or unlocks one file on the server (WebDAV LOCK or UNLOCK with the
// user-lock headers), records the lock the server reports in the sync
// folder's journal and makes the local file read-only while somebody else
// or an application holds it. Exactly one of the two signals is emitted.
class QUILLMOORSYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int LOCKED_HTTP_ERROR_CODE = 423;
    static constexpr int PRECONDITION_FAILED_ERROR_CODE = 412;

    // `path` is the file below the account's WebDAV root and begins with
    // `remoteSyncPathWithTrailingSlash`.
    explicit LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
        const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
        QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    void resetState();
    SyncJournalFileRecord handleReply();
    void decodeStartElement(const QString &name, ServerXmlReader &reader);
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    QString relativePath() const;
    bool lockedByOther(const SyncJournalFileRecord &record) const;

    // The folder, and its journal with it, may go while the request runs.
    QPointer<SyncJournalDb> _journal;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

}
