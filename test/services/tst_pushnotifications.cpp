// The push client against the test server's websocket: login, the frames
// it turns into signals, rejected logins, keep-alive, lost connections and
// the account's set-up around it; against a hostile endpoint: oversized
// frames and messages, and floods of messages.

#include "servicesfixture.h"

#include "logcapture.h"
#include "rawwebsocketserver.h"
#include "testutils.h"

#include "pushnotifications.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace VRN;

namespace {

// Builds capabilities that announce a push endpoint. The account creates its own push client from
// them when types has an entry, as the oversized message test needs; an empty list leaves that to
// the test, as in the flood test.
QVariantMap pushAt(const QUrl &webSocketUrl, const QStringList &types)
{
    return { { QStringLiteral("notify_push"),
        QVariantMap { { QStringLiteral("type"), types },
            { QStringLiteral("endpoints"), QVariantMap { { QStringLiteral("websocket"), webSocketUrl.toString() } } } } } };
}

// Derives the push address from the server's own URL, so host and port stay as they are and only
// scheme and path change.
QVariantMap pushEndpointOnly(const Test::TestServer &server)
{
    // No push types: the account leaves push notifications to the test.
    QUrl webSocketUrl = server.url();
    // A websocket needs the scheme that matches the server's transport: https becomes wss,
    // anything else ws. The TLS test relies on this to meet the certificate.
    webSocketUrl.setScheme(webSocketUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    webSocketUrl.setPath(QStringLiteral("/push/ws"));
    return { { QStringLiteral("notify_push"),
        QVariantMap { { QStringLiteral("type"), QStringList() },
            { QStringLiteral("endpoints"), QVariantMap { { QStringLiteral("websocket"), webSocketUrl.toString() } } } } } };
}

}

// All tests share one server, which init() clears before each of them. Slots under "private slots"
// are run by Qt Test, and a slot with the suffix _data supplies the rows for its namesake. The
// helpers above them are plain methods, so they don't run as tests.
class TestPushNotifications : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    // The client made from this account gets only a raw pointer to it. Tests therefore declare the
    // account first, so that it is destroyed after the client.
    AccountPtr account(const QString &password = QString())
    {
        auto account = Test::serverAccount(_server, 0, password);
        account->setCapabilities(pushEndpointOnly(_server));
        return account;
    }

    // Asks the server for its current push connections. A reply without the list reads as an empty
    // array, so zero can also mean that the request gave no usable answer.
    QJsonArray connections()
    {
        return _server.control("GET", QStringLiteral("push")).value(QStringLiteral("connections")).toArray();
    }

    // True once at least one connection has asked for file ids. The request follows the login, so
    // callers poll this instead of checking it once.
    bool listensForFileIds()
    {
        for (const auto &connection : connections()) {
            if (connection.toObject().value(QStringLiteral("listen")).toArray().contains(QStringLiteral("notify_file_id"))) {
                return true;
            }
        }
        return false;
    }

    // Sends the frame to every open connection and insists that at least one got it. Otherwise a
    // test expecting no signal would pass merely because nobody was listening. A failed check here
    // leaves only this helper; the calling test runs on.
    void sendFrame(const QString &frame)
    {
        int status = 0;
        const auto reply = _server.control("POST", QStringLiteral("push"),
            { { QStringLiteral("frame"), frame }, { QStringLiteral("all"), true } }, &status);
        QCOMPARE(status, 200);
        QVERIFY(reply.value(QStringLiteral("sent")).toInt() >= 1);
    }

    // Every frame before it has been handled once this one has arrived.
    void sync(PushNotifications &push)
    {
        // The spy has to exist before the frame is sent, since the signal may come during the
        // control call. The method works because a websocket delivers messages in order. It costs
        // one extra activitiesChanged, so tests that use it don't count that signal.
        QSignalSpy activities(&push, &PushNotifications::activitiesChanged);
        sendFrame(QStringLiteral("notify_activity"));
        // The control call's own event loop may have delivered it already.
        QVERIFY(!activities.isEmpty() || activities.wait(5000));
    }

    // Returns a client that has logged in, or null after ten seconds without readiness, which
    // callers must check. Spies made on the result start after ready was seen.
    std::unique_ptr<PushNotifications> readyPush(const AccountPtr &account)
    {
        auto push = std::make_unique<PushNotifications>(account.data());
        QSignalSpy ready(push.get(), &PushNotifications::ready);
        push->setup();
        // The wait only ends on a signal emitted after it began, so this relies on setup()
        // returning before the login completes.
        if (!ready.wait(10000)) {
            return {};
        }
        return push;
    }

private slots:
    // When this fails, Qt Test skips the test functions instead of running them against a dead
    // server.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Runs before each test function and also before each data row.
    void init()
    {
        QVERIFY(_server.reset());
        // Clients of the previous test disconnect asynchronously. A leftover connection would
        // receive this test's frames too, and could be the one found at index 0.
        QTRY_COMPARE(connections().size(), 0);
    }

    void loginAndFileChanges()
    {
        const auto acc = account();
        PushNotifications push(acc.data());
        // One list filled by all four handlers records the order across signals, which separate
        // spies could not show.
        QStringList order;
        connect(&push, &PushNotifications::ready, this, [&] { order << QStringLiteral("ready"); });
        connect(&push, &PushNotifications::filesChanged, this, [&](Account *a) {
            // A failed comparison returns from the lambda only, before the entry is added, so the
            // order check below fails as well.
            QCOMPARE(a, acc.data());
            order << QStringLiteral("files");
        });
        connect(&push, &PushNotifications::notificationsChanged, this, [&](Account *a) {
            QCOMPARE(a, acc.data());
            order << QStringLiteral("notifications");
        });
        connect(&push, &PushNotifications::activitiesChanged, this, [&](Account *a) {
            QCOMPARE(a, acc.data());
            order << QStringLiteral("activities");
        });
        QSignalSpy ready(&push, &PushNotifications::ready);
        QVERIFY(!push.isReady());

        push.setup();
        QVERIFY(ready.wait(10000));
        QVERIFY(push.isReady());
        // Compared without a further wait: the three content signals must have been emitted by the
        // time the wait for ready returns.
        QCOMPARE(order, QStringList({ "ready", "files", "notifications", "activities" }));
        // The password never shows in what the server kept of the frames.
        QTRY_VERIFY(listensForFileIds());
        // The login sends two frames, first the user name, then the password. Index 0 is this
        // client because init() waited until no other connection was left.
        const auto received = connections().at(0).toObject().value(QStringLiteral("received")).toArray();
        QCOMPARE(received.at(0).toString(), _server.user().name);
        QCOMPARE(received.at(1).toString(), QStringLiteral("[password]"));

        // A change through WebDAV by another client reaches this one at once.
        QSignalSpy files(&push, &PushNotifications::filesChanged);
        // Both spies are created after the login, so its own filesChanged is not counted here.
        QSignalSpy fileIds(&push, &PushNotifications::fileIdsChanged);
        QCOMPARE(Test::davRequest(_server, "PUT", QStringLiteral("pushed.txt"), "content"), 201);
        QVERIFY(!files.isEmpty() || files.wait(1000));
        // The file id travels in a separate signal that may come after filesChanged, hence a
        // second wait.
        QTRY_COMPARE_WITH_TIMEOUT(fileIds.count(), 1, 1000);
        // The expected id comes from the server's own tree, as it is assigned only when the file
        // is created.
        const auto fileId = Test::treeItem(_server, _server.user().name, QStringLiteral("pushed.txt")).value(QStringLiteral("fileid")).toInteger();
        QCOMPARE(fileIds.at(0).at(0).value<Account *>(), acc.data());
        QCOMPARE(fileIds.at(0).at(1).value<QList<qint64>>(), QList<qint64>({ fileId }));
    }

    // An empty fileIds means that fileIdsChanged must not be emitted. An empty warning means only
    // that the log is not checked.
    void frames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QList<qint64>>("fileIds");
        QTest::addColumn<QString>("warning");

        QTest::newRow("ids in order") << QStringLiteral("notify_file_id [1, 2, 3]") << QList<qint64> { 1, 2, 3 } << QString();
        // This id is 1000 times 2^32 plus 123, so a cut to 32 bits anywhere on the way would show
        // up as 123.
        QTest::newRow("64-bit id") << QStringLiteral("notify_file_id [4294967296123]") << QList<qint64> { 4294967296123 } << QString();
        // Three elements give two ids: 1 is kept, while the string and the fraction leave a single
        // 0 between them.
        QTest::newRow("mixed elements") << QStringLiteral("notify_file_id [1, \"a\", 2.5]") << QList<qint64> { 1, 0 } << QString();
        QTest::newRow("empty array") << QStringLiteral("notify_file_id []") << QList<qint64>() << QString();
        // Valid JSON that is not an array carries no ids, unlike the next row, whose missing
        // bracket makes the parser fail and log a warning.
        QTest::newRow("object") << QStringLiteral("notify_file_id {}") << QList<qint64>() << QString();
        QTest::newRow("not json") << QStringLiteral("notify_file_id [1, 2") << QList<qint64>()
                                  << QStringLiteral("could not parse received list of file IDs error=");
        // The blank after the keyword is part of the match, so this text counts as an unknown
        // message.
        QTest::newRow("no blank") << QStringLiteral("notify_file_id[1]") << QList<qint64>() << QString();
        QTest::newRow("capitals") << QStringLiteral("NOTIFY_FILE") << QList<qint64>() << QString();
    }

    // Frames from the server; nothing but the exact texts counts.
    void frames()
    {
        QFETCH(QString, frame);
        QFETCH(QList<qint64>, fileIds);
        QFETCH(QString, warning);

        const auto acc = account();
        const auto push = readyPush(acc);
        QVERIFY(push);
        QSignalSpy ids(push.get(), &PushNotifications::fileIdsChanged);
        QSignalSpy files(push.get(), &PushNotifications::filesChanged);
        // Capturing starts after the login, so only lines caused by the frame can match.
        Test::LogCapture log;

        sendFrame(frame);
        // The checks for zero signals below mean something only once the frame is known to have
        // been handled.
        sync(*push);

        // "notify_file_id" begins with "notify_file", so a match on the beginning of the text
        // alone would wrongly emit filesChanged.
        QCOMPARE(files.count(), 0);
        if (fileIds.isEmpty()) {
            QCOMPARE(ids.count(), 0);
        } else {
            QCOMPARE(ids.count(), 1);
            QCOMPARE(ids.at(0).at(1).value<QList<qint64>>(), fileIds);
        }
        if (!warning.isEmpty()) {
            QVERIFY(log.contains(QtWarningMsg, warning));
        }
        // A malformed or unknown frame must not cost the connection.
        QVERIFY(push->isReady());
    }

    // Covers files and notifications; the activity frame is already exercised by sync(). The spies
    // start after the login, so each count of 1 comes from the frame sent here.
    void contentFrames()
    {
        const auto acc = account();
        const auto push = readyPush(acc);
        QVERIFY(push);
        QSignalSpy files(push.get(), &PushNotifications::filesChanged);
        QSignalSpy notifications(push.get(), &PushNotifications::notificationsChanged);
        sendFrame(QStringLiteral("notify_file"));
        sendFrame(QStringLiteral("notify_notification"));
        sync(*push);
        QCOMPARE(files.count(), 1);
        QCOMPARE(notifications.count(), 1);
    }

    // Three rejections give up; an acceptance in between starts the count
    // again. The reconnect timer stays far away here.
    void rejectionCount()
    {
        const auto acc = account();
        const auto push = readyPush(acc);
        QVERIFY(push);
        // Ten minutes, so that no reconnect replaces the connection while the frames are being
        // sent.
        push->setReconnectTimerInterval(600000);
        QSignalSpy failed(push.get(), &PushNotifications::authenticationFailed);

        // The count goes 1, 2, back to 0 on "authenticated", then 1, 2. Without the reset, the
        // fourth frame would be the third rejection and the client would give up too early.
        for (const auto frame : { "err: Invalid credentials", "err: Invalid credentials", "authenticated",
                 "err: Invalid credentials", "err: Invalid credentials" }) {
            sendFrame(QString::fromLatin1(frame));
        }
        sync(*push);
        QCOMPARE(failed.count(), 0);

        // The third rejection in a row since the acceptance.
        sendFrame(QStringLiteral("err: Invalid credentials"));
        QVERIFY(!failed.isEmpty() || failed.wait(5000));
        QVERIFY(!push->isReady());
    }

    // A wrong password: two re-openings, each one reconnect interval after
    // its rejection, then authenticationFailed. One connection at a time.
    void rejectedLoginsGiveUp()
    {
        constexpr int interval = 150;
        const auto acc = account(QStringLiteral("wrong-password"));
        PushNotifications push(acc.data());
        push.setReconnectTimerInterval(interval);
        QSignalSpy failed(&push, &PushNotifications::authenticationFailed);
        QSignalSpy ready(&push, &PushNotifications::ready);
        Test::LogCapture log;

        QElapsedTimer elapsed;
        // Started before setup(), so the measured time covers both reconnect intervals in full.
        elapsed.start();
        push.setup();
        QVERIFY(failed.wait(10000));
        // Coarse timers may fire up to 5 % early.
        QVERIFY(elapsed.elapsed() >= 2 * interval * 95 / 100);

        // The first attempt and two re-openings make three of each line. More openings than
        // rejections would mean that connections overlapped.
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Invalid credentials submitted to websocket")), 3);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Open connection to websocket on")), 3);
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Max authentication attempts reached")));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!push.isReady());
        // Having given up, the client must not keep its last connection open.
        QTRY_COMPARE(connections().size(), 0);

        // setup() starts counting again.
        failed.clear();
        push.setup();
        QVERIFY(failed.wait(10000));
        // The log capture still holds the first run's three openings, so three more make six.
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Open connection to websocket on")), 6);
    }

    void missedPongReopens()
    {
        // The answered pongs are logged at debug level, so the category must be switched on for
        // the capture to see them.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.sync.pushnotifications.debug=true"));
        const auto acc = account();
        const auto push = readyPush(acc);
        QVERIFY(push);
        QSignalSpy ready(push.get(), &PushNotifications::ready);
        Test::LogCapture log;
        push->setPingInterval(200);

        // Answered pings keep the connection.
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QtDebugMsg, QStringLiteral("Pong received in time")) >= 2, 5000);
        // The spy was created after the login, so a count above zero would mean a needless
        // reconnect.
        QCOMPARE(ready.count(), 0);

        _server.control("POST", QStringLiteral("push"), { { QStringLiteral("pongs"), false } });
        // Another ready signal can only come from a new login, which proves that the client
        // reopened the connection by itself.
        QVERIFY(ready.wait(5000));
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")));
        QVERIFY(push->isReady());
        QLoggingCategory::setFilterRules(QString());
    }

    void lostConnection()
    {
        const auto acc = account();
        const auto push = readyPush(acc);
        QVERIFY(push);
        QSignalSpy lost(push.get(), &PushNotifications::connectionLost);

        // Reported while a connection attempt runs: not a loss.
        QVERIFY(QMetaObject::invokeMethod(push.get(), "onWebSocketError",
            Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::UnfinishedSocketOperationError)));
        QCOMPARE(lost.count(), 0);
        QVERIFY(push->isReady());

        _server.control("POST", QStringLiteral("push"), { { QStringLiteral("drop"), true } });
        QVERIFY(!lost.isEmpty() || lost.wait(5000));
        // Exactly one report per loss, even if the socket signals both an error and a disconnect.
        QCOMPARE(lost.count(), 1);
        QVERIFY(!push->isReady());
    }

    // An untrusted certificate on the push endpoint ends like a failed login.
    void tlsErrors()
    {
        // A separate server, since the shared one was started without these options. It is
        // declared before the account and the client so that it outlives both.
        Test::TestServer tlsServer;
        Test::TestServer::Options options;
        options.tls = true;
        QVERIFY2(tlsServer.start(options), qPrintable(tlsServer.errorString()));
        auto acc = Test::serverAccount(tlsServer);
        acc->setCapabilities(pushEndpointOnly(tlsServer));
        PushNotifications push(acc.data());
        QSignalSpy failed(&push, &PushNotifications::authenticationFailed);
        Test::LogCapture log;
        push.setup();
        // The failure arrives as authenticationFailed, the same signal as for a wrong password.
        QVERIFY(failed.wait(10000));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Websocket ssl errors on with account")));
        QVERIFY(!push.isReady());
    }

    // A frame or a message too large for a push message: the connection is
    // dropped before it fills memory, and the account tries again as after
    // any lost connection.
    void oversizedMessagesDropTheConnection_data()
    {
        // The head is sent once, then the endless part is repeated for as long as the connection
        // lasts.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("endless");
        using Raw = Test::RawWebSocketServer;
        // Just under 2 GiB, the most Qt takes by default.
        QTest::newRow("one frame declaring 2 GiB") << Raw::frameHeader(0x81, (quint64(1) << 31) - 2) << QByteArray(1024 * 1024, 'x');
        // Here each frame is small, 16 KiB, and only the sum grows: 64 continuation frames make 1
        // MiB per repetition. A limit on single frames alone would not catch this.
        QTest::newRow("a message without end") << Raw::textFrame(QByteArray(16 * 1024, 'y'), false)
                                               << Raw::continuationFrame(QByteArray(16 * 1024, 'y')).repeated(64);
    }

    void oversizedMessagesDropTheConnection()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, endless);
        Test::RawWebSocketServer endpoint;
        Test::RawWebSocketServer::Script hostile;
        hostile.endlessHead = head;
        hostile.endless = endless;
        Test::RawWebSocketServer::Script wellBehaved;
        wellBehaved.login = true;
        // Scripts are used in the order of the connections: the first one floods, the second one
        // accepts the login.
        endpoint.setScripts({ hostile, wellBehaved });
        QVERIFY(endpoint.listen());

        const auto acc = Test::serverAccount(_server);
        // Set before the capabilities, because those make the account create its client. Ten
        // milliseconds keep the wait for the second connection short.
        acc->setPushNotificationsReconnectInterval(10);
        QSignalSpy ready(acc.data(), &Account::pushNotificationsReady);
        Test::LogCapture log;
        // The peak only ever rises, so it is reset first; otherwise an earlier test's peak could
        // hide growth in this one.
        Test::resetPeakMemory();
        const auto peakBefore = Test::peakMemory();
        acc->setCapabilities(pushAt(endpoint.url(), { QStringLiteral("files") }));
        QVERIFY(acc->pushNotifications());
        // Logged in on the second connection.
        QVERIFY(ready.wait(30000));
        // One dropped connection and one good one. A higher number would mean that the
        // well-behaved endpoint was refused as well.
        QCOMPARE(endpoint.connections(), 2);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Websocket message larger than")));
        const auto grown = Test::peakMemory() - peakBefore;
        // 64 MiB leaves room for ordinary buffers yet stays far below the nearly 2 GiB that the
        // first row announces.
        QVERIFY2(grown < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    }

    // However many messages a server sends, each kind is passed on at once,
    // then once more when the coalescing interval ends, with the file ids of
    // the interval merged.
    void floodIsPassedOnOncePerInterval()
    {
        using Raw = Test::RawWebSocketServer;
        // Four messages per round make 20,000, followed by one rejection.
        constexpr int rounds = 5000;
        QByteArray flood;
        QSet<qint64> laterIds;
        for (int i = 1; i <= rounds; ++i) {
            flood += Raw::textFrame("notify_file") + Raw::textFrame("notify_activity") + Raw::textFrame("notify_notification")
                + Raw::textFrame("notify_file_id [" + QByteArray::number(i) + ", 7]");
            // Round 1 is passed on at once as the first of its kind. The rest merge to the ids 2
            // to 5000, and as 7 lies within that range, 4999 ids are expected.
            if (i > 1) {
                laterIds.unite({ i, 7 });
            }
        }
        // Handled at once: the flood before it has been read.
        flood += Raw::textFrame("err: Invalid credentials");
        Test::RawWebSocketServer endpoint;
        Raw::Script script;
        script.login = true;
        script.frames = flood;
        endpoint.setScripts({ script });
        QVERIFY(endpoint.listen());

        const auto acc = Test::serverAccount(_server);
        // With no push types the account creates no client of its own, which would take the
        // endpoint's script and add signals.
        acc->setCapabilities(pushAt(endpoint.url(), {}));
        PushNotifications push(acc.data());
        // An hour, so the interval cannot end by itself during the test. The reconnect interval is
        // as long because the closing rejection would otherwise lead to a new login with signals
        // of its own.
        push.setCoalescingInterval(3600000);
        push.setReconnectTimerInterval(3600000);
        QSignalSpy ready(&push, &PushNotifications::ready);
        QSignalSpy files(&push, &PushNotifications::filesChanged);
        QSignalSpy fileIds(&push, &PushNotifications::fileIdsChanged);
        QSignalSpy activities(&push, &PushNotifications::activitiesChanged);
        QSignalSpy notifications(&push, &PushNotifications::notificationsChanged);
        Test::LogCapture log;
        push.setup();
        QVERIFY(ready.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, QStringLiteral("Invalid credentials submitted to websocket")), 60000);

        // The login's own signals, and the first message of each kind.
        QCOMPARE(files.count(), 2);
        QCOMPARE(activities.count(), 2);
        QCOMPARE(notifications.count(), 2);
        QCOMPARE(fileIds.count(), 1);
        QCOMPARE(fileIds.at(0).at(1).value<QList<qint64>>(), QList<qint64>({ 1, 7 }));

        // The end of the interval passes on the rest at once, each kind once.
        push.setCoalescingInterval(0);
        // The other kinds are checked right after this wait, so they must have been passed on
        // together with the ids.
        QVERIFY(fileIds.wait(5000));
        QCOMPARE(files.count(), 3);
        QCOMPARE(activities.count(), 3);
        QCOMPARE(notifications.count(), 3);
        QCOMPARE(fileIds.count(), 2);
        const auto merged = fileIds.at(1).at(1).value<QList<qint64>>();
        QCOMPARE(QSet<qint64>(merged.begin(), merged.end()), laterIds);
        // Turning the list into a set hides duplicates; comparing the sizes shows that 7, sent in
        // every round, appears once.
        QCOMPARE(merged.size(), laterIds.size());
    }

    // The account makes the client from the server's capabilities, reports
    // readiness, and retries after a failure.
    void accountSetsUpPush()
    {
        const auto acc = Test::serverAccount(_server);
        QSignalSpy accountReady(acc.data(), &Account::pushNotificationsReady);
        acc->setCapabilities(Test::serverCapabilities(acc));
        // The client exists as soon as the capabilities are set; only its readiness takes time.
        QVERIFY(acc->pushNotifications());
        QVERIFY(accountReady.wait(10000));
        QCOMPARE(accountReady.at(0).at(0).value<AccountPtr>(), acc);
        QVERIFY(acc->pushNotifications()->isReady());

        // New capabilities keep the client and set it up again.
        const auto client = acc->pushNotifications();
        acc->setCapabilities(Test::serverCapabilities(acc));
        // Code that holds the pointer or is connected to the client depends on the object staying
        // the same. The second ready signal shows that it really was set up again.
        QCOMPARE(acc->pushNotifications(), client);
        QVERIFY(accountReady.wait(10000));

        const auto rejected = Test::serverAccount(_server, 0, QStringLiteral("wrong-password"));
        QSignalSpy disabled(rejected.data(), &Account::pushNotificationsDisabled);
        // The capabilities come from the account that can log in, so the wrong password affects
        // nothing but the push login.
        rejected->setCapabilities(Test::serverCapabilities(acc));
        QVERIFY(rejected->pushNotifications());
        // Set before control returns to the event loop, so it already applies to the first retry
        // and the three rejections pass quickly.
        rejected->pushNotifications()->setReconnectTimerInterval(20);
        QVERIFY(disabled.wait(10000));
        QCOMPARE(disabled.at(0).at(0).value<AccountPtr>(), rejected);
        // Found by object name among the account's children, so renaming or reparenting the timer
        // breaks this check. An active timer means that the account will try push again later.
        const auto retry = rejected->findChild<QTimer *>(QStringLiteral("pushNotificationsReconnectTimer"));
        QVERIFY(retry && retry->isActive());
    }
};

QUILLMOOR_TEST_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
