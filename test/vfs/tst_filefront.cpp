#include "../syncengine/syncenginetestaccess.h"
#include "discoveryharness.h"
#include "localtools.h"
#include "logcapture.h"
#include "testserver.h"
#include "testutils.h"
#include "unprivileged.h"

#include "platform/cloudfiles.h"
#include "platform/cloudfilesrequests.h"
#include "platform/filefront.h"
#include "platform/registry.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace VRN;
using Platform::FileFront;
using Test::LogCapture;

namespace {
constexpr long fuseMagic = 0x65735546;

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed | 1;
    auto *data = reinterpret_cast<uchar *>(bytes.data());
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = uchar(x);
    }
    return bytes;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool isFrontMounted(const QString &path)
{
    struct statfs st {};
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == fuseMagic;
}

// Whether the process waits in the kernel for a FUSE file system's answer.
bool waitsForFileSystem(qint64 pid)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    if (!wchan.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray where = wchan.readAll();
    return where.contains("request_wait_answer") || where.contains("fuse");
}

// A plain tool run as another program would be, while this process keeps
// serving the provider's callbacks.
using ToolRun = Test::ProgramRun;

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    return Test::runProgram(program, arguments, QString(), timeoutMs);
}
}

// The cloud-files folder as other programs meet it: through the front,
// with plain tools.
class TestFileFront : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _registry;
    Test::TestServer _server;
    std::unique_ptr<Test::DiscoveryHarness> _harness;
    QSharedPointer<Vfs> _vfs;
    QString _skipReason;

    QString user() const { return _server.user(0).name; }
    QString serverPath(const QString &path) const { return _server.filesPath(user(), QStringLiteral("sync/") + path); }
    QString localPath(const QString &path) const { return _harness->localPath() + path; }

    void writeServer(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(serverPath(path)).absolutePath());
        QVERIFY(Test::writeFile(serverPath(path), content));
    }

    VfsSetupParams setupParams() { return _harness->vfsSetupParams(QStringLiteral("fronttest"), QStringLiteral("{0d2e6b53-9b4c-4a8e-b1d0-3f0d8b62b0a1}")); }

    void stopVfs()
    {
        if (_vfs) {
            _vfs->stop();
            _vfs->unregisterFolder();
            _vfs.reset();
        }
        if (_harness) {
            _harness->options._vfs.reset();
        }
    }

    // Sync runs of one engine; an engine that removes files on the server
    // runs its discovery twice, as the folder manager would.
    bool sync(int runs = 1)
    {
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        QSignalSpy finished(&engine, &SyncEngine::finished);
        for (int run = 0; run < runs; ++run) {
            QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
            if (!finished.wait(120000)) {
                return false;
            }
            if (finished.last().first().toBool()) {
                return true;
            }
        }
        return false;
    }

    bool isPlaceholder(const QString &path) const { return _vfs->isDehydratedPlaceholder(localPath(path)); }

    int requestCount(const QString &method, int since)
    {
        int count = 0;
        for (const auto &entry : _server.requestLog(since)) {
            count += entry.toObject().value(QStringLiteral("method")).toString() == method ? 1 : 0;
        }
        return count;
    }

    ToolRun shell(const QString &commands)
    {
        return runTool(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("cd '%1' && %2").arg(_harness->localPath(), commands) });
    }

    // Runs `first`, then `second`: at once, or while a run that saw only
    // the first is under way (its server listing held back), as a person's
    // pace with another sync busy gives it.
    void changeInTwoSteps(const QString &first, const QString &second, bool runBetween)
    {
        QCOMPARE(shell(first).exitCode, 0);
        if (!runBetween) {
            QCOMPARE(shell(second).exitCode, 0);
            return;
        }
        const int fault = _server.addFault(QJsonObject { { "method", "PROPFIND" }, { "path", "/sync/?$" }, { "delay_ms", 1500 } });
        QVERIFY(fault >= 0);
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        QSignalSpy finished(&engine, &SyncEngine::finished);
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(_server.faultHits(fault) > 0, 60000);
        // The run has listed the folder on disk (or ended its discovery):
        // the second change comes after its local listing.
        QTRY_VERIFY_WITH_TIMEOUT(!SyncEngineTestAccess(engine).isRootLocalListingPending(), 60000);
        QCOMPARE(shell(second).exitCode, 0);
        QVERIFY(finished.wait(120000));
    }

    QByteArray readThroughFront(const QString &path)
    {
        const auto cat = runTool(QStringLiteral("cat"), { localPath(path) });
        return cat.exitCode == 0 ? cat.out : QByteArray("<unreadable>");
    }

    int lastRequest()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Syncs "f.txt" holding "first\n" and starts a program that opens it
    // as `opening` says (a redirection of descriptor 3) and keeps it open
    // until a line on its input lets it run `then`; false when the open
    // failed.
    bool startHolding(QProcess &program, const QString &opening, const QString &then)
    {
        writeServer(QStringLiteral("f.txt"), "first\n");
        if (_server.rescan() < 0 || !sync()) {
            return false;
        }
        program.setWorkingDirectory(_harness->localPath());
        program.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("exec %1 && echo opened && read line && %2").arg(opening, then) });
        QTest::qWaitFor([&] { return program.canReadLine() || program.state() == QProcess::NotRunning; }, 60000);
        return program.readLine() == "opened\n";
    }

    // The server's change of "f.txt" (a new version, or its removal) comes
    // down while the program holds it open; the program then goes on.
    bool changeOnServerWhileHeld(QProcess &program, bool removed)
    {
        if (removed) {
            QFile::remove(serverPath(QStringLiteral("f.txt")));
        } else {
            writeServer(QStringLiteral("f.txt"), "second version\n");
        }
        if (_server.rescan() < 0) {
            return false;
        }
        sync(2);
        program.write("\n");
        return QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000);
    }

    void serverChanges()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("server edit") << false;
        QTest::newRow("server removal") << true;
    }

private slots:
    void initTestCase()
    {
        if (!FileFront::isAvailable(&_skipReason)) {
            QSKIP(qPrintable(QStringLiteral("No FUSE on this machine: ") + _skipReason));
        }
        {
            // A device that opens may still refuse mounts (a container
            // without the right): try one.
            QTemporaryDir probe;
            auto front = FileFront::mount(probe.path(), &_skipReason);
            if (!front) {
                QSKIP(qPrintable(QStringLiteral("FUSE mounts are refused on this machine: ") + _skipReason));
            }
            front->unmount();
        }
        qputenv("HARROWFIELD_FILE_FRONT", "on");
        qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30");
        QStandardPaths::setTestModeEnabled(true);
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, _registry.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _registry.filePath(QStringLiteral("user.ini")));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init()
    {
        QVERIFY(_server.reset());
        QVERIFY(_server.clearFaults());
        QVERIFY(QDir().mkpath(serverPath(QString())));
        _harness = std::make_unique<Test::DiscoveryHarness>();
        _harness->useServer(_server.url(), user(), _server.user(0).password);
        _harness->remotePath = QStringLiteral("/sync");
        _vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        QVERIFY(_vfs);
        _vfs->start(setupParams());
        _harness->options._vfs = _vfs;
        QVERIFY(isFrontMounted(_harness->localPath()));
    }

    void cleanup()
    {
        // The mount goes before the folder does, also after a failure.
        stopVfs();
        if (_harness) {
            QVERIFY(!isFrontMounted(_harness->localPath()));
        }
        _harness.reset();
    }

    void testProgramsReadServerContent()
    {
        const QByteArray readme = "# Demo\n\nThis folder is kept in two-way sync with the server.\n\nxx\n";
        const auto big = patternBytes(3 * 1024 * 1024 + 77, 5);
        writeServer(QStringLiteral("Readme.md"), readme);
        writeServer(QStringLiteral("big.bin"), big);
        writeServer(QStringLiteral("Documents/report.txt"), "quarterly figures\n");
        writeServer(QStringLiteral("Documents/Deep/notes.txt"), "deep\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("Readme.md")));

        // Sizes and times come from the placeholders; listings fetch no content.
        const int before = lastRequest();
        const auto statBefore = runTool(QStringLiteral("stat"), { QStringLiteral("-c"), QStringLiteral("%s %Y"), localPath(QStringLiteral("big.bin")) });
        QCOMPARE(statBefore.exitCode, 0);
        QCOMPARE(statBefore.out.split(' ').first().toLongLong(), qint64(big.size()));
        const auto listing = runTool(QStringLiteral("ls"), { QStringLiteral("-l"), localPath(QStringLiteral("Documents")) });
        QCOMPARE(listing.exitCode, 0);
        QVERIFY2(listing.out.contains("report.txt") && listing.out.contains("Deep"), listing.out.constData());
        QCOMPARE(requestCount(QStringLiteral("GET"), before), 0);
        QVERIFY(isPlaceholder(QStringLiteral("Documents/report.txt")));

        // Reading gives the server's bytes, whole or from an offset.
        const auto cat = runTool(QStringLiteral("cat"), { localPath(QStringLiteral("Readme.md")) });
        QCOMPARE(cat.exitCode, 0);
        QCOMPARE(cat.out, readme);
        const auto sum = runTool(QStringLiteral("sha256sum"), { localPath(QStringLiteral("big.bin")) });
        QCOMPARE(sum.exitCode, 0);
        QCOMPARE(sum.out.left(64), QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
        const auto dd = runTool(QStringLiteral("dd"), { QStringLiteral("if=") + localPath(QStringLiteral("Documents/report.txt")),
                                                           QStringLiteral("bs=1"), QStringLiteral("skip=10"), QStringLiteral("status=none") });
        QCOMPARE(dd.exitCode, 0);
        QCOMPARE(dd.out, QByteArray("figures\n"));
        QVERIFY(!isPlaceholder(QStringLiteral("big.bin")));
        const auto statAfter = runTool(QStringLiteral("stat"), { QStringLiteral("-c"), QStringLiteral("%s %Y"), localPath(QStringLiteral("big.bin")) });
        QCOMPARE(statAfter.out, statBefore.out);
        // A nested online-only folder lists too.
        const auto deep = runTool(QStringLiteral("cat"), { localPath(QStringLiteral("Documents/Deep/notes.txt")) });
        QCOMPARE(deep.out, QByteArray("deep\n"));
        QVERIFY(sync());
    }

    void testFailuresAreIoErrors_data()
    {
        QTest::addColumn<bool>("damagedState");
        QTest::newRow("server error") << false;
        QTest::newRow("damaged placeholder state") << true;
    }
    void testFailuresAreIoErrors()
    {
        QFETCH(bool, damagedState);
        writeServer(QStringLiteral("f.txt"), "server content\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        LogCapture log;
        if (damagedState) {
            const QByteArray garbage = "not a state";
            QCOMPARE(::setxattr(QFile::encodeName(localPath(QStringLiteral("f.txt"))).constData(), "user.quillmoor.cloudfiles.placeholder",
                         garbage.constData(), size_t(garbage.size()), 0),
                0);
        } else {
            QVERIFY(_server.addFault(QJsonObject { { "method", "GET" }, { "path", "f\\.txt$" }, { "status", 500 } }) >= 0);
        }
        const auto cat = runTool(QStringLiteral("cat"), { localPath(QStringLiteral("f.txt")) });
        QVERIFY(cat.exitCode != 0);
        QVERIFY2(cat.err.contains("Input/output error"), cat.err.constData());
        QVERIFY(cat.out.isEmpty());
        QVERIFY(log.contains(QtWarningMsg, damagedState ? QStringLiteral("placeholder state is damaged") : QStringLiteral("could not be fetched")));
        if (!damagedState) {
            QVERIFY(isPlaceholder(QStringLiteral("f.txt")));
            QVERIFY(_server.clearFaults());
            QCOMPARE(runTool(QStringLiteral("cat"), { localPath(QStringLiteral("f.txt")) }).out, QByteArray("server content\n"));
        }
    }

    // What programs change reaches the server; an append to an online-only
    // file keeps what was there.
    void testChangesReachTheServer()
    {
        writeServer(QStringLiteral("append.txt"), "first line\n");
        writeServer(QStringLiteral("old-name.txt"), "renamed\n");
        writeServer(QStringLiteral("gone.txt"), "removed\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());

        const QString shell = QStringLiteral("cd '%1' && echo 'second line' >> append.txt && mv old-name.txt new-name.txt && rm gone.txt")
                                  .arg(_harness->localPath());
        const auto run = runTool(QStringLiteral("sh"), { QStringLiteral("-c"), shell });
        QCOMPARE(run.exitCode, 0);
        // The append found the content in place, not zeros.
        QCOMPARE(Test::readFile(localPath(QStringLiteral("append.txt"))), QByteArray("first line\nsecond line\n"));
        QVERIFY(!isPlaceholder(QStringLiteral("append.txt")));
        // Removals on the server make the engine discover twice.
        sync(2);
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("new-name.txt"))), QByteArray("renamed\n"));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("old-name.txt"))));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("gone.txt"))));
    }

    // A write to an unread file whose server entry moved since the last
    // run needs content the front cannot fetch: it fails (EIO) and leaves
    // the placeholder as it was, and a rewrite, which needs none, works
    // without the server. The next run finds the file where it went.
    void testWriteWithoutFetchableContent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("written"); // empty: the write fails
        QTest::newRow("append") << QStringLiteral("printf more >> f.txt") << QByteArray();
        QTest::newRow("truncate to a size") << QStringLiteral("truncate -s 3 f.txt") << QByteArray();
        QTest::newRow("open to read and write") << QStringLiteral("exec 3<> f.txt && printf more >&3") << QByteArray();
        QTest::newRow("rewrite") << QStringLiteral("printf new > f.txt && touch -d '1 minute ago' f.txt") << QByteArray("new");
    }
    void testWriteWithoutFetchableContent()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, written);
        const QByteArray content = "server content\n";
        writeServer(QStringLiteral("f.txt"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("f.txt")));
        QVERIFY(QFile::rename(serverPath(QStringLiteral("f.txt")), serverPath(QStringLiteral("moved.txt"))));
        QVERIFY(_server.rescan() >= 0);

        const int before = lastRequest();
        const auto run = shell(command);
        if (written.isEmpty()) {
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains("Input/output error"), run.err.constData());
            QVERIFY(isPlaceholder(QStringLiteral("f.txt")));
            QCOMPARE(QFileInfo(FileFront::pathBelow(localPath(QStringLiteral("f.txt")))).size(), qint64(content.size()));
        } else {
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(requestCount(QStringLiteral("GET"), before), 0);
            QCOMPARE(readThroughFront(QStringLiteral("f.txt")), written);
        }

        QVERIFY(sync(2));
        QVERIFY(sync());
        // Nothing is lost: the server's file where it went, and what the
        // program was told it wrote, on the server too.
        QCOMPARE(readThroughFront(QStringLiteral("moved.txt")), content);
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("moved.txt"))), content);
        if (written.isEmpty()) {
            QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("f.txt"))));
        } else {
            const auto onServer = QDir(serverPath(QString())).entryList(QDir::Files);
            QVERIFY2(std::any_of(onServer.begin(), onServer.end(), [&](const QString &name) { return Test::readFile(serverPath(name)) == written; }),
                qPrintable(onServer.join(QLatin1Char(' '))));
        }
    }

    // A program that keeps a file open keeps what it opened while a run
    // replaces or removes the file: its handle reads (and fstat()s) the
    // version it opened, never "No such file or directory", and the next
    // open finds what the run left.
    void testOpenHandleKeepsItsFile_data() { serverChanges(); }
    void testOpenHandleKeepsItsFile()
    {
        QFETCH(bool, removed);
        QProcess holder;
        QVERIFY(startHolding(holder, QStringLiteral("3< f.txt"), QStringLiteral("stat -L -c %s /dev/fd/3 && cat <&3")));
        QVERIFY(changeOnServerWhileHeld(holder, removed));
        QVERIFY2(holder.exitCode() == 0, holder.readAllStandardError().constData());
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("6\nfirst\n"));
        QCOMPARE(QFileInfo::exists(localPath(QStringLiteral("f.txt"))), !removed);
        if (!removed) {
            QCOMPARE(readThroughFront(QStringLiteral("f.txt")), QByteArray("second version\n"));
        }
    }

    // fchmod, fchown and futimens of a file the program holds open after a
    // run replaced or removed it change that file, as on any file system,
    // and never the file now at its name.
    void testOpenHandleChangesItsFile_data() { serverChanges(); }
    void testOpenHandleChangesItsFile()
    {
        QFETCH(bool, removed);
        QProcess holder;
        QVERIFY(startHolding(holder, QStringLiteral("3< f.txt"),
            QStringLiteral("python3 -c 'import os\n"
                           "os.fchmod(3, 0o600)\n"
                           "os.fchown(3, os.getuid(), os.getgid())\n"
                           "os.utime(3, ns=(1000000000 * 10**9, 1000000000 * 10**9))\n"
                           "st = os.fstat(3)\n"
                           "print(oct(st.st_mode & 0o777), st.st_mtime_ns // 10**9)'")));
        QVERIFY(changeOnServerWhileHeld(holder, removed));
        QVERIFY2(holder.exitCode() == 0, holder.readAllStandardError().constData());
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("0o600 1000000000\n"));
        if (!removed) {
            const QFileInfo atName(localPath(QStringLiteral("f.txt")));
            QVERIFY(atName.permissions() != (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
            QVERIFY(atName.lastModified().toSecsSinceEpoch() != 1000000000);
            QCOMPARE(readThroughFront(QStringLiteral("f.txt")), QByteArray("second version\n"));
        }
    }

    // A run does not replace or remove a file another program has open for
    // writing (as on Windows): what the program writes after the server's
    // change is kept, beside the server's version, once it closed the file.
    void testFileOpenForWritingStaysWhileWritten_data() { serverChanges(); }
    void testFileOpenForWritingStaysWhileWritten()
    {
        QFETCH(bool, removed);
        QProcess writer;
        QVERIFY(startHolding(writer, QStringLiteral("3>> f.txt"), QStringLiteral("printf 'mine\\n' >&3")));
        QVERIFY(changeOnServerWhileHeld(writer, removed));
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(readThroughFront(QStringLiteral("f.txt")), QByteArray("first\nmine\n"));
        // Written long enough ago to count as done.
        QCOMPARE(shell(QStringLiteral("touch -d '1 minute ago' f.txt")).exitCode, 0);

        sync(2);
        QVERIFY(sync());
        if (removed) {
            // Uploaded again: the user's version is the only one.
            QCOMPARE(Test::readFile(serverPath(QStringLiteral("f.txt"))), QByteArray("first\nmine\n"));
            QCOMPARE(readThroughFront(QStringLiteral("f.txt")), QByteArray("first\nmine\n"));
            return;
        }
        // The server's version at the name, the user's beside it as a
        // conflict copy (which stays here).
        QCOMPARE(readThroughFront(QStringLiteral("f.txt")), QByteArray("second version\n"));
        const auto copies = QDir(_harness->localPath()).entryList({ QStringLiteral("f (conflicted copy*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readThroughFront(copies.first()), QByteArray("first\nmine\n"));
    }

    // Without its front a folder's online-only files refuse to be read, by
    // their owner as by anybody else, instead of reading as zeros; runs
    // upload nothing, and a fetch gives the permissions back.
    void testWithoutFrontContentStaysUnreadable()
    {
        const QByteArray text = "server text\n";
        writeServer(QStringLiteral("hidden.txt"), text);
        writeServer(QStringLiteral("older.txt"), "older placeholder\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        const QString hidden = localPath(QStringLiteral("hidden.txt"));
        const QString older = localPath(QStringLiteral("older.txt"));
        // Through the front programs see the permissions the content will have.
        const auto shown = runTool(QStringLiteral("stat"), { QStringLiteral("-c"), QStringLiteral("%A"), hidden });
        QCOMPARE(shown.out.left(4), QByteArray("-rw-"));
        stopVfs();
        QCOMPARE(modeOf(hidden) & 0444, mode_t(0));
        // A placeholder left readable, as older versions made them.
        QCOMPARE(::chmod(QFile::encodeName(older).constData(), 0644), 0);

        qputenv("HARROWFIELD_FUSE_DEVICE", "/nonexistent/fuse");
        const auto restoreDevice = qScopeGuard([] { qunsetenv("HARROWFIELD_FUSE_DEVICE"); });
        LogCapture log;
        _vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        _vfs->start(setupParams());
        _harness->options._vfs = _vfs;
        QVERIFY(!isFrontMounted(_harness->localPath()));
        const QString reason = FileFront::unservedReason(_harness->localPath());
        QVERIFY2(reason.contains(QLatin1String("cannot be opened until they are downloaded")), qPrintable(reason));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("kept unreadable")));
        QCOMPARE(modeOf(older) & 0444, mode_t(0));

        // The owner (the whole folder is the unprivileged user's) and others
        // (one file is root's) get an error.
        QVERIFY(Test::giveToUnprivilegedUser(_harness->localPath()));
        if (Test::runsAsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(older).constData(), 0, 0), 0);
        }
        for (const QString &path : { hidden, older }) {
            const auto cat = Test::runsAsRoot()
                ? runTool(QStringLiteral("setpriv"),
                      { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("cat"), path })
                : runTool(QStringLiteral("cat"), { path });
            QVERIFY(cat.exitCode != 0);
            QVERIFY2(cat.err.contains("Permission denied"), cat.err.constData());
            QVERIFY(cat.out.isEmpty());
        }
        // The program itself, run by the owner, still knows the file for a
        // placeholder, and leaves it unreadable.
        const int known = Test::runUnprivileged([&] {
            const quint32 attributes = Platform::CloudFiles::fileAttributes(hidden);
            return attributes != Platform::CloudFiles::InvalidFileAttributes && (attributes & Platform::CloudFiles::AttributeSparseFile)
                    && !(modeOf(hidden) & 0444)
                ? 0
                : 1;
        });
        QCOMPARE(known, 0);

        const int before = lastRequest();
        QVERIFY(sync());
        QCOMPARE(requestCount(QStringLiteral("PUT"), before), 0);
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("hidden.txt"))), text);
        QVERIFY(isPlaceholder(QStringLiteral("hidden.txt")));
        QCOMPARE(modeOf(hidden) & 0444, mode_t(0));

        Platform::CloudFiles::Requester fileManager;
        fileManager.processId = quint32(::getpid()) + 1;
        const auto request = Platform::CloudFiles::requestData(hidden, fileManager);
        QTRY_VERIFY_WITH_TIMEOUT(request->isDone(), 60000);
        QCOMPARE(request->result(), Platform::CloudFiles::Success);
        QVERIFY(modeOf(hidden) & S_IRUSR);
        const auto cat = Test::runsAsRoot() ? runTool(QStringLiteral("setpriv"),
                                                  { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                                      QStringLiteral("cat"), hidden })
                                            : runTool(QStringLiteral("cat"), { hidden });
        QCOMPARE(cat.out, text);
    }

    // Programs that wait for many slow downloads keep no other program out
    // of the folder: listings, look-ups and reads of what is there go on,
    // and every waiting program gets its file in the end.
    void testWaitingProgramsLeaveTheFolderServed()
    {
        constexpr int waiting = 70;
        for (int i = 0; i < waiting; ++i) {
            writeServer(QStringLiteral("slow/f%1.txt").arg(i), QByteArray::number(i) + '\n');
        }
        writeServer(QStringLiteral("here.txt"), "here\n");
        writeServer(QStringLiteral("Listed/a.txt"), "a\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        // Content and entries that are there already (a listing of a folder
        // not yet filled would need the server, whose connections the
        // downloads take).
        QCOMPARE(runTool(QStringLiteral("cat"), { localPath(QStringLiteral("here.txt")) }).out, QByteArray("here\n"));
        QCOMPARE(runTool(QStringLiteral("ls"), { localPath(QStringLiteral("slow")), localPath(QStringLiteral("Listed")) }).exitCode, 0);

        const int fault = _server.addFault(QJsonObject { { "method", "GET" }, { "path", "/slow/" }, { "delay_ms", 4000 }, { "times", 0 } });
        QVERIFY(fault >= 0);
        std::vector<std::unique_ptr<QProcess>> readers;
        for (int i = 0; i < waiting; ++i) {
            readers.push_back(std::make_unique<QProcess>());
            readers.back()->start(QStringLiteral("cat"), { localPath(QStringLiteral("slow/f%1.txt").arg(i)) });
        }
        // Downloads reached the server and wait there.
        QTRY_VERIFY_WITH_TIMEOUT(_server.faultHits(fault) > 0, 30000);

        const auto listing = runTool(QStringLiteral("ls"), { QStringLiteral("-l"), _harness->localPath() });
        QCOMPARE(listing.exitCode, 0);
        QVERIFY2(listing.out.contains("here.txt") && listing.out.contains("slow"), listing.out.constData());
        QCOMPARE(runTool(QStringLiteral("stat"), { QStringLiteral("-c"), QStringLiteral("%s"), localPath(QStringLiteral("here.txt")) }).out,
            QByteArray("5\n"));
        QCOMPARE(runTool(QStringLiteral("cat"), { localPath(QStringLiteral("here.txt")) }).out, QByteArray("here\n"));
        const auto listed = runTool(QStringLiteral("ls"), { localPath(QStringLiteral("Listed")) });
        QVERIFY2(listed.out.contains("a.txt"), listed.out.constData());
        // Nothing above waited for them: not one of them has its file yet.
        for (const auto &reader : readers) {
            QCOMPARE(reader->state(), QProcess::Running);
        }

        QVERIFY(_server.clearFaults());
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(readers.begin(), readers.end(), [](const auto &reader) { return reader->state() == QProcess::NotRunning; }),
            120000);
        for (int i = 0; i < waiting; ++i) {
            QCOMPARE(readers.at(i)->exitCode(), 0);
            QCOMPARE(readers.at(i)->readAllStandardOutput(), QByteArray::number(i) + '\n');
        }
    }

    // A program killed while it waits for a download ends at once. The
    // download stops unless another program still waits for the same file
    // (one that comes while it is being called off gets a download of its
    // own); either way the file is left whole: a placeholder that runs
    // leave alone, or the server's content.
    void testKilledReaderEndsAtOnce_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("the only reader") << QStringLiteral("nobody");
        QTest::newRow("another reader waits") << QStringLiteral("other waits");
        QTest::newRow("read again at once") << QStringLiteral("read again");
    }
    void testKilledReaderEndsAtOnce()
    {
        QFETCH(QString, then);
        const bool otherWaits = then == QLatin1String("other waits");
        const auto content = patternBytes(300 * 1024 + 5, 21);
        writeServer(QStringLiteral("slow.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("slow.bin")));
        const QString path = localPath(QStringLiteral("slow.bin"));

        // Alone, the first download would outlast every wait below; shared,
        // the other reader gets it after a while.
        const int start = lastRequest();
        const int fault = _server.addFault(
            QJsonObject { { "method", "GET" }, { "path", "slow\\.bin$" }, { "delay_ms", otherWaits ? 4000 : 60000 } });
        QVERIFY(fault >= 0);
        QSignalSpy hydrationsDone(_vfs.data(), &Vfs::doneHydrating);
        QProcess killed;
        killed.start(QStringLiteral("cat"), { path });
        QTRY_VERIFY_WITH_TIMEOUT(_server.faultHits(fault) > 0, 30000);
        QProcess other;
        if (otherWaits) {
            other.start(QStringLiteral("cat"), { path });
            QVERIFY(other.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(waitsForFileSystem(other.processId()), 10000);
        }

        QElapsedTimer sinceKill;
        sinceKill.start();
        killed.kill();
        // Waited for without serving the provider's callbacks, which the
        // answer to a killed program must not need.
        QVERIFY(killed.waitForFinished(5000));
        qInfo() << "The killed reader ended after" << sinceKill.elapsed() << "ms";
        if (then == QLatin1String("read again")) {
            // This thread serves the provider's cancellation: until it does,
            // the new reader finds the download being called off.
            other.start(QStringLiteral("cat"), { path });
            QVERIFY(other.waitForStarted());
            QElapsedTimer waited;
            waited.start();
            while (!waitsForFileSystem(other.processId()) && !waited.hasExpired(10000)) {
                QThread::msleep(5);
            }
            QVERIFY(waitsForFileSystem(other.processId()));
        }

        if (then == QLatin1String("nobody")) {
            // Nobody waits any more: the download is called off.
            QTRY_COMPARE_WITH_TIMEOUT(hydrationsDone.count(), 1, 10000);
            QVERIFY(isPlaceholder(QStringLiteral("slow.bin")));
            const int beforeRun = lastRequest();
            QVERIFY(sync());
            QCOMPARE(requestCount(QStringLiteral("PUT"), beforeRun), 0);
            QCOMPARE(Test::readFile(serverPath(QStringLiteral("slow.bin"))), content);
            QCOMPARE(readThroughFront(QStringLiteral("slow.bin")), content);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 60000);
            QCOMPARE(other.exitCode(), 0);
            QCOMPARE(other.readAllStandardOutput(), content);
        }
        if (otherWaits) {
            // From the one download the killed reader had started.
            int downloads = 0;
            for (const auto &entry : _server.requestLog(start)) {
                const auto request = entry.toObject();
                downloads += request.value(QStringLiteral("method")).toString() == QLatin1String("GET")
                    && request.value(QStringLiteral("path")).toString().endsWith(QLatin1String("/slow.bin"));
            }
            QCOMPARE(downloads, 1);
        }
        QVERIFY(!isPlaceholder(QStringLiteral("slow.bin")));
    }

    // What changes beneath the front (the journal's writes, entries made for
    // a listing, a hydration) reaches programs at their next open or
    // listing, whatever the kernel kept of the file or folder.
    void testChangesBeneathTheFrontReachPrograms()
    {
        QVERIFY(sync());
        const QString notes = localPath(QStringLiteral("notes.txt"));
        const auto written = runTool(QStringLiteral("sh"), { QStringLiteral("-c"),
                                                               QStringLiteral("echo one > '%1' && cat '%1' && ls '%2'").arg(notes, _harness->localPath()) });
        QCOMPARE(written.exitCode, 0);
        QVERIFY(written.out.startsWith("one\nnotes.txt"));

        const QString notesBelow = FileFront::pathBelow(notes);
        QVERIFY(notesBelow != notes);
        QFile appended(notesBelow);
        QVERIFY(appended.open(QIODevice::Append));
        QCOMPARE(appended.write("two\n"), 4);
        appended.close();
        QVERIFY(Test::writeFile(FileFront::pathBelow(localPath(QStringLiteral("beneath.txt"))), "new\n"));

        QCOMPARE(runTool(QStringLiteral("cat"), { notes }).out, QByteArray("one\ntwo\n"));
        QCOMPARE(runTool(QStringLiteral("stat"), { QStringLiteral("-c"), QStringLiteral("%s"), notes }).out, QByteArray("8\n"));
        const auto listing = runTool(QStringLiteral("ls"), { _harness->localPath() });
        QVERIFY2(listing.out.contains("beneath.txt"), listing.out.constData());
        QCOMPARE(runTool(QStringLiteral("cat"), { localPath(QStringLiteral("beneath.txt")) }).out, QByteArray("new\n"));
    }

    // A download the server never answers, or whose answer never ends,
    // fails the program's read with an I/O error in bounded time, and
    // leaves the file a placeholder that reads well once the server
    // answers again.
    void testUnansweredDownloadFailsTheRead_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("no answer") << QJsonObject { { "delay_ms", 600000 }, { "until_client_goes", true } };
        QTest::newRow("an answer without end") << QJsonObject { { "endless", QJsonObject { { "chunk", 1 }, { "interval_ms", 200 } } } };
    }
    void testUnansweredDownloadFailsTheRead()
    {
        QFETCH(QJsonObject, fault);
        writeServer(QStringLiteral("held.txt"), "held content\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), QStringLiteral("held\\.txt$"));
        fault.insert(QStringLiteral("times"), 0);
        const int rule = _server.addFault(fault);
        QVERIFY(rule >= 0);
        // Short waits for the provider, so that the bound shows quickly.
        qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "3");
        FileFront::setRequestTimeoutMs(5000);
        const auto restore = qScopeGuard([] {
            qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30");
            FileFront::setRequestTimeoutMs(0);
        });

        QElapsedTimer waited;
        waited.start();
        const auto cat = runTool(QStringLiteral("cat"), { localPath(QStringLiteral("held.txt")) }, 120000);
        qInfo() << "The reader ended after" << waited.elapsed() << "ms";
        QVERIFY2(cat.finished, "the reader still waits");
        QVERIFY(cat.exitCode != 0);
        QVERIFY2(cat.err.contains("Input/output error"), cat.err.constData());
        QVERIFY(cat.out.isEmpty());
        QVERIFY(_server.faultHits(rule) > 0);
        QVERIFY(isPlaceholder(QStringLiteral("held.txt")));

        QVERIFY(_server.clearFaults());
        QCOMPARE(readThroughFront(QStringLiteral("held.txt")), QByteArray("held content\n"));
    }

    // A program killed with its front up leaves a dead mount; the next
    // start removes it and serves the folder again, files intact. The
    // killed program's watch, however late it comes, leaves the new front
    // alone, which mostly has the old one's connection number.
    void testStaleFrontOfAKilledProgram()
    {
        QTemporaryDir folder;
        const QString path = QFileInfo(folder.path()).canonicalFilePath();
        QVERIFY(Test::writeFile(path + QStringLiteral("/kept.txt"), "kept\n"));
        const auto detachLeftovers = qScopeGuard([&] { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); });

        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            auto front = FileFront::mount(path, nullptr);
            const char state = front ? '1' : '0';
            (void)!::write(ready[1], &state, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        pollfd wait { ready[0], POLLIN, 0 };
        char state = 0;
        const bool answered = ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &state, 1) == 1;
        ::close(ready[0]);
        // The watch the program started is held back until the folder is
        // served again, once it has let go of all it got from the program
        // (held back before, it would keep the program's fronts open).
        const QByteArray children = Test::readFile(QStringLiteral("/proc/%1/task/%1/children").arg(child)).trimmed();
        const pid_t watch = children.isEmpty() ? -1 : pid_t(children.split(' ').first().toInt());
        const auto releaseWatch = qScopeGuard([watch] {
            if (watch > 0) {
                ::kill(watch, SIGCONT);
            }
        });
        const auto watchLetGo = [watch] {
            return QDir(QStringLiteral("/proc/%1/fd").arg(watch)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size() <= 4;
        };
        if (watch > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(watchLetGo(), 10000);
            ::kill(watch, SIGSTOP);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QVERIFY(answered);
        QCOMPARE(state, '1');
        QVERIFY2(watch > 0, "the program started no watch");

        struct statfs st {};
        QCOMPARE(::statfs(QFile::encodeName(path).constData(), &st), -1);
        QVERIFY2(errno == ENOTCONN || errno == ECONNABORTED, strerror(errno));

        QString error;
        auto front = FileFront::mount(path, &error);
        QVERIFY2(front, qPrintable(error));
        QVERIFY(isFrontMounted(path));
        ::kill(watch, SIGCONT);
        // Gone, or a zombie nobody reaps.
        const auto watchEnded = [watch] {
            const QByteArray status = Test::readFile(QStringLiteral("/proc/%1/stat").arg(watch));
            const int end = status.lastIndexOf(')');
            return status.isEmpty() || (end > 0 && status.mid(end + 2, 1) == "Z");
        };
        QTRY_VERIFY_WITH_TIMEOUT(watchEnded(), 10000);
        QVERIFY(isFrontMounted(path));
        QCOMPARE(runTool(QStringLiteral("cat"), { path + QStringLiteral("/kept.txt") }).out, QByteArray("kept\n"));
        front->unmount();
        QVERIFY(!isFrontMounted(path));
        QCOMPARE(Test::readFile(path + QStringLiteral("/kept.txt")), QByteArray("kept\n"));
    }

    // A folder of online-only files renamed and a new one made under the
    // old name: everything ends up on both sides, under the names the user
    // gave.
    void testRenamedFolderWhoseNameIsTakenAgain_data()
    {
        QTest::addColumn<bool>("runBetween");
        QTest::newRow("at once") << false;
        QTest::newRow("at a person's pace") << true;
    }
    void testRenamedFolderWhoseNameIsTakenAgain()
    {
        QFETCH(bool, runBetween);
        const auto a = patternBytes(70000, 3);
        writeServer(QStringLiteral("Proj/a.bin"), a);
        writeServer(QStringLiteral("Proj/b.txt"), "bee\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        // Looking into the folder fills it with placeholders.
        QCOMPARE(shell(QStringLiteral("ls Proj")).exitCode, 0);
        QVERIFY(isPlaceholder(QStringLiteral("Proj/a.bin")));

        changeInTwoSteps(QStringLiteral("echo mine > Proj/mine.txt && touch -d '1 minute ago' Proj/mine.txt && mv Proj Proj-old"),
            QStringLiteral("mkdir Proj && echo fresh > Proj/fresh.txt && touch -d '1 minute ago' Proj/fresh.txt"), runBetween);
        QVERIFY(sync());
        QVERIFY(sync());

        const std::vector<std::pair<QString, QByteArray>> expected { { QStringLiteral("Proj-old/a.bin"), a },
            { QStringLiteral("Proj-old/b.txt"), "bee\n" }, { QStringLiteral("Proj-old/mine.txt"), "mine\n" },
            { QStringLiteral("Proj/fresh.txt"), "fresh\n" } };
        for (const auto &[path, content] : expected) {
            QVERIFY2(Test::readFile(serverPath(path)) == content, qPrintable(QStringLiteral("server: ") + path));
            QVERIFY2(readThroughFront(path) == content, qPrintable(QStringLiteral("local: ") + path));
        }
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("Proj/a.bin"))));
    }

    // The same for one online-only file: the old content moves with the
    // placeholder, the new file is uploaded under the old name.
    void testRenamedFileWhoseNameIsTakenAgain_data()
    {
        QTest::addColumn<bool>("runBetween");
        QTest::addColumn<QString>("replacement");
        // Files written a minute back: the upload takes them at once.
        QTest::newRow("file at once") << false << QStringLiteral("echo new > a.bin && touch -d '1 minute ago' a.bin");
        QTest::newRow("file at a person's pace") << true << QStringLiteral("echo new > a.bin && touch -d '1 minute ago' a.bin");
        QTest::newRow("folder in its place") << false
                                             << QStringLiteral("mkdir a.bin && echo new > a.bin/inside.txt && touch -d '1 minute ago' a.bin/inside.txt");
    }
    void testRenamedFileWhoseNameIsTakenAgain()
    {
        QFETCH(bool, runBetween);
        QFETCH(QString, replacement);
        const auto old = patternBytes(50000, 9);
        writeServer(QStringLiteral("a.bin"), old);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("a.bin")));

        changeInTwoSteps(QStringLiteral("mv a.bin a-old.bin"), replacement, runBetween);
        QVERIFY(sync());
        QVERIFY(sync());

        QCOMPARE(Test::readFile(serverPath(QStringLiteral("a-old.bin"))), old);
        QCOMPARE(readThroughFront(QStringLiteral("a-old.bin")), old);
        const QString newPath = replacement.startsWith(QLatin1String("mkdir")) ? QStringLiteral("a.bin/inside.txt") : QStringLiteral("a.bin");
        QCOMPARE(Test::readFile(serverPath(newPath)), QByteArray("new\n"));
        QCOMPARE(readThroughFront(newPath), QByteArray("new\n"));
    }

    // What a trashed file holds in the user's home trash, where it goes
    // from the front's file system too.
    QByteArray trashed(const QString &name) const
    {
        return Test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + name);
    }

    // A placeholder folder removed on the server goes with its placeholders,
    // as an ordinary folder does: what the user put in it exists only here
    // and goes to the trash.
    void testFolderRemovedOnServerTrashesLocalFiles()
    {
        writeServer(QStringLiteral("Shared/server.txt"), "server\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QCOMPARE(shell(QStringLiteral("ls Shared && echo mine > Shared/mine.txt && touch -d '1 minute ago' Shared/mine.txt")).exitCode, 0);
        QVERIFY(QDir(serverPath(QStringLiteral("Shared"))).removeRecursively());
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync(2));

        QCOMPARE(trashed(QStringLiteral("mine.txt")), QByteArray("mine\n"));
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("Shared"))));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("Shared"))));
    }

    // A file written into a placeholder folder (one never listed) after the
    // run decided to remove the folder is kept by that run; the next run
    // sees it, and takes it to the trash.
    void testFileWrittenDuringTheRunSurvivesTheRemoval()
    {
        writeServer(QStringLiteral("Gone/server.txt"), "server\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(QDir(serverPath(QStringLiteral("Gone"))).removeRecursively());
        QVERIFY(_server.rescan() >= 0);

        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        bool removalDecided = false;
        connect(&engine, &SyncEngine::aboutToPropagate, this, [&](const SyncFileItemVector &items) {
            for (const auto &item : items) {
                removalDecided |= item->_file == QLatin1String("Gone") && item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE;
            }
            QVERIFY(Test::writeFile(localPath(QStringLiteral("Gone/late.txt")), "late\n"));
        });
        QSignalSpy finished(&engine, &SyncEngine::finished);
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        QVERIFY(finished.wait(120000));
        QVERIFY(removalDecided);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("Gone/late.txt"))), QByteArray("late\n"));
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("Gone/server.txt"))));

        QVERIFY(sync(2));
        QCOMPARE(trashed(QStringLiteral("late.txt")), QByteArray("late\n"));
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("Gone"))));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("Gone"))));
    }

    // One folder, one front; after the front goes the real files are there.
    void testOneFrontPerFolderAndFilesStay()
    {
        writeServer(QStringLiteral("kept.txt"), "kept\n");
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QString error;
        QVERIFY(!FileFront::mount(_harness->localPath(), &error));
        QVERIFY2(error.contains(QLatin1String("already served")), qPrintable(error));

        QCOMPARE(runTool(QStringLiteral("cat"), { localPath(QStringLiteral("kept.txt")) }).out, QByteArray("kept\n"));
        stopVfs();
        QVERIFY(!isFrontMounted(_harness->localPath()));
        QCOMPARE(Test::readFile(localPath(QStringLiteral("kept.txt"))), QByteArray("kept\n"));
        QVERIFY(QFileInfo::exists(_harness->localPath()));
    }
};

QUILLMOOR_TEST_MAIN(TestFileFront)
#include "tst_filefront.moc"
