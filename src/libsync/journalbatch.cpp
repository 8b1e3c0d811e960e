/*
 * Counts journal changes and commits them together, either from changed() or from the timer; both
 * go through commitNow(), which resets the count and stops the timer.
 */
#include "journalbatch.h"

#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcJournalBatch, "brightmere.sync.propagator.journalbatch", QtInfoMsg)

int JournalBatch::defaultMaxCommitDelayMs = 2000;

JournalBatch::JournalBatch(SyncJournalDb *journal, int maxCommitDelayMs, QObject *parent)
    : QObject(parent)
    , _journal(journal)
{
    _commitTimer.setSingleShot(true);
    _commitTimer.setInterval(maxCommitDelayMs);
    connect(&_commitTimer, &QTimer::timeout, this, [this] { commitNow(QStringLiteral("Propagated items")); });
}

void JournalBatch::changed(const QString &context)
{
    if (_ended) {
        commitNow(context);
        return;
    }
    if (++_changes >= changesPerCommit) {
        commitNow(QStringLiteral("Propagated items"));
        return;
    }
    // Later changes do not restart the timer, or a steady stream of them could put off the commit
    // again and again.
    if (!_commitTimer.isActive()) {
        _commitTimer.start();
    }
}

void JournalBatch::commitNow(const QString &context)
{
    _commitTimer.stop();
    qCDebug(lcJournalBatch) << "commit of" << _changes << "changes," << context;
    _changes = 0;
    if (!_journal) {
        return;
    }
    if (_ended) {
        // No transaction is to stay open after the run; without one, each
        // write is on disk already.
        _journal->commitIfInTransaction(context);
    } else {
        _journal->commit(context);
    }
}

void JournalBatch::end()
{
    // Nothing is committed here; the count stays as it is until the owner calls commitNow().
    _commitTimer.stop();
    _ended = true;
}

}
