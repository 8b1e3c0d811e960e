// Logging an existing account in again through the browser: web-flow
// credentials open the re-authentication window, whose controller runs the
// login flow against the test server and hands the new app password back;
// cancelling leaves the credentials as they were; a failed start never
// leaves the window busy.

#include "account.h"
#include "app/accountmanager.h"
#include "creds/browserreauthcontroller.h"
#include "creds/browserreauthwindow.h"
#include "creds/webflowcredentials.h"
#include "fakebrowser.h"
#include "guitestmain.h"
#include "keychainsession.h"
#include "tray/systray.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QTest>

using namespace VRN;

class TestBrowserReAuth : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;

    AccountPtr makeAccount(WebFlowCredentials *credentials)
    {
        auto account = AccountManager::createAccount();
        account->setProperty("id", QStringLiteral("7"));
        account->setCredentials(credentials);
        account->setUrl(_server.url());
        account->setDavUser(credentials->user());
        return account;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
    }

    void init() { QVERIFY(_server.reset()); }

    // The server refused the app password: the window opens once (a second
    // ask brings it to the front), the user logs in in the browser, and the
    // credentials take the new app password, store it and answer.
    void testNewAppPasswordThroughTheBrowser()
    {
        VRN::Test::FakeBrowser browser;
        const auto user = _server.user(0);
        auto credentials = new WebFlowCredentials(user.name, QStringLiteral("revoked"));
        auto account = makeAccount(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);

        credentials->askFromUser();
        const QPointer<BrowserReAuthWindow> window = credentials->reauthWindow();
        QVERIFY(window && window->window());
        QVERIFY(window->window()->isVisible());
        QVERIFY(window->controller()->infoText().contains(QLatin1String("You have been logged out of your account")));
        QVERIFY(window->controller()->infoText().contains(_server.url().toDisplayString()));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->controller()->authPolling(), 10000);
        QCOMPARE(window->controller()->loginUrl(), browser.opened.first());
        credentials->askFromUser();
        QCOMPARE(credentials->reauthWindow(), window.data());

        QCOMPARE(browser.logIn(browser.opened.first(), user.name, user.password), 200);
        // Coming back to the window polls at once.
        window->controller()->pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 20000);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->user(), user.name);
        QVERIFY(credentials->password() != QLatin1String("revoked"));
        QCOMPARE(_server.davLoginStatus(user.name, credentials->password()), 207);
        QTRY_COMPARE_WITH_TIMEOUT(persisted.size(), 1, 10000);
        QVERIFY(credentials->persistError().isEmpty());
        QTRY_VERIFY(!window);
        QCOMPARE(browser.opened.size(), 1);
    }

    // Closing the window cancels: the credentials answer unchanged. After
    // the end nothing more is reported, also not by a second cancel.
    void testCancelKeepsTheCredentials_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready") << true;
        QTest::newRow("not ready") << false;
    }

    void testCancelKeepsTheCredentials()
    {
        QFETCH(bool, ready);
        VRN::Test::FakeBrowser browser;
        auto credentials = ready ? new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("old")) : new WebFlowCredentials;
        auto account = makeAccount(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        const QPointer<BrowserReAuthWindow> window = credentials->reauthWindow();
        QVERIFY(window);
        QSignalSpy cancelled(window->controller(), &BrowserReAuthController::cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        window->window()->close();
        QCOMPARE(cancelled.size(), 1);
        window->controller()->cancel();
        QCOMPARE(cancelled.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QCOMPARE(credentials->ready(), ready);
        QTRY_VERIFY(!window);
        QVERIFY(!credentials->reauthWindow());
    }

    // A start the server refuses, or answers with an incomplete reply,
    // ends the busy state with an error; "Open" asks again and works.
    void testFailedStartIsNotStuck_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("not found") << QJsonObject { { "method", "POST" }, { "path", "login/v2$" }, { "status", 404 } };
        QTest::newRow("incomplete") << QJsonObject { { "method", "POST" }, { "path", "login/v2$" }, { "status", 200 },
            { "body", "{}" }, { "content_type", "application/json" } };
    }

    void testFailedStartIsNotStuck()
    {
        QFETCH(QJsonObject, fault);
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(new WebFlowCredentials);
        QVERIFY(_server.addFault(fault) >= 0);
        BrowserReAuthController controller(account.data());
        controller.startFlow();
        // Polls only when asked to.
        controller.flow()->setTickInterval(600000);
        QVERIFY(controller.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.errorText().isEmpty(), 10000);
        QVERIFY(!controller.busy());
        QVERIFY(!controller.authPolling());
        QVERIFY(browser.opened.isEmpty());

        controller.openBrowserLogin();
        QVERIFY(controller.errorText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(controller.authPolling(), 10000);
        QCOMPARE(browser.opened.size(), 1);
        // "Open" again: a new page and token; the old token is no longer polled.
        const auto first = controller.loginUrl();
        controller.openBrowserLogin();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 2, 10000);
        QVERIFY(controller.loginUrl() != first);
        QSignalSpy ready(&controller, &BrowserReAuthController::credentialsReady);
        const auto user = _server.user(0);
        QCOMPARE(browser.logIn(first, user.name, user.password), 200);
        QCOMPARE(browser.logIn(controller.loginUrl(), user.name, user.password), 200);
        controller.pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
        QVERIFY(controller.finished());
        // The first page's grant was never fetched: its token was not polled.
        const auto flows = _server.control("GET", QStringLiteral("login-flow")).value(QStringLiteral("flows")).toArray();
        QCOMPARE(flows.size(), 1);
        QCOMPARE(flows.first().toObject().value(QStringLiteral("state")).toString(), QStringLiteral("granted"));
        QCOMPARE(flows.first().toObject().value(QStringLiteral("id")).toString(), QUrlQuery(first).queryItemValue(QStringLiteral("id")));
        QVERIFY(ready.first().at(1).toString() != flows.first().toObject().value(QStringLiteral("app_password")).toString());
        // Finished: cancelling does nothing.
        QSignalSpy cancelled(&controller, &BrowserReAuthController::cancelled);
        controller.cancel();
        QVERIFY(cancelled.isEmpty());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestBrowserReAuth)
#include "tst_browserreauth.moc"
