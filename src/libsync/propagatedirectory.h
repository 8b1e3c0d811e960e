#pragma once

#include "propagatorcompositejob.h"

namespace VRN {

class PropagateItemJob;

// One folder of the job tree: the folder's own job first, then everything
// inside it, then the folder's journal record, time and permissions.
class QUILLMOORSYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }

    // The folder's removal stands for one more entry.
    void increaseAffectedCount();
    // The item goes to the trash with the folder's removal.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    bool scheduleSelfOrChild() override;
    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }

    SyncFileItemPtr _item;
    // The folder's own job; gone once it finished.
    PropagateItemJob *_firstJob = nullptr;
    PropagatorCompositeJob _subJobs;

public slots:
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotFirstJobFinished(VRN::SyncFileItem::Status status);
    virtual void slotSubJobsFinished(VRN::SyncFileItem::Status status);

private:
    void applyFolderPermissions();
    // The folders moved aside below whose moves will not run keep their
    // records at their temporary names.
    void keepRecordsOfFoldersMovedAside(const QList<PropagatorJob *> &jobs);
    // After the server refused the folder's move, or it waits: keeps only
    // the removals of files inside it to run. False when nothing is left to run.
    bool keepRemovalsOfRefusedMove(SyncFileItem::Status status);
    // The removals inside, in folders inside too, of placeholders, unread,
    // of files the server removed: they go though the folder's move did not.
    SyncFileItemVector removalsOfUnreadPlaceholders() const;
    // After the folder new here was not made on the server: keeps only those
    // removals to run. False when there are none.
    bool keepRemovalsOfFolderNotMade(SyncFileItem::Status status);
    // After the folder could not be made below a file here: the same.
    bool keepRemovalsBelowAFile(SyncFileItem::Status status);
    // Leaves only `tasks` and `jobs` to run; the folder then ends with
    // `status`. The folders moved aside among the jobs left out stay there.
    void runOnly(const SyncFileItemVector &tasks, const QList<PropagatorJob *> &jobs, SyncFileItem::Status status);
    // After a folder moved on the server and something inside it did not
    // go: the records left at the old place follow the folder; with
    // `onlyMovingAway`, only those of entries whose own move away has not
    // gone through (yet), which the server has in the folder.
    bool keepRecordsWithFolder(bool onlyMovingAway = false);
    // Another folder took the old name in this run: of the records there,
    // only those of entries that moved on with this folder go.
    bool dropRecordsLeftBehind();

    // The folder's own job went through.
    bool _firstJobDone = false;
    // The status of the folder's refused move, or of its making that
    // failed, while its removals run.
    SyncFileItem::Status _notMadeStatus = SyncFileItem::NoStatus;
};

}
