// When each sync folder runs: one queue, one run at a time, paced by the
// previous run and held back after repeated failures.

#include "folderman.h"

#include "account.h"
#include "asserts.h"
#include "configfile.h"
#include "lockwatcher.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"

#include <QLoggingCategory>

#include <cmath>

namespace VRN {

// Requests from scheduleFolder() or scheduleFolderNext() put folders into _scheduledFolders, and
// startScheduledSyncSoon() arms one timer for the queue. slotStartScheduledFolderSync() takes the
// first folder that can sync, notes it in _currentSyncFolder and starts it.
// slotFolderSyncFinished() moves that note to _lastSyncFolder, whose duration paces the next
// start, and arms the timer again. slotScheduleFolderByTime() adds folders whose last sync is too
// long ago or that are due for a retry.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // Milliseconds per backoff second, used by backoffDelayMs() and by the retry check in
    // slotScheduleFolderByTime(). With a test value of 1, a 60 second wait shrinks to 60 ms.
    int backoffUnitMs = 1000;
}

void FolderMan::setSchedulingTimingsForTest(int backoffUnit, int schedulerIntervalMs)
{
    backoffUnitMs = backoffUnit;
    instance()->_timeScheduler.setInterval(schedulerIntervalMs);
}

// Up to 2 failures in a row cost nothing, 3 or 4 give 10 units, 5 or 6 give 30, and 7 or more give
// 60. With the default unit, 5 failures mean 30000 ms. The highest threshold must be tested first.
int FolderMan::backoffDelayMs(int consecutiveFailingSyncs)
{
    int seconds = 0;
    if (consecutiveFailingSyncs >= 7) {
        seconds = 60;
    } else if (consecutiveFailingSyncs >= 5) {
        seconds = 30;
    } else if (consecutiveFailingSyncs >= 3) {
        seconds = 10;
    }
    return seconds * backoffUnitMs;
}

// The pause grows with the square root of the last duration, is kept between 100 ms and one
// minute, and is shortened by the time already passed since that run. A run of 10000 ms gives 100
// / 20 * 1000 = 5000 ms; if it ended 2000 ms ago, 3000 ms remain. The result is at least 1, even
// when the difference is negative.
qint64 FolderMan::nextSyncDelayMs(qint64 lastDurationMs, qint64 sinceEndMs)
{
    const auto base = std::max<qint64>(100, static_cast<qint64>(std::sqrt(static_cast<double>(lastDurationMs)) / 20.0 * 1000.0));
    return std::max<qint64>(1, std::min<qint64>(base, 60000) - sinceEndMs);
}

void FolderMan::enqueueFolder(Folder *folder)
{
    // A run still going keeps what it found: the queued one starts afresh.
    if (!folder->isSyncRunning()) {
        folder->resetSyncResult();
    }
    emit folderSyncStateChange(folder);
    _scheduledFolders.enqueue(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

// A folder already waiting keeps its place and is not added twice. After three or more failures in
// a row the queueing itself is postponed, so a failing folder does not block the others while it
// waits.
void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    const auto alias = folder->alias();
    qCInfo(lcFolderMan) << "Schedule folder " + alias + " to sync!";
    const auto delay = backoffDelayMs(folder->consecutiveFailingSyncs());

    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " + alias + " already scheduled, do not enqueue!";
        if (delay == 0) {
            startScheduledSyncSoon();
        } else {
            qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors" << delay;
            QTimer::singleShot(delay, this, &FolderMan::startScheduledSyncSoon);
        }
        return;
    }

    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        _socketApi->slotUpdateFolderView(folder);
        return;
    }

    if (delay > 0) {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors" << delay;
        // The folder may be removed, or queued by another path, while we
        // wait: look again when the time has come.
        QTimer::singleShot(delay, this, [this, guarded = QPointer<Folder>(folder)] {
            if (!guarded || !_folderMap.values().contains(guarded.data()) || _scheduledFolders.contains(guarded.data())
                || !guarded->canSync()) {
                return;
            }
            enqueueFolder(guarded);
        });
        return;
    }
    enqueueFolder(folder);
}

// Skips the failure backoff of scheduleFolder(). The folder must not be null.
void FolderMan::scheduleFolderNext(Folder *folder)
{
    qCInfo(lcFolderMan) << "Schedule folder " + folder->alias() + " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Without this, a folder already waiting would stand in the queue twice and run twice.
    unqueue(folder);
    if (!folder->isSyncRunning()) {
        folder->resetSyncResult();
    }
    emit folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

// The flag must be set first, because scheduleFolder() may reach startScheduledSyncSoon() within
// the same call, and that is where the flag is read and cleared.
void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    for (auto folder : std::as_const(_folderMap)) {
        if (folder && folder->canSync()) {
            scheduleFolder(folder);
        }
    }
}

// May be called after any change to the queue: it does nothing if the timer is already counting,
// no folder waits or a sync is going on. In the last case slotFolderSyncFinished() calls it again.
void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer.isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning()) {
        return;
    }

    qint64 lastDuration = 0;
    qint64 sinceLastSync = 0;
    // Without a previous run only the base delay applies.
    if (_lastSyncFolder) {
        lastDuration = _lastSyncFolder->msecLastSyncDuration();
        sinceLastSync = _lastSyncFolder->msecSinceLastSync();
    }
    auto delay = nextSyncDelayMs(lastDuration, sinceLastSync);
    if (_nextSyncShouldStartImmediately) {
        _nextSyncShouldStartImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delay / 1000) << "seconds";
    _startScheduledSyncTimer.start(static_cast<int>(delay));
}

// _currentSyncFolder counts as well as the folders' own state, so a folder picked from the queue
// blocks other starts until slotFolderSyncFinished() clears it.
bool FolderMan::isAnySyncRunning() const
{
    if (_currentSyncFolder) {
        return true;
    }
    for (auto folder : _folderMap) {
        if (folder->isSyncRunning()) {
            return true;
        }
    }
    return false;
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (auto folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning()) {
                qCInfo(lcFolderMan) << "Currently folder " + folder->remoteUrl().toString() + " is running, wait for finish!";
            }
        }
        return;
    }
    // Returns before anything is dequeued, so waiting folders are still there when
    // setSyncEnabled() turns syncing on again.
    if (!isSyncEnabled()) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.size();
    if (_scheduledFolders.isEmpty()) {
        return;
    }

    Folder *folder = nullptr;
    // Folders that cannot sync any more are dropped, not put back; they need a new request to be
    // queued again.
    while (!_scheduledFolders.isEmpty()) {
        auto candidate = _scheduledFolders.dequeue();
        if (candidate->canSync()) {
            folder = candidate;
            break;
        }
    }
    emit scheduleQueueChanged();
    if (!folder) {
        return;
    }

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    // Set before startSync(), so isAnySyncRunning() is already true for whatever the start
    // triggers.
    _currentSyncFolder = folder;
    folder->startSync();
}

// Qt's sender() gives the emitting object only inside a slot that a signal has called; otherwise
// it is null and the assertion is reached. Callers must still handle a null result.
Folder *FolderMan::folderOfSender(const char *slotName) const
{
    auto folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        VRN_ASSERT_MESSAGE(slotName, __FILE__, __LINE__);
    }
    return folder;
}

void FolderMan::slotFolderSyncStarted()
{
    auto folder = folderOfSender("slotFolderSyncStarted: sender is a folder");
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto folder = folderOfSender("slotFolderSyncFinished: sender is a folder");
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
    // Only the run taken from the queue becomes the one that paces the next start; the end of any
    // other run leaves both fields alone.
    if (folder == _currentSyncFolder) {
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    }
    if (!isAnySyncRunning()) {
        startScheduledSyncSoon();
    }
}

void FolderMan::slotScheduleFolderByTime()
{
    for (auto folder : std::as_const(_folderMap)) {
        if (!folder->canSync() || folder->hasPendingEtagJob()) {
            continue;
        }
        const auto msecsSinceSync = folder->msecSinceLastSync();
        const auto forceSyncInterval = ConfigFile().forceSyncInterval().count();
        if (msecsSinceSync > forceSyncInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << msecsSinceSync << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }

        const auto failures = folder->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = folder->syncEngine().isAnotherSyncNeeded();
        // One or two failures, or an engine that asks for a later follow-up, allow a retry before
        // the forced interval is over. With the default unit the wait is 10 s for up to one
        // failure and 60 s for more. From three failures on, without a follow-up request, this
        // check leaves the folder to the forced interval.
        const bool qualifies = failures == 1 || failures == 2 || anotherSyncNeeded == FollowUpLater;
        const qint64 retryDelay = (failures <= 1 ? 10 : 60) * static_cast<qint64>(backoffUnitMs);
        if (qualifies && msecsSinceSync > retryDelay) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << anotherSyncNeeded << ", last status:" << folder->syncResult().statusString()
                                << ", time since last sync:" << msecsSinceSync;
            scheduleFolder(folder);
        }
    }
}

// Running syncs are stopped and queued again before this folder is put at the front, so it runs
// ahead of them. If the folder was itself running, scheduleFolderNext() replaces the entry made
// for it in the loop.
void FolderMan::forceSyncForFolder(Folder *folder)
{
    for (auto other : std::as_const(_folderMap)) {
        if (other->isSyncRunning()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::setSyncEnabled(bool enabled)
{
    const bool wasEnabled = _syncEnabled;
    _syncEnabled = enabled;
    // slotStartScheduledFolderSync() gives up without arming the timer again while syncing is off,
    // so a queue that still holds folders has to be set going here.
    if (!wasEnabled && enabled && !_scheduledFolders.isEmpty()) {
        startScheduledSyncSoon();
    }
    emit folderSyncStateChange(nullptr);
}

bool FolderMan::isFolderPaused(const Folder *folder) const
{
    for (const auto &paused : _disabledFolders) {
        if (paused && paused.data() == folder) {
            return true;
        }
    }
    return false;
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    _disabledFolders.removeAll(nullptr);
    // Resuming also requests a sync, whether or not the folder was in the list.
    if (!paused) {
        _disabledFolders.removeAll(folder);
        scheduleFolder(folder);
    } else if (!isFolderPaused(folder)) {
        _disabledFolders.append(folder);
    }
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (auto folder = folderForPath(path)) {
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
    }
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

}
