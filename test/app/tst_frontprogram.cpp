// build/bin/quillmoor with a cloud-files folder as a user meets it: a plain
// program reads an online-only file's server content through the folder's
// front; after the program is killed and started again the folder is served
// again and nothing is lost.

#include "programundertest.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"

#include "platform/filefront.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
constexpr long fuseMagic = 0x65735546;

bool isFrontMounted(const QString &path)
{
    struct statfs st {};
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && st.f_type == fuseMagic;
}

// Whether `path` is a mount whose program is gone (statfs, unlike stat,
// never answers from cached attributes).
bool isStaleMount(const QString &path)
{
    struct statfs st {};
    return ::statfs(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOTCONN;
}
}

class TestFrontProgram : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("on"));
        return env;
    }

    // A plain tool, as any program would run it; null output when it
    // failed or hung.
    QByteArray tool(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
    }

    std::unique_ptr<QProcess> start(const QString &confDir, const QString &log)
    {
        QSettings settings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        settings.sync();
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(_program.path(), { QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
        process->waitForStarted();
        return process;
    }

    static bool waitForLog(const QString &log, const QString &text, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            if (QString::fromUtf8(VRN::Test::readFile(log)).contains(text)) {
                return true;
            }
            QTest::qWait(50);
        }
        qWarning() << "not in the log:" << text;
        for (const auto &line : VRN::Test::readFile(log).split('\n')) {
            if (line.contains("filefront") || line.contains("cfapi") || line.contains("folder")) {
                qWarning().noquote() << QString::fromUtf8(line.left(300));
            }
        }
        return false;
    }

    // Waits for a name to appear in the served folder; a look-up shows no
    // content, so it fetches nothing.
    static bool waitForEntry(const QString &path, qint64 size, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_size == size) {
                return true;
            }
            QTest::qWait(50);
        }
        qWarning() << "no entry" << path << "of" << size << "bytes";
        return false;
    }

private slots:
    void initTestCase()
    {
        QString reason;
        if (!VRN::Platform::FileFront::isAvailable(&reason)) {
            QSKIP(qPrintable(QStringLiteral("No FUSE on this machine: ") + reason));
        }
        {
            QTemporaryDir probe;
            auto front = VRN::Platform::FileFront::mount(probe.path(), &reason);
            if (!front) {
                QSKIP(qPrintable(QStringLiteral("FUSE mounts are refused on this machine: ") + reason));
            }
            front->unmount();
        }
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testProgramsReadThroughTheFrontAcrossACrash()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const QString folder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const QByteArray readme = "# Welcome\n\nOpened by any program.\n";
        QByteArray photo(3 * 1024 * 1024 + 11, Qt::Uninitialized);
        for (int i = 0; i < photo.size(); ++i) {
            photo[i] = char((i * 7919) >> 3);
        }
        QVERIFY(_server.writeFile(user.name, QStringLiteral("Readme.md"), readme));
        QVERIFY(QDir().mkpath(_server.filesPath(user.name, QStringLiteral("Photos"))));
        QVERIFY(_server.writeFile(user.name, QStringLiteral("Photos/beach.jpg"), photo));

        std::unique_ptr<QProcess> primary;
        // Whatever fails, no program and no mount stay behind.
        const auto cleanUp = qScopeGuard([&] {
            if (primary && primary->state() != QProcess::NotRunning) {
                primary->kill();
                primary->waitForFinished(10000);
            }
            // Read from the table, not asked of a front that may hang.
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            if (table.open(QIODevice::ReadOnly) && table.readAll().contains(' ' + QFile::encodeName(folder) + ' ')) {
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            }
        });

        QByteArray setupErrors;
        QVERIFY2(_program.setUpAccount(conf.path(), _server, user, folder, environment(), { QStringLiteral("--isvfsenabled"), QStringLiteral("1") },
                     &setupErrors)
                == 0,
            setupErrors.constData());

        const auto log = conf.filePath(QStringLiteral("first.log"));
        primary = start(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("Serving \"%1\" for every program").arg(folder)));
        QVERIFY(waitForEntry(folder + QStringLiteral("/Readme.md"), readme.size()));

        // A program reads the server's bytes, not the placeholder's zeros.
        QCOMPARE(tool(QStringLiteral("cat"), { folder + QStringLiteral("/Readme.md") }), readme);
        // A program writes a new file through the front.
        QCOMPARE(tool(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("echo 'written before the crash' > '%1/note.txt'").arg(folder) }),
            QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("note.txt"))),
            QByteArray("written before the crash\n"), 60000);

        // Killed with its front up: the folder is a dead mount.
        ::kill(pid_t(primary->processId()), SIGKILL);
        QVERIFY(primary->waitForFinished(20000));
        QVERIFY(isStaleMount(folder));

        const auto restartLog = conf.filePath(QStringLiteral("restart.log"));
        primary = start(conf.path(), restartLog);
        QVERIFY(waitForLog(restartLog, QStringLiteral("Serving \"%1\" for every program").arg(folder)));
        QVERIFY(isFrontMounted(folder));
        // Online-only entries come from the server once the account is back.
        QVERIFY(waitForLog(restartLog, QStringLiteral("AccountState state change: Disconnected->Connected")));
        // Served again: what was read and written is there, an online-only
        // file in an online-only folder reads its server content.
        QCOMPARE(tool(QStringLiteral("cat"), { folder + QStringLiteral("/Readme.md") }), readme);
        QCOMPARE(tool(QStringLiteral("cat"), { folder + QStringLiteral("/note.txt") }), QByteArray("written before the crash\n"));
        QCOMPARE(tool(QStringLiteral("sha256sum"), { folder + QStringLiteral("/Photos/beach.jpg") }).left(64),
            QCryptographicHash::hash(photo, QCryptographicHash::Sha256).toHex());
        // Nothing went back to the server in place of its content.
        QCOMPARE(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("Readme.md"))), readme);
        QCOMPARE(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("Photos/beach.jpg"))), photo);

        QProcess quit;
        quit.setProcessEnvironment(environment());
        quit.start(_program.path(), { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--quit") });
        QVERIFY(quit.waitForFinished(30000));
        QVERIFY(primary->waitForFinished(30000));
        QVERIFY(!isFrontMounted(folder));
        QVERIFY(!isStaleMount(folder));
        QCOMPARE(VRN::Test::readFile(folder + QStringLiteral("/note.txt")), QByteArray("written before the crash\n"));
    }
};

QUILLMOOR_TEST_MAIN(TestFrontProgram)
#include "tst_frontprogram.moc"
