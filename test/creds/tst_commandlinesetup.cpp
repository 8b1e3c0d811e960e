// The account set-up from the command line through the real program: it
// succeeds only when the server knows the user's WebDAV folder and the app
// password reached the keychain; otherwise it fails with one line on
// standard error, exit status 1, and leaves no account behind.

#include "abstractcredentials.h"
#include "programundertest.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

class TestCommandLineSetup : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    using Run = VRN::Test::ProgramRun;

    Run setUp(const QString &confDir, const QString &localDir, const QProcessEnvironment &extra = {}, const QString &serverUrl = QString(),
        int userIndex = 0)
    {
        auto env = _program.environment(QStringLiteral("offscreen"));
        env.insert(extra);
        const auto user = _server.user(userIndex);
        QStringList arguments { QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), user.name, QStringLiteral("--serverurl"),
            serverUrl.isEmpty() ? _server.url().toString() : serverUrl };
        // Without one the program proposes the local folder itself.
        if (!localDir.isEmpty()) {
            arguments << QStringLiteral("--localdirpath") << localDir;
        }
        arguments << QStringLiteral("--apppassword") << QStringLiteral("-");
        return _program.run(arguments, env, user.appPassword.toUtf8() + '\n', 90000);
    }

    // The app password in the keychain of each account of the settings, by
    // the account's user.
    static QMap<QString, QString> storedPasswords(const QString &confDir)
    {
        QMap<QString, QString> passwords;
        QSettings settings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        for (const auto &id : settings.childGroups()) {
            const auto url = settings.value(id + QStringLiteral("/url")).toString();
            const auto user = settings.value(id + QStringLiteral("/webflow_user")).toString();
            QKeychain::ReadPasswordJob job(VRN::Theme::instance()->appName());
            job.setInsecureFallback(false);
            job.setAutoDelete(false);
            job.setKey(VRN::AbstractCredentials::keychainKey(url, user, id, VRN::Theme::instance()->appName()));
            QSignalSpy done(&job, &QKeychain::Job::finished);
            job.start();
            if (done.wait(10000) && job.error() == QKeychain::NoError) {
                passwords.insert(user, job.textData());
            }
        }
        return passwords;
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

    // A second set-up in the same settings leaves the first account as it
    // was, its app password in the keychain included: for the same user it
    // is refused, for another user it adds a second account.
    void testSecondSetUpKeepsTheFirstAccount()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto alice = _server.user(0);
        const auto bob = _server.user(1);
        auto result = setUp(conf.path(), local.filePath(QStringLiteral("Alice")));
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(storedPasswords(conf.path()).value(alice.name), alice.appPassword);

        result = setUp(conf.path(), local.filePath(QStringLiteral("Again")));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("Account %1 already exists!").arg(alice.name)), qPrintable(result.err));
        QCOMPARE(accounts(conf.path()).size(), 1);
        QCOMPARE(storedPasswords(conf.path()).value(alice.name), alice.appPassword);

        result = setUp(conf.path(), local.filePath(QStringLiteral("Bob")), {}, QString(), 1);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(accounts(conf.path()).size(), 2);
        const auto passwords = storedPasswords(conf.path());
        QCOMPARE(passwords.value(alice.name), alice.appPassword);
        QCOMPARE(passwords.value(bob.name), bob.appPassword);
    }

    // The local folder is checked as a new sync folder is elsewhere: one
    // that already is a sync folder is refused when named, and when the
    // settings name it as the place for new folders, a free name beside it
    // is taken.
    void testLocalFolderOfAnotherAccount()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto aliceFolder = local.filePath(QStringLiteral("Shared"));
        auto result = setUp(conf.path(), aliceFolder);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        const auto journals = [&aliceFolder] {
            return QDir(aliceFolder).entryList({ QStringLiteral(".sync_*.db") }, QDir::Files | QDir::Hidden).size();
        };
        QCOMPARE(journals(), 1);

        result = setUp(conf.path(), aliceFolder, {}, QString(), 1);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(QStringLiteral("is already being used as a sync folder")), qPrintable(result.err));
        QCOMPARE(accounts(conf.path()).size(), 1);

        {
            QSettings settings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("overrideLocalDir"), aliceFolder);
        }
        result = setUp(conf.path(), QString(), {}, QString(), 1);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(journals(), 1);
        QVERIFY(QFileInfo(aliceFolder + QStringLiteral("2")).isDir());
        QCOMPARE(accounts(conf.path()).size(), 2);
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
