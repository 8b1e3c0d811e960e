/*
 * Turns the delays that discovery left for paths into timers that start a sync run when they
 * elapse. Scheduling groups the paths by delay, then lets each group join a timer due at about the
 * same time or start a new one. _delayedSyncTimers holds the timers and _delayedSyncTimerForFile
 * leads from a path to its timer; joining or leaving a timer touches both that map and the timer's
 * _pendingFiles. Cleanup follows a started run or an unlock.
 */
#include "syncengine.h"

#include "discoveryphase.h"
#include "syncenginelogging.h"

#include <QDateTime>

namespace VRN {

namespace {
    // Requests are grouped by this many seconds of delay.
    constexpr qint64 scheduledSyncWindowSecs = 60;
    // A timer that falls due while a run goes on waits this long again.
    constexpr int busyRetryIntervalMs = 5000;

    QStringList sorted(const QSet<QString> &paths)
    {
        QStringList list(paths.cbegin(), paths.cend());
        list.sort();
        return list;
    }
}

// Empty when there is no discovery phase or it asked for no delays. windowSecs is a divisor and
// must not be 0.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 windowSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discoveryPhase || _discoveryPhase->_delayedSyncPaths.isEmpty()) {
        return buckets;
    }

    const auto &delayedSyncs = _discoveryPhase->_delayedSyncPaths;
    for (auto it = delayedSyncs.cbegin(); it != delayedSyncs.cend(); ++it) {
        const QString &path = it.key();
        const qint64 delaySecs = it.value();

        const auto existingTimer = _delayedSyncTimerForFile.value(path);
        if (existingTimer && existingTimer->interval() / 1000 >= delaySecs) {
            // Its timer fires soon enough.
            continue;
        }

        // Integer division forms the groups: with a window of 60, delays of 70 and 110 share key
        // 1, while 120 gets key 2.
        const qint64 key = delaySecs / windowSecs;
        auto bucket = buckets.find(key);
        if (bucket != buckets.end()) {
            // The longest delay wins, so that the bucket does not come due before one of its paths
            // may: 70 and 110 give 110.
            bucket->delaySecs = std::max(bucket->delaySecs, delaySecs);
            bucket->filePaths.append(path);
        } else {
            buckets.insert(key, ScheduledSyncBucket{delaySecs, {path}});
        }
    }
    return buckets;
}

// Returns the first timer within half a window of the wanted delay, not the closest one, or null.
// May restart that timer, although the method is const.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 wantedDelaySecs, qint64 windowSecs) const
{
    const qint64 wantedMs = wantedDelaySecs * 1000;
    const qint64 halfWindowMs = windowSecs * 500;

    for (const auto &timer : _delayedSyncTimers) {
        if (!timer) {
            continue;
        }
        const qint64 remainingMs = timer->remainingTime();
        const qint64 difference = remainingMs - wantedMs;
        // Both bounds are exclusive. With a window of 60 and a wanted delay of 120 seconds, a
        // timer with 100 seconds left matches, one with 150 left does not.
        if (-halfWindowMs < difference && difference < halfWindowMs) {
            if (difference < 0) {
                qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remainingMs / 1000 << "by" << difference / -1000
                                  << "seconds due to nearby new sync run needed.";
                // Too early for the new paths: the timer starts over with the whole wanted delay,
                // and its earlier paths wait longer too. A later timer is left as it is.
                timer->start(int(wantedMs));
            }
            return timer;
        }
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_delayedSyncPaths.isEmpty()) {
        return;
    }

    const auto buckets = groupNeededScheduledSyncRuns(scheduledSyncWindowSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _delayedSyncTimers.size();

    for (const auto &bucket : buckets) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QDateTime due = QDateTime::fromSecsSinceEpoch(now + bucket.delaySecs);
        const qint64 intervalMs = bucket.delaySecs * 1000;

        // This also finds timers made earlier in this loop. Buckets come in no fixed order, but
        // those of 110 and 130 seconds share one timer due in 130, whichever comes first.
        if (const auto timer = nearbyScheduledSyncTimer(bucket.delaySecs, scheduledSyncWindowSecs)) {
            for (const auto &path : bucket.filePaths) {
                timer->_pendingFiles.insert(path);
                _delayedSyncTimerForFile.insert(path, timer);
            }
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << due << "for files:" << bucket.filePaths
                             << "this timer is now resoponsible for files:" << sorted(timer->_pendingFiles);
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << bucket.delaySecs << "seconds, at" << due << "for files:" << bucket.filePaths;
        // Deleted later: the last reference may go inside its own timeout.
        QSharedPointer<ScheduledSyncTimer> timer(new ScheduledSyncTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        // The connection lives as long as the timer, so a strong pointer in the lambda would keep
        // the timer alive for good.
        const QWeakPointer<ScheduledSyncTimer> weakTimer = timer;
        connect(timer.data(), &QTimer::timeout, this, [this, weakTimer] {
            if (const auto firedTimer = weakTimer.toStrongRef()) {
                slotScheduledSyncTimerFired(firedTimer);
            }
        });
        for (const auto &path : bucket.filePaths) {
            timer->_pendingFiles.insert(path);
            _delayedSyncTimerForFile.insert(path, timer);
        }
        qCDebug(lcEngine) << "automated sync will be fired at" << intervalMs << "ms";
        timer->start(int(intervalMs));
        _delayedSyncTimers.append(timer);
    }
}

void SyncEngine::slotScheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer)
{
    if (s_anySyncRunning || _syncRunning) {
        // The run would be refused: try again once the current one is over.
        qCInfo(lcEngine) << "A sync run is going on; the delayed sync run for" << sorted(timer->_pendingFiles) << "waits";
        // Makes the single-shot timer active again, so that cleanup does not take it for expired.
        timer->start(busyRetryIntervalMs);
        return;
    }

    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << sorted(timer->_pendingFiles);
    // The entries go before the run starts, so that its discovery can schedule these paths anew.
    for (const auto &path : std::as_const(timer->_pendingFiles)) {
        _delayedSyncTimerForFile.remove(path);
    }
    startSync();
    // Having fired, the single-shot timer is inactive, which is what lets cleanup drop it.
    slotCleanupScheduledSyncTimers();
}

// Takes unlocked paths off their timers. A timer goes on for the paths it has left; cleanup stops
// it when there are none.
void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_unlockedPaths.isEmpty()) {
        return;
    }

    for (const auto &path : std::as_const(_discoveryPhase->_unlockedPaths)) {
        const auto timer = _delayedSyncTimerForFile.value(path);
        if (!timer) {
            continue;
        }
        timer->_pendingFiles.remove(path);
        const auto due = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + timer->remainingTime());
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at" << due
                         << "this timer is still running for files:" << sorted(timer->_pendingFiles);
        // Without its entry a later, shorter request for the path gets a
        // timer of its own.
        _delayedSyncTimerForFile.remove(path);
    }

    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _delayedSyncTimers.begin(); it != _delayedSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _delayedSyncTimers.erase(it);
        } else if (timer->_pendingFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            // Must come before erase(), which ends the life of the list element that the reference
            // points to.
            timer->stop();
            it = _delayedSyncTimers.erase(it);
        } else {
            ++it;
        }
    }
}

}
