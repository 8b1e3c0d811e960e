#pragma once

#include "quillmoorsynclib.h"

#include "bandwidthmanager.h"
#include "errorcategory.h"
#include "journalbatch.h"
#include "localdestructioncheck.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "trashorder.h"
#include "vfs.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStack>

#include <deque>

class ExcludedFiles;

namespace VRN {

class PropagateDirectory;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagateUploadFileCommon;
class PropagatorCompositeJob;
class PropagatorJob;
class SyncJournalDb;

// Bytes of local free space a download must leave; from
// "HARROWFIELD_FREE_SPACE_BYTES", read once.
QUILLMOORSYNC_EXPORT qint64 freeSpaceLimit();
// Below this a run stops; from "HARROWFIELD_CRITICAL_FREE_SPACE_BYTES",
// within 0 and freeSpaceLimit(), read once.
QUILLMOORSYNC_EXPORT qint64 criticalFreeSpaceLimit();

// Carries out the decided items of one sync run as a tree of jobs and is
// the service object of those jobs. One propagator per run.
class QUILLMOORSYNC_EXPORT HarrowfieldPropagator : public QObject
{
    Q_OBJECT
public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceLow = 1,
        DiskSpaceCritical = 2,
    };
    Q_ENUM(DiskSpaceResult)

    HarrowfieldPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *progressDb,
        const QSet<QString> &bulkUploadBlackList);
    ~HarrowfieldPropagator() override;

    void setSyncOptions(const SyncOptions &options);
    const SyncOptions &syncOptions() const { return _syncOptions; }
    // The run's exclude rules, owned by the engine; may be null.
    void setExcludedFiles(ExcludedFiles *excludes) { _excludedFiles = excludes; }
    ExcludedFiles *excludedFiles() const { return _excludedFiles; }
    // Absolute local paths whose removal takes them to the trash, with
    // everything below them.
    void setTrashOrders(const QHash<QString, TrashOrder> &orders) { _trashOrders = orders; }
    // The order of `absolutePath` itself; null when it has none.
    const TrashOrder *trashOrder(const QString &absolutePath) const;
    const QHash<QString, TrashOrder> &trashOrders() const { return _trashOrders; }
    // Whether `absolutePath` or a folder above it goes to the trash.
    bool goesToTrash(const QString &absolutePath) const;
    // What was on disk where the run destroys when it decided.
    void setSeenWhenDecided(const LocalDestructionCheck::Snapshot &seen) { _seenWhenDecided = seen; }
    const LocalDestructionCheck::Snapshot &seenWhenDecided() const { return _seenWhenDecided; }

    // Builds the job tree of the sorted items and starts it.
    void start(SyncFileItemVector &&items);

    AccountPtr account() const { return _account; }
    QString localPath() const { return _localPath; }
    QString remotePath() const { return _remotePath; }

    QString fullLocalPath(const QString &tmp_file_name) const;
    QString fullRemotePath(const QString &tmp_file_name) const;
    // The path under which the journal records a path below the WebDAV root.
    QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    // The path with its deepest folder moved in this run replaced.
    QString adjustRenamedPath(const QString &path) const;
    // Where the server has an entry of the journal's `path` now: below the
    // deepest folder moved, or moved aside and not moved on yet, in this run.
    QString serverPathNow(const QString &path) const;
    // Whether the entry that `replacing` takes the place of was to move away
    // on the server and has not: nothing that replaces it may remove it.
    bool stillToMoveAway(const SyncFileItem &replacing) const;
    // Whether a move of this run still has to take the server's entry at
    // `path` away: nothing may be made there before.
    bool moveAwayStillToRun(const QString &path) const;

    static constexpr qint64 smallFileSize() { return 100 * 1024; }

    void reportProgress(const SyncFileItem &item, qint64 bytes);

    // A job has written the journal changes of one finished step: they are
    // committed with the run's next batch.
    void journalChanged(const QString &context) { _journalBatch.changed(context); }
    // Commits the journal now, before a step whose outcome a restart must
    // find (a transfer to resume, a poll to finish).
    void commitJournal(const QString &context) { _journalBatch.commitNow(context); }

    // The job that carries out the item, or null when none is needed (or
    // none is available yet). The caller owns it.
    PropagateItemJob *createJob(const SyncFileItemPtr &item);

    bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    // Holds the upload back for the bulk upload at the end of the run.
    void pushDelayedUploadTask(const SyncFileItemPtr &item) { _delayedTasks.push_back(item); }
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }

    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    bool isInBulkUploadBlackList(const QString &file) const;
    // The list as this run left it; the engine keeps it for the next run.
    QSet<QString> bulkUploadBlackList() const { return _bulkUploadBlackList; }

    void abort();

    // Posts one scheduling step unless one is pending.
    void scheduleNextJob();
    // An item job finished within its own start: it sent no request, and
    // the step that started it may start the next job.
    void noteJobFinishedAtOnce() { _startedJobFinishedAtOnce = true; }
    // Jobs finishing within their start that one scheduling step runs.
    static constexpr int maxJobsFinishedAtOncePerStep = 100;
    // Concurrent transfers always allowed.
    int maximumActiveTransferJob() const;
    // Concurrent requests never exceeded.
    int hardMaximumActiveJob() const;

    void emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category);

    // Moves the local file of the item aside as a conflict copy and records
    // it; `composite` receives the copy's upload when conflict files are
    // uploaded. Both pointers may be null.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    // Keeps a downloaded file under a case-clash copy name; an empty
    // optional on success, else the error text.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile);
    bool localFileNameClash(const QString &relFile);
    bool hasCaseClashAccessibilityProblem(const QString &relFile);
    DiskSpaceResult diskSpaceCheck() const;

    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item, const QString &localDir,
        Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType);
    // The records of a file the server now has as it was read from the
    // entry with `uploadedInode` (0: unknown). Where that entry went, or
    // another took its name, during the upload, the record names what was
    // sent, with that entry's inode, and what is here now stays untouched:
    // the next run asks for finds where the user put it.
    Result<Vfs::ConvertToPlaceholderResult, QString> updateUploadedMetadata(const SyncFileItem &item, quint64 uploadedInode);

    // Queues the update of an encrypted folder's metadata to the newer
    // format; `directories` is the stack of open folder jobs.
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, QStack<QPair<QString, PropagateDirectory *>> &directories);

    // Folder removed on the server above a new local folder: upload the
    // removed folders again instead of deleting them locally.
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

    PropagateRootDirectory *rootJob() const { return _rootJob.get(); }

    SyncJournalDb *const _journal;
    bool _finishedEmitted = false;
    // Bytes per second; 0 or less is no limit.
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    BandwidthManager _bandwidthManager;
    bool _abortRequested = false;
    // Item jobs holding a request, once per request in flight.
    QList<PropagateItemJob *> _activeJobList;
    bool _anotherSyncNeeded = false;
    // Bytes believed still available in a remote folder.
    QHash<QString, qint64> _folderQuota;
    qint64 _chunkSize = 10 * 1000 * 1000;
    // Folders moved in this run: old path to new path.
    QMap<QString, QString> _renamedFolders;
    // Server files moved aside before this run's renames: the path a rename
    // leaves to the temporary path it leaves from now (see
    // PropagateMoveAside).
    QHash<QString, QString> _movedAside;
    // The same for local entries before this run's renames down (see
    // PropagateLocalMoveAside).
    QMap<QString, QString> _movedAsideHere;
    // Moves waiting for the file the journal knows at their destination to
    // move away first: the move's old path to that file's inode.
    QHash<QString, quint64> _movesWaitingForTarget;
    // This run's own renames up, by the path they leave.
    QHash<QString, SyncFileItemPtr> _movingAway;
    // This run's moves up of files into the place of a folder removed
    // here, by that place.
    QHash<QString, SyncFileItemPtr> _replacingFolders;
    // This run's removals up of folders, by journal path: they run last.
    QHash<QString, SyncFileItemPtr> _folderRemovals;
    // Records of entries held back inside a folder this run moves, by
    // their old path: the folder's job drops them, the engine writes them
    // at the new place once the run is done.
    QHash<QString, SyncJournalFileRecord> _heldRecords;
    // This run's moves up of online-only files and of folders that may
    // hold them: their content is only at the old place on the server.
    SyncFileItemVector _serverContentMoves;
    // Such a move, out of the folder that the removal `folder` takes, that
    // did not go through in this run.
    SyncFileItemPtr serverContentMoveLeftIn(const SyncFileItem &folder) const;
    // This run's move up of a folder that `item` is in at its new place,
    // when that move was not made: the server has it at the old place.
    SyncFileItemPtr folderMoveNotMadeAbove(const SyncFileItem &item) const;
    // Whether a job that ended with `status` and `httpErrorCode` was refused
    // by the server (a 4xx answer): nothing of it was made there.
    static bool isRefusal(SyncFileItem::Status status, int httpErrorCode);

signals:
    void newItem(const VRN::SyncFileItemPtr &);
    void itemCompleted(const VRN::SyncFileItemPtr &item, VRN::ErrorCategory category);
    void progress(const VRN::SyncFileItem &, qint64 bytes);
    void finished(VRN::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private slots:
    void abortTimeout();
    void emitFinished(VRN::SyncFileItem::Status status);
    void scheduleNextJobImpl();

private:
    using DirectoryStack = QStack<QPair<QString, PropagateDirectory *>>;

    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories, QList<PropagatorJob *> &directoriesToRemove,
        QString &removedDirectory, QString &maybeConflictDirectory);
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories);
    PropagateUploadFileCommon *createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    void resetDelayedUploadTasks();
    // Whether the limits on requests in flight let another job start.
    bool mayStartAnotherJob() const;

    AccountPtr _account;
    JournalBatch _journalBatch;
    std::unique_ptr<PropagateRootDirectory> _rootJob;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludedFiles = nullptr;
    QHash<QString, TrashOrder> _trashOrders;
    LocalDestructionCheck::Snapshot _seenWhenDecided;
    bool _jobScheduled = false;
    bool _startedJobFinishedAtOnce = false;
    const QString _localPath;
    const QString _remotePath;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    // A copy: the propagator may outlive the engine that handed it over.
    QSet<QString> _bulkUploadBlackList;
};

}
