#pragma once

#include "propagatorjob.h"

namespace VRN {

class SyncJournalDb;

// Runs before the jobs of a run's items: moves the local entries that a
// rename down of the run leaves and another rename down arrives at to a
// temporary name beside them, with their journal records, so that no
// rename finds its target still taken by an entry that moves away in the
// same run (two entries that swap names, a ring of them, a folder put back
// into a place a file first leaves). The renames then leave from the
// temporary names (HarrowfieldPropagator::_movedAsideHere). An entry that
// is not the one the run saw, or that cannot be moved, keeps its place: the
// renames that would arrive there fail on the taken name, and nothing is
// replaced.
class QUILLMOORSYNC_EXPORT PropagateLocalMoveAside : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateLocalMoveAside(HarrowfieldPropagator *propagator, const SyncFileItemVector &items);

    // The renames down among `items` whose source another one arrives at,
    // or a download or a folder made here takes, entries inside a folder
    // before the folder.
    static SyncFileItemVector sourcesInTheWay(const SyncFileItemVector &items);

    // Moves the record at `from`, and those below it for a folder, to `to`.
    static bool moveRecords(SyncJournalDb *journal, const QString &from, const QString &to);

    JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

private:
    // Whether `item`'s entry went aside.
    bool moveAside(const SyncFileItem &item);

    SyncFileItemVector _inTheWay;
};

}
