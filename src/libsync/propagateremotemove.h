#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace VRN {

class MoveJob;
class SyncJournalDb;

// Carries out on the server a rename or move the user made locally; puts
// the local item back when the server refuses.
class QUILLMOORSYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

    // Points the selective-sync exclusions below folder `from` below `to`.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

public slots:
    void start() override;
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    QPointer<MoveJob> _job;
};

}
