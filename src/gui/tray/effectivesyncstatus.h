#pragma once

#include "syncresult.h"

namespace VRN {

// The status a run's result is shown with in the tray: a success with
// unresolved conflicts is a problem, a run that has not reported yet counts
// as running.
inline SyncResult::Status effectiveSyncStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.numNewConflictItems() + result.numOldConflictItems() > 0 ? SyncResult::Problem : SyncResult::Success;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    default:
        return result.status();
    }
}

}
