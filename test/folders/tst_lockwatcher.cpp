// The lock watcher: which files count as released, when they are
// announced, and that each is announced once.

#include "guitestmain.h"
#include "folders/lockwatcher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace VRN;

namespace {

enum class Holder {
    None,
    Reader, // shares the file: reads it under a shared lock
    Writer, // locks the file for itself
    RangeWriter, // holds a write lock on the bytes
};

// Another program's hold on a file, through its own descriptor.
class Hold
{
public:
    Hold(const QString &path, Holder holder)
    {
        if (holder == Holder::None) {
            return;
        }
        _fd = ::open(QFile::encodeName(path).constData(), holder == Holder::Reader ? O_RDONLY : O_RDWR);
        if (_fd < 0) {
            return;
        }
        if (holder == Holder::RangeWriter) {
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            _held = ::fcntl(_fd, F_OFD_SETLK, &lock) == 0;
        } else {
            _held = ::flock(_fd, (holder == Holder::Reader ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
        }
    }
    ~Hold() { release(); }
    Q_DISABLE_COPY_MOVE(Hold)

    bool held() const { return _held; }
    void release()
    {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    int _fd = -1;
    bool _held = false;
};

}

class TestLockWatcher : public QObject
{
    Q_OBJECT

private slots:
    // Released is what a sync run can read: a file only shared by a reader
    // is free, one a writer holds is not until it lets go or the file goes.
    void testRelease_data()
    {
        QTest::addColumn<int>("holder");
        QTest::addColumn<bool>("removeFile");
        QTest::addColumn<bool>("lockedAtFirst");
        QTest::newRow("nobody") << int(Holder::None) << false << false;
        QTest::newRow("a reader") << int(Holder::Reader) << false << false;
        QTest::newRow("a writer") << int(Holder::Writer) << false << true;
        QTest::newRow("a byte-range writer") << int(Holder::RangeWriter) << false << true;
        QTest::newRow("a writer, then the file is deleted") << int(Holder::Writer) << true << true;
    }

    void testRelease()
    {
        QFETCH(int, holder);
        QFETCH(bool, removeFile);
        QFETCH(bool, lockedAtFirst);
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("report.odt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content");
        }
        Hold hold(path, Holder(holder));
        QCOMPARE(hold.held(), Holder(holder) != Holder::None);

        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(path);
        watcher.addFile(path);
        QVERIFY(watcher.isWatching(path));
        if (lockedAtFirst) {
            // Asked again at every poll, announced at none while held.
            for (int poll = 0; poll < 3; ++poll) {
                watcher.checkFiles();
                QCOMPARE(unlocked.count(), 0);
                QVERIFY(watcher.isWatching(path));
            }
            if (removeFile) {
                QVERIFY(QFile::remove(path));
            } else {
                hold.release();
            }
        }
        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(unlocked.first().first().toString(), path);
        QVERIFY(!watcher.isWatching(path));
        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 1);
    }

    // Polls run every 20 s from construction on; the interval can be set,
    // and the timer runs also while nothing is watched.
    void testPolling()
    {
        LockWatcher watcher;
        QCOMPARE(watcher.pollInterval(), 20000);
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.setPollInterval(10);
        QCOMPARE(watcher.pollInterval(), 10);
        // A poll over an empty set announces nothing.
        watcher.checkFiles();
        QCOMPARE(unlocked.count(), 0);
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("free.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        watcher.addFile(path);
        QCOMPARE(unlocked.count(), 0);
        QTRY_COMPARE(unlocked.count(), 1);
        QVERIFY(!watcher.isWatching(path));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestLockWatcher)
#include "tst_lockwatcher.moc"
