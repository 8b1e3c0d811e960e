#pragma once

#include "propagatorjob.h"

namespace VRN {

// Base of every job that carries out one sync item. It is started by the
// scheduler and ends through done(), exactly once.
class QUILLMOORSYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;

public slots:
    virtual void done(VRN::SyncFileItem::Status status, const QString &errorString = QString(),
        VRN::ErrorCategory category = ErrorCategory::General);
    virtual void start() = 0;

protected:
    bool hasEncryptedAncestor() const;

    // Brings the server's version back after the job's own operation was
    // refused; its end goes to slotRestoreJobFinished().
    PropagateItemJob *_restoreJob = nullptr;
    JobParallelism _parallelism = FullParallelism;

protected slots:
    void slotRestoreJobFinished(VRN::SyncFileItem::Status status);

private:
    void reportClientStatuses();
};

}
