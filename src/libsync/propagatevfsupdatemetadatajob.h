#pragma once

#include "propagateitemjob.h"

namespace VRN {

// Only refreshes the in-sync mark of a placeholder.
class QUILLMOORSYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

}
