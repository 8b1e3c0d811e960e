// Locking and unlocking files on the server through the account, and the
// lock state that the sync folder's journal records.

#include "account.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>

namespace VRN {

// Starts lock and unlock requests for server files, keeps the same request from running twice, and
// answers lock questions from the journal. setLockFileState notes the wanted status under the
// file's server path and starts a job; the success or failure slot takes that note away and emits
// the outcome. The two const queries read the sync journal alone, so their answers are as recent
// as the file's record there.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
    SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // The list is kept per path and holds statuses: while a lock of a file runs, a second lock is
    // turned away, but an unlock of it still starts.
    auto &inProgress = _lockRequestsInProgress[serverRelativePath];
    if (inProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << serverRelativePath;
        return;
    }
    inProgress.append(lockStatus);

    startLockFileJob(serverRelativePath, remoteSyncPathWithTrailingSlash, localSyncPath, etag, journal, lockStatus,
        lockOwnerType);
}

void Account::slotLockFileJobSucceeded(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus)
{
    // The note goes before the signals, so a directly connected receiver can ask for the same
    // change again without being refused.
    removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
    emit lockFileRequestFinished(serverRelativePath, lockStatus, true, QString());
    emit lockFileSuccess();
}

void Account::slotLockFileJobFailed(const QString &serverRelativePath, VRN::SyncFileItemEnums::LockStatus lockStatus,
    int httpErrorCode, const QString &errorString, const QString &lockOwnerName)
{
    removeLockStatusChangeInprogress(serverRelativePath, lockStatus);

    const auto shownPath = serverRelativePath.mid(1);
    QString message;
    // 423 is HTTP's "Locked" status. It is tested before the direction, so a refused unlock names
    // the lock's owner as well.
    if (httpErrorCode == 423) {
        message = tr("File %1 is already locked by %2.").arg(shownPath, lockOwnerName);
    } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
        message = tr("Lock operation on %1 failed with error %2").arg(shownPath, errorString);
    } else {
        message = tr("Unlock operation on %1 failed with error %2").arg(shownPath, errorString);
    }
    emit lockFileRequestFinished(serverRelativePath, lockStatus, false, message);
    emit lockFileError(message);
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath, SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockRequestsInProgress.find(serverRelativePath);
    if (it == _lockRequestsInProgress.end()) {
        return;
    }
    it->removeAll(lockStatus);
    // An emptied list is erased, so finished paths do not pile up in the map.
    if (it->isEmpty()) {
        _lockRequestsInProgress.erase(it);
    }
}

bool Account::fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal || !journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    if (ownerType == SyncFileItemEnums::LockOwnerType::AppLock) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    // The owner id is compared with this account's DAV user: a lock set by the same user passes,
    // wherever it was set.
    if (ownerType == SyncFileItemEnums::LockOwnerType::UserLock && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << record._lockstate._lockOwnerId;
        return false;
    }
    if (ownerType == SyncFileItemEnums::LockOwnerType::TokenLock && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // A null journal, a failed read and an unlocked record all end as UnlockedItem, so that answer
    // can also mean "not known".
    if (journal && journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

}
