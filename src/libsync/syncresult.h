#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace VRN {

// Summary of one sync run of one folder: overall status, collected errors,
// counts of what came down from the server and the first item of each kind.
class QUILLMOORSYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined,
        NotYetStarted,
        SyncPrepare,
        SyncRunning,
        SyncAbortRequested,
        Success,
        Problem,
        Error,
        SetupError,
        Paused,
    };
    Q_ENUM(Status)

    Status status() const { return _status; }
    // Also stamps the sync time (UTC).
    void setStatus(Status status);
    QDateTime syncTime() const { return _syncTime; }
    QString statusString() const;

    QString folder() const { return _folder; }
    void setFolder(const QString &folder) { _folder = folder; }

    QStringList errorStrings() const { return _errors; }
    QString errorString() const { return _errors.isEmpty() ? QString() : _errors.first(); }
    void appendErrorString(const QString &error) { _errors.append(error); }
    void clearErrors() { _errors.clear(); }

    // Back to a new object, folder name included.
    void reset() { *this = SyncResult(); }

    int numNewItems() const { return _numNewItems; }
    int numRemovedItems() const { return _numRemovedItems; }
    int numUpdatedItems() const { return _numUpdatedItems; }
    int numRenamedItems() const { return _numRenamedItems; }
    int numNewConflictItems() const { return _numNewConflictItems; }
    int numOldConflictItems() const { return _numOldConflictItems; }
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    int numErrorItems() const { return _numErrorItems; }
    int numLockedItems() const { return _numLockedItems; }

    bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    // Some item failed, or was skipped for an earlier failure (error blacklist).
    bool hasFailedItems() const { return _foundFailedItems; }
    // Some item was left unsynced for a passing reason: a soft error, a
    // locked file, a change undone.
    bool hasItemWarnings() const { return _foundItemWarnings; }
    bool folderStructureWasChanged() const { return _folderStructureWasChanged; }
    bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    bool hasLockedFiles() const { return _numLockedItems > 0; }

    const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

    // Folds one completed item into the counters, flags and error list.
    void processCompletedItem(const SyncFileItemPtr &item);

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    // Some item ended in another state than success.
    bool _foundFilesNotSynced = false;
    bool _foundFailedItems = false;
    bool _foundItemWarnings = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

}
