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

        auto environment = _program.environment(QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), onlineOnly ? QStringLiteral("on") : QStringLiteral("off"));
        QByteArray setupErrors;
        QVERIFY2(_program.setUpAccount(conf.path(), _server, user, folder, environment,
                     { QStringLiteral("--isvfsenabled"), onlineOnly ? QStringLiteral("1") : QStringLiteral("0") }, &setupErrors)
                == 0,
            setupErrors.constData());
        QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        settings.sync();

        const QString log = conf.filePath(QStringLiteral("run.log"));
        VRN::Test::RunningProgram program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(_program.path(), { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
        QVERIFY(program.waitForStarted());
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

        auto environment = _program.environment(QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("off"));
        QByteArray setupErrors;
        QVERIFY2(_program.setUpAccount(conf.path(), _server, user, folder, environment, { QStringLiteral("--isvfsenabled"), QStringLiteral("0") },
                     &setupErrors)
                == 0,
            setupErrors.constData());
        QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        settings.sync();

        // A log of each start.
        QString log = conf.filePath(QStringLiteral("first.log"));
        const auto start = [&](VRN::Test::RunningProgram &program) {
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.start(_program.path(),
                { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
            return program.waitForStarted();
        };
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
