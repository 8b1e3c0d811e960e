#pragma once

#include "propagatorjob.h"

#include <QList>

namespace VRN {

// An ordered set of child jobs plus items whose jobs are made only when the
// composite reaches them, so that a large run holds few idle job objects.
// Finishes with the last error status of its children, else Success.
class QUILLMOORSYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(HarrowfieldPropagator *propagator);
    // Releases the lists only; the children belong to the propagator.
    ~PropagatorCompositeJob() override = default;

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item) { _queuedTasks.append(item); }

    bool scheduleSelfOrChild() override;
    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;

    QList<PropagatorJob *> _queuedJobs;
    SyncFileItemVector _queuedTasks;
    QList<PropagatorJob *> _runningJobs;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    qint64 _pendingAborts = 0;
    // A finished child folder or ignored item ended in a name clash or an
    // invalid name, or carried such a child itself.
    bool _hasClashingChild = false;
    bool _hasInvalidNameChild = false;

public slots:
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(VRN::PropagatorJob *next);
    void finalize();

private:
    void subJobFinished(PropagatorJob *subJob, SyncFileItem::Status status);
};

}
