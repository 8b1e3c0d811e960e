#pragma once

#include <QLoggingCategory>

namespace VRN {
// Shared by the wrapper, the sync-root functions and the callbacks.
Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)
}
