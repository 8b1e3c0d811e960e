// The connection of an account against the real test server: the
// validator's whole chain and each of its failures, the account state that
// follows the server, the remote wipe, and proxy authentication through a
// real proxy.

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "appfixture.h"
#include "app/connectionvalidator.h"
#include "creds/webflowcredentials.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "keychainsession.h"
#include "settings/proxyauthdialog.h"
#include "app/proxyauthhandler.h"
#include "proxyserver.h"
#include "pushnotifications.h"
#include "requestetagjob.h"
#include "simplenetworkjob.h"
#include "testserver.h"
#include "theme.h"
#include "tray/syncstatussummary.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace VRN;

namespace {

// Credentials whose login prompt answers at once with what they hold.
class InstantCredentials : public WebFlowCredentials
{
public:
    using WebFlowCredentials::WebFlowCredentials;
    void askFromUser() override
    {
        ++asks;
        emit asked();
    }
    int asks = 0;
};

struct CheckResult
{
    ConnectionValidator::Status status = ConnectionValidator::Undefined;
    QStringList errors;
};

}

class TestConnection : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    std::unique_ptr<VRN::Test::SettingsFolder> _settings;

    AccountPtr makeAccount(const QString &user, const QString &password)
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(user, password));
        account->setUrl(_server.url());
        account->setDavUser(user);
        account->setCredentialSetting(QStringLiteral("user"), user);
        return account;
    }

    // One check of a fresh validator; the state it checks stays out of the
    // account manager, so nothing else contacts the server meanwhile.
    CheckResult check(const AccountPtr &account, bool full = true)
    {
        AccountStatePtr state(new AccountState(account));
        state->setCheckIntervalForTest(3600000);
        // Keeps the state's own checks out of the way: it waits for credentials.
        state->setState(AccountState::SignedOut);
        auto validator = new ConnectionValidator(state, {});
        QSignalSpy result(validator, &ConnectionValidator::connectionResult);
        full ? validator->checkServerAndAuth() : validator->checkAuthentication();
        if (result.isEmpty() && !result.wait(30000)) {
            return {};
        }
        return { result.at(0).at(0).value<ConnectionValidator::Status>(), result.at(0).at(1).toStringList() };
    }

    // The paths the validator asked for, without what goes beside the chain:
    // the web editors' list and the server services that capabilities start
    // (user status, push), whose requests may also come from an earlier test.
    QStringList chainRequests()
    {
        QStringList paths;
        for (const auto &entry : _server.requestLog()) {
            const auto path = entry.toObject().value(QStringLiteral("path")).toString().section(QLatin1Char('?'), 0, 0);
            if (!path.contains(QLatin1String("directEditing")) && !path.contains(QLatin1String("user_status"))
                && !path.contains(QLatin1String("/push/"))) {
                paths << path;
            }
        }
        return paths;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _settings = std::make_unique<VRN::Test::SettingsFolder>();
        // Short enough to test time-outs, long enough for a loaded machine.
        ConnectionValidator::setTimeoutForTest(8000);
    }

    void init()
    {
        _server.reset();
        _settings->clear();
    }

    void cleanupTestCase() { _settings->clear(); }

    void testConnected()
    {
        const auto user = _server.user(0);
        auto account = makeAccount(user.name, user.appPassword);
        const auto result = check(account);
        QCOMPARE(result.status, ConnectionValidator::Connected);
        QVERIFY(result.errors.isEmpty());
        QVERIFY(!account->serverVersion().isEmpty());
        QVERIFY(account->capabilities().isValid());
        QVERIFY(!account->davDisplayName().isEmpty());

        // The chain in its order.
        const auto paths = chainRequests();
        const QStringList expected = { QStringLiteral("/index.php/204"), QStringLiteral("/status.php"),
            QStringLiteral("/remote.php/dav/files/%1").arg(user.name), QStringLiteral("/ocs/v1.php/cloud/capabilities"),
            QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms"), QStringLiteral("/ocs/v1.php/cloud/user") };
        QCOMPARE(paths.mid(0, expected.size()), expected);
    }

    void testFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        const auto fault = [](const char *method, const char *path, int status, const char *exception = nullptr) {
            QJsonObject rule { { "method", QString::fromLatin1(method) }, { "path", QString::fromLatin1(path) }, { "status", status }, { "times", 0 } };
            if (exception) {
                rule.insert(QStringLiteral("exception"), QString::fromLatin1(exception));
            }
            return rule;
        };
        QTest::newRow("redirect") << fault("GET", "^/index\\.php/204$", 302) << QString() << int(ConnectionValidator::StatusRedirect) << QString();
        QTest::newRow("no redirect for 308") << fault("GET", "^/index\\.php/204$", 308) << QString() << int(ConnectionValidator::Connected) << QString();
        QTest::newRow("status missing") << fault("GET", "status\\.php$", 404) << QString() << int(ConnectionValidator::StatusNotFound) << QString();
        QTest::newRow("service unavailable") << fault("PROPFIND", "/remote\\.php/dav/files/", 503) << QString()
                                             << int(ConnectionValidator::ServiceUnavailable) << QString();
        QTest::newRow("terms exception") << fault("PROPFIND", "/remote\\.php/dav/files/", 403, "HFA\\TermsOfService\\TermsNotSignedException")
                                         << QString() << int(ConnectionValidator::NeedToSignTermsOfService) << QStringLiteral("Injected fault");
        QTest::newRow("other 403") << fault("PROPFIND", "/remote\\.php/dav/files/", 403, "Sabre\\DAV\\Exception\\Forbidden")
                                   << QString() << int(ConnectionValidator::Timeout) << QStringLiteral("Injected fault");
        QTest::newRow("wrong password") << QJsonObject() << QStringLiteral("wrong") << int(ConnectionValidator::CredentialsWrong)
                                        << QStringLiteral("The provided credentials are not correct");
        QTest::newRow("status timeout") << QJsonObject { { "path", "status\\.php$" }, { "delay_ms", 12000 } } << QString()
                                        << int(ConnectionValidator::Timeout) << QStringLiteral("Timeout");
        // The server answers for somebody else: the check ends instead of waiting.
        QTest::newRow("user info of another user")
            << QJsonObject { { "path", "cloud/user" }, { "status", 200 }, { "content_type", "application/json" },
                   { "body", "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"mallory\",\"display-name\":\"M\"}}}" } }
            << QString() << int(ConnectionValidator::CredentialsWrong) << QString();
        // The user information never comes: the check gives up.
        QTest::newRow("user info without answer") << QJsonObject { { "path", "cloud/user" }, { "delay_ms", 30000 } } << QString()
                                                  << int(ConnectionValidator::Timeout) << QStringLiteral("Timeout");
    }

    void testFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, error);
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        const auto user = _server.user(0);
        const auto result = check(makeAccount(user.name, password.isEmpty() ? user.appPassword : password));
        QCOMPARE(int(result.status), status);
        if (error.isEmpty()) {
            QVERIFY2(status == ConnectionValidator::StatusNotFound || status == ConnectionValidator::CredentialsWrong || result.errors.isEmpty(),
                qPrintable(result.errors.join(QLatin1Char('|'))));
        } else {
            QVERIFY2(result.errors.join(QLatin1Char('|')).contains(error), qPrintable(result.errors.join(QLatin1Char('|'))));
        }
    }

    // Nothing listens at the server's address: the check says that the
    // connection was refused, whichever request met the refusal.
    void testRefusedConnection_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("status");
        QTest::newRow("full check") << true << int(ConnectionValidator::StatusNotFound);
        QTest::newRow("authentication only") << false << int(ConnectionValidator::Timeout);
    }

    void testRefusedConnection()
    {
        QFETCH(bool, full);
        QFETCH(int, status);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        auto url = _server.url();
        url.setPort(closed.serverPort());
        closed.close();
        const auto user = _server.user(0);
        auto account = makeAccount(user.name, user.appPassword);
        account->setUrl(url);
        const auto result = check(account, full);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.errors, QStringList { QStringLiteral("The server %1:%2 refused the connection.").arg(url.host()).arg(url.port()) });
    }

    void testMaintenanceAndTerms()
    {
        const auto user = _server.user(0);
        QVERIFY(_server.setConfig({ { "maintenance", true } }));
        QCOMPARE(check(makeAccount(user.name, user.appPassword)).status, ConnectionValidator::MaintenanceMode);
        QVERIFY(_server.setConfig({ { "maintenance", false } }));

        _server.control("POST", QStringLiteral("terms"), { { "user", user.name }, { "signed", false } });
        QCOMPARE(check(makeAccount(user.name, user.appPassword)).status, ConnectionValidator::NeedToSignTermsOfService);
    }

    void testAuthenticationOnly()
    {
        const auto user = _server.user(0);
        QCOMPARE(check(makeAccount(user.name, user.appPassword), false).status, ConnectionValidator::Connected);
        QCOMPARE(chainRequests().size(), 1);

        auto account = makeAccount(user.name, QString());
        account->setCredentials(new WebFlowCredentials);
        QCOMPARE(check(account, false).status, ConnectionValidator::CredentialsNotReady);
    }

    // A restored account reads its app password from the keychain, then
    // connects; the terms of service move it out of and back into the
    // connected state.
    void testAccountStateFollowsServer()
    {
        const auto user = _server.user(0);
        _settings->write(QStringLiteral("[Accounts]\nversion=13\n0\\version=13\n0\\url=%1\n0\\dav_user=%2\n0\\authType=webflow\n0\\webflow_user=%2\n")
                             .arg(_server.url().toString(), user.name)
                             .toUtf8());
        QKeychain::WritePasswordJob write(Theme::instance()->appName());
        write.setInsecureFallback(false);
        write.setAutoDelete(false);
        write.setKey(AbstractCredentials::keychainKey(_server.url().toString(), user.name, QStringLiteral("0"), Theme::instance()->appName()));
        write.setTextData(user.appPassword);
        QSignalSpy written(&write, &QKeychain::Job::finished);
        write.start();
        QVERIFY(written.wait(10000));

        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        auto state = manager->accounts().constFirst();
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(state->findApp(QStringLiteral("files")) != nullptr, 10000);

        _server.control("POST", QStringLiteral("terms"), { { "user", user.name }, { "signed", false } });
        emit state->account()->termsOfServiceNeedToBeChecked();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NeedToSignTermsOfService, 10000);
        QCOMPARE(terms.count(), 1);

        // Push proves only the socket: it does not end a known problem.
        emit state->account()->pushNotificationsReady(state->account());
        QCOMPARE(state->state(), AccountState::NeedToSignTermsOfService);

        _server.control("POST", QStringLiteral("terms"), { { "user", user.name }, { "signed", true } });
        state->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.at(1).at(1).value<AccountState::State>(), AccountState::Connected);
    }

    // The user-information requests of one user, whatever else runs.
    int userInfoRequests(const QString &user)
    {
        int count = 0;
        for (const auto &entry : _server.requestLog()) {
            const auto object = entry.toObject();
            count += object.value(QStringLiteral("user")).toString() == user
                && object.value(QStringLiteral("path")).toString().contains(QLatin1String("/cloud/user"));
        }
        return count;
    }

    // The server answers for another user. The account waits for a new
    // login instead of checking again at every answer of the credentials;
    // further checks keep to the back-off, and the right answer connects.
    void testWrongUserWaitsForLogin()
    {
        // A user of its own: the accounts of other tests use the first.
        const auto user = _server.user(1);
        QVERIFY(_server.addFault({ { "path", "cloud/user" }, { "status", 200 }, { "content_type", "application/json" }, { "times", 0 },
                    { "body", "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"mallory\",\"display-name\":\"M\"}}}" } })
            >= 0);
        // A ready push channel would stand in for the periodic checks.
        QVERIFY(_server.setConfig({ { "features", QJsonObject { { "push", false } } } }));
        auto account = makeAccount(user.name, user.appPassword);
        auto creds = new InstantCredentials(user.name, user.appPassword);
        account->setCredentials(creds);
        AccountStatePtr state(new AccountState(account));
        state->setCheckIntervalForTest(3600000);

        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::AskingCredentials, 30000);
        QVERIFY(creds->asks >= 1);
        // The answer of the credentials started no check, also a little later.
        QTest::qWait(300);
        QVERIFY(!state->runningValidator());
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(userInfoRequests(user.name), 1);
        QCOMPARE(state->retryCount(), 1);

        // The periodic check goes on, each failure lengthening the wait:
        // 200 ms after the first, 400 ms after the second.
        QElapsedTimer clock;
        clock.start();
        state->setCheckIntervalForTest(200);
        QTRY_VERIFY_WITH_TIMEOUT(userInfoRequests(user.name) >= 3, 30000);
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!state->runningValidator(), 30000);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QVERIFY(state->retryCount() >= 3);

        // The server answers for the account's user again: connected.
        QVERIFY(_server.clearFaults());
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QCOMPARE(state->retryCount(), 0);
    }

    void testMaintenanceDelaysReconnection()
    {
        const auto user = _server.user(0);
        AccountStatePtr state(new AccountState(makeAccount(user.name, user.appPassword)));
        state->setCheckIntervalForTest(3600000);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(_server.setConfig({ { "maintenance", true } }));
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::MaintenanceMode, 10000);
        QVERIFY(_server.setConfig({ { "maintenance", false } }));
        state->checkConnectivity();
        // The first good answer after maintenance waits a random minute or more.
        QTRY_VERIFY_WITH_TIMEOUT(!state->runningValidator(), 10000);
        QCOMPARE(state->lastConnectionValidatorStatus(), ConnectionValidator::Connected);
        QCOMPARE(state->state(), AccountState::MaintenanceMode);
        QVERIFY(state->maintenanceToConnectedDelay() >= 60000 && state->maintenanceToConnectedDelay() < 300000);
    }

    // A connected account whose server goes into maintenance, or answers
    // 503 without saying so, while the push channel stays open (so that the
    // periodic check stays away): the first 503 that a request of the
    // account meets moves the state, and the tray's header shows it. In that
    // state the periodic check runs despite the push channel, so that it
    // sees the server come back.
    void testUnavailableServerIsNoticed_data()
    {
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<AccountState::State>("expected");
        QTest::newRow("maintenance") << true << AccountState::MaintenanceMode;
        QTest::newRow("503 without the maintenance flag") << false << AccountState::ServiceUnavailable;
    }

    void testUnavailableServerIsNoticed()
    {
        QFETCH(bool, maintenance);
        QFETCH(AccountState::State, expected);
        const auto user = _server.user(0);
        AccountStatePtr state(new AccountState(makeAccount(user.name, user.appPassword)));
        state->setCheckIntervalForTest(3600000);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        const auto account = state->account();
        const auto pushReady = [&account] { return account->pushNotifications() && account->pushNotifications()->isReady(); };
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(), 30000);
        SyncStatusSummary summary;
        summary.setAccountState(state);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));

        const auto serverBack = [this] {
            _server.clearFaults();
            _server.setConfig({ { "maintenance", false } });
        };
        auto restore = qScopeGuard(serverBack);
        if (maintenance) {
            QVERIFY(_server.setConfig({ { "maintenance", true } }));
        } else {
            QVERIFY(_server.addFault({ { "path", "/remote\\.php/" }, { "status", 503 }, { "times", 0 } }) >= 0);
        }

        // A request of the sync meets the 503.
        auto job = new RequestEtagJob(account, QStringLiteral("/"));
        int answer = 0;
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [&answer](const HttpResult<QByteArray> &etag) { answer = etag ? 200 : etag.error().code; });
        QElapsedTimer clock;
        clock.start();
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(answer != 0, 10000);
        QCOMPARE(answer, 503);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), expected, 10000);
        qInfo() << AccountState::stateString(expected) << "shown" << clock.elapsed() << "ms after the request";
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());

        // Back from maintenance: the check sees it (the state itself waits
        // for the random delay after maintenance).
        QTRY_VERIFY_WITH_TIMEOUT(!state->runningValidator(), 10000);
        restore.dismiss();
        serverBack();
        QVERIFY(pushReady());
        state->setCheckIntervalForTest(200);
        QTRY_COMPARE_WITH_TIMEOUT(state->lastConnectionValidatorStatus(), ConnectionValidator::Connected, 20000);
        QCOMPARE(state->state(), expected);
    }

    // The server ordered a wipe of the app password: the account's folders
    // and the account go, and the server hears of it afterwards.
    void testRemoteWipe()
    {
        const auto user = _server.user(0);
        auto folderMan = FolderMan::instance();
        auto manager = AccountManager::instance();
        auto state = manager->addAccount(makeAccount(user.name, user.appPassword));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);

        QTemporaryDir local;
        VRN::Test::writeFile(local.filePath(QStringLiteral("sync/keep.txt")), "data");
        FolderDefinition definition;
        definition.alias = QStringLiteral("wipe");
        definition.localPath = FolderDefinition::prepareLocalPath(local.filePath(QStringLiteral("sync")));
        definition.targetPath = QStringLiteral("/");
        QVERIFY(folderMan->addFolder(state, definition));

        _server.control("POST", QStringLiteral("wipe"), { { "user", user.name } });
        QSignalSpy removed(manager, &AccountManager::accountRemoved);
        state->account()->handleInvalidCredentials();
        QVERIFY(removed.wait(20000));
        QVERIFY(manager->accounts().isEmpty());
        QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("sync/keep.txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(_server.control("GET", QStringLiteral("wipe")).value(QStringLiteral("confirmed")).toArray().size(), 1, 10000);
    }

    // Nothing was wiped: no confirmation, now or when the user removes the
    // account later.
    void testRemoteWipeWithoutFolders()
    {
        const auto user = _server.user(0);
        FolderMan::instance();
        auto manager = AccountManager::instance();
        auto state = manager->addAccount(makeAccount(user.name, user.appPassword));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        _server.control("POST", QStringLiteral("wipe"), { { "user", user.name } });
        state->account()->handleInvalidCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(state->account()->isRemoteWipeRequested_HACK(), 20000);
        QCOMPARE(manager->accounts().size(), 1);

        // The wipe handler goes when its last request has ended: once it is
        // gone, any confirmation was sent.
        const QPointer<QObject> wipeHandler(state->remoteWipe());
        QVERIFY(wipeHandler);
        manager->deleteAccount(state);
        QTRY_VERIFY_WITH_TIMEOUT(!wipeHandler, 20000);
        const auto wipe = _server.control("GET", QStringLiteral("wipe"));
        QVERIFY(wipe.value(QStringLiteral("confirmed")).toArray().isEmpty());
        for (const auto &entry : _server.requestLog()) {
            QVERIFY(!entry.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("wipe/success")));
        }
    }

    // The wipe check carries the app password: a redirect to another server
    // is not followed, so the password stays with the account's server and
    // the check counts as unanswered.
    void testRemoteWipeCheckStaysOnItsServer()
    {
        QTcpServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress::LocalHost));
        QVERIFY(_server.addFault({ { "path", "/index\\.php/core/wipe/check$" }, { "status", 307 }, { "times", 0 },
                    { "set_headers", QJsonObject { { "Location", QStringLiteral("http://127.0.0.1:%1/steal").arg(elsewhere.serverPort()) } } } })
            >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });
        const auto user = _server.user(0);
        auto state = AccountManager::instance()->addAccount(makeAccount(user.name, user.appPassword));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        state->account()->handleInvalidCredentials();
        const auto checked = [this] {
            for (const auto &entry : _server.requestLog()) {
                if (entry.toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1String("wipe/check"))) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(checked(), 20000);
        // The wipe handler goes when its last request has ended: a followed
        // redirect would have reached the other server by then.
        const QPointer<QObject> wipeHandler(state->remoteWipe());
        AccountManager::instance()->deleteAccount(state);
        QTRY_VERIFY_WITH_TIMEOUT(!wipeHandler, 20000);
        QVERIFY(!elsewhere.hasPendingConnections());
        QVERIFY(!elsewhere.waitForNewConnection(0));
    }

    // A proxy that wants credentials gets them from the keychain, then from
    // the user when the stored ones were rejected; a cancelled dialog blocks it.
    void testProxyAuthentication()
    {
        VRN::Test::ProxyServer proxy;
        VRN::Test::ProxyServer::Options options;
        options.user = QStringLiteral("proxyuser");
        options.password = QStringLiteral("proxypass");
        QVERIFY2(proxy.start(options), qPrintable(proxy.errorString()));
        const auto key = QStringLiteral("%1:%2").arg(proxy.host()).arg(proxy.port());

        const auto user = _server.user(0);
        auto account = makeAccount(user.name, user.appPassword);
        account->networkAccessManager()->setProxy(proxy.proxy());
        const auto get = [&account, this] {
            auto job = account->sendRequest("GET", Utility::concatUrlPath(_server.url(), QStringLiteral("/status.php")));
            QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
            if (!finished.wait(20000)) {
                return -1;
            }
            return finished.at(0).at(0).value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };

        // Only the user name is stored: the user is asked for the password.
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/Credentials/%1/username").arg(key), QStringLiteral("proxyuser"));
        }
        auto handler = ProxyAuthHandler::instance();
        int dialogs = 0;
        auto answer = connect(handler, &ProxyAuthHandler::dialogOpened, this, [handler, &dialogs] {
            ++dialogs;
            QTimer::singleShot(0, handler->dialog(), [dialog = handler->dialog()] {
                dialog->setCredentials(QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
                dialog->accept();
            });
        });
        QCOMPARE(get(), 200);
        QCOMPARE(dialogs, 1);

        // Known now: a new access manager is answered without asking.
        account->resetNetworkAccessManager();
        account->networkAccessManager()->setProxy(proxy.proxy());
        QCOMPARE(get(), 200);
        QCOMPARE(dialogs, 1);
        disconnect(answer);

        // Another proxy, and the user cancels: no credentials, and no second dialog.
        VRN::Test::ProxyServer other;
        QVERIFY2(other.start(options), qPrintable(other.errorString()));
        account->networkAccessManager()->setProxy(other.proxy());
        account->clearQNAMCache();
        dialogs = 0;
        answer = connect(handler, &ProxyAuthHandler::dialogOpened, this, [handler, &dialogs] {
            ++dialogs;
            QTimer::singleShot(0, handler->dialog(), &QDialog::reject);
        });
        QVERIFY(get() != 200);
        QVERIFY(get() != 200);
        QCOMPARE(dialogs, 1);
        disconnect(answer);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
