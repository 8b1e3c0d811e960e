#pragma once

#include "propagatedirectory.h"

namespace VRN {

// The root of the job tree: runs everything, then the removals of whole
// folders, and decides the status the run ends with.
class QUILLMOORSYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(HarrowfieldPropagator *propagator);
    ~PropagateRootDirectory() override;

    bool scheduleSelfOrChild() override;
    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;

    PropagatorCompositeJob _dirDeletionJobs;
    // First non-fatal error of the run's other jobs.
    SyncFileItem::Status _firstErrorStatus = SyncFileItem::NoStatus;

public slots:
    void appendDirDeletionJob(VRN::PropagatorJob *job);
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotSubJobsFinished(VRN::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(VRN::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();
};

}
