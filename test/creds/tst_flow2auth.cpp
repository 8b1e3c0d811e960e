// The browser login flow against the test server's login flow: a login
// through the page, the countdown and polling that never overlaps, failed
// starts and polls, the refused downgrade to http, the poll limit, polling
// at once and the user name filled into the login page.

#include "account.h"
#include "app/accountmanager.h"
#include "creds/flow2auth.h"
#include "creds/webflowcredentials.h"
#include "dummycredentials.h"
#include "fakebrowser.h"
#include "guitestmain.h"
#include "testserver.h"
#include "testutils.h"
#include "utilitywin.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace VRN;

class TestFlow2Auth : public QObject
{
    Q_OBJECT

    VRN::Test::TestServer _server;

    AccountPtr makeAccount(VRN::Test::TestServer &server, AbstractCredentials *credentials = new DummyCredentials)
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(credentials);
        account->setUrl(server.url());
        if (!server.caCertificates().isEmpty()) {
            auto ssl = account->getOrCreateSslConfig();
            ssl.setCaCertificates(ssl.caCertificates() + server.caCertificates());
            account->setSslConfiguration(ssl);
        }
        return account;
    }

    QJsonObject flowState(VRN::Test::TestServer &server) { return server.control("GET", QStringLiteral("login-flow")); }

    int pollCount(VRN::Test::TestServer &server) { return flowState(server).value(QStringLiteral("polls")).toArray().size(); }

    // Every poll ended before the next one started.
    static bool pollsInSequence(const QJsonArray &polls)
    {
        double lastEnd = -1;
        for (const auto &poll : polls) {
            const auto object = poll.toObject();
            if (object.value(QStringLiteral("start")).toDouble() < lastEnd) {
                return false;
            }
            lastEnd = object.value(QStringLiteral("end")).toDouble();
        }
        return true;
    }

    static QStringList statuses(const QSignalSpy &spy)
    {
        QStringList result;
        for (const auto &arguments : spy) {
            result << QStringLiteral("%1:%2").arg(arguments.at(0).toInt()).arg(arguments.at(1).toInt());
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init() { QVERIFY(_server.reset()); }

    // The page opens in the browser; the flow counts down 3 s, polls while
    // the user has not logged in (404), and after the login fetches the new
    // app password, which works for WebDAV. The polls never overlap, also
    // when the server is slow to answer them.
    void testLoginThroughThePage()
    {
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(_server);
        _server.control("POST", QStringLiteral("login-flow"), { { "poll_delay_ms", 150 } });
        Flow2Auth flow(account.data());
        flow.setTickInterval(10);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        QCOMPARE(browser.opened.first(), flow.loginLink());
        QTRY_VERIFY_WITH_TIMEOUT(pollCount(_server) >= 3, 20000);
        QVERIFY(result.isEmpty());
        QCOMPARE(statuses(status).mid(0, 5),
            (QStringList { QStringLiteral("3:0"), QStringLiteral("1:3"), QStringLiteral("1:2"), QStringLiteral("1:1"), QStringLiteral("2:0") }));

        const auto user = _server.user(0);
        QCOMPARE(browser.logIn(flow.loginLink(), user.name, QStringLiteral("wrong")), 403);
        QCOMPARE(browser.logIn(flow.loginLink(), user.name, user.password), 200);
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
        QCOMPARE(result.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.at(0).at(2).toString(), user.name);
        const auto appPassword = result.at(0).at(3).toString();
        QVERIFY(!appPassword.isEmpty() && appPassword != user.appPassword);
        QCOMPARE(_server.davLoginStatus(user.name, appPassword), 207);
        QCOMPARE(account->url(), _server.url());
        QVERIFY(flow.loginLink().isEmpty());

        const auto polls = flowState(_server).value(QStringLiteral("polls")).toArray();
        QVERIFY(pollsInSequence(polls));
        // After each 404 the countdown starts again at 3.
        const auto seen = statuses(status);
        QCOMPARE(seen.count(QStringLiteral("2:0")), polls.size());
        QCOMPARE(seen.count(QStringLiteral("1:3")), polls.size());
    }

    // What a failed start or poll reports. A start that yields no login page
    // is an error too (also a 404), so that nobody waits for it; a failed
    // poll is reported and polling goes on.
    void testFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keepsPolling");
        const auto start = [](int status, const QString &body = QString()) {
            QJsonObject rule { { "method", "POST" }, { "path", "login/v2$" }, { "status", status } };
            if (!body.isNull()) {
                rule.insert(QStringLiteral("body"), body);
                rule.insert(QStringLiteral("content_type"), QStringLiteral("application/json"));
            }
            return rule;
        };
        QTest::newRow("start not found") << start(404) << "did not start the browser login" << false;
        QTest::newRow("start without login page") << start(200, QStringLiteral("{\"poll\":{\"token\":\"t\",\"endpoint\":\"http://127.0.0.1:1/poll\"}}"))
                                                  << "did not start the browser login" << false;
        QTest::newRow("start in maintenance") << start(503) << "maintenance mode" << false;
        QTest::newRow("start with an error") << start(400, QStringLiteral("{\"error\":\"no\"}")) << "An unexpected error occurred" << false;
        QTest::newRow("start not JSON") << start(200, "<html>") << "couldn't parse the server response" << false;
        QTest::newRow("poll fails") << QJsonObject { { "method", "POST" }, { "path", "login/v2/poll$" }, { "status", 500 } }
                                    << "An unexpected error occurred" << true;
        // A server that does not stop sending, as fast as loopback carries
        // it, is read only so far. It gives up after 512 MiB, so that a
        // client without the cap fails the memory check without taking all
        // of the machine's memory.
        const auto endless = QJsonObject { { "chunk", 128 * 1024 }, { "max_bytes", 512 * 1024 * 1024 } };
        QTest::newRow("start without end") << QJsonObject { { "method", "POST" }, { "path", "login/v2$" }, { "endless", endless } }
                                           << "The server's answer was larger than 1 MB" << false;
        // A poll sends a body (its token), and the cap holds for it too:
        // the poll ends there, long before its deadline.
        QTest::newRow("poll without end") << QJsonObject { { "method", "POST" }, { "path", "login/v2/poll$" }, { "endless", endless } }
                                          << "The server's answer was larger than 1 MB" << true;
    }

    void testFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        QFETCH(bool, keepsPolling);
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(_server);
        QVERIFY(_server.addFault(fault) >= 0);
        Flow2Auth flow(account.data());
        flow.setTickInterval(10);
        QSignalSpy result(&flow, &Flow2Auth::result);
        VRN::Test::resetPeakMemory();
        const auto peakBefore = VRN::Test::peakMemory();
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 45000);
        QCOMPARE(result.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY2(result.at(0).at(1).toString().contains(error), qPrintable(result.at(0).at(1).toString()));
        // What the server sent costs at most about the cap of the answer.
        const auto grown = VRN::Test::peakMemory() - peakBefore;
        QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
        QCOMPARE(browser.opened.isEmpty(), !keepsPolling);
        if (keepsPolling) {
            // The next poll finds the login.
            const auto user = _server.user(0);
            QCOMPARE(browser.logIn(browser.opened.first(), user.name, user.password), 200);
            QTRY_COMPARE_WITH_TIMEOUT(result.size(), 2, 10000);
            QCOMPARE(result.at(1).at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        } else {
            // Idle again: a new start is possible.
            QVERIFY(flow.loginLink().isEmpty());
            flow.start();
            QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        }
    }

    // An https server whose login names an http server: refused on every
    // poll, the credentials are dropped and the account keeps its URL.
    void testDowngradeToHttpRefused()
    {
        VRN::Test::TestServer tlsServer;
        VRN::Test::TestServer::Options options;
        options.tls = true;
        QVERIFY2(tlsServer.start(options), qPrintable(tlsServer.errorString()));
        VRN::Test::FakeBrowser browser;
        auto plain = _server.url();
        tlsServer.control("POST", QStringLiteral("login-flow"), { { "server", plain.toString() } });
        auto account = makeAccount(tlsServer);
        Flow2Auth flow(account.data());
        flow.setTickInterval(10);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QVERIFY(tlsServer.control("POST", QStringLiteral("login-flow"),
                                 { { "login", flow.loginLink().toString() }, { "user", tlsServer.user(0).name } })
                    .contains(QStringLiteral("flows")));
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 20000);
        QCOMPARE(result.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY(result.at(0).at(1).toString().contains(QLatin1String("does not start with HTTPS")));
        QVERIFY(result.at(0).at(3).toString().isEmpty());
        QCOMPARE(account->url(), tlsServer.url());
    }

    // A login that names a server which is no web address (a local path)
    // is refused: nothing of it is read, the account keeps its URL.
    void testLocalServerAddressRefused()
    {
        VRN::Test::FakeBrowser browser;
        _server.control("POST", QStringLiteral("login-flow"), { { "server", "file:///etc" } });
        auto account = makeAccount(_server);
        Flow2Auth flow(account.data());
        flow.setTickInterval(10);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QVERIFY(_server.control("POST", QStringLiteral("login-flow"), { { "login", flow.loginLink().toString() }, { "user", _server.user(0).name } })
                    .contains(QStringLiteral("flows")));
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 20000);
        QCOMPARE(result.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY2(result.at(0).at(1).toString().contains(QLatin1String("not a web address")), qPrintable(result.at(0).at(1).toString()));
        QVERIFY(result.at(0).at(3).toString().isEmpty());
        QCOMPARE(account->url(), _server.url());
    }

    // Polling gives up after its limit with an error, and stops.
    void testPollLimit()
    {
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(_server);
        Flow2Auth flow(account.data());
        flow.setTickInterval(10);
        flow.setPollLimitSeconds(7);
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 45000);
        QCOMPARE(result.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY(result.at(0).at(1).toString().contains(QLatin1String("not completed in time")));
        QCOMPARE(pollCount(_server), 2);
        QVERIFY(flow.loginLink().isEmpty());
        flow.slotPollNow();
        QCOMPARE(pollCount(_server), 2);
    }

    // Polling at once: nothing before a token or while a request is out.
    void testPollNow()
    {
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(_server);
        Flow2Auth flow(account.data());
        // No countdown of its own in between.
        flow.setTickInterval(600000);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        flow.slotPollNow();
        QVERIFY(status.isEmpty());
        flow.copyLinkToClipboard();
        QTRY_VERIFY_WITH_TIMEOUT(!flow.loginLink().isEmpty(), 10000);
        QCOMPARE(QGuiApplication::clipboard()->text(), flow.loginLink().toString(QUrl::FullyEncoded));
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(statuses(status), (QStringList { QStringLiteral("3:0"), QStringLiteral("1:3"), QStringLiteral("4:0") }));
        status.clear();
        flow.slotPollNow();
        flow.slotPollNow();
        QCOMPARE(statuses(status), QStringList { QStringLiteral("2:0") });
        QTRY_COMPARE_WITH_TIMEOUT(pollCount(_server), 1, 10000);
    }

    // The login page gets the user's name from server version 24 on.
    void testUserPrefill_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version 23") << "23.0.9" << "carol" << QString();
        QTest::newRow("version 24") << "24.0.0" << "carol" << "carol";
        QTest::newRow("version 24, no user") << "24.0.0" << QString() << Utility::getCurrentUserName();
    }

    void testUserPrefill()
    {
        QFETCH(QString, version);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        VRN::Test::FakeBrowser browser;
        auto account = makeAccount(_server, user.isEmpty() ? static_cast<AbstractCredentials *>(new DummyCredentials)
                                                           : new WebFlowCredentials(user, QStringLiteral("secret")));
        account->setServerVersion(version);
        Flow2Auth flow(account.data());
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 10000);
        const QUrlQuery query(flow.loginLink());
        QCOMPARE(query.queryItemValue(QStringLiteral("user")), expected);
        QVERIFY(query.hasQueryItem(QStringLiteral("id")));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestFlow2Auth)
#include "tst_flow2auth.moc"
