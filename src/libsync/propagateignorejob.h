#pragma once

#include "propagateitemjob.h"

namespace VRN {

// Completes an item that needs no operation: ignored, or failed during
// discovery.
class QUILLMOORSYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

}
