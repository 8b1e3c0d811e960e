#pragma once

#include "quillmoorsynclib.h"

#include <QObject>
#include <QTimer>

namespace VRN {

class SyncJournalDb;

// Commits the journal writes of a propagation run in batches: a commit for
// every step of every item costs more than the writes themselves. Lives on
// the thread of the propagator that owns it.
//
// A batch is committed once it holds changesPerCommit changes, at the
// latest maxCommitDelayMs after its first change, and whenever a job asks
// for a commit before a step whose outcome a restart must find. A kill
// loses the changes of the open batch only; the steps behind them are done
// on both sides, and the next run finds them so by comparing the two.
class QUILLMOORSYNC_EXPORT JournalBatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int changesPerCommit = 500;
    // The delay of the batches of propagation runs; tests that count
    // commits by changes set it beyond their runs.
    static int defaultMaxCommitDelayMs;

    explicit JournalBatch(SyncJournalDb *journal, int maxCommitDelayMs = defaultMaxCommitDelayMs, QObject *parent = nullptr);

    // One step's changes are written: they go with the batch.
    void changed(const QString &context);
    // Everything written so far goes to disk now.
    void commitNow(const QString &context);
    // The run has ended and its owner commits what is left; a change made
    // later (by a job that outlives the run) is committed at once, and no
    // new transaction is started for it.
    void end();

    int pendingChanges() const { return _changes; }

private:
    SyncJournalDb *const _journal;
    QTimer _commitTimer;
    int _changes = 0;
    bool _ended = false;
};

}
