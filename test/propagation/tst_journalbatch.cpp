#include "testutils.h"

#include "journalbatch.h"
#include "syncjournaldb.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VRN;

// When the journal writes of propagation reach the disk: a batch at a time,
// never later than a bounded number of changes or a short while after its
// first change.
class TestJournalBatch : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    int _writes = 0;

    // A step's write inside the run's open transaction.
    void write() { _journal->keyValueStoreSet(QStringLiteral("step"), ++_writes); }
    qint64 commits() const { return _journal->commitCount(); }

private slots:
    void init()
    {
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(_journal->open());
        _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("run start"));
    }

    void cleanup()
    {
        _journal->close();
        _journal.reset();
        QFile::remove(_dir.filePath(QStringLiteral("journal.db")));
    }

    void commitsEveryBatchOfChanges()
    {
        // A delay that no test run reaches: only the count commits here.
        JournalBatch batch(_journal.get(), 3600 * 1000);
        const qint64 before = commits();
        for (int i = 1; i < JournalBatch::changesPerCommit; ++i) {
            write();
            batch.changed(QStringLiteral("step"));
        }
        QCOMPARE(commits(), before);
        QCOMPARE(batch.pendingChanges(), JournalBatch::changesPerCommit - 1);
        write();
        batch.changed(QStringLiteral("step"));
        QCOMPARE(commits(), before + 1);
        QCOMPARE(batch.pendingChanges(), 0);

        // A commit on demand starts the next batch afresh.
        write();
        batch.changed(QStringLiteral("step"));
        batch.commitNow(QStringLiteral("before a transfer"));
        QCOMPARE(commits(), before + 2);
        for (int i = 1; i < JournalBatch::changesPerCommit; ++i) {
            write();
            batch.changed(QStringLiteral("step"));
        }
        QCOMPARE(commits(), before + 2);
    }

    void commitsAShortWhileAfterTheFirstChange()
    {
        JournalBatch batch(_journal.get(), 20);
        const qint64 before = commits();
        write();
        batch.changed(QStringLiteral("step"));
        QCOMPARE(commits(), before);
        QTRY_COMPARE(commits(), before + 1);
        QCOMPARE(batch.pendingChanges(), 0);
    }

    // After the run's end its owner commits what is left; a job that
    // outlives the run gets each change committed at once, and leaves no
    // transaction open behind it.
    void changeAfterTheEndIsCommittedAtOnce()
    {
        JournalBatch batch(_journal.get(), 3600 * 1000);
        batch.end();
        const qint64 before = commits();
        write();
        batch.changed(QStringLiteral("late step"));
        QCOMPARE(commits(), before + 1);

        // Once the run's transaction is closed, a late change opens none:
        // each write goes on committing on its own.
        _journal->commit(QStringLiteral("run end"), false);
        const qint64 closed = commits();
        write();
        batch.changed(QStringLiteral("later step"));
        write();
        QCOMPARE(commits(), closed + 2);
    }
};

QUILLMOOR_TEST_MAIN(TestJournalBatch)
#include "tst_journalbatch.moc"
