// The incoming-call watcher against the test server's call state: when it
// stops ringing, and that it asks the right API for the server's version.

#include "../folders/folderfixture.h"
#include "tray/callstatechecker.h"
#include "guitestmain.h"

#include <QSignalSpy>

using namespace VRN;

// Drives CallStateChecker against the fixture's test server. Each test sets the participants of a
// call through the server's control interface, lets a checker poll with short intervals, then
// reads back the checker's signals and the server's request log. One server and one connected
// account are shared by the tests, so init() resets the account's server version and the state of
// room1 before each of them.
class TestCallStateChecker : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    AccountState *_state = nullptr;

    // A null value stands for a call the server doesn't know, an empty array for a call that
    // everyone has left.
    void setParticipants(const QString &token, const QJsonValue &participants)
    {
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), token }, { QStringLiteral("participants"), participants } });
    }

    // The count is kept on the server, so it is compared with an earlier reading or a lower bound.
    // A token without an entry reads as 0.
    int timesAsked(const QString &token)
    {
        return _fixture.server().control("GET", QStringLiteral("calls")).value(QStringLiteral("asked")).toObject().value(token).toInt();
    }

    // Records the order of the checker's verdict and of its flag changes.
    static QStringList *recordEvents(CallStateChecker *checker)
    {
        auto events = new QStringList;
        // The list lives as long as the checker: the destroyed signal frees it, so the returned
        // pointer must not be used once the checker is gone.
        connect(checker, &QObject::destroyed, checker, [events] { delete events; });
        connect(checker, &CallStateChecker::stopNotifying, checker, [events] { events->append(QStringLiteral("stop")); });
        // The flag is read back from the checker when the signal arrives, so "on" and "off" show
        // what a listener would see at that moment.
        connect(checker, &CallStateChecker::checkingChanged, checker,
            [events, checker] { events->append(checker->checking() ? QStringLiteral("on") : QStringLiteral("off")); });
        return events;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        // The server has to be running before an account can connect to it. A failed check here
        // keeps the remaining tests from running.
        _state = _fixture.connectedAccount();
        QVERIFY(_state);
    }

    void init()
    {
        // Runs before each data row too, so a row that switches to version 21 doesn't leak into
        // the next one.
        _state->account()->setServerVersion(QStringLiteral("31.0.2.1"));
        setParticipants(QStringLiteral("room1"), QJsonValue::Null);
    }

    void testSettingTheTokenStartsChecking()
    {
        CallStateChecker checker;
        auto events = recordEvents(&checker);
        checker.setToken(QStringLiteral("room1"));
        // Setting a token restarts the checking: the flag drops first, then rises, both before
        // setToken() returns.
        QCOMPARE(*events, (QStringList { QStringLiteral("off"), QStringLiteral("on") }));
        QVERIFY(checker.checking());
        checker.setChecking(false);
        QVERIFY(!checker.checking());
    }

    void testVerdict_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QJsonValue>("participants");
        QTest::addColumn<QStringList>("expectedEvents");

        // A verdict from the server reports stop before the flag drops. Running out of time gives
        // the opposite order, which is how the rows tell the two endings apart.
        const QStringList stopThenOff { QStringLiteral("stop"), QStringLiteral("off") };
        // Differs from the "others only" row just by alice next to bob, and that entry turns the
        // timeout into an early stop.
        const auto alice = QJsonArray { QStringLiteral("bob"), QStringLiteral("alice") };
        QTest::newRow("abandoned") << "31.0.2.1" << QJsonValue(QJsonArray()) << stopThenOff;
        QTest::newRow("joined, actor ids") << "22.0.0.1" << QJsonValue(alice) << stopThenOff;
        QTest::newRow("joined, user ids of an old server") << "21.0.9.1" << QJsonValue(alice) << stopThenOff;
        // Someone else in the call: it rings until its time is up.
        QTest::newRow("others only") << "31.0.2.1" << QJsonValue(QJsonArray { QStringLiteral("bob") })
                                     << QStringList { QStringLiteral("off"), QStringLiteral("stop") };
        QTest::newRow("unknown call") << "31.0.2.1" << QJsonValue(QJsonValue::Null)
                                      << QStringList { QStringLiteral("off"), QStringLiteral("stop") };
    }

    void testVerdict()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QJsonValue, participants);
        QFETCH(QStringList, expectedEvents);

        _state->account()->setServerVersion(serverVersion);
        // For the null row nothing is sent, because init() has already made room1 an unknown call.
        if (!participants.isNull()) {
            setParticipants(QStringLiteral("room1"), participants);
        }
        // Marks the end of the log so that requests from earlier rows, made under another server
        // version, are not checked against this row's path.
        const auto logStart = _fixture.server().requestLog().size();

        CallStateChecker checker;
        // Set before the token, since the token starts the checking.
        checker.setIntervalsForTest(20, 1500);
        checker.setAccountState(_state);
        checker.setToken(QStringLiteral("room1"));
        // Connected after setToken(), so the "off" and "on" of the start are left out and the list
        // holds just the ending.
        auto events = recordEvents(&checker);
        QTRY_VERIFY_WITH_TIMEOUT(!checker.checking(), 15000);
        QCOMPARE(*events, expectedEvents);
        QVERIFY(timesAsked(QStringLiteral("room1")) > 0);

        const bool newApi = QVersionNumber::fromString(serverVersion).majorVersion() >= 22;
        const auto path = newApi ? QStringLiteral("/ocs/v2.php/apps/velspar/api/v4/call/room1")
                                 : QStringLiteral("/ocs/v2.php/apps/velspar/api/v1/call/room1");
        const auto log = _fixture.server().requestLog(logStart);
        QVERIFY(!log.isEmpty());
        for (const auto &entry : log) {
            const auto requestPath = QUrl(entry.toObject().value(QStringLiteral("path")).toString()).path();
            if (requestPath.contains(QStringLiteral("velspar"))) {
                QCOMPARE(requestPath, path);
            }
        }
    }

    void testNoRequestWithoutConnectionOrToken()
    {
        // Earlier tests have already asked about room1, so the check below is for an unchanged
        // count, not for zero.
        const int askedBefore = timesAsked(QStringLiteral("room1"));
        CallStateChecker withoutAccount;
        // The long second value keeps these checkers from timing out during the wait of up to 10
        // seconds below.
        withoutAccount.setIntervalsForTest(10, 60000);
        withoutAccount.setToken(QStringLiteral("room1"));

        CallStateChecker withoutToken;
        withoutToken.setIntervalsForTest(10, 60000);
        withoutToken.setAccountState(_state);

        // A token from the server stays one segment of the call's path.
        CallStateChecker hostile;
        hostile.setIntervalsForTest(10, 60000);
        hostile.setAccountState(_state);
        hostile.setToken(QStringLiteral("../../../../index.php/evil"));

        // A checker that does ask shows that ticks went by.
        setParticipants(QStringLiteral("room2"), QJsonArray { QStringLiteral("bob") });
        CallStateChecker asking;
        asking.setIntervalsForTest(10, 60000);
        asking.setAccountState(_state);
        asking.setToken(QStringLiteral("room2"));
        // Serves as the clock: with the same interval of 10, three requests for room2 mean the
        // silent checkers had their chances to ask as well.
        QTRY_VERIFY_WITH_TIMEOUT(timesAsked(QStringLiteral("room2")) >= 3, 10000);
        QCOMPARE(timesAsked(QStringLiteral("room1")), askedBefore);
        // Searches the log from its start, so the word must not turn up in any path, whether the
        // slashes are encoded or not.
        for (const auto &entry : _fixture.server().requestLog()) {
            QVERIFY2(!entry.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("evil")),
                qPrintable(entry.toObject().value(QStringLiteral("path")).toString()));
        }
        // Still checking: a missing account or token suppresses the request without ending the
        // watch.
        QVERIFY(withoutAccount.checking());
        QVERIFY(withoutToken.checking());
    }

    void testAccountStateGoneReadsAsNull()
    {
        CallStateChecker checker;
        auto state = Test::offlineAccount(QStringLiteral("carol"));
        checker.setAccountState(state);
        // Shows that the pointer was really stored, so that the null further down comes from the
        // deletion.
        QCOMPARE(checker.accountState(), state);
        AccountManager::instance()->deleteAccount(state);
        // Retried, as the account state may be destroyed later from the event loop.
        QTRY_VERIFY(!checker.accountState());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestCallStateChecker)
#include "tst_callstatechecker.moc"
