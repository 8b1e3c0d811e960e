// The folder watcher: paths from inotify, subtree expansion without
// following links, repeated batches, office lock files and the self-tests.

#include "folderwatcher.h"
#include "guitestmain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h> // symlink, geteuid

using namespace VRN;

namespace {

// Reaches the watcher's entry points without the platform half.
class Watcher : public FolderWatcher
{
public:
    using FolderWatcher::changeDetected;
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

    QString path(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase() { FolderWatcher::setTimingsForTest(1000, 50, 300, 20); }

    void init()
    {
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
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

    // An office lock file stands for its document, debounced; without the
    // server's file locking an unlock is not reported.
    void testLockFiles()
    {
        QVERIFY(touch(path(QStringLiteral("doc.odt"))));
        const auto lockFile = path(QStringLiteral(".~lock.doc.odt#"));
        QVERIFY(touch(lockFile));
        Watcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy released(&watcher, &FolderWatcher::filesLockReleased);
        watcher.changeDetected(lockFile);
        QCOMPARE(spiedPaths(changed), QStringList { lockFile });
        QCOMPARE(imposed.count(), 0);
        QTRY_COMPARE(imposed.count(), 1);
        QCOMPARE(found.count(), 1);
        QCOMPARE(imposed.first().first().value<QSet<QString>>(), QSet<QString> { path(QStringLiteral("doc.odt")) });

        QVERIFY(QFile::remove(lockFile));
        watcher.changeDetected(lockFile);
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(released.count(), 0);
        QCOMPARE(imposed.count(), 1);
    }

    // The notification test passes when its file's change arrives in time,
    // and reports the watcher unreliable when it does not.
    void testNotificationTest()
    {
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
        QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
        FolderWatcher deaf;
        QSignalSpy deafUnreliable(&deaf, &FolderWatcher::becameUnreliable);
        deaf.init(path(QStringLiteral("elsewhere")));
        deaf.startNotificationTest(path(QStringLiteral("never.log")));
        QTRY_COMPARE_WITH_TIMEOUT(deafUnreliable.count(), 1, 5000);
        QCOMPARE(deafUnreliable.first().first().toString(), QStringLiteral("The watcher did not receive a test notification."));
        QVERIFY(deaf.isReliable());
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
