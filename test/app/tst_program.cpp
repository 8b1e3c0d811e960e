// Whole runs of build/bin/quillmoor: the command line and its errors,
// options that only save a value, the single instance with two real
// processes, the settings migration of an older file, a start with an
// account on the test server, and the account set-up from the command line
// whose folder fills, and which a restart restores and syncs again.

#include "programundertest.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

class TestProgram : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("offscreen"));
        return env;
    }

    using Run = VRN::Test::ProgramRun;

    Run run(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return _program.run(arguments, environment(), input);
    }

    // The update server of the branding is not contacted from tests.
    static void skipUpdateChecks(const QString &confDir)
    {
        QSettings settings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
    }

    // A primary instance logging into `log`.
    std::unique_ptr<QProcess> startPrimary(const QString &confDir, const QString &log, const QStringList &extra = {})
    {
        skipUpdateChecks(confDir);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(_program.path(), QStringList { QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"), log, QStringLiteral("--logflush") } + extra);
        process->waitForStarted();
        return process;
    }

    static bool waitForLog(const QString &log, const QString &text, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (QString::fromUtf8(VRN::Test::readFile(log)).contains(text)) {
                return true;
            }
            QTest::qWait(50);
        }
        qWarning() << "not in the log:" << text;
        return false;
    }

    // One framed message to the running instance, as a second start sends it.
    bool sendRaw(const QByteArray &message) const
    {
        QLocalSocket socket;
        socket.connectToServer(QDir(_program.runtimeDir()).filePath(QStringLiteral("quillmoor.socket")));
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(message.size()), frame.data());
        socket.write(frame + message);
        return socket.waitForBytesWritten(5000) && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000));
    }

    void quitPrimary(QProcess *primary, const QString &confDir)
    {
        QCOMPARE(run({ QStringLiteral("--confdir"), confDir, QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(primary->waitForFinished(20000));
        QCOMPARE(primary->exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("help") << QStringList { "--help" } << 0 << "Account setup options:";
        QTest::newRow("help stops reading") << QStringList { "--help", "nonsense" } << 0 << "General options:";
        QTest::newRow("version") << QStringList { "--version" } << 0 << "Quillmoor version ";
        QTest::newRow("empty value") << QStringList { "--logdir=" } << 1 << "Log dir not specified";
        QTest::newRow("value is an option") << QStringList { "--logfile", "--debug" } << 1 << "Log file not specified";
        QTest::newRow("other letter case") << QStringList { "--HELP" } << 1 << "Unrecognized option '--HELP'";
        QTest::newRow("a plain path") << QStringList { "/tmp/x.txt" } << 1 << "Unrecognized option '/tmp/x.txt'";
        QTest::newRow("server url scheme") << QStringList { "--overrideserverurl", "ftp://x" } << 1 << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("account option value") << QStringList { "--userid", "--serverurl", "https://x" } << 1 << "userid not specified";
    }

    void testCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const auto result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2((result.out + result.err).contains(output), qPrintable(result.out + result.err));
        // The branding leaves the server list empty: that is no error to report.
        QVERIFY2(!result.err.contains(QLatin1String("APPLICATION_SERVER_URL")), qPrintable(result.err));
        if (exitCode == 1) {
            QVERIFY(result.err.contains(QLatin1String("--help' for more information")));
        }
    }

    // The options are saved and the program ends before it restores any
    // account: the subscription flag, which a restore derives from the
    // accounts and writes back, stays as it was until a normal start.
    void testOptionsThatOnlySave()
    {
        QTemporaryDir conf;
        const auto file = conf.filePath(QStringLiteral("quillmoor.cfg"));
        VRN::Test::writeFile(file,
            "[General]\nserverHasValidSubscription=true\n"
            "[Accounts]\nversion=13\n0\\version=13\n0\\url=https://example.invalid\n0\\dav_user=u\n0\\authType=webflow\n0\\webflow_user=u\n");
        const auto subscription = [&file] { return QSettings(file, QSettings::IniFormat).value(QStringLiteral("serverHasValidSubscription")).toBool(); };
        const auto result = run({ QStringLiteral("--confdir"), conf.path(), QStringLiteral("--overrideserverurl"),
            QStringLiteral("https://fixed.example"), QStringLiteral("--set-language"), QStringLiteral("de") });
        QCOMPARE(result.exitCode, 0);
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("overrideServerUrl")).toString(), QStringLiteral("https://fixed.example"));
        QCOMPARE(settings.value(QStringLiteral("language")).toString(), QStringLiteral("de"));
        QVERIFY(subscription());

        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("account(s) migrated")));
        quitPrimary(primary.get(), conf.path());
        QVERIFY(!subscription());
    }

    // Without a private folder for the instances' socket no start can know
    // whether another one runs: each refuses, naming the folder, before it
    // reads or writes any settings. Help still answers.
    void testRuntimeFolderNotPrivate_data()
    {
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("openRuntimeDir");
        QTest::addColumn<bool>("longRuntimeDir");
        QTest::newRow("open to others") << false << false << false;
        QTest::newRow("runtime folder and fallback open to others") << false << true << false;
        QTest::newRow("created by another user") << true << false << false;
        // Private, but too long a path for a socket.
        QTest::newRow("socket path too long") << false << false << true;
    }

    void testRuntimeFolderNotPrivate()
    {
        QFETCH(bool, otherOwner);
        QFETCH(bool, openRuntimeDir);
        QFETCH(bool, longRuntimeDir);
        if (otherOwner && !VRN::Test::runsAsRoot()) {
            QSKIP("handing a folder to another user needs root");
        }
        QTemporaryDir temp;
        QTemporaryDir conf;
        const auto fallback = temp.filePath(QStringLiteral("quillmoor-%1").arg(::getuid()));
        QVERIFY(QDir().mkdir(fallback));
        if (otherOwner) {
            QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0700) == 0);
            QVERIFY(VRN::Test::giveToUnprivilegedUser(fallback));
        } else {
            QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0755) == 0);
        }
        auto env = environment();
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        const auto longDir = temp.filePath(QString(120, QLatin1Char('r')));
        if (openRuntimeDir) {
            QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0755) == 0);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.path());
        } else if (longRuntimeDir) {
            QVERIFY(QDir().mkdir(longDir) && ::chmod(QFile::encodeName(longDir).constData(), 0700) == 0);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), longDir);
        } else {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }

        const auto start = [&](const QStringList &arguments) { return _program.run(arguments, env); };
        const auto refused = start({ QStringLiteral("--confdir"), conf.path() });
        QCOMPARE(refused.exitCode, 1);
        if (longRuntimeDir) {
            QVERIFY2(refused.err.contains(longDir + QStringLiteral("/quillmoor.socket cannot be opened")), qPrintable(refused.err));
        } else {
            QVERIFY2(refused.err.contains(fallback) && refused.err.contains(QLatin1String("a private folder of this user")), qPrintable(refused.err));
        }
        if (openRuntimeDir) {
            QVERIFY2(refused.err.contains(QStringLiteral("neither %1 nor").arg(temp.path())), qPrintable(refused.err));
        }
        QVERIFY(!QFile::exists(conf.filePath(QStringLiteral("quillmoor.cfg"))));
        QVERIFY(!QFile::exists(fallback + QStringLiteral("/quillmoor.socket")));

        const auto help = start({ QStringLiteral("--help") });
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QLatin1String("General options:")));
    }

    // Secrets on the command line stay out of the output and the log: an app
    // password given in place of the file that holds it, and a link's token.
    void testSecretsStayHidden()
    {
        QTemporaryDir conf;
        const auto secret = QStringLiteral("Secret-App-Password-4711");
        const auto setupLog = conf.filePath(QStringLiteral("setup.log"));
        const auto setup = run({ QStringLiteral("--confdir"), conf.path(), QStringLiteral("--userid"), QStringLiteral("alice"),
            QStringLiteral("--serverurl"), _server.url().toString(), QStringLiteral("--localdirpath"), conf.filePath(QStringLiteral("Sync")),
            QStringLiteral("--logfile"), setupLog, QStringLiteral("--apppassword"), secret });
        QCOMPARE(setup.exitCode, 1);
        QVERIFY2(setup.err.contains(QLatin1String("Could not read the app password")), qPrintable(setup.err));
        QVERIFY2(!(setup.out + setup.err).contains(secret), qPrintable(setup.err));
        const auto setupText = VRN::Test::readFile(setupLog);
        QVERIFY(setupText.contains("Arguments:"));
        QVERIFY(!setupText.contains(secret.toUtf8()));

        QTemporaryDir other;
        const auto token = QStringLiteral("Link-Token-0815");
        const auto log = other.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(other.path(), log, { QStringLiteral("bm://open/alice/notes.txt?token=%1&x=1").arg(token) });
        QVERIFY(waitForLog(log, QStringLiteral("Local editing requested for /alice/notes.txt")));
        const auto text = QString::fromUtf8(VRN::Test::readFile(log));
        QVERIFY(text.contains(QLatin1String("token=[redacted]&x=1")));
        QVERIFY(!text.contains(token));
        quitPrimary(primary.get(), other.path());
    }

    // A second start hands its arguments over whole; a forwarded list can
    // neither end the running instance with an error nor move its settings.
    void testSingleInstance()
    {
        QTemporaryDir conf;
        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("No accounts were migrated")));

        const auto link = QStringLiteral("bm://open/alice/a%7Cb/B%C3%BCcher/%E6%97%A5%E6%9C%AC.txt?token=t");
        QCOMPARE(run({ link }).exitCode, 0);
        QVERIFY(waitForLog(log, QStringLiteral("Local editing requested for /alice/a|b/Bücher/日本.txt")));

        // A second start refuses a bad option itself; a list that reaches the
        // running instance anyway is logged and ignored there.
        QCOMPARE(run({ QStringLiteral("--no-such-option") }).exitCode, 1);
        QVERIFY(sendRaw(QByteArray("MSG_PARSEOPTIONS:prog") + '\0' + "--no-such-option" + '\0' + "--quit"));
        QVERIFY(waitForLog(log, QStringLiteral("Ignoring the forwarded options: \"Unrecognized option '--no-such-option'\"")));
        QTemporaryDir other;
        QCOMPARE(run({ QStringLiteral("--confdir"), other.path(), QStringLiteral("--logdebug") }).exitCode, 0);
        QVERIFY(waitForLog(log, QStringLiteral("Ignoring a forwarded --confdir")));
        QCOMPARE(primary->state(), QProcess::Running);

        // The app password cannot be handed over: the second start refuses.
        const auto setup = run({ QStringLiteral("--userid"), QStringLiteral("a"), QStringLiteral("--serverurl"), QStringLiteral("https://x") });
        QCOMPARE(setup.exitCode, 1);

        // A primary that crashed leaves its socket behind; the next start takes over.
        ::kill(pid_t(primary->processId()), SIGKILL);
        QVERIFY(primary->waitForFinished(10000));
        QFile::remove(log);
        primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("No accounts were migrated")));
        quitPrimary(primary.get(), conf.path());
    }

    // A settings file of an older version is backed up, loses the updater's
    // state and keeps the user's choices.
    void testMigrationOfOlderSettings()
    {
        QTemporaryDir conf;
        VRN::Test::writeFile(conf.filePath(QStringLiteral("quillmoor.cfg")),
            "[General]\nclientVersion=33.0.0\npromptDeleteAllFiles=true\nmonoIcons=true\n"
            "[Updater]\nupdateAvailable=/nonexistent/installer.msi\nupdateTargetVersion=33.1.0.0\n");
        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("Version changed. Removing updater settings from config.")));
        QVERIFY(waitForLog(log, QStringLiteral("No accounts were migrated")));
        quitPrimary(primary.get(), conf.path());

        const auto backups = QDir(conf.path()).entryList({ QStringLiteral("quillmoor.cfg.backup_*_33.0.0") }, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        QVERIFY(settings.value(QStringLiteral("clientVersion")).toString().startsWith(QLatin1String("34.0.5")));
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QStringLiteral("33.0.0"));
        QVERIFY(settings.value(QStringLiteral("promptDeleteAllFiles")).toBool());
        QVERIFY(settings.value(QStringLiteral("monoIcons")).toBool());
        QVERIFY(!settings.contains(QStringLiteral("Updater/updateAvailable")));

        // The same version again is no migration.
        QFile::remove(log);
        primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("This is not an upgrade/downgrade/migration.")));
        quitPrimary(primary.get(), conf.path());
    }

    // The set-up reads the app password from standard input, creates the
    // account and its folder; a restart restores and connects both.
    void testAccountSetupFromCommandLine()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const auto syncFolder = local.filePath(QStringLiteral("Sync"));
        const QStringList setupArguments { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--userid"), user.name,
            QStringLiteral("--serverurl"), _server.url().toString(), QStringLiteral("--localdirpath"), syncFolder,
            QStringLiteral("--logfile"), conf.filePath(QStringLiteral("setup.log")) };
        const auto result = run(setupArguments + QStringList { QStringLiteral("--apppassword"), QStringLiteral("-") },
            user.appPassword.toUtf8() + '\n');
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(result.out.contains(QLatin1String("setup from command line success.")));
        QVERIFY(QFileInfo(syncFolder).isDir());
        QVERIFY(!VRN::Test::readFile(conf.filePath(QStringLiteral("setup.log"))).contains(user.appPassword.toUtf8()));

        QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/dav_user")).toString(), user.name);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/0/localPath")).toString(), syncFolder + QLatin1Char('/'));
        QVERIFY(!VRN::Test::readFile(conf.filePath(QStringLiteral("quillmoor.cfg"))).contains(user.appPassword.toUtf8()));

        // The same account again, and a folder that is not empty, are refused.
        const auto again = run(setupArguments);
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QLatin1String("already exists!")), qPrintable(again.err));

        // The program fills the folder by itself; after a restart it restores
        // the folder and uploads what changed while it was down.
        QVERIFY(_server.writeFile(user.name, QStringLiteral("from-server.txt"), "server"));
        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("1 folder(s) migrated")));
        QVERIFY(waitForLog(log, QStringLiteral("AccountState state change: Disconnected->Connected")));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(syncFolder + QStringLiteral("/from-server.txt")), QByteArray("server"), 30000);
        quitPrimary(primary.get(), conf.path());

        VRN::Test::writeFile(syncFolder + QStringLiteral("/while-down.txt"), "offline edit");
        const auto restartLog = conf.filePath(QStringLiteral("restart.log"));
        primary = startPrimary(conf.path(), restartLog);
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("while-down.txt"))),
            QByteArray("offline edit"), 30000);
        quitPrimary(primary.get(), conf.path());
    }

    // A second set-up leaves the first account's app password alone: after
    // a restart both accounts connect and sync. Each set-up makes its
    // folder a favourite place of the file manager and writes nothing into
    // the folder.
    void testTwoSetUpsKeepBothAccounts()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto alice = _server.user(0);
        const auto bob = _server.user(1);
        const auto aliceFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Alice");
        const auto bobFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Bob");
        QCOMPARE(_program.setUpAccount(conf.path(), _server, alice, aliceFolder, environment()), 0);
        QCOMPARE(_program.setUpAccount(conf.path(), _server, bob, bobFolder, environment()), 0);

        const auto bookmarks = QString::fromUtf8(
            VRN::Test::readFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/gtk-3.0/bookmarks")));
        for (const auto &folder : { aliceFolder, bobFolder }) {
            const auto url = QString::fromUtf8(QUrl::fromLocalFile(folder).toEncoded());
            QVERIFY2(bookmarks.split(QLatin1Char('\n')).contains(url + QLatin1Char(' ') + QFileInfo(folder).fileName()), qPrintable(bookmarks));
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Desktop.ini")));
        }

        QVERIFY(_server.writeFile(alice.name, QStringLiteral("for-alice.txt"), "a"));
        QVERIFY(_server.writeFile(bob.name, QStringLiteral("for-bob.txt"), "b"));
        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(aliceFolder + QStringLiteral("/for-alice.txt")), QByteArray("a"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(bobFolder + QStringLiteral("/for-bob.txt")), QByteArray("b"), 60000);
        quitPrimary(primary.get(), conf.path());

        // The save at quit kept both passwords too.
        QVERIFY(_server.writeFile(alice.name, QStringLiteral("again.txt"), "a2"));
        QVERIFY(_server.writeFile(bob.name, QStringLiteral("again.txt"), "b2"));
        primary = startPrimary(conf.path(), conf.filePath(QStringLiteral("again.log")));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(aliceFolder + QStringLiteral("/again.txt")), QByteArray("a2"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(bobFolder + QStringLiteral("/again.txt")), QByteArray("b2"), 60000);
        quitPrimary(primary.get(), conf.path());
    }

    // A server that answers the periodic notifications request without end
    // costs the program a bounded amount of memory: the request fails at
    // its cap, with the reason in the log, and the program goes on syncing.
    void testEndlessServerReplyStaysBounded()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, syncFolder, environment()), 0);
        QVERIFY(_server.addFault({ { "path", "apps/notifications/api/v2/notifications$" }, { "endless", true }, { "times", 0 } }) >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });

        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        // A push tells the program that there are new notifications.
        const auto asked = [this] {
            for (const auto &entry : _server.requestLog()) {
                if (entry.toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1String("/notifications"))) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor([&] {
            _server.control("POST", QStringLiteral("push"), { { QStringLiteral("user"), user.name }, { QStringLiteral("frame"), QStringLiteral("notify_notification") } });
            return QTest::qWaitFor(asked, 1000);
        }, 60000));
        QVERIFY(waitForLog(log, QStringLiteral("The server's answer was larger than 16 MB"), 120000));
        const auto peak = VRN::Test::peakMemory(primary->processId());
        QVERIFY2(peak > 0 && peak < 400 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes").arg(peak)));

        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/still-syncing.txt"), "yes"));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("still-syncing.txt"))), QByteArray("yes"), 60000);
        quitPrimary(primary.get(), conf.path());
    }

    // A server that answers the periodic ETag check of the folder (a
    // PROPFIND, a request with a body) without end costs the program a
    // bounded amount of memory: the check fails at its cap, with the reason
    // in the log.
    void testEndlessEtagReplyStaysBounded()
    {
        // Without push the program asks for the folder's root ETag.
        VRN::Test::TestServer server;
        QVERIFY2(server.start({ false, {}, { QStringLiteral("--no-push") }, 10000 }), qPrintable(server.errorString()));
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = server.user(0);
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        QCOMPARE(_program.setUpAccount(conf.path(), server, user, syncFolder, environment()), 0);
        {
            // The shortest the settings allow.
            QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Quillmoor/remotePollInterval"), 5000);
        }

        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        // The first sync lists the folder; the checks after it get no end.
        // The server gives up after 1 GiB, so that a program without the
        // cap fails the memory check without taking the machine's memory.
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder"), 60000));
        QVERIFY(server.addFault({ { "method", "PROPFIND" }, { "path", QStringLiteral("files/%1$").arg(user.name) },
                    { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "max_bytes", 1024 * 1024 * 1024 } } }, { "times", 0 } })
            >= 0);
        const QRegularExpression etagCapped(QStringLiteral("Request Etag of [^\n]*The server's answer was larger than 16 MB"));
        QTRY_VERIFY_WITH_TIMEOUT(etagCapped.match(QString::fromUtf8(VRN::Test::readFile(log))).hasMatch(), 120000);
        const auto peak = VRN::Test::peakMemory(primary->processId());
        QVERIFY2(peak > 0 && peak < 400 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes").arg(peak)));
        quitPrimary(primary.get(), conf.path());
    }

    // The server goes into maintenance while the program syncs with its
    // push channel open, which keeps the periodic check away: the sync of a
    // new local file meets a 503, and the account shows the maintenance
    // at once instead of "Connected".
    void testMaintenanceIsShown()
    {
        VRN::Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = server.user(0);
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        QCOMPARE(_program.setUpAccount(conf.path(), server, user, syncFolder, environment()), 0);

        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log);
        QVERIFY(waitForLog(log, QStringLiteral("Sync finished for folder"), 60000));
        const auto pushOpen = [&server, &user] {
            const auto connections = server.control("GET", QStringLiteral("push")).value(QStringLiteral("connections")).toArray();
            return std::any_of(connections.cbegin(), connections.cend(), [&user](const QJsonValue &connection) {
                return connection.toObject().value(QStringLiteral("user")).toString() == user.name
                    && connection.toObject().value(QStringLiteral("open")).toBool();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(pushOpen(), 30000);

        QVERIFY(server.setConfig({ { "maintenance", true } }));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/during-maintenance.txt"), "m"));
        QVERIFY(waitForLog(log, QStringLiteral("AccountState state change: Connected->"), 60000));
        QVERIFY(waitForLog(log, QStringLiteral("->Maintenance mode"), 30000));
        qInfo() << "Maintenance shown" << clock.elapsed() << "ms after the local change";
        QVERIFY(pushOpen());
        quitPrimary(primary.get(), conf.path());
    }

    void testSetupIntoNonEmptyFolder()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        VRN::Test::writeFile(local.filePath(QStringLiteral("Sync/file.txt")), "x");
        const auto result = run({ QStringLiteral("--confdir"), conf.path(), QStringLiteral("--userid"), QStringLiteral("nobody"),
            QStringLiteral("--serverurl"), _server.url().toString(), QStringLiteral("--localdirpath"), local.filePath(QStringLiteral("Sync")) });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QLatin1String("already exists and is non-empty!")), qPrintable(result.err));
    }

    // A login link while no account exists stops the empty-account check.
    void testLoginLinkWithoutAccounts()
    {
        QTemporaryDir conf;
        const auto log = conf.filePath(QStringLiteral("primary.log"));
        auto primary = startPrimary(conf.path(), log, { QStringLiteral("bm://login/server:https://cloud.example") });
        QVERIFY(waitForLog(log, QStringLiteral("Suppressing empty-account check after handling login URI.")));
        quitPrimary(primary.get(), conf.path());
    }
};

QUILLMOOR_TEST_MAIN(TestProgram)
#include "tst_program.moc"
