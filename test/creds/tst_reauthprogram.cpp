// Logging in again through the real program: an account whose app password
// is not in the keychain (lost, or never stored) opens the browser login;
// once the user has granted access on the server's login page, the program
// takes the new app password, connects, and after a restart connects with
// the stored password without asking again.

#include "programundertest.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestReAuthProgram : public QObject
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

    std::unique_ptr<QProcess> start(const QString &confDir, const QString &log)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(_program.path(), { QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
        process->waitForStarted();
        return process;
    }

    void quit(QProcess *process, const QString &confDir)
    {
        QProcess quitter;
        quitter.setProcessEnvironment(environment());
        quitter.start(_program.path(), { QStringLiteral("--confdir"), confDir, QStringLiteral("--quit") });
        QVERIFY(quitter.waitForFinished(30000));
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitCode(), 0);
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

    QJsonArray pendingFlows() { return _server.control("GET", QStringLiteral("login-flow")).value(QStringLiteral("flows")).toArray(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testLoginAgainThroughTheBrowser()
    {
        QTemporaryDir conf;
        const auto user = _server.user(0);
        {
            QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("skipUpdateCheck"), true);
            settings.setValue(QStringLiteral("Accounts/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/url"), _server.url().toString());
            settings.setValue(QStringLiteral("Accounts/0/dav_user"), user.name);
            settings.setValue(QStringLiteral("Accounts/0/authType"), QStringLiteral("webflow"));
            settings.setValue(QStringLiteral("Accounts/0/webflow_user"), user.name);
        }
        const auto log = conf.filePath(QStringLiteral("first.log"));
        auto program = start(conf.path(), log);
        // The program asks the server for a login page and polls.
        QTRY_COMPARE_WITH_TIMEOUT(pendingFlows().size(), 1, 30000);
        QVERIFY(waitForLog(log, QStringLiteral("Fetch from keychain!")));
        // The user logs in on that page.
        const auto flow = pendingFlows().first().toObject();
        const auto granted = _server.control("POST", QStringLiteral("login-flow"),
            { { "id", flow.value(QStringLiteral("id")).toString() }, { "user", user.name } });
        QString appPassword;
        for (const auto &entry : granted.value(QStringLiteral("flows")).toArray()) {
            if (entry.toObject().value(QStringLiteral("id")) == flow.value(QStringLiteral("id"))) {
                appPassword = entry.toObject().value(QStringLiteral("app_password")).toString();
            }
        }
        QVERIFY(!appPassword.isEmpty());
        QVERIFY(waitForLog(log, QStringLiteral("Obtained a new password")));
        QVERIFY(waitForLog(log, QStringLiteral("->Connected")));
        // The new app password went through the program but not into its log.
        QVERIFY(!QString::fromUtf8(VRN::Test::readFile(log)).contains(appPassword));
        quit(program.get(), conf.path());

        // The new app password was stored: the next start connects at once.
        const auto again = conf.filePath(QStringLiteral("second.log"));
        program = start(conf.path(), again);
        QVERIFY(waitForLog(again, QStringLiteral("->Connected")));
        QVERIFY(pendingFlows().isEmpty());
        QVERIFY(!QString::fromUtf8(VRN::Test::readFile(again)).contains(QLatin1String("Obtained a new password")));
        quit(program.get(), conf.path());
    }
};

QUILLMOOR_TEST_MAIN(TestReAuthProgram)
#include "tst_reauthprogram.moc"
