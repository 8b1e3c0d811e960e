/*
 * Chains sync runs on one engine. Starting a run sets the scope of the local walk and queues the
 * engine's start; when the run ends, its result is counted and either another run is started, a
 * timer is set or done() is emitted. A flag raised at each start and lowered at each end tells the
 * runs made here from those the engine starts by itself. The owner needs a running event loop,
 * since runs, results and timers arrive through it.
 */
#include "driverruns.h"

#include "syncengine.h"

#include <QTextStream>

namespace VRN {

DriverRuns::DriverRuns(SyncEngine &engine, QTextStream &out, bool singleRun, int retryDelayMs, int waitDelayedMs)
    : _engine(engine)
    , _out(out)
    , _singleRun(singleRun)
    , _retryDelayMs(std::max(retryDelayMs, 0))
    , _waitDelayedMs(std::max(waitDelayedMs, 0))
{
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, [this] { startRun(); });
    _delayedTimer.setSingleShot(true);
    connect(&_delayedTimer, &QTimer::timeout, this, &DriverRuns::done);
    // The tracker hears of items and ends before the queued onFinished() runs, so its paths are up
    // to date when a follow-up asks for them.
    connect(&_engine, &SyncEngine::itemCompleted, &_tracker, &LocalDiscoveryTracker::slotItemCompleted);
    // A run that leaves work for the next one has that run look at its
    // paths again.
    connect(&_engine, &SyncEngine::finished, &_tracker,
        [this](bool success) { _tracker.slotSyncFinished(success && _engine.isAnotherSyncNeeded() == NoFollowUp); });
    // Queued: the engine finishes its own bookkeeping before the next run.
    connect(&_engine, &SyncEngine::finished, this, &DriverRuns::onFinished, Qt::QueuedConnection);
}

void DriverRuns::start()
{
    startRun();
}

void DriverRuns::startRun(bool partial)
{
    _ownRunPending = true;
    if (partial) {
        _engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, _tracker.localDiscoveryPaths());
        _out << "Local walk: " << _tracker.localDiscoveryPaths().size() << " paths\n";
        _tracker.startSyncPartialDiscovery();
    } else {
        _engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        _tracker.startSyncFullDiscovery();
    }
    // Queued, so start() returns before the run begins and the caller can enter its event loop
    // first.
    QMetaObject::invokeMethod(&_engine, "startSync", Qt::QueuedConnection);
}

void DriverRuns::onFinished(bool success)
{
    // A run the engine starts by itself walks the whole folder.
    _engine.setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
    if (success) {
        ++_succeededRuns;
    } else if (!_engine.endedForAnotherDiscovery()) {
        ++_failedRuns;
    }
    // The flag is down only when no startRun() came before this end, so the engine began the run
    // itself.
    const bool delayed = !_ownRunPending;
    _ownRunPending = false;
    if (delayed) {
        _out << "Delayed run: " << (success ? "success" : "failed") << "\n";
        _delayedTimer.stop();
    }
    if (followUp()) {
        return;
    }
    // _waitingForDelayed is not lowered again, so there is one wait per call; the follow-ups of a
    // delayed run end in done() without a second one.
    if (_waitDelayedMs > 0 && !delayed && !_waitingForDelayed) {
        _waitingForDelayed = true;
        _delayedTimer.start(_waitDelayedMs);
        return;
    }
    emit done();
}

bool DriverRuns::followUp()
{
    if (_singleRun) {
        return false;
    }
    switch (_engine.isAnotherSyncNeeded()) {
    case FollowUpNow:
        // At the limit the request is dropped and the caller goes on as if none had been made.
        if (_followUpsNow >= maxFollowUpsNow) {
            return false;
        }
        ++_followUpsNow;
        _out << "Follow-up run: now\n";
        startRun(true);
        return true;
    case FollowUpLater:
        // A later run ends the streak of immediate ones, but _followUpsLater is not set back.
        // Without a delayed run this allows at most 1 + 3 + 3 * (1 + 3) = 16 runs.
        _followUpsNow = 0;
        if (_followUpsLater >= maxFollowUpsLater) {
            return false;
        }
        ++_followUpsLater;
        _out << "Follow-up run: later\n";
        _retryTimer.start(_retryDelayMs);
        return true;
    case NoFollowUp:
        break;
    }
    _followUpsNow = 0;
    return false;
}

}
