#pragma once

#include "propagatorjob.h"

#include <QPointer>

namespace VRN {

class MoveJob;

// Runs before every other job of a run: moves the server files and folders
// that a rename of the run leaves and another rename of the run arrives at
// to a temporary name beside them (files with their journal records), so
// that no move replaces an entry that another move still has to take away
// (two files, or a folder and a file, that swap names; a chain of renames; a
// file that takes the name of the folder it leaves, beside that folder). The renames then leave from the
// temporary names (HarrowfieldPropagator::_movedAside). A file that cannot
// be moved aside keeps its place: the renames that would arrive there wait
// with an error, until the next run.
class QUILLMOORSYNC_EXPORT PropagateMoveAside : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateMoveAside(HarrowfieldPropagator *propagator, const SyncFileItemVector &renames);

    // The upload renames among `items` whose source another one arrives at.
    static SyncFileItemVector sourcesInTheWay(const SyncFileItemVector &items);

    JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

public slots:
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void moveNext();
    void slotMoveFinished();

private:
    // The run's renames that arrive at `path`; they wait. `refusedStatus`:
    // the server's answer where it refused the move aside, else 0.
    void holdRenamesInto(const QString &path, const QString &reason, int refusedStatus = 0);
    // A file that could not leave the folder it replaces waits too.
    void holdOwnRename(const SyncFileItemPtr &item, const QString &reason, int refusedStatus = 0);
    void finish(SyncFileItem::Status status);

    SyncFileItemVector _renames;
    SyncFileItemVector _inTheWay;
    int _next = 0;
    QString _aside;
    QPointer<MoveJob> _job;
};

}
