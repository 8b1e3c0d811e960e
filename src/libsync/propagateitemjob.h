#pragma once

#include "propagatorjob.h"

namespace VRN {

class AbstractNetworkJob;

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
    // Where the next run finds the item, which its failure is recorded
    // under: its own path unless the job says otherwise.
    virtual QString pathForNextRun() const { return _item->_file; }

    // Aborts the request of the item's network job (if any); an asynchronous
    // abort is announced at once.
    void abortNetworkJob(AbstractNetworkJob *job, AbortType abortType);
    // Copies the HTTP status, response time and request id of the job's reply
    // to the item.
    void takeReplyDetails(AbstractNetworkJob *job);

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
