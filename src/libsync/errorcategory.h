#pragma once

#include <QMetaType>

namespace VRN {

// What kind of failure travels with a completed item or a run's error.
enum class ErrorCategory {
    None = 0,
    General = 1,
    // A connection the server closed or that failed for a moment.
    Network = 2,
    InsufficientRemoteStorage = 3,
};

}

Q_DECLARE_METATYPE(VRN::ErrorCategory)
