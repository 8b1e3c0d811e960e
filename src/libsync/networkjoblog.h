#pragma once

#include "quillmoorsynclib.h"

#include <QLoggingCategory>

namespace VRN {

// "brightmere.sync.networkjob": shared by the request-job base and the
// reply error texts.
QUILLMOORSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcNetworkJob)

}
