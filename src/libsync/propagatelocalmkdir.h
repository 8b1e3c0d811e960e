#pragma once

#include "propagateitemjob.h"

namespace VRN {

// Creates a local folder that is new on the server and records it.
class QUILLMOORSYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    // A file standing at the folder's path is deleted first.
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

public slots:
    void start() override;

private:
    void startLocalMkdir();

    bool _deleteExistingFile = false;
};

}
