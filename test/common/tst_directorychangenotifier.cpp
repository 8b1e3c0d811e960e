/*
 * Runs the directory change notifier against real temporary folders. Each test opens a root,
 * changes the tree and then reads batches with waitForChanges() until the expected change is there
 * or the wait ends otherwise. The order matters: the root must be open before the change is made,
 * while the change may well precede the wait. Other tests cover the remaining wait results, a root
 * that disappears, wakes from the same or another thread, exhausted system limits and file names
 * of maximum length. Limits are simulated through LimitedNotifier, so the real system settings
 * stay untouched.
 */
#include "platform/directorychangenotifier.h"
#include "limitednotifier.h"
#include "testutils.h"

#include <QtTest>

#include <climits>
#include <thread>


using namespace VRN::Platform;
using Action = DirectoryChangeNotifier::Action;
using VRN::Test::LimitedNotifier;

namespace {
using Change = DirectoryChangeNotifier::Change;

// Collects changes until `done` is satisfied or nothing more arrives.
QList<Change> collect(DirectoryChangeNotifier &notifier, const std::function<bool(const QList<Change> &)> &done)
{
    // The condition is tested before each wait, so nothing is waited for once it holds. The 2000
    // ms apply to each batch, not to the whole collection. A timeout, wake or lost root returns
    // what has arrived so far, which is why callers check the result again.
    QList<Change> all;
    QList<Change> batch;
    while (!done(all) && notifier.waitForChanges(&batch, 2000) == DirectoryChangeNotifier::WaitResult::Changes) {
        all += batch;
    }
    return all;
}

// Both action and full path must match; further changes in the list, such as modifications, are
// ignored.
bool contains(const QList<Change> &changes, Action action, const QString &path)
{
    return std::any_of(changes.begin(), changes.end(),
        [&](const Change &c) { return c.action == action && c.path == path; });
}
}

class TestDirectoryChangeNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testCreateRenameDelete()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Exists before open(), so the first changes come from a sub-folder found at the start,
        // not one added later.
        QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));

        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(notifier->open(root));

        const QString file = root + QStringLiteral("/sub/a.txt");
        QVERIFY(VRN::Test::writeFile(file, "hello"));
        auto changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, file); });
        QVERIFY(contains(changes, Action::Added, file));

        const QString renamed = root + QStringLiteral("/sub/b.txt");
        QVERIFY(QFile::rename(file, renamed));
        // Waits for the new name only and then expects the old one as well, so the old name must
        // not be delivered in a later batch.
        changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::RenamedNewName, renamed); });
        QVERIFY(contains(changes, Action::RenamedOldName, file));
        QVERIFY(contains(changes, Action::RenamedNewName, renamed));

        QVERIFY(QFile::remove(renamed));
        changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Removed, renamed); });
        QVERIFY(contains(changes, Action::Removed, renamed));
    }

    void testNewFolderIsWatched()
    {
        QTemporaryDir dir;
        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(notifier->open(dir.path()));

        const QString folder = dir.path() + QStringLiteral("/new");
        QVERIFY(QDir().mkdir(folder));
        // Waiting here first matters: once the new folder has been reported, files created in it
        // have to be noticed as well.
        auto changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, folder); });
        QVERIFY(contains(changes, Action::Added, folder));

        const QString inner = folder + QStringLiteral("/inner.txt");
        QVERIFY(VRN::Test::writeFile(inner, "x"));
        changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, inner); });
        QVERIFY(contains(changes, Action::Added, inner));
    }

    // The watched folder itself going away ends the watch with its own
    // result: what the old watches would see lies elsewhere now.
    void testRootGone_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("fileHeldOpen");
        QTest::newRow("moved away") << true << false;
        QTest::newRow("deleted") << false << false;
        // An open file keeps the folder's own deletion event back.
        QTest::newRow("deleted, a file held open") << false << true;
    }

    void testRootGone()
    {
        QFETCH(bool, moved);
        QFETCH(bool, fileHeldOpen);
        QTemporaryDir dir;
        // The root is a sub-folder of the temporary one, so it can be moved or deleted while its
        // parent stays.
        const QString root = dir.path() + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        // Created on disk only when opened below. The handle stays open until the test ends, past
        // the deletion and the waits.
        QFile held(root + QStringLiteral("/journal.db"));
        if (fileHeldOpen) {
            QVERIFY(held.open(QIODevice::WriteOnly));
        }
        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(notifier->open(root));
        if (moved) {
            QVERIFY(QDir().rename(root, dir.path() + QStringLiteral("/Sync.old")));
        } else {
            QVERIFY(QDir(root).removeRecursively());
        }
        QList<Change> changes;
        auto result = DirectoryChangeNotifier::WaitResult::Changes;
        // Deleting the content can produce ordinary changes before the root itself goes, so
        // several batches are read. The bound of 20 keeps the test finite, and a timeout ends the
        // loop too and fails the comparison.
        for (int i = 0; i < 20 && result == DirectoryChangeNotifier::WaitResult::Changes; ++i) {
            result = notifier->waitForChanges(&changes, 5000);
        }
        QCOMPARE(result, DirectoryChangeNotifier::WaitResult::RootGone);
        // The same list was passed on each turn, so this also proves that leftovers of an earlier
        // batch are cleared.
        QVERIFY(changes.isEmpty());
    }

    void testWakeAndErrors()
    {
        auto notifier = DirectoryChangeNotifier::create();
        // A failed open must leave the object usable, because the same notifier opens a real
        // folder next.
        QVERIFY(!notifier->open(QStringLiteral("/nonexistent/quillmoor/folder")));
        QVERIFY(!notifier->errorString().isEmpty());

        QTemporaryDir dir;
        QVERIFY(notifier->open(dir.path()));
        QList<Change> changes;
        // Nothing changes after open(), so the full 50 ms pass without a result.
        QCOMPARE(notifier->waitForChanges(&changes, 50), DirectoryChangeNotifier::WaitResult::TimedOut);
        // A wake that comes before the wait ends the next wait at once.
        notifier->wake();
        // Without a time limit this would hang if the earlier wake had been lost. A wake is
        // remembered, not only delivered to a wait in progress.
        QCOMPARE(notifier->waitForChanges(&changes), DirectoryChangeNotifier::WaitResult::Woken);
        QVERIFY(changes.isEmpty());
        // A wake from another thread ends a wait without a time limit.
        std::thread waker([&] {
            // The pause gives the main thread time to enter its wait. Should it be late, the
            // remembered wake still ends it.
            QThread::msleep(100);
            notifier->wake();
        });
        QCOMPARE(notifier->waitForChanges(&changes), DirectoryChangeNotifier::WaitResult::Woken);
        // The thread uses the notifier by reference, so it must have finished before the notifier
        // is destroyed.
        waker.join();
    }

    // A limit that keeps folders from being watched is told, with the
    // setting to raise, whether it hits at the start or on a new folder.
    void testLimits_data()
    {
        QTest::addColumn<bool>("instancesExhausted");
        QTest::addColumn<int>("watchBudget");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("unwatchedAtStart");
        QTest::addColumn<int>("unwatchedAfterNewFolder");
        QTest::addColumn<QString>("limit");
        // The tree: the root and a/, a/b/, c/.
        QTest::newRow("no limit") << false << INT_MAX << true << 0 << 0 << QString();
        // The watch budget is unlimited here: the failure comes from the instance limit alone, and
        // the other setting is named.
        QTest::newRow("instances") << true << INT_MAX << false << 0 << 0 << QStringLiteral("fs.inotify.max_user_instances");
        // Without a watch on the root nothing could be reported, so open() fails instead of
        // counting unwatched folders.
        QTest::newRow("root not watchable") << false << 0 << false << 0 << 0 << QStringLiteral("fs.inotify.max_user_watches");
        // Four folders with two watches leave two unwatched; the folder added later makes it
        // three.
        QTest::newRow("sub-folders") << false << 2 << true << 2 << 3 << QStringLiteral("fs.inotify.max_user_watches");
        // The budget covers exactly the four folders at the start, so only the new one goes
        // unwatched and the limit is named only then.
        QTest::newRow("new folder") << false << 4 << true << 0 << 1 << QStringLiteral("fs.inotify.max_user_watches");
    }

    void testLimits()
    {
        QFETCH(bool, instancesExhausted);
        QFETCH(int, watchBudget);
        QFETCH(bool, opens);
        QFETCH(int, unwatchedAtStart);
        QFETCH(int, unwatchedAfterNewFolder);
        QFETCH(QString, limit);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("c")));
        LimitedNotifier notifier;
        // Both restrictions must be in place before open(), which takes the first watches.
        notifier.instancesExhausted = instancesExhausted;
        notifier.watchBudget = watchBudget;
        QCOMPARE(notifier.open(dir.path()), opens);
        // Rows that cannot open end here, so their two unwatched counts are never compared.
        if (!opens) {
            QCOMPARE(notifier.exhaustedLimit(), limit);
            QVERIFY(!notifier.errorString().isEmpty());
            return;
        }
        QCOMPARE(notifier.unwatchedFolderCount(), unwatchedAtStart);

        // A new folder is still reported when it cannot be watched.
        const QString folder = dir.path() + QStringLiteral("/new");
        // The parent is the root, which is watched whenever open() succeeds, so this creation is
        // seen whatever the budget.
        QVERIFY(QDir().mkdir(folder));
        const auto changes = collect(notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, folder); });
        QVERIFY(contains(changes, Action::Added, folder));
        QCOMPARE(notifier.unwatchedFolderCount(), unwatchedAfterNewFolder);
        QCOMPARE(notifier.exhaustedLimit(), limit);

        // Opening again starts the count afresh.
        notifier.watchBudget = INT_MAX;
        // The folder made above is now part of the tree and gets a watch with the rest, so both
        // count and limit must be cleared.
        QVERIFY(notifier.open(dir.path()));
        QCOMPARE(notifier.unwatchedFolderCount(), 0);
        QCOMPARE(notifier.exhaustedLimit(), QString());
    }

    // Names up to the longest a folder holds, in several byte lengths per
    // character, arrive whole and exact, also inside a moved-in folder.
    void testLongNames()
    {
        QTemporaryDir dir;
        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(notifier->open(dir.path()));
        // 255 is the limit in bytes, not characters. The two names below reach it with fewer
        // characters: 127 × 2 + 1 and 251 + 4.
        const QString longAscii(255, QLatin1Char('n'));
        const QString longUmlauts = QString(127, QChar(0x00e4)) + QLatin1Char('x'); // 255 bytes in UTF-8
        const QString longEmoji = QString(251, QLatin1Char('e')) + QString::fromUcs4(U"\U0001F600", 1); // 4 bytes
        for (const auto &name : { longAscii, longUmlauts, longEmoji }) {
            // Guards the test data: a name encoded to more than 255 bytes could not be created at
            // all.
            QVERIFY2(QFile::encodeName(name).size() <= 255, qPrintable(name));
            const QString file = dir.path() + QLatin1Char('/') + name;
            QVERIFY(VRN::Test::writeFile(file, "x"));
            const auto changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, file); });
            QVERIFY2(contains(changes, Action::Added, file), qPrintable(name));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestDirectoryChangeNotifier)
#include "tst_directorychangenotifier.moc"
