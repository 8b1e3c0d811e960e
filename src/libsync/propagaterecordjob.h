#pragma once

#include "propagateitemjob.h"

namespace VRN {

// Writes the record of a file that is the same on both sides, as discovery
// does for one it finds unchanged: nothing is sent or fetched.
class QUILLMOORSYNC_EXPORT PropagateRecordJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public slots:
    void start() override;
};

}
