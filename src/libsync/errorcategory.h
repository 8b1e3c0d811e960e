#pragma once

#include <QMetaType>

namespace VRN {

// What kind of failure an error or a completed item stands for.
enum class ErrorCategory {
    None = 0,
    General = 1,
    Network = 2,
    InsufficientRemoteStorage = 3,
};

}

Q_DECLARE_METATYPE(VRN::ErrorCategory)
