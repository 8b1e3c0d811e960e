#pragma once

#include "syncresult.h"

namespace VRN {

// The status a run's result is shown with in the tray. A run that ended
// well but left files unsynced is rated as its worst item: failed or
// blacklisted files make it an error, unresolved conflicts and passing
// troubles a problem; only ignored files leave it a success. A run that has
// not reported yet counts as running.
inline SyncResult::Status effectiveSyncStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        if (result.hasFailedItems()) {
            return SyncResult::Error;
        }
        return result.hasUnresolvedConflicts() || result.hasItemWarnings() ? SyncResult::Problem : SyncResult::Success;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    default:
        return result.status();
    }
}

}
