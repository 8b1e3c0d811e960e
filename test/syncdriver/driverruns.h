#pragma once

#include "localdiscoverytracker.h"

#include <QObject>
#include <QTimer>

class QTextStream;

namespace VRN {

class SyncEngine;

// The runs of one driver call on one engine, as the program's folder
// scheduler makes them: the first run; the runs it asks for (at once, at most
// three in a row, or after the retry delay, at most three); then, when asked
// to, a wait for a run that the engine starts by itself, with its own
// follow-ups. Reports each follow-up and delayed run to `out`. A follow-up
// at once walks here only what the run before left to look at again (its
// items that did not sync, the old places of its moves), as the program's
// runs do with a watcher on the folder; every other run walks all of it.
class DriverRuns : public QObject
{
    Q_OBJECT
public:
    DriverRuns(SyncEngine &engine, QTextStream &out, bool singleRun, int retryDelayMs, int waitDelayedMs);

    void start();
    // Whether a run succeeded and none failed: the worst of the runs. A run
    // the engine ended after its discovery to make it again counts for
    // neither.
    bool succeeded() const { return _succeededRuns > 0 && _failedRuns == 0; }

signals:
    // No run is due anymore.
    void done();

private:
    // A run that walks the whole folder here, or only the tracker's paths.
    void startRun(bool partial = false);
    void onFinished(bool success);
    // Runs again when the last run asked for it; false when it did not.
    bool followUp();

    static constexpr int maxFollowUpsNow = 3;
    static constexpr int maxFollowUpsLater = 3;

    SyncEngine &_engine;
    QTextStream &_out;
    bool _singleRun = false;
    int _retryDelayMs = 0;
    int _waitDelayedMs = 0;

    bool _ownRunPending = false;
    bool _waitingForDelayed = false;
    int _succeededRuns = 0;
    int _failedRuns = 0;
    int _followUpsNow = 0;
    int _followUpsLater = 0;
    LocalDiscoveryTracker _tracker;
    QTimer _retryTimer;
    QTimer _delayedTimer;
};

}
