// The overall status of many folders for the tray, the folders'
// registration with the file manager, and settings that apply to all.

#include "folderman.h"

#include "account.h"
#include "effectivesyncstatus.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

namespace VRN {

// Condenses the state of the folders into what the user sees and passes folder changes on.
// trayOverallStatus() reduces a list of folders to one status, a conflict flag and, for a single
// folder, its progress; trayTooltipStatusString() turns values of that kind into text. The socket
// API methods register a folder while it can sync and unregister it when it no longer can. The
// remaining setters apply one value or request across _folderMap.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
    ProgressInfo **overallProgressInfo)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;

    // A single folder keeps its detailed status, such as SyncPrepare or SetupError, except that an
    // Undefined result is shown as Error. Only this branch sets *overallProgressInfo, so the
    // caller must initialise that pointer. With an empty list or a null folder the status stays
    // Undefined.
    if (folders.size() == 1) {
        const auto folder = folders.first();
        if (!folder) {
            return;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else if (result.status() == SyncResult::Undefined) {
            *status = SyncResult::Error;
        } else if (result.status() == SyncResult::Success || result.status() == SyncResult::Problem) {
            *status = effectiveSyncStatus(result);
        } else {
            *status = result.status();
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        *overallProgressInfo = folder->syncEngine().progressInfo();
        return;
    }

    // The loop only collects which kinds of state occur; their rank is decided afterwards, so the
    // order of the folders does not affect the status.
    bool errorSeen = false;
    bool pausedSeen = false;
    bool runningSeen = false;
    bool problemSeen = false;
    bool goodSeen = false;
    bool variousSeen = false;
    for (auto folder : folders) {
        // Nothing outranks an error, so the status is settled once one has been seen.
        if (errorSeen) {
            break;
        }
        const auto result = folder->syncResult();
        // Being paused hides the folder's last result from the status, though its conflicts are
        // still counted below.
        if (folder->syncPaused()) {
            pausedSeen = true;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                variousSeen = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                runningSeen = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                // Success and Problem are judged again by effectiveSyncStatus(), which can make an
                // error of them; whatever is neither Error nor Problem counts as good.
                switch (effectiveSyncStatus(result)) {
                case SyncResult::Error:
                    errorSeen = true;
                    break;
                case SyncResult::Problem:
                    problemSeen = true;
                    break;
                default:
                    goodSeen = true;
                    break;
                }
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                errorSeen = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                pausedSeen = true;
                break;
            }
        }
        if (result.hasUnresolvedConflicts()) {
            *unresolvedConflicts = true;
        }
    }
    // The first match wins: error, paused, running, problem, good, then not yet started. One
    // paused and one running folder therefore show as Paused, and a single problem among
    // successful folders shows as Problem.
    if (errorSeen) {
        *status = SyncResult::Error;
    } else if (pausedSeen) {
        *status = SyncResult::Paused;
    } else if (runningSeen) {
        *status = SyncResult::SyncRunning;
    } else if (problemSeen) {
        *status = SyncResult::Problem;
    } else if (goodSeen) {
        *status = SyncResult::Success;
    } else if (variousSeen) {
        *status = SyncResult::NotYetStarted;
    }
}

QString FolderMan::trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused, ProgressInfo *progress)
{
    QString folderMessage;
    switch (syncStatus) {
    case SyncResult::Undefined:
        folderMessage = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        folderMessage = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        folderMessage = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // Amounts and times are shown only while changes are being propagated; before that, or
        // without progress data, the plain text has to do.
        if (!progress || progress->status() != ProgressInfo::Propagating) {
            folderMessage = tr("Sync is running.");
            break;
        } else {
            const auto eta = progress->totalProgress().etaMsecs;
            const bool trusted = progress->trustEta();
            const auto etaText = Utility::durationToDescriptiveString1(eta);
            // Bytes are preferred, and file counts serve when the total size is 0. In both forms
            // an estimate that is not trusted is left out, while a trusted estimate of 0 reads as
            // a few seconds left.
            if (progress->totalSize() > 0) {
                const auto size = Utility::octetsToString(progress->totalSize());
                if (!trusted) {
                    folderMessage = tr("Syncing %1").arg(size);
                } else if (eta != 0) {
                    folderMessage = tr("Syncing %1 (%2 left)").arg(size, etaText);
                } else {
                    folderMessage = tr("Syncing %1 (A few seconds left)").arg(size);
                }
            } else {
                const auto current = progress->currentFile();
                // Keeps the count from passing its total: with currentFile 5 and totalFiles 3 the
                // text says 5 of 5.
                const auto total = std::max(progress->totalFiles(), current);
                if (!trusted) {
                    folderMessage = tr("Syncing %1 of %2").arg(current).arg(total);
                } else if (eta != 0) {
                    folderMessage = tr("Syncing %1 of %2 (%3 left)").arg(current).arg(total).arg(etaText);
                } else {
                    folderMessage = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
                }
            }
        }
        break;
    case SyncResult::SyncAbortRequested:
        folderMessage = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        // Conflicts take precedence over the text for Problem, as they also do over Success.
        if (hasUnresolvedConflicts) {
            folderMessage = tr("Sync finished with unresolved conflicts.");
        } else if (syncStatus == SyncResult::Problem) {
            // As the activities window's header says it.
            folderMessage = QCoreApplication::translate("VRN::SyncStatusSummary", "Some files could not be synced!");
        } else {
            folderMessage = tr("Last sync was successful.");
        }
        break;
    // Error yields an empty text here.
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        folderMessage = tr("Setup error.");
        break;
    case SyncResult::Paused:
        folderMessage = tr("Sync is paused.");
        break;
    }
    // Appended to the text chosen above, for example "Last sync was successful. (Sync is paused)".
    if (paused) {
        folderMessage = tr("%1 (Sync is paused)").arg(folderMessage);
    }
    return folderMessage;
}

// slotStartScheduledFolderSync() calls this before each run it starts, so a folder whose directory
// has appeared since is registered then.
void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder) {
        return;
    }
    if (QDir(folder->path()).exists() && folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    }
}

// Must be reached through a folder's signal, because the folder is taken from sender().
void FolderMan::slotFolderCanSyncChanged()
{
    auto folder = folderOfSender("slotFolderCanSyncChanged: sender is a folder");
    if (!folder) {
        return;
    }
    if (folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    } else {
        _socketApi->slotUnregisterPath(folder->alias());
    }
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto folder = qobject_cast<Folder *>(sender())) {
        emit folderSyncStateChange(folder);
    }
}

// The first folder answers for all, which holds as long as the value is changed through
// setIgnoreHiddenFiles(), since that writes the same value to every folder. Without folders the
// answer is false.
bool FolderMan::ignoreHiddenFiles() const
{
    if (_folderMap.isEmpty()) {
        return false;
    }
    return _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (auto folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        // Each folder stores its own copy, so each one has to be saved.
        folder->saveToSettings();
    }
}

void FolderMan::setDirtyNetworkLimits(const AccountPtr &account)
{
    for (auto folder : std::as_const(_folderMap)) {
        // Folders that are not busy are passed over. The account is compared by pointer here,
        // unlike in removeE2eFiles(), which compares ids.
        if (folder->isBusy() && folder->accountState()->account() == account) {
            folder->setDirtyNetworkLimits();
        }
    }
}

}
