#pragma once

#include "syncresult.h"

namespace VRN {

// The status a folder's last run is shown with: the one rule behind the
// activities window's header, the tray icon and its tool tip, the account's
// icon and alert, and the folder's row in the settings. A run that ended
// well but left files unsynced is rated as its worst item: failed or
// blacklisted files make it an error; unresolved conflicts and items left
// for a passing reason or refused by the server (soft errors) a problem;
// only files the user's exclude rules ignore leave it a success. A run
// that has not reported yet counts as running.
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
