#pragma once

#include "propagateitemjob.h"

namespace VRN {

// Carries out locally a rename or move made on the server, and moves the
// journal records, pin state and selective-sync entries along.
class QUILLMOORSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

public slots:
    void start() override;

private:
    // Deletes the record at `path`; on failure the job is done already.
    bool deleteOldDbRecord(const QString &path);
};

}
