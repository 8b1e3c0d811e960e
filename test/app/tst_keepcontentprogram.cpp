// build/bin/quillmoor as a user meets it when a folder and a file swap
// names: the server follows the swap over a few runs, and nothing the user
// or the server had is lost on the way. Online-only, the file that would
// take the folder's place has no content here: it waits, and the server
// keeps everything.

#include "keychainsession.h"
#include "programundertest.h"
#include "testserver.h"
#include "testutils.h"

#include "platform/filefront.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>
#include <utime.h>

class TestKeepContentProgram : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;
    QString _noFrontReason;

    static QByteArray shell(const QString &folder, const QString &commands)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("set -e; ") + commands });
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(5000);
            return QByteArray("<failed> ") + process.readAllStandardError();
        }
        return process.readAllStandardOutput();
    }

    // Waits until the log holds `text` after the first `after`.
    static bool waitForLog(const QString &log, const QString &text, const QString &after = QString(), int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            const QString content = QString::fromUtf8(VRN::Test::readFile(log));
            const auto start = after.isEmpty() ? 0 : content.indexOf(after);
            if (start >= 0 && content.indexOf(text, start) >= 0) {
                return true;
            }
            QTest::qWait(50);
        }
        qWarning() << "not in the log:" << text;
        return false;
    }

    // An account of the test server's first user whose folder `folder`
    // holds ordinary files, configured in `conf`: the environment to start
    // the program in.
    QProcessEnvironment setUpOrdinaryFolder(const QString &conf, const QString &folder)
    {
        auto environment = _program.environment(QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("off"));
        QByteArray setupErrors;
        const int status = _program.setUpAccount(conf, _server, _server.user(0), folder, environment,
            { QStringLiteral("--isvfsenabled"), QStringLiteral("0") }, &setupErrors);
        if (status != 0) {
            qWarning() << "setting up the account failed:" << setupErrors;
            return {};
        }
        QSettings settings(conf + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        return environment;
    }

    // The same with `files` of the server's (each holding "first <path>")
    // and the server polled every 5 s: push brings the server's change, the
    // poll is the fallback.
    QProcessEnvironment setUpPolledFolder(const QString &conf, const QString &folder, const QStringList &files)
    {
        const QString serverRoot = _server.filesPath(_server.user(0).name, QString()) + QLatin1Char('/');
        for (const auto &path : files) {
            if (!QDir().mkpath(QFileInfo(serverRoot + path).absolutePath())
                || !VRN::Test::writeFile(serverRoot + path, "first " + path.toUtf8() + '\n')) {
                return {};
            }
        }
        if (_server.rescan() < 0) {
            return {};
        }
        const auto environment = setUpOrdinaryFolder(conf, folder);
        if (environment.isEmpty()) {
            return {};
        }
        QSettings settings(conf + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Quillmoor/remotePollInterval"), 5000);
        return environment;
    }

    // Starts the program on the configuration `conf`, logging to `log`.
    bool startProgram(VRN::Test::RunningProgram &program, const QString &conf, const QString &log, const QProcessEnvironment &environment)
    {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(_program.path(), { QStringLiteral("--confdir"), conf, QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
        return program.waitForStarted();
    }

    // Quits the program as the user does from the tray: its front goes with it.
    bool quitProgram(VRN::Test::RunningProgram &program, const QString &conf, const QProcessEnvironment &environment)
    {
        QProcess quitting;
        quitting.setProcessEnvironment(environment);
        quitting.start(_program.path(), { QStringLiteral("--confdir"), conf, QStringLiteral("--quit") });
        return quitting.waitForFinished(30000) && program.waitForFinished(30000);
    }

    // The account of `user` with its sync folder `folder` of either kind,
    // update checks off, and the environment the program runs in for it.
    bool setUpFolder(const QString &confDir, const VRN::Test::TestServerUser &user, const QString &folder, bool onlineOnly,
        QProcessEnvironment *environment, QByteArray *errors)
    {
        *environment = _program.environment(QStringLiteral("offscreen"));
        environment->insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), onlineOnly ? QStringLiteral("on") : QStringLiteral("off"));
        if (_program.setUpAccount(confDir, _server, user, folder, *environment,
                { QStringLiteral("--isvfsenabled"), onlineOnly ? QStringLiteral("1") : QStringLiteral("0") }, errors)
            != 0) {
            return false;
        }
        QSettings settings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        settings.sync();
        return true;
    }

    // The program with an online-only folder "Sync" of the test server's
    // first user; at the end it is killed and its mount taken away.
    struct FrontFolder
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        QString path;
        QString log;
        VRN::Test::RunningProgram program;

        FrontFolder() = default;
        Q_DISABLE_COPY_MOVE(FrontFolder)
        ~FrontFolder()
        {
            program.kill();
            program.waitForFinished(10000);
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            if (!path.isEmpty() && table.open(QIODevice::ReadOnly) && table.readAll().contains(' ' + QFile::encodeName(path) + ' ')) {
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
            }
        }
    };

    // Writes `files` (path, content) on the server and starts the program
    // on them, until the folder's top shows the first of them.
    void startOnlineOnly(FrontFolder &front, const QList<std::pair<QString, QByteArray>> &files)
    {
        const auto user = _server.user(0);
        for (const auto &[path, content] : files) {
            const QString file = _server.filesPath(user.name, path);
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(VRN::Test::writeFile(file, content));
        }
        QVERIFY(_server.rescan() >= 0);
        front.path = QDir(front.local.path()).canonicalPath() + QStringLiteral("/Sync");
        auto environment = _program.environment(QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("on"));
        QByteArray setupErrors;
        QVERIFY2(_program.setUpAccount(front.conf.path(), _server, user, front.path, environment,
                     { QStringLiteral("--isvfsenabled"), QStringLiteral("1") }, &setupErrors)
                == 0,
            setupErrors.constData());
        QSettings settings(front.conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        settings.sync();
        front.log = front.conf.filePath(QStringLiteral("run.log"));
        front.program.setProcessEnvironment(environment);
        front.program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        front.program.start(_program.path(),
            { QStringLiteral("--confdir"), front.conf.path(), QStringLiteral("--logfile"), front.log, QStringLiteral("--logflush") });
        QVERIFY(front.program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(front.path + QLatin1Char('/') + files.first().first), 120000);
        QVERIFY(waitForLog(front.log, QStringLiteral("Sync finished for folder")));
    }

private slots:
    void initTestCase()
    {
        if (VRN::Platform::FileFront::isAvailable(&_noFrontReason)) {
            QTemporaryDir probe;
            if (auto front = VRN::Platform::FileFront::mount(probe.path(), &_noFrontReason)) {
                front->unmount();
                _noFrontReason.clear();
            }
        }
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init() { QVERIFY(_server.reset()); }

    void testFolderAndFileSwapNames_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void testFolderAndFileSwapNames()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const auto serverFile = [&](const QString &path) { return VRN::Test::readFile(_server.filesPath(user.name, path)); };
        const QByteArray a = "the first file of the project\n";
        const QByteArray b = "the second file of the project\n";
        const QByteArray note = "a note that is not part of the project\n";
        for (const auto &[path, content] : { std::pair { QStringLiteral("Proj/a.bin"), a }, std::pair { QStringLiteral("Proj/b.txt"), b },
                 std::pair { QStringLiteral("Note.txt"), note } }) {
            const QString file = _server.filesPath(user.name, path);
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(VRN::Test::writeFile(file, content));
            // Old enough to go up again at once under another name.
            const time_t hourAgo = ::time(nullptr) - 3600;
            struct utimbuf times { hourAgo, hourAgo };
            QCOMPARE(::utime(QFile::encodeName(file).constData(), &times), 0);
        }
        QVERIFY(_server.rescan() >= 0);

        QProcessEnvironment environment;
        QByteArray setupErrors;
        QVERIFY2(setUpFolder(conf.path(), user, folder, onlineOnly, &environment, &setupErrors), setupErrors.constData());

        const QString log = conf.filePath(QStringLiteral("run.log"));
        VRN::Test::RunningProgram program;
        QVERIFY(startProgram(program, conf.path(), log, environment));
        const auto unmount = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(10000);
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            if (table.open(QIODevice::ReadOnly) && table.readAll().contains(' ' + QFile::encodeName(folder) + ' ')) {
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            }
        });

        const auto showRuns = qScopeGuard([&] {
            if (!QTest::currentTestFailed()) {
                return;
            }
            for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                if (line.contains("discovered") || line.contains("Holding") || line.contains("Sync finished") || line.contains("propagation of")
                    || line.contains("Moved") || line.contains("Rename detected")) {
                    qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                }
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/Note.txt")), 120000);
        // Looking into the folder fills it (with placeholders, online-only).
        QTRY_VERIFY_WITH_TIMEOUT(shell(folder, QStringLiteral("ls Proj")).contains("b.txt"), 60000);

        const QString swap = QStringLiteral("echo mine > Proj/mine.txt; touch -d '1 minute ago' Proj/mine.txt; "
                                            "mv Proj T; mv Note.txt Proj; mv T Note.txt");
        QCOMPARE(shell(folder, swap), QByteArray());

        // The server follows, online-only files too (a placeholder's move
        // is the server's file moving): the folder's files under the
        // file's old name, the note where the folder was.
        QTRY_COMPARE_WITH_TIMEOUT(serverFile(QStringLiteral("Proj")), note, 90000);
        QTRY_COMPARE_WITH_TIMEOUT(serverFile(QStringLiteral("Note.txt/mine.txt")), QByteArray("mine\n"), 60000);
        QCOMPARE(serverFile(QStringLiteral("Note.txt/a.bin")), a);
        QCOMPARE(serverFile(QStringLiteral("Note.txt/b.txt")), b);
        // What the user sees is what they made, with every content.
        QCOMPARE(shell(folder, QStringLiteral("cat Proj")), note);
        QCOMPARE(shell(folder, QStringLiteral("cat Note.txt/a.bin Note.txt/b.txt Note.txt/mine.txt")), a + b + "mine\n");
    }

    // The server removes a folder while a long download keeps the program's
    // run going, and meanwhile the user writes a file into that folder: the
    // run removes the folder only as it was, says what it kept, and the run
    // after it takes the new file to the trash with a row that says where.
    void testFolderTheServerRemovesDuringARun()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const QString serverRoot = QDir(_server.filesPath(user.name, QString())).absolutePath() + QLatin1Char('/');
        const auto environment = setUpPolledFolder(conf.path(), folder,
            { QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt"), QStringLiteral("Big/held.bin") });
        QVERIFY(!environment.isEmpty());

        const QString log = conf.filePath(QStringLiteral("run.log"));
        VRN::Test::RunningProgram program;
        QVERIFY(startProgram(program, conf.path(), log, environment));
        const auto showRuns = qScopeGuard([&] {
            if (!QTest::currentTestFailed()) {
                return;
            }
            for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                if (line.contains("discovered") || line.contains("localremove") || line.contains("Sync finished") || line.contains("propagation of")
                    || line.contains("trash")) {
                    qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                }
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/Z/g.txt")), 120000);
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));

        const int hold = _server.addFault({ { "method", "GET" }, { "path", QStringLiteral("/Big/held\\.bin$") }, { "delay_ms", 120000 },
            { "until_removed", true } });
        QVERIFY(hold >= 0);
        QCOMPARE(shell(serverRoot, QStringLiteral("rm -r Z; echo changed there > Big/held.bin")), QByteArray());
        QVERIFY(_server.rescan() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(_server.faultHits(hold) >= 1, 120000);
        // The run is past its discovery, and has not removed the folder yet.
        QCOMPARE(shell(folder, QStringLiteral("test -d Z; echo mine > Z/new.txt; touch -d '1 minute ago' Z/new.txt")), QByteArray());
        QVERIFY(_server.clearFaults());

        QVERIFY(waitForLog(log, QStringLiteral("\\\"Z/new.txt\\\" is new since the sync looked: it is kept")));
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
        const QString trashed = dataHome + QStringLiteral("/Trash/files/new.txt");
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(trashed), QByteArray("mine\n"), 60000);
        QVERIFY(waitForLog(log, QStringLiteral("Moved to the trash: it exists only on this computer")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/Z")), 60000);
        QVERIFY(!QFileInfo::exists(serverRoot + QStringLiteral("Z")));
        QCOMPARE(VRN::Test::readFile(folder + QStringLiteral("/Big/held.bin")), QByteArray("changed there\n"));
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
    }

    // Another client removes a folder holding a file the user wrote only
    // here: the file goes to the user's home trash, where the desktop's
    // trash view finds it, ordinary and online-only alike (the folder's
    // front is a file system of its own), and no hidden trash folder is
    // left in the synced folder.
    void testOnlyHereContentGoesToTheHomeTrash_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void testOnlyHereContentGoesToTheHomeTrash()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        QVERIFY(QDir(trash).removeRecursively());
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const QString serverFile = _server.filesPath(user.name, QStringLiteral("Proj/a.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(serverFile).absolutePath()));
        QVERIFY(VRN::Test::writeFile(serverFile, "the server's file\n"));
        QVERIFY(_server.rescan() >= 0);

        QProcessEnvironment environment;
        QByteArray setupErrors;
        QVERIFY2(setUpFolder(conf.path(), user, folder, onlineOnly, &environment, &setupErrors), setupErrors.constData());

        const auto start = [&](VRN::Test::RunningProgram &program, const QString &log) {
            return startProgram(program, conf.path(), log, environment);
        };
        const auto quit = [&](VRN::Test::RunningProgram &program) { return quitProgram(program, conf.path(), environment); };
        const auto detach = qScopeGuard([&] {
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            if (table.open(QIODevice::ReadOnly) && table.readAll().contains(' ' + QFile::encodeName(folder) + ' ')) {
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            }
        });
        {
            VRN::Test::RunningProgram first;
            QVERIFY(start(first, conf.filePath(QStringLiteral("first.log"))));
            QVERIFY(waitForLog(conf.filePath(QStringLiteral("first.log")), QStringLiteral("Sync finished for folder")));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/Proj/a.txt")), 60000);
            QVERIFY(quit(first));
        }

        // While the program is off, the user writes a file, and another
        // client removes its folder.
        const QString mine = folder + QStringLiteral("/Proj/mine.txt");
        QVERIFY(VRN::Test::writeFile(mine, "only here\n"));
        const time_t minuteAgo = ::time(nullptr) - 60;
        struct utimbuf times { minuteAgo, minuteAgo };
        QCOMPARE(::utime(QFile::encodeName(mine).constData(), &times), 0);
        QVERIFY(QDir(_server.filesPath(user.name, QStringLiteral("Proj"))).removeRecursively());
        QVERIFY(_server.rescan() >= 0);

        const QString log = conf.filePath(QStringLiteral("second.log"));
        VRN::Test::RunningProgram program;
        QVERIFY(start(program, log));
        const auto showRuns = qScopeGuard([&] {
            if (QTest::currentTestFailed()) {
                for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                    if (line.contains("trash") || line.contains("Sync finished") || line.contains("propagation of")) {
                        qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                    }
                }
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(trash + QStringLiteral("/files/mine.txt")), QByteArray("only here\n"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/Proj")), 60000);
        const QByteArray info = VRN::Test::readFile(trash + QStringLiteral("/info/mine.txt.trashinfo"));
        QVERIFY2(info.contains("\nPath=" + QFile::encodeName(mine).toPercentEncoding("/") + '\n'), info.constData());
        QVERIFY(!QFileInfo::exists(_server.filesPath(user.name, QStringLiteral("Proj"))));
        QVERIFY(quit(program));

        // Once the program is gone, the synced folder holds no trash.
        const QStringList trashFolders =
            QDir(folder).entryList({ QStringLiteral(".Trash*") }, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(trashFolders.isEmpty(), qPrintable(trashFolders.join(QLatin1String(", "))));
    }

    // A folder another client removes holds a second file system mounted in
    // it, where the user wrote a file only here: the file goes to the home
    // trash (never to a trash of that file system, inside the synced
    // folder), with a row that says where; the mount point stays, with a row
    // that says why, and the run is no plain success. The trash the desktop
    // keeps at the top of that file system is never removed with the
    // folder; once the file system is gone, the folder goes.
    void testMountPointInAFolderTheServerRemoves()
    {
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        QVERIFY(QDir(trash).removeRecursively());
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const QString serverRoot = QDir(_server.filesPath(user.name, QString())).absolutePath() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(serverRoot + QStringLiteral("Proj/sub")));
        QVERIFY(VRN::Test::writeFile(serverRoot + QStringLiteral("Proj/a.txt"), "the server's file\n"));
        QVERIFY(_server.rescan() >= 0);

        const auto environment = setUpOrdinaryFolder(conf.path(), folder);
        QVERIFY(!environment.isEmpty());
        {
            VRN::Test::RunningProgram first;
            const QString log = conf.filePath(QStringLiteral("first.log"));
            QVERIFY(startProgram(first, conf.path(), log, environment));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/Proj/sub")).isDir(), 120000);
            QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));
            QVERIFY(quitProgram(first, conf.path(), environment));
        }

        // While the program is off, the user mounts a file system at
        // Proj/sub and writes a file there; the desktop had made its trash
        // at the top of it. Another client removes Proj.
        const QString mountPoint = folder + QStringLiteral("/Proj/sub");
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0) {
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + QString::fromLocal8Bit(::strerror(errno))));
        }
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
        const QString mine = mountPoint + QStringLiteral("/mine.txt");
        QCOMPARE(shell(mountPoint,
                     QStringLiteral("echo only here > mine.txt; mkdir -p .Trash-%1/files .Trash-%1/info; echo old > .Trash-%1/files/old.txt; "
                                    "touch -d '1 minute ago' mine.txt .Trash-%1/files/old.txt")
                         .arg(::getuid())),
            QByteArray());
        QCOMPARE(shell(serverRoot, QStringLiteral("rm -r Proj")), QByteArray());
        QVERIFY(_server.rescan() >= 0);

        const QString log = conf.filePath(QStringLiteral("second.log"));
        VRN::Test::RunningProgram program;
        QVERIFY(startProgram(program, conf.path(), log, environment));
        const auto showRuns = qScopeGuard([&] {
            if (QTest::currentTestFailed()) {
                for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                    if (line.contains("trash") || line.contains("localremove") || line.contains("Sync finished") || line.contains("sync result")
                        || line.contains("mounted")) {
                        qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                    }
                }
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(trash + QStringLiteral("/files/mine.txt")), QByteArray("only here\n"), 120000);
        const QByteArray info = VRN::Test::readFile(trash + QStringLiteral("/info/mine.txt.trashinfo"));
        QVERIFY2(info.contains("\nPath=" + QFile::encodeName(mine).toPercentEncoding("/") + '\n'), info.constData());
        QVERIFY(waitForLog(log, QStringLiteral("Moved to the trash: it exists only on this computer, and it was removed on the server. It is now at")));
        QVERIFY(waitForLog(log, QStringLiteral("is another file system mounted here: it is kept, with the folders above it")));
        // The folder's state is a problem, not plain success.
        QVERIFY(waitForLog(log, QStringLiteral("sync result:"), QStringLiteral("is another file system mounted here")));
        {
            const QString content = QString::fromUtf8(VRN::Test::readFile(log));
            const auto result = content.indexOf(QLatin1String("sync result:"), content.indexOf(QLatin1String("is another file system mounted here")));
            const QString line = content.mid(result, content.indexOf(QLatin1Char('\n'), result) - result);
            QVERIFY2(line.endsWith(QLatin1String("SyncResult::Problem")), qPrintable(line));
        }
        // Nothing went into a trash inside the synced folder.
        QCOMPARE(QDir(mountPoint + QStringLiteral("/.Trash-%1/files").arg(::getuid())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("old.txt") });
        QVERIFY(!QFileInfo::exists(mine));
        QVERIFY(QFileInfo(mountPoint).isDir());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Proj/a.txt")));
        QVERIFY(!QFileInfo::exists(serverRoot + QStringLiteral("Proj")));

        // A later run keeps the mount's trash, and does not bring the
        // folder back on the server.
        QVERIFY(VRN::Test::writeFile(folder + QStringLiteral("/later.txt"), "later\n"));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(serverRoot + QStringLiteral("later.txt")), QByteArray("later\n"), 120000);
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder"), QStringLiteral("later.txt")));
        QCOMPARE(VRN::Test::readFile(mountPoint + QStringLiteral("/.Trash-%1/files/old.txt").arg(::getuid())), QByteArray("old\n"));
        QVERIFY(!QFileInfo::exists(serverRoot + QStringLiteral("Proj")));

        // Once the file system is gone, the folder goes.
        QCOMPARE(::umount2(QFile::encodeName(mountPoint).constData(), 0), 0);
        QVERIFY(VRN::Test::writeFile(folder + QStringLiteral("/later2.txt"), "later\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/Proj")), 120000);
        QVERIFY(!QFileInfo::exists(serverRoot + QStringLiteral("Proj")));
        QCOMPARE(VRN::Test::readFile(trash + QStringLiteral("/files/mine.txt")), QByteArray("only here\n"));
        QVERIFY(quitProgram(program, conf.path(), environment));
    }

    // The user changes the folder while the program is not running, and
    // another client changes the server meanwhile: the next start keeps
    // what neither of them deleted.
    void testBothSidesChangedWhileItWasOff_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        // path -> content expected on the server and here afterwards; an
        // empty content: gone from both.
        QTest::addColumn<QStringList>("expected");
        // Only here afterwards: what the server refuses to take.
        QTest::addColumn<QStringList>("onlyHere");

        QTest::newRow("refused move out of a folder the server renames")
            << QStringLiteral("mv Proj/sub/f.txt Other/") << QStringLiteral("mv Proj Proj2")
            << QStringList { QStringLiteral("Proj2/sub/f.txt=the file\n"), QStringLiteral("Other/f.txt="), QStringLiteral("Proj=") }
            << QStringList();
        QTest::newRow("refused move out of a folder the server removes")
            << QStringLiteral("mv Proj/sub/f.txt Other/") << QStringLiteral("rm -r Proj") << QStringList { QStringLiteral("Proj=") }
            << QStringList { QStringLiteral("Other/f.txt=the file\n") };
        QTest::newRow("server edit below a folder removed here")
            << QStringLiteral("rm -r Proj") << QStringLiteral("echo edited there > Proj/sub/f.txt")
            << QStringList { QStringLiteral("Proj/sub/f.txt=edited there\n"), QStringLiteral("Proj/a.txt=") } << QStringList();
    }
    void testBothSidesChangedWhileItWasOff()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, onlyHere);

        QTemporaryDir conf;
        QTemporaryDir localDir;
        const auto user = _server.user(0);
        const QString folder = QDir(localDir.path()).canonicalPath() + QStringLiteral("/Sync");
        const QString serverRoot = QDir(_server.filesPath(user.name, QString())).absolutePath() + QLatin1Char('/');
        for (const auto &[path, content] : { std::pair { QStringLiteral("Proj/sub/f.txt"), QByteArray("the file\n") },
                 std::pair { QStringLiteral("Proj/a.txt"), QByteArray("another file\n") },
                 std::pair { QStringLiteral("Other/shared.txt"), QByteArray("shared\n") } }) {
            const QString file = serverRoot + path;
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(VRN::Test::writeFile(file, content));
        }
        QVERIFY(_server.rescan() >= 0);
        _server.control("POST", QStringLiteral("node"),
            { { "user", user.name }, { "path", QStringLiteral("Other") }, { "permissions", QStringLiteral("RGDNV") } });

        const auto environment = setUpOrdinaryFolder(conf.path(), folder);
        QVERIFY(!environment.isEmpty());

        // A log of each start.
        QString log = conf.filePath(QStringLiteral("first.log"));
        const auto start = [&](VRN::Test::RunningProgram &program) { return startProgram(program, conf.path(), log, environment); };
        {
            VRN::Test::RunningProgram first;
            QVERIFY(start(first));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/Proj/sub/f.txt")), 120000);
            QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));
            first.terminate();
            QVERIFY(first.waitForFinished(30000));
        }

        QCOMPARE(shell(folder, local), QByteArray());
        QCOMPARE(shell(serverRoot, server), QByteArray());
        QVERIFY(_server.rescan() >= 0);
        log = conf.filePath(QStringLiteral("second.log"));

        VRN::Test::RunningProgram program;
        QVERIFY(start(program));
        const auto showRuns = qScopeGuard([&] {
            if (!QTest::currentTestFailed()) {
                return;
            }
            for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                if (line.contains("discovered") || line.contains("contentkeeper") || line.contains("Sync finished")
                    || line.contains("propagation of") || line.contains("Rename detected")) {
                    qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                }
            }
        });
        const auto check = [&](const QString &entry, bool onServer) {
            const auto equals = entry.indexOf(QLatin1Char('='));
            const QString path = entry.left(equals);
            const QByteArray content = entry.mid(equals + 1).toUtf8();
            const QString here = folder + QLatin1Char('/') + path;
            const QString there = serverRoot + path;
            if (content.isEmpty()) {
                return !QFileInfo::exists(here) && (!onServer || !QFileInfo::exists(there));
            }
            return VRN::Test::readFile(here) == content && (!onServer || VRN::Test::readFile(there) == content);
        };
        for (const auto &entry : std::as_const(expected)) {
            QTRY_VERIFY2_WITH_TIMEOUT(check(entry, true), qPrintable(entry), 120000);
        }
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));
        for (const auto &entry : std::as_const(onlyHere)) {
            QVERIFY2(check(entry, false), qPrintable(entry));
            QVERIFY2(!QFileInfo::exists(serverRoot + entry.left(entry.indexOf(QLatin1Char('=')))), qPrintable(entry));
        }
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
    }

    // The program is killed while it brings down a folder another client
    // moved and changed a file in: it had moved the folder here, and not yet
    // recorded that. Started again, it takes the folder as the one it moved,
    // with the other client's version of the file, and no old version comes
    // back beside it as a conflict copy.
    void testKilledWhileItFollowsAServerMove()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const QString serverRoot = QDir(_server.filesPath(user.name, QString())).absolutePath() + QLatin1Char('/');
        const auto environment = setUpPolledFolder(conf.path(), folder,
            { QStringLiteral("Proj/a.txt"), QStringLiteral("Proj/sub/c.txt"), QStringLiteral("Proj/sub/d.txt") });
        QVERIFY(!environment.isEmpty());

        QString log = conf.filePath(QStringLiteral("first.log"));
        const auto showRuns = qScopeGuard([&] {
            if (!QTest::currentTestFailed()) {
                return;
            }
            for (const auto &line : VRN::Test::readFile(log).split('\n')) {
                if (line.contains("discovered") || line.contains("Sync finished") || line.contains("propagation of") || line.contains("both sides")) {
                    qWarning().noquote() << QString::fromUtf8(line.mid(line.indexOf(']') + 1).left(300));
                }
            }
        });
        {
            VRN::Test::RunningProgram first;
            QVERIFY(startProgram(first, conf.path(), log, environment));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QStringLiteral("/Proj/sub/d.txt")), 120000);
            QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));

            // Dropped with the connection: the download never happened.
            const int hold = _server.addFault({ { "method", "GET" }, { "path", QStringLiteral("/Keep/moved/") }, { "delay_ms", 120000 },
                { "until_client_goes", true } });
            QVERIFY(hold >= 0);
            QCOMPARE(shell(serverRoot, QStringLiteral("echo changed there > Proj/sub/c.txt; mkdir Keep; mv Proj Keep/moved")), QByteArray());
            QVERIFY(_server.rescan() >= 0);
            QTRY_VERIFY_WITH_TIMEOUT(_server.faultHits(hold) >= 1, 120000);
            QVERIFY(QFileInfo(folder + QStringLiteral("/Keep/moved/sub")).isDir());
            first.kill();
            QVERIFY(first.waitForFinished(30000));
            QVERIFY(_server.clearFaults());
        }

        log = conf.filePath(QStringLiteral("second.log"));
        VRN::Test::RunningProgram program;
        QVERIFY(startProgram(program, conf.path(), log, environment));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(folder + QStringLiteral("/Keep/moved/sub/c.txt")), QByteArray("changed there\n"), 120000);
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder")));
        QCOMPARE(shell(folder, QStringLiteral("find . -name '*conflicted copy*'")), QByteArray());
        QCOMPARE(shell(serverRoot, QStringLiteral("find . -name '*conflicted copy*'")), QByteArray());
        QCOMPARE(VRN::Test::readFile(folder + QStringLiteral("/Keep/moved/a.txt")), QByteArray("first Proj/a.txt\n"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Proj")));
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
    }

    // The user puts an unread online-only file in the desktop trash, which
    // for a folder served by the program is the trash at the folder's top:
    // the server keeps the file, whose content only it has. Emptying the
    // trash is the removal, and reaches the server with no other change.
    void testEmptyingTheTrashRemovesTheServerFile()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        FrontFolder front;
        startOnlineOnly(front, { { QStringLiteral("Note.txt"), QByteArray("only on the server\n") },
                                   { QStringLiteral("Other.txt"), QByteArray("stays\n") } });
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString serverNote = _server.filesPath(_server.user(0).name, QStringLiteral("Note.txt"));
        const QString trash = QStringLiteral(".Trash-%1").arg(::getuid());
        QCOMPARE(shell(front.path, QStringLiteral("mkdir -p %1/files %1/info; mv Note.txt %1/files/Note.txt").arg(trash)), QByteArray());
        QVERIFY(waitForLog(front.log, QStringLiteral("its placeholder is at \".Trash-")));
        QVERIFY(waitForLog(front.log, QStringLiteral("Sync finished for folder"), QStringLiteral("its placeholder is at \".Trash-")));
        QVERIFY(QFileInfo::exists(serverNote));

        QCOMPARE(shell(front.path, QStringLiteral("rm %1/files/Note.txt").arg(trash)), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(serverNote), 60000);
        QCOMPARE(VRN::Test::readFile(_server.filesPath(_server.user(0).name, QStringLiteral("Other.txt"))), QByteArray("stays\n"));
        front.program.terminate();
        QVERIFY(front.program.waitForFinished(30000));
    }

    // The server gives an online-only file another file id and keeps every
    // ETag: a program's read fails, the activity list says that the folder
    // is listed again, and once the run the failure brings has listed it
    // the file can be read, with no other change.
    void testAFileGivenAnotherIdCanBeReadAfterItsFailedRead()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        FrontFolder front;
        startOnlineOnly(front, { { QStringLiteral("Note.txt"), QByteArray("the server's note\n") } });
        if (QTest::currentTestFailed()) {
            return;
        }
        int status = 0;
        _server.control("POST", QStringLiteral("node"),
            { { "user", _server.user(0).name }, { "path", QStringLiteral("Note.txt") }, { "new_fileid", true } }, &status);
        QCOMPARE(status, 200);

        QVERIFY(shell(front.path, QStringLiteral("cat Note.txt")).startsWith("<failed>"));
        QVERIFY(waitForLog(front.log, QStringLiteral("Error successfully added to the notification list")));
        // A run starts by itself and ends.
        const auto runEnded = [&front] {
            const QString content = QString::fromUtf8(VRN::Test::readFile(front.log));
            const auto failed = content.indexOf(QLatin1String("its folder is listed again with the next sync"));
            const auto started = failed < 0 ? -1 : content.indexOf(QLatin1String("Sync started"), failed);
            return started >= 0 && content.indexOf(QLatin1String("Sync finished"), started) >= 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(runEnded(), 60000);
        QCOMPARE(shell(front.path, QStringLiteral("cat Note.txt")), QByteArray("the server's note\n"));
        front.program.terminate();
        QVERIFY(front.program.waitForFinished(30000));
    }
};

QUILLMOOR_TEST_MAIN(TestKeepContentProgram)
#include "tst_keepcontentprogram.moc"
