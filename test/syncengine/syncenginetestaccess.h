#pragma once

// Reaches the sync engine's private steps that a run calls at fixed points,
// so tests can drive them one at a time.

#include "discoveryphase.h"
#include "harrowfieldpropagator.h"
#include "processdirectoryjob.h"
#include "syncengine.h"

#include <QTimer>

namespace VRN {

class SyncEngineTestAccess
{
public:
    explicit SyncEngineTestAccess(SyncEngine &engine)
        : _engine(engine)
    {
    }

    static void setAnySyncRunning(bool running) { SyncEngine::s_anySyncRunning = running; }
    static bool anySyncRunning() { return SyncEngine::s_anySyncRunning; }

    bool checkErrorBlacklisting(SyncFileItem &item) { return _engine.checkErrorBlacklisting(item); }
    void insufficientRemoteStorage() { _engine.slotInsufficientRemoteStorage(); }
    void addTouchedFile(const QString &path) { _engine.slotAddTouchedFile(path); }
    void clearTouchedFiles() { _engine.slotClearTouchedFiles(); }
    const std::set<QString> &localDiscoveryPaths() const { return _engine._localDiscoveryPaths; }
    void detectFileLock(const SyncFileItemPtr &item) { _engine.detectFileLock(item); }
    void addRemnantReadOnlyFolder(const SyncFileItemPtr &item) { _engine.remnantReadOnlyFolderDiscovered(item); }
    void keepContent() { _engine.keepContent(); }

    // A propagator as during propagation, for the steps that need one; its
    // finished signal ends the run as a real propagator's does.
    void makePropagator()
    {
        _engine._propagator = QSharedPointer<HarrowfieldPropagator>::create(_engine._account, _engine._localPath, _engine._remotePath,
            _engine._journal, _engine._bulkUploadBlackList);
        QObject::connect(_engine._propagator.data(), &HarrowfieldPropagator::finished, &_engine, &SyncEngine::slotPropagationFinished,
            Qt::QueuedConnection);
    }

    // The outputs of a discovery that the delayed-run steps read.
    DiscoveryPhase &makeDiscoveryPhase()
    {
        _engine._discoveryPhase = std::make_unique<DiscoveryPhase>();
        return *_engine._discoveryPhase;
    }
    void dropDiscoveryPhase() { _engine._discoveryPhase.reset(); }
    // The run's discovery has not listed the folder's root on disk yet.
    bool isRootLocalListingPending() const
    {
        const auto *phase = _engine._discoveryPhase.get();
        return phase && phase->_rootJob && !phase->_rootJob->isLocalSideKnown();
    }

    void scheduleFilesDelayedSync() { _engine.slotScheduleFilesDelayedSync(); }
    void unscheduleFilesDelayedSync() { _engine.slotUnscheduleFilesDelayedSync(); }

    // Bucket key -> (delay in seconds, paths).
    QHash<qint64, QPair<qint64, QStringList>> groupNeededScheduledSyncRuns(qint64 windowSecs) const
    {
        QHash<qint64, QPair<qint64, QStringList>> result;
        const auto buckets = _engine.groupNeededScheduledSyncRuns(windowSecs);
        for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
            result.insert(it.key(), qMakePair(it->delaySecs, it->filePaths));
        }
        return result;
    }

    int timerCount() const { return int(_engine._delayedSyncTimers.size()); }
    QTimer *timer(int index) const { return _engine._delayedSyncTimers.at(index).data(); }
    QTimer *timerForFile(const QString &path) const { return _engine._delayedSyncTimerForFile.value(path).data(); }
    bool hasTimerEntry(const QString &path) const { return _engine._delayedSyncTimerForFile.contains(path); }
    QSet<QString> pendingFiles(int index) const { return _engine._delayedSyncTimers.at(index)->_pendingFiles; }
    // What the timer's timeout does.
    void fireTimer(int index) { _engine.slotScheduledSyncTimerFired(_engine._delayedSyncTimers.at(index)); }

private:
    SyncEngine &_engine;
};

}
