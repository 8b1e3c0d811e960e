#pragma once

#include "clientstatusreportingstatus.h"
#include "quillmoorsynclib.h"

#include <QByteArray>

namespace VRN {

// The fixed name of a kind of problem, as stored and sent; empty (with a
// warning) for a number that is no kind.
QUILLMOORSYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

}
