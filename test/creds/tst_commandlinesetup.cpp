// The account set-up from the command line through the real program: it
// succeeds only when the server knows the user's WebDAV folder and the app
// password reached the keychain; otherwise it fails with one line on
// standard error, exit status 1, and leaves no account behind.

#include "programundertest.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestCommandLineSetup : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    using Run = VRN::Test::ProgramRun;

    Run setUp(const QString &confDir, const QString &localDir, const QProcessEnvironment &extra = {}, const QString &serverUrl = QString())
    {
        auto env = _program.environment(QStringLiteral("offscreen"));
        env.insert(extra);
        const auto user = _server.user(0);
        return _program.run({ QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), user.name, QStringLiteral("--serverurl"),
                                serverUrl.isEmpty() ? _server.url().toString() : serverUrl, QStringLiteral("--localdirpath"), localDir,
                                QStringLiteral("--apppassword"), QStringLiteral("-") },
            env, user.appPassword.toUtf8() + '\n', 90000);
    }

    static QStringList accounts(const QString &confDir)
    {
        QSettings settings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        return settings.childGroups();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    // A server without the user's WebDAV folder (404) is a wrong address.
    void testNotFoundIsAFailure()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        QVERIFY(_server.addFault({ { "method", "PROPFIND" }, { "path", "^/remote\\.php/dav/files/" }, { "status", 404 } }) >= 0);
        const auto result = setUp(conf.path(), local.filePath(QStringLiteral("Sync")));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QLatin1String("setup from command line failed with error: The server has no WebDAV folder")), qPrintable(result.err));
        QVERIFY(result.out.isEmpty());
        QVERIFY(accounts(conf.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("Sync"))));
    }

    // Without a keychain to hold the app password nothing is set up.
    void testKeychainWriteFailureIsAFailure()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        QProcessEnvironment noKeychain;
        noKeychain.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(conf.path()));
        const auto result = setUp(conf.path(), local.filePath(QStringLiteral("Sync")), noKeychain);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QLatin1String("the app password could not be stored in the keychain")), qPrintable(result.err));
        QVERIFY(!result.out.contains(QLatin1String("success")));
        QVERIFY(accounts(conf.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("Sync"))));
    }

    // The address given is the server's old place: the first authenticated
    // request is redirected to the user's files at the new one, and the
    // account is stored with the new address.
    void testAuthenticatedRedirectMovesTheAccount()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const auto userInfo = QStringLiteral(R"({"ocs":{"meta":{"status":"ok","statuscode":100},"data":{"id":"%1","display-name":"%1"}}})").arg(user.name);
        QVERIFY(_server.addFault({ { "method", "GET" }, { "path", "^/old/ocs/v1\\.php/cloud/user" }, { "status", 200 }, { "body", userInfo },
                    { "content_type", "application/json" } })
            >= 0);
        QVERIFY(_server.addFault({ { "method", "PROPFIND" }, { "path", QStringLiteral("^/old/remote\\.php/dav/files/%1/?$").arg(user.name) },
                    { "status", 301 }, { "set_headers", QJsonObject { { "Location", _server.url().toString() + QStringLiteral("/remote.php/dav/files/%1/").arg(user.name) } } } })
            >= 0);
        const auto clear = qScopeGuard([this] { _server.clearFaults(); });
        const auto result = setUp(conf.path(), local.filePath(QStringLiteral("Sync")), {}, _server.url().toString() + QStringLiteral("/old"));
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        QCOMPARE(QUrl(settings.value(QStringLiteral("Accounts/0/url")).toString()).adjusted(QUrl::StripTrailingSlash),
            _server.url().adjusted(QUrl::StripTrailingSlash));
    }

    // With the keychain it works, and the account is stored.
    void testSuccess()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto result = setUp(conf.path(), local.filePath(QStringLiteral("Sync")));
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(result.out.contains(QLatin1String("setup from command line success.")));
        QCOMPARE(accounts(conf.path()).size(), 1);
        QVERIFY(QFileInfo(local.filePath(QStringLiteral("Sync"))).isDir());
    }
};

QUILLMOOR_TEST_MAIN(TestCommandLineSetup)
#include "tst_commandlinesetup.moc"
