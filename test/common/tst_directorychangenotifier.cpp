#include "platform/directorychangenotifier.h"
#include "testutils.h"

#include <QtTest>

#include <thread>


using namespace VRN::Platform;
using Action = DirectoryChangeNotifier::Action;

namespace {
using Change = DirectoryChangeNotifier::Change;

// Collects changes until `done` is satisfied or nothing more arrives.
QList<Change> collect(DirectoryChangeNotifier &notifier, const std::function<bool(const QList<Change> &)> &done)
{
    QList<Change> all;
    QList<Change> batch;
    while (!done(all) && notifier.waitForChanges(&batch, 2000) == DirectoryChangeNotifier::WaitResult::Changes) {
        all += batch;
    }
    return all;
}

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
        QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));

        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(notifier->open(root));

        const QString file = root + QStringLiteral("/sub/a.txt");
        QVERIFY(VRN::Test::writeFile(file, "hello"));
        auto changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, file); });
        QVERIFY(contains(changes, Action::Added, file));

        const QString renamed = root + QStringLiteral("/sub/b.txt");
        QVERIFY(QFile::rename(file, renamed));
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
        auto changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, folder); });
        QVERIFY(contains(changes, Action::Added, folder));

        const QString inner = folder + QStringLiteral("/inner.txt");
        QVERIFY(VRN::Test::writeFile(inner, "x"));
        changes = collect(*notifier, [&](const QList<Change> &c) { return contains(c, Action::Added, inner); });
        QVERIFY(contains(changes, Action::Added, inner));
    }

    void testWakeAndErrors()
    {
        auto notifier = DirectoryChangeNotifier::create();
        QVERIFY(!notifier->open(QStringLiteral("/nonexistent/quillmoor/folder")));
        QVERIFY(!notifier->errorString().isEmpty());

        QTemporaryDir dir;
        QVERIFY(notifier->open(dir.path()));
        QList<Change> changes;
        QCOMPARE(notifier->waitForChanges(&changes, 50), DirectoryChangeNotifier::WaitResult::TimedOut);
        // A wake that comes before the wait ends the next wait at once.
        notifier->wake();
        QCOMPARE(notifier->waitForChanges(&changes), DirectoryChangeNotifier::WaitResult::Woken);
        QVERIFY(changes.isEmpty());
        // A wake from another thread ends a wait without a time limit.
        std::thread waker([&] {
            QThread::msleep(100);
            notifier->wake();
        });
        QCOMPARE(notifier->waitForChanges(&changes), DirectoryChangeNotifier::WaitResult::Woken);
        waker.join();
    }
};

QUILLMOOR_TEST_MAIN(TestDirectoryChangeNotifier)
#include "tst_directorychangenotifier.moc"
