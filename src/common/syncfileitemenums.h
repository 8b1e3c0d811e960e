#pragma once

#include "dorvlib.h"

#include <QObject>

namespace VRN {
// Lock values that the journal stores as integers.
namespace SyncFileItemEnums {
    Q_NAMESPACE_EXPORT(DORV_EXPORT)

    enum class LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM_NS(LockStatus)

    enum class LockOwnerType : int {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM_NS(LockOwnerType)
}
}
