/*
 * Checks side services that an account sets up from its capabilities: push notifications, client
 * status reports and the update channel. Capabilities are built by hand and given to the account,
 * which reacts within the call, so signals and log messages can mostly be counted straight away
 * without a server. Push tests lean on endpoints that get rejected, because a rejection is
 * announced at once by a signal. Status reports are watched through an access manager that counts
 * requests, and the channel is read back from the configuration.
 */
#include "account.h"
#include "clientstatusreportingstatus.h"
#include "configfile.h"

#include "logcapture.h"
#include "testcredentials.h"
#include "testutils.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

using namespace VRN;

namespace {

// Builds the nested map that announces push notifications. An empty list of types stands for a
// server that offers none, even though an address is present.
QVariantMap pushCapabilities(const QString &webSocketUrl, const QStringList &types = { QStringLiteral("files") })
{
    return QVariantMap { { "notify_push",
        QVariantMap { { "type", types }, { "endpoints", QVariantMap { { "websocket", webSocketUrl } } } } } };
}

// The account has no credentials at this point, so a test can choose when to set them.
AccountPtr makeAccount(const QUrl &url)
{
    auto account = Account::create();
    account->setUrl(url);
    return account;
}

// Counts the requests the account sends through it.
class CountingAccessManager : public Test::BasicAuthAccessManager
{
public:
    CountingAccessManager()
        : BasicAuthAccessManager(QString(), QString())
    {
    }
    int requests = 0;

protected:
    // Counts before passing the request on, so one that fails later is included.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        ++requests;
        return BasicAuthAccessManager::createRequest(op, request, outgoingData);
    }
};

// The timer is reached by its object name; renaming it in the account makes this return null.
QTimer *reconnectTimer(const AccountPtr &account)
{
    return account->findChild<QTimer *>(QStringLiteral("pushNotificationsReconnectTimer"));
}

}

class TestAccountServices : public QObject
{
    Q_OBJECT

private slots:
    void pushEndpoint_data()
    {
        QTest::addColumn<QUrl>("accountUrl");
        QTest::addColumn<QString>("webSocketUrl");
        QTest::addColumn<bool>("accepted");

        // A wss address is accepted for http and https accounts alike, while ws is accepted only
        // if the account itself uses http. Other schemes are turned down, as is an empty address.
        QTest::newRow("wss for https") << QUrl("https://cloud.example.org") << QStringLiteral("wss://cloud.example.org/push/ws") << true;
        QTest::newRow("WSS in capitals") << QUrl("https://cloud.example.org") << QStringLiteral("WSS://cloud.example.org/push/ws") << true;
        QTest::newRow("wss for http") << QUrl("http://cloud.example.org") << QStringLiteral("wss://cloud.example.org/push/ws") << true;
        QTest::newRow("ws for https") << QUrl("https://cloud.example.org") << QStringLiteral("ws://cloud.example.org/push/ws") << false;
        // QUrl turns the scheme into lower case, so "HTTP" counts as http and the ws address is
        // accepted.
        QTest::newRow("ws for HTTP in capitals") << QUrl("HTTP://cloud.example.org") << QStringLiteral("ws://cloud.example.org/push/ws") << true;
        QTest::newRow("https scheme") << QUrl("https://cloud.example.org") << QStringLiteral("https://cloud.example.org/push/ws") << false;
        QTest::newRow("http scheme") << QUrl("http://cloud.example.org") << QStringLiteral("http://cloud.example.org/push/ws") << false;
        QTest::newRow("no url") << QUrl("https://cloud.example.org") << QString() << false;
        // The client logs in on the socket: another host would get the password.
        QTest::newRow("another host") << QUrl("https://cloud.example.org") << QStringLiteral("wss://push.example.net/push/ws") << false;
        // The host has to match as a whole. Sharing the ending "cloud.example.org" isn't enough,
        // but a difference in case is ignored, as the next row shows.
        QTest::newRow("a sub-domain") << QUrl("https://cloud.example.org") << QStringLiteral("wss://evil.cloud.example.org/ws") << false;
        QTest::newRow("host in capitals") << QUrl("https://cloud.example.org") << QStringLiteral("wss://CLOUD.example.org/push/ws") << true;
    }

    // Every capability document sets push notifications up again.
    void pushEndpoint()
    {
        QFETCH(QUrl, accountUrl);
        QFETCH(QString, webSocketUrl);
        QFETCH(bool, accepted);

        const auto account = makeAccount(accountUrl);
        // The spy and the log capture must be in place first, because the endpoint is judged
        // inside setCapabilities().
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        Test::LogCapture log;
        account->setCapabilities(pushCapabilities(webSocketUrl));

        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Try to setup push notifications")), accepted);
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Reject insecure push notifications websocket endpoint")), !accepted);
        QCOMPARE(disabled.count(), accepted ? 0 : 1);
        if (!accepted) {
            QCOMPARE(disabled.at(0).at(0).value<AccountPtr>(), account);
        }
        // An accepted endpoint gets a client; a rejected one none.
        QCOMPARE(account->pushNotifications() != nullptr, accepted);
    }

    // New credentials set push notifications up again too.
    void credentialsSetUpPush()
    {
        const auto account = makeAccount(QUrl("https://cloud.example.org"));
        // The ws address on an https account is rejected here already, before the spy exists. The
        // single signal counted below therefore comes from setCredentials() alone.
        account->setCapabilities(pushCapabilities(QStringLiteral("ws://cloud.example.org/push/ws")));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        account->setCredentials(new Test::TestCredentials(QStringLiteral("u"), QStringLiteral("p")));
        QCOMPARE(disabled.count(), 1);
    }

    void withoutPushTypesNothingHappens()
    {
        const auto account = makeAccount(QUrl("https://cloud.example.org"));
        // Started by hand, so that the last check can show the timer being stopped by the attempt
        // and not merely never started.
        reconnectTimer(account)->start();
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        Test::LogCapture log;

        // The address would fail on both scheme and host, yet no rejection is logged or signalled:
        // without types the endpoint isn't judged at all.
        account->setCapabilities(pushCapabilities(QStringLiteral("ws://insecure.example.org"), {}));
        QCOMPARE(disabled.count(), 0);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Reject insecure")));
        // Every attempt stops the retry timer first.
        QVERIFY(!reconnectTimer(account)->isActive());
    }

    void pushRetryTimer()
    {
        const auto account = makeAccount(QUrl("https://cloud.example.org"));
        const auto timer = reconnectTimer(account);
        QVERIFY(timer);
        // 120000 ms is two minutes. The timer repeats, so attempts go on until something stops it.
        QCOMPARE(timer->interval(), 120000);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(!timer->isActive());

        // The client became ready: the retry stops.
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        timer->start();
        QVERIFY(QMetaObject::invokeMethod(account.data(), "slotPushNotificationsReady"));
        QVERIFY(!timer->isActive());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.at(0).at(0).value<AccountPtr>(), account);

        // A loss reported without a client changes nothing.
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        Test::LogCapture log;
        // No capabilities have been set yet, so there is no push client. The slot logs its message
        // but emits nothing and doesn't start the timer.
        QVERIFY(QMetaObject::invokeMethod(account.data(), "slotPushNotificationsLost"));
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Disable push notifications object because authentication failed or connection lost")));
        QCOMPARE(disabled.count(), 0);
        QVERIFY(!timer->isActive());

        // The timer's expiry makes a new attempt, which ends in a rejection here.
        account->setCapabilities(pushCapabilities(QStringLiteral("ws://cloud.example.org")));
        // Setting the capabilities was itself an attempt and was rejected at once. Clearing the
        // spy leaves only the signal caused by the timer.
        disabled.clear();
        // One millisecond replaces the two minutes so that the test needn't wait for the real
        // interval.
        timer->setInterval(1);
        timer->start();
        QVERIFY(disabled.wait(5000));
        // The timer repeats by itself, so being inactive shows that the new attempt stopped it and
        // the rejection didn't start it again.
        QVERIFY(!timer->isActive());
    }

    // No reporter is made while the account has none to make: a reported
    // status, with diagnostics on or off, sends nothing and logs nothing.
    void clientStatusWithoutReporterIsIgnored()
    {
        const auto account = makeAccount(QUrl("https://cloud.example.org"));
        // A QPointer becomes null if the manager is deleted elsewhere, so the check before reading
        // the counter notices that instead of using a dangling pointer.
        QPointer<CountingAccessManager> manager;
        account->setCredentials(new Test::TestCredentials(QString(), QString(), [&manager]() -> QNetworkAccessManager * {
            manager = new CountingAccessManager;
            return manager;
        }));
        QVERIFY(account->networkAccessManager());
        for (const bool diagnostics : { true, false }) {
            account->setCapabilities(diagnostics ? QVariantMap { { "security_guard", QVariantMap { { "diagnostics", true } } } }
                                                 : QVariantMap());
            QCOMPARE(account->capabilities().isClientStatusReportingEnabled(), diagnostics);
            Test::LogCapture log;
            // Runs over the numeric values from 0 up to StatusCount, so a status added before that
            // end marker is covered without a change here.
            for (int status = 0; status < int(ClientStatusReportingStatus::StatusCount); ++status) {
                account->reportClientStatus(ClientStatusReportingStatus(status));
            }
            QVERIFY(!log.contains(QtWarningMsg, QString()));
            QVERIFY(!log.contains(QtCriticalMsg, QString()));
        }
        QVERIFY(manager);
        QCOMPARE(manager->requests, 0);
    }

    void enterpriseChannel_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");

        QTest::newRow("server higher") << QStringLiteral("stable") << QStringLiteral("enterprise") << QStringLiteral("enterprise");
        QTest::newRow("equal") << QStringLiteral("stable") << QStringLiteral("stable") << QStringLiteral("stable");
        // The server's "beta" ranks below the configured "enterprise", so the configuration stays
        // as it is.
        QTest::newRow("server lower") << QStringLiteral("enterprise") << QStringLiteral("beta") << QStringLiteral("enterprise");
        // A name that isn't known must not replace a valid configured channel.
        QTest::newRow("server unknown") << QStringLiteral("stable") << QStringLiteral("nightly-ish") << QStringLiteral("stable");
    }

    // The server can move the configured channel up, never down.
    void enterpriseChannel()
    {
        QFETCH(QString, configured);
        QFETCH(QString, server);
        QFETCH(QString, expected);

        // Has to be set before the capabilities, because the comparison happens while they are
        // applied. Each row sets it anew, as the row before may have raised it.
        ConfigFile().setDesktopEnterpriseChannel(configured);
        const auto account = makeAccount(QUrl("https://cloud.example.org"));
        account->setCapabilities(QVariantMap { { "support", QVariantMap { { "desktopEnterpriseChannel", server } } } });
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), expected);
        // The account reports the server's channel even when the configuration wasn't changed:
        // with "enterprise" configured and "beta" from the server, the file keeps "enterprise"
        // while the account answers beta.
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::fromString(server));
    }
};

QUILLMOOR_TEST_MAIN(TestAccountServices)
#include "tst_accountservices.moc"
