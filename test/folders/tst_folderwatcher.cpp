// The folder watcher: paths from inotify, subtree expansion without
// following links, repeated batches, office lock files and the self-tests.

#include "filesystem.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "folders/folderwatcher_linux.h"
#include "guitestmain.h"
#include "limitednotifier.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <limits>
#include <memory>

#include <unistd.h> // symlink, geteuid

using namespace VRN;

namespace {

// Reaches the watcher's entry points without the platform half.
class Watcher : public FolderWatcher
{
public:
    using FolderWatcher::FolderWatcher;
    using FolderWatcher::changeDetected;
};

// Every watcher thread made while it lives watches through a limited
// notifier set up by `setup`.
class NotifierSeam
{
public:
    explicit NotifierSeam(std::function<void(Test::LimitedNotifier *)> setup)
    {
        WatcherThread::setNotifierFactoryForTest([setup] {
            auto notifier = std::make_unique<Test::LimitedNotifier>();
            setup(notifier.get());
            return notifier;
        });
    }
    ~NotifierSeam() { WatcherThread::setNotifierFactoryForTest({}); }
    Q_DISABLE_COPY_MOVE(NotifierSeam)
};

bool touch(const QString &path, const QByteArray &contents = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QStringList spiedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const auto &arguments : spy) {
        paths.append(arguments.first().toString());
    }
    paths.sort();
    return paths;
}

}

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QTemporaryDir _config;

    QString path(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // The notification test has time for a loaded machine.
        FolderWatcher::setTimingsForTest(1000, 50, 2000, 20);
        WatcherThread::setRetryPauseForTest(20);
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance()->setSyncEnabled(false);
    }

    void init()
    {
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // Real notifications: a new file, an edit and a new folder tree arrive.
    void testInotifyReportsChanges()
    {
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.init(_dir.path());
        QTRY_VERIFY(watcher.isReady());
        QVERIFY(touch(path(QStringLiteral("a.txt"))));
        QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("a.txt"))));
        QVERIFY(touch(path(QStringLiteral("tree/sub/deep.txt"))));
        QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("tree/sub/deep.txt"))));
        changed.clear();
        QVERIFY(touch(path(QStringLiteral("a.txt")), "edited"));
        QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("a.txt"))));
    }

    // A directory stands for its whole subtree, hidden entries excepted;
    // links are reported but not followed, so a link to a parent does not
    // loop and a link out of the folder does not leak its content.
    void testSubtreeExpansion()
    {
        QVERIFY(touch(path(QStringLiteral("dir/one.txt"))));
        QVERIFY(touch(path(QStringLiteral("dir/two.txt"))));
        QVERIFY(touch(path(QStringLiteral("dir/sub/three.txt"))));
        QVERIFY(touch(path(QStringLiteral("dir/.hidden"))));
        QTemporaryDir outside;
        QVERIFY(touch(outside.path() + QStringLiteral("/secret.txt")));
        QCOMPARE(::symlink(qPrintable(path(QStringLiteral("dir"))), qPrintable(path(QStringLiteral("dir/sub/loop")))), 0);
        QCOMPARE(::symlink(qPrintable(outside.path()), qPrintable(path(QStringLiteral("dir/out")))), 0);

        Watcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.changeDetected(path(QStringLiteral("dir")));
        QStringList expected;
        for (const auto &relative : { "dir", "dir/one.txt", "dir/two.txt", "dir/sub", "dir/sub/three.txt", "dir/sub/loop", "dir/out" }) {
            expected.append(path(QLatin1String(relative)));
        }
        expected.sort();
        QCOMPARE(spiedPaths(changed), expected);

        // A link to a folder reported by itself is not expanded either.
        changed.clear();
        watcher.changeDetected(path(QStringLiteral("dir/out")));
        QCOMPARE(spiedPaths(changed), QStringList { path(QStringLiteral("dir/out")) });
    }

    void testRepeatedBatches()
    {
        // The calls below follow each other at once; a loaded machine must not
        // let the window pass between them.
        FolderWatcher::setTimingsForTest(std::numeric_limits<int>::max(), 50, 2000, 20);
        const auto restore = qScopeGuard([] { FolderWatcher::setTimingsForTest(1000, 50, 2000, 20); });
        Watcher watcher;
        watcher.init(path(QStringLiteral("quiet")));
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.changeDetected(QStringList { QString() });
        QCOMPARE(changed.count(), 0);
        const QStringList batch { path(QStringLiteral("a")), path(QStringLiteral("b")), path(QStringLiteral("a")) };
        watcher.changeDetected(batch);
        QCOMPARE(changed.count(), 2);
        // The same set, in another order, within the window: dropped.
        watcher.changeDetected(QStringList { path(QStringLiteral("b")), path(QStringLiteral("a")) });
        QCOMPARE(changed.count(), 2);
        watcher.changeDetected(QStringList { path(QStringLiteral("c")) });
        QCOMPARE(changed.count(), 3);
        watcher.changeDetected(batch);
        QCOMPARE(changed.count(), 5);
    }

    // A large batch reaches the folder in slices between turns of the event
    // loop, in order, each path once.
    void testLargeBatchInSlices()
    {
        Watcher watcher;
        QStringList batch;
        for (int i = 0; i < 2000; ++i) {
            batch.append(path(QStringLiteral("many/%1").arg(i)));
        }
        QStringList reported;
        connect(&watcher, &FolderWatcher::pathChanged, this, [&reported](const QString &changed) { reported.append(changed); });
        watcher.changeDetected(batch);
        QVERIFY(!reported.isEmpty());
        QVERIFY(reported.size() < batch.size());
        const auto reportedAtOnce = reported.size();
        // A later batch waits for its turn.
        watcher.changeDetected(QStringList { path(QStringLiteral("last")) });
        QVERIFY(!reported.contains(path(QStringLiteral("last"))));
        QTRY_COMPARE(reported.size(), batch.size() + 1);
        QVERIFY(reported.indexOf(path(QStringLiteral("last"))) >= reportedAtOnce);
        reported.removeAll(path(QStringLiteral("last")));
        std::sort(reported.begin(), reported.end());
        std::sort(batch.begin(), batch.end());
        QCOMPARE(reported, batch);
    }

    // An office lock file stands for its document, debounced; an unlock is
    // reported only where the server locks files.
    void testLockFiles_data()
    {
        QTest::addColumn<bool>("serverLocksFiles");
        QTest::newRow("server locks files") << true;
        QTest::newRow("no file locking") << false;
    }

    void testLockFiles()
    {
        QFETCH(bool, serverLocksFiles);
        auto state = Test::offlineAccount();
        if (serverLocksFiles) {
            state->account()->setCapabilities({ { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        }
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
        auto folder = Test::addFolder(state, path(QStringLiteral("folder")));
        QVERIFY(folder && folder->folderWatcher());
        auto watcher = folder->folderWatcher();

        // The documents lie outside the folder: only the calls below report them.
        QVERIFY(touch(path(QStringLiteral("docs/doc.odt"))));
        const auto document = path(QStringLiteral("docs/doc.odt"));
        const auto lockFile = path(QStringLiteral("docs/.~lock.doc.odt#"));
        QVERIFY(touch(lockFile));
        QSignalSpy changed(watcher, &FolderWatcher::pathChanged);
        QSignalSpy imposed(watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy released(watcher, &FolderWatcher::filesLockReleased);
        const auto report = [watcher](const QString &changedPath) {
            QVERIFY(QMetaObject::invokeMethod(watcher, "changeDetected", Q_ARG(QString, changedPath)));
        };

        report(lockFile);
        QCOMPARE(spiedPaths(changed).filter(path(QStringLiteral("docs/"))), QStringList { lockFile });
        QCOMPARE(imposed.count(), 0);
        QTRY_COMPARE(imposed.count(), 1);
        QCOMPARE(found.count(), 1);
        QCOMPARE(imposed.first().first().value<QSet<QString>>(), QSet<QString> { document });

        QVERIFY(QFile::remove(lockFile));
        report(lockFile);
        QCOMPARE(released.count(), 0);
        if (serverLocksFiles) {
            QTRY_COMPARE(released.count(), 1);
            QCOMPARE(released.first().first().value<QSet<QString>>(), QSet<QString> { document });
        } else {
            // Unlocks are not followed: the report above queued nothing that
            // could come later.
            QCOMPARE(released.count(), 0);
        }
        // The unlock is no new lock.
        QCOMPARE(imposed.count(), 1);
        QCOMPARE(found.count(), 1);
        QCOMPARE(spiedPaths(changed).filter(path(QStringLiteral("docs/"))), (QStringList { lockFile, lockFile }));
    }

    // The notification test passes when its file's change arrives in time,
    // and reports the watcher unreliable when it does not.
    void testNotificationTest()
    {
        // Whether the notification comes is the point, not how soon: the
        // first watcher's test cannot time out, the second one's must.
        FolderWatcher::setTimingsForTest(1000, 50, std::numeric_limits<int>::max(), 20);
        const auto restore = qScopeGuard([] { FolderWatcher::setTimingsForTest(1000, 50, 2000, 20); });
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(_dir.path());
        const auto testFile = path(QStringLiteral(".brightmeresync.log"));
        watcher.startNotificationTest(testFile);
        QVERIFY(watcher.isNotificationTestPending());
        QTRY_VERIFY(spiedPaths(changed).contains(testFile));
        QVERIFY(!watcher.isNotificationTestPending());
        QCOMPARE(unreliable.count(), 0);

        // The test file lies outside what this watcher watches.
        FolderWatcher::setTimingsForTest(1000, 50, 200, 20);
        QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
        FolderWatcher deaf;
        QSignalSpy deafUnreliable(&deaf, &FolderWatcher::becameUnreliable);
        deaf.init(path(QStringLiteral("elsewhere")));
        deaf.startNotificationTest(path(QStringLiteral("never.log")));
        QTRY_COMPARE_WITH_TIMEOUT(deafUnreliable.count(), 1, 5000);
        QCOMPARE(deafUnreliable.first().first().toString(), QStringLiteral("The watcher did not receive a test notification."));
        QVERIFY(deaf.isReliable());
    }

    // A tree moved in is reported entry by entry, each entry once, however
    // deep; a folder's own change of attributes reports nothing below it.
    void testNewTreeReportedOnce()
    {
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        // The folder is there before the watcher starts: one that appears
        // later is reported itself, as a change nobody watched.
        QVERIFY(QDir().mkpath(path(QStringLiteral("root"))));
        watcher.init(path(QStringLiteral("root")));
        QTRY_VERIFY(watcher.isReady());
        QStringList expected;
        for (const auto &relative : { "tree/a.txt", "tree/one/b.txt", "tree/one/two/c.txt", "tree/one/two/three/d.txt" }) {
            QVERIFY(touch(path(QStringLiteral("staging/")) + QLatin1String(relative)));
            for (auto entry = QString::fromLatin1(relative); entry.contains(QLatin1Char('/')); entry = entry.section(QLatin1Char('/'), 0, -2)) {
                if (!expected.contains(path(QStringLiteral("root/")) + entry)) {
                    expected.append(path(QStringLiteral("root/")) + entry);
                }
            }
        }
        expected.append(path(QStringLiteral("root/tree")));
        expected.sort();
        QVERIFY(QFile::rename(path(QStringLiteral("staging/tree")), path(QStringLiteral("root/tree"))));
        const auto marker = path(QStringLiteral("root/marker"));
        QVERIFY(touch(marker));
        QTRY_VERIFY(spiedPaths(changed).contains(marker));
        auto paths = spiedPaths(changed);
        paths.removeAll(marker);
        QVERIFY2(paths == expected, qPrintable(paths.join(QLatin1Char('|'))));

        changed.clear();
        QVERIFY(FileSystem::setModTime(path(QStringLiteral("root/tree/one")), 1000000000));
        const auto secondMarker = path(QStringLiteral("root/second marker"));
        QVERIFY(touch(secondMarker));
        QTRY_VERIFY(spiedPaths(changed).contains(secondMarker));
        QCOMPARE(spiedPaths(changed).filter(path(QStringLiteral("root/tree"))), QStringList());
    }

    // A watcher that cannot watch all of its tree says so once, naming the
    // limit to raise, and is unreliable from then on; what it does watch
    // still arrives.
    void testWatchShortfall_data()
    {
        QTest::addColumn<bool>("instancesExhausted");
        QTest::addColumn<int>("watchBudget");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("watches");
        QTest::newRow("enough") << false << INT_MAX << QString() << true;
        QTest::newRow("instances") << true << INT_MAX << QStringLiteral("fs.inotify.max_user_instances") << false;
        QTest::newRow("no watch at all") << false << 0 << QStringLiteral("fs.inotify.max_user_watches") << false;
        QTest::newRow("sub-folders") << false << 1 << QStringLiteral("fs.inotify.max_user_watches") << true;
    }

    void testWatchShortfall()
    {
        QFETCH(bool, instancesExhausted);
        QFETCH(int, watchBudget);
        QFETCH(QString, limit);
        QFETCH(bool, watches);
        auto opens = std::make_shared<std::atomic_int>(0);
        NotifierSeam seam([=](Test::LimitedNotifier *notifier) {
            notifier->instancesExhausted = instancesExhausted;
            notifier->watchBudget = watchBudget;
            notifier->onOpen = [opens] { ++*opens; };
        });
        QVERIFY(QDir().mkpath(path(QStringLiteral("sub/deeper"))));
        FolderWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.init(_dir.path());
        if (watches) {
            QTRY_VERIFY(watcher.isReady());
            QVERIFY(touch(path(QStringLiteral("a.txt"))));
            QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("a.txt"))));
        }
        if (limit.isEmpty()) {
            QCOMPARE(unreliable.count(), 0);
            QVERIFY(watcher.isReliable());
            return;
        }
        QTRY_COMPARE(unreliable.count(), 1);
        QVERIFY(!watcher.isReliable());
        const auto message = unreliable.first().first().toString();
        QVERIFY2(message.contains(limit), qPrintable(message));
        // The user hears of it once: a failed start is tried again every
        // pause, and a folder made later cannot be watched either.
        if (watches) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("later"))));
            QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("later"))));
        } else {
            const int tried = opens->load();
            QTRY_VERIFY(opens->load() >= tried + 2);
        }
        QCOMPARE(unreliable.count(), 1);
        QCOMPARE(watcher.isReady(), watches);
    }

    // A folder that cannot be opened is tried again until it can; changes
    // from before it is watched count as lost.
    void testRetryFailedOpen()
    {
        auto opens = std::make_shared<std::atomic_int>(0);
        NotifierSeam seam([opens](Test::LimitedNotifier *notifier) { notifier->onOpen = [opens] { ++*opens; }; });
        FolderWatcher watcher;
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(path(QStringLiteral("later")));
        // Tried, and tried again after a pause: still nothing to watch.
        QTRY_VERIFY(opens->load() >= 2);
        QVERIFY(!watcher.isReady());
        QVERIFY(touch(path(QStringLiteral("later/early.txt"))));
        QTRY_VERIFY(watcher.isReady());
        QTRY_COMPARE(lost.count(), 1);
        // The generic change stands for the whole tree.
        QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("later/early.txt"))));
        QVERIFY(touch(path(QStringLiteral("later/late.txt"))));
        QTRY_VERIFY(spiedPaths(changed).contains(path(QStringLiteral("later/late.txt"))));
        // A folder that is not there yet is no shortfall.
        QCOMPARE(unreliable.count(), 0);
        QVERIFY(watcher.isReliable());
    }

    // Lost changes: the generic change of the whole tree after the signal,
    // and the tree is watched anew, so a folder made meanwhile is watched.
    void testLostChanges()
    {
        auto opens = std::make_shared<std::atomic_int>(0);
        NotifierSeam seam([opens](Test::LimitedNotifier *notifier) {
            notifier->overflows = 1;
            notifier->onOpen = [opens] { ++*opens; };
        });
        QVERIFY(touch(path(QStringLiteral("old/file.txt"))));
        FolderWatcher watcher;
        QStringList events;
        connect(&watcher, &FolderWatcher::lostChanges, this, [&events] { events.append(QStringLiteral("lost")); });
        connect(&watcher, &FolderWatcher::pathChanged, this, [&events](const QString &changedPath) { events.append(changedPath); });
        watcher.init(_dir.path());
        QTRY_VERIFY(events.contains(path(QStringLiteral("old/file.txt"))));
        QCOMPARE(events.first(), QStringLiteral("lost"));
        QTRY_COMPARE(opens->load(), 2);
        QVERIFY(touch(path(QStringLiteral("old/file.txt")), "edited"));
        QTRY_COMPARE(events.count(path(QStringLiteral("old/file.txt"))), 2);
        QVERIFY(watcher.isReliable());
    }

    // Stopping never waits for a thread that is busy starting to watch a
    // large tree; the thread ends by itself afterwards.
    void testStopWithoutWaiting()
    {
        auto release = std::make_shared<QSemaphore>();
        auto waitedOut = std::make_shared<std::atomic_bool>(false);
        auto entered = std::make_shared<std::atomic_bool>(false);
        auto destroyed = std::make_shared<std::atomic_bool>(false);
        NotifierSeam seam([=](Test::LimitedNotifier *notifier) {
            notifier->onOpen = [=] {
                *entered = true;
                *waitedOut = !release->tryAcquire(1, 20000);
            };
            notifier->onDestroy = [destroyed] { *destroyed = true; };
        });
        {
            FolderWatcher watcher;
            watcher.init(_dir.path());
            QTRY_VERIFY(entered->load());
        }
        release->release();
        QTRY_VERIFY(destroyed->load());
        QVERIFY(!waitedOut->load());
    }

    // A watcher that cannot watch its tree shows in its folder's state and
    // makes the folder's runs read the whole tree; lost changes schedule a run.
    void testFolderReactions()
    {
        auto state = Test::offlineAccount();
        QVERIFY(QDir().mkpath(path(QStringLiteral("short"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("lossy"))));
        Folder *shortFolder = nullptr;
        {
            NotifierSeam seam([](Test::LimitedNotifier *notifier) { notifier->watchBudget = 0; });
            shortFolder = Test::addFolder(state, path(QStringLiteral("short")), QStringLiteral("/short"));
        }
        QVERIFY(shortFolder);
        QTRY_VERIFY(!shortFolder->folderWatcher()->isReliable());
        QVERIFY2(shortFolder->watcherWarning().contains(QStringLiteral("fs.inotify.max_user_watches")),
            qPrintable(shortFolder->watcherWarning()));

        auto lossy = Test::addFolder(state, path(QStringLiteral("lossy")), QStringLiteral("/lossy"));
        QVERIFY(lossy);
        QTRY_VERIFY(lossy->folderWatcher()->isReady());
        QVERIFY(lossy->watcherWarning().isEmpty());
        QTRY_VERIFY(!FolderMan::instance()->scheduleQueue().contains(lossy));
        // A queued run may start at once on an idle machine: note the queueing itself.
        bool queued = false;
        const auto connection = connect(FolderMan::instance(), &FolderMan::scheduleQueueChanged, this,
            [&queued, lossy] { queued = queued || FolderMan::instance()->scheduleQueue().contains(lossy); });
        QVERIFY(QMetaObject::invokeMethod(lossy->folderWatcher(), "lostChanges"));
        QTRY_VERIFY_WITH_TIMEOUT(queued, 10000);
        disconnect(connection);
    }

    // The folder itself moved away or deleted: the folder shows it cannot
    // sync because its folder is missing; a folder back at the path is
    // watched again and syncs again.
    void testRootGoneAndBack_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("moved away") << true;
        QTest::newRow("deleted") << false;
    }

    void testRootGoneAndBack()
    {
        QFETCH(bool, moved);
        auto state = Test::offlineAccount();
        const auto root = path(QStringLiteral("Sync"));
        QVERIFY(touch(root + QStringLiteral("/kept.txt")));
        auto folder = Test::addFolder(state, root, QStringLiteral("/sync"));
        QVERIFY(folder);
        QTRY_VERIFY(folder->folderWatcher()->isReady());
        QVERIFY(folder->canSync());
        QSignalSpy lost(folder->folderWatcher(), &FolderWatcher::lostChanges);
        QSignalSpy changed(folder->folderWatcher(), &FolderWatcher::pathChanged);

        if (moved) {
            QVERIFY(QDir().rename(root, path(QStringLiteral("Sync.old"))));
        } else {
            QVERIFY(QDir(root).removeRecursively());
        }
        QTRY_COMPARE_WITH_TIMEOUT(folder->syncResult().status(), SyncResult::SetupError, 15000);
        QVERIFY2(folder->syncResult().errorString().contains(QStringLiteral("doesn't exist")), qPrintable(folder->syncResult().errorString()));
        QVERIFY(!folder->canSync());

        QVERIFY(QDir().mkpath(root));
        QVERIFY(touch(root + QStringLiteral("/a.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(spiedPaths(changed).contains(root + QStringLiteral("/a.txt")), 15000);
        QVERIFY(lost.count() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(folder->canSync(), 15000);
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        QVERIFY(touch(root + QStringLiteral("/b.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(spiedPaths(changed).contains(root + QStringLiteral("/b.txt")), 15000);
    }

    void testPermissionTest()
    {
        FolderWatcher watcher;
        const auto testFile = path(QStringLiteral(".brightmerepermissions.log"));
        watcher.performSetPermissionsTest(testFile);
        QVERIFY(!QFile::exists(testFile));
        // Root writes read-only files all the same: there the test must fail.
        QCOMPARE(watcher.canSetPermissions(), ::geteuid() != 0);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
