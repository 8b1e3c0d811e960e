#pragma once

#include "dorvlib.h"

#include <QObject>

namespace VRN {
Q_NAMESPACE_EXPORT(DORV_EXPORT)

// Whether an item's content stays on the device or only on the server.
enum class PinState : qint32 {
    // No pin of its own: follows the folder above.
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// Availability of a file or folder as the file manager shows it.
enum class VfsItemAvailability : qint32 {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

}
