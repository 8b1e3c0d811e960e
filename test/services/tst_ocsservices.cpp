// The OCS services against the test server: the user status with its
// connector, the assistant's task requests and the profile actions.

#include "servicesfixture.h"

#include "guitestmain.h"
#include "logcapture.h"

#include "assistantapijob.h"
#include "datetimeprovider.h"
#include "iconjob.h"
#include "ocsassistantconnector.h"
#include "ocsprofileconnector.h"
#include "ocsuserstatusconnector.h"
#include "theme.h"

#include "servertext.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPixmapCache>
#include <QPointer>

using namespace VRN;
using OnlineStatus = UserStatus::OnlineStatus;

namespace {

// A moment after January 2038, when 32-bit seconds run out.
constexpr qint64 after2038 = 4102444800;

// Builds a rule for addFault(): requests matching the method and path pattern get this HTTP
// status. An undefined or null body, which is also the default, leaves out both the body and the
// content type, so the rule carries a bare status.
QJsonObject fault(const QString &method, const QString &path, int status, const QJsonValue &body = QJsonValue())
{
    QJsonObject rule { { QStringLiteral("method"), method }, { QStringLiteral("path"), path }, { QStringLiteral("status"), status } };
    if (!body.isUndefined() && !body.isNull()) {
        // A string is taken as the finished text of the reply, byte for byte, which
        // replyStatuses() needs for its exact bodies. Other values go through toObject(), so a
        // bare array or number would end up as an empty object; wrap those with ocsReply() first.
        rule.insert(QStringLiteral("body"), body.isString() ? body.toString()
                                                            : QString::fromUtf8(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)));
        rule.insert(QStringLiteral("content_type"), QStringLiteral("application/json"));
    }
    return rule;
}

// Wraps data in the OCS envelope with a status code of its own, apart from the HTTP status given
// to fault(). A default QJsonValue yields "data": null, so the key is present but holds nothing.
QJsonObject ocsReply(int statusCode, const QJsonValue &data)
{
    return { { QStringLiteral("ocs"),
        QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), statusCode } } },
            { QStringLiteral("data"), data } } } };
}

// Waits until the object's requests of this type have reported.
template <typename Job>
bool idle(QObject *owner)
{
    // Relies on the jobs being children of their owner until they are deleted. qWaitFor() runs the
    // event loop, so replies, signals and deferred deletions are handled while it polls. It
    // returns true at once when there is no such child, and false after ten seconds. Asking for a
    // base class such as AbstractNetworkJob also covers the jobs derived from it.
    return QTest::qWaitFor([owner] { return owner->findChildren<Job *>().isEmpty(); }, 10000);
}

}

// Test functions follow one pattern: prepare the server through its control requests or a fault
// rule, attach spies, call the connector, then compare its signals and state with what the server
// holds or has logged. init() resets the server and makes a new account before each function and
// data row, so no test may count on what an earlier one left behind.
class TestOcsServices : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // Made anew in init() and dropped in cleanup(). accountConnector() clears it early to see
    // whether the account goes away.
    AccountPtr _account;

    QString user() const { return _server.user().name; }

    // What the server holds for the test user, read past the connector. If the user has no entry
    // the result is an empty object, whose values read as undefined rather than null, so the
    // isNull() checks tell a missing entry from a cleared field.
    QJsonObject serverStatus()
    {
        return _server.control("GET", QStringLiteral("user-status")).value(QStringLiteral("statuses")).toObject().value(user()).toObject();
    }

    // Writes the user's status straight to the server, so the connector learns of it only by its
    // next fetch. A failed QCOMPARE here returns from this helper alone: the test is marked as
    // failed, but the caller runs on.
    void setServerStatus(const QJsonObject &fields)
    {
        auto body = fields;
        body.insert(QStringLiteral("user"), user());
        int status = 0;
        _server.control("POST", QStringLiteral("user-status"), body, &status);
        QCOMPARE(status, 200);
    }

    // Counts the logged requests with this method whose path contains pathPart. It is a plain
    // substring, not a pattern as in the fault rules, so a "$" at its end would match nothing
    // useful. Take since from lastSeq() just before the calls under test.
    int countRequests(const QString &method, const QString &pathPart, int since)
    {
        int n = 0;
        for (const auto &entry : _server.requestLog(since)) {
            const auto object = entry.toObject();
            // The comparison is a bool, so a matching entry adds 1 and another adds 0.
            n += object.value(QStringLiteral("method")).toString() == method
                && object.value(QStringLiteral("path")).toString().contains(pathPart);
        }
        return n;
    }

    // The sequence number of the latest logged request, or 0 for an empty log. Tests keep it as a
    // mark and count from there, which leaves their own preparations out of the count.
    int lastSeq()
    {
        const auto log = _server.requestLog();
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Makes a connector of the test's own beside the one the account holds. An empty map stands
    // for the server's real capabilities, so a test that wants a server without user status must
    // pass a map with something else in it, as refusedRequests() does with "core". The result is
    // null if the account's own requests do not end in time.
    std::unique_ptr<OcsUserStatusConnector> connector(const QVariantMap &capabilities = {})
    {
        // Setting capabilities makes the account create a connector that fetches by itself. Its
        // requests must be over before a test goes on, or they would show up in the request counts
        // and could be answered by a fault rule meant for the test.
        _account->setCapabilities(capabilities.isEmpty() ? Test::serverCapabilities(_account) : capabilities);
        // The account's own connector has fetched by then.
        if (!idle<JsonApiJob>(_account->userStatusConnector().get())) {
            return {};
        }
        return std::make_unique<OcsUserStatusConnector>(_account);
    }

    // Fetches once and returns the status carried by the signal. On a timeout it returns a status
    // with the id "no reply" instead of failing by itself, so the caller's comparison has to
    // notice it.
    UserStatus fetched(OcsUserStatusConnector &c)
    {
        QSignalSpy spy(&c, &UserStatusConnector::userStatusFetched);
        c.fetchUserStatus();
        if (!spy.wait(10000)) {
            return UserStatus(QStringLiteral("no reply"), {}, {}, OnlineStatus::Offline, false);
        }
        return spy.at(0).at(0).value<UserStatus>();
    }

private slots:
    // If the server does not start, Qt Test runs none of the test functions, and the server's
    // error text is the reported reason.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Qt Test calls this before each function and again before each data row. When the reset
    // fails, that function or row is not run.
    void init()
    {
        QVERIFY(_server.reset());
        _account = Test::serverAccount(_server);
    }

    void cleanup() { _account.clear(); }

    // ---------------------------------------------------------- user status

    void userStatusValues()
    {
        // A default status is Online without a clear time. The same state comes back in
        // unusablePayloads() and onlineStates() as the reading of a missing or unknown status.
        const UserStatus status;
        QVERIFY(status.id().isEmpty() && status.message().isEmpty() && status.icon().isEmpty());
        QCOMPARE(status.state(), OnlineStatus::Online);
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
        const ClearAt clearAt;
        QCOMPARE(clearAt._type, ClearAtType::Period);
        QCOMPARE(clearAt._period, 0);

        // Offline and Invisible share one picture, so the icon alone does not tell the two apart.
        const auto icon = [](OnlineStatus state) { return UserStatus({}, {}, {}, state, false).stateIcon(); };
        QCOMPARE(icon(OnlineStatus::Offline), icon(OnlineStatus::Invisible));
        QCOMPARE(icon(OnlineStatus::Offline), Theme::instance()->statusInvisibleImageSource());
        QCOMPARE(icon(OnlineStatus::Online), Theme::instance()->statusOnlineImageSource());
        QCOMPARE(icon(OnlineStatus::DoNotDisturb), Theme::instance()->statusDoNotDisturbImageSource());
        QCOMPARE(icon(OnlineStatus::Away), Theme::instance()->statusAwayImageSource());
        QCOMPARE(icon(OnlineStatus::Busy), Theme::instance()->statusBusyImageSource());
    }

    // A fetch asked for once an answer came, while its job is not yet
    // deleted, is sent: a window opened then would otherwise never load.
    void fetchRightAfterAnAnswer()
    {
        const auto c = connector();
        QSignalSpy fetchedSpy(c.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy predefinedSpy(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        // Lets the handler ask again just once. Without the flag each answer would cause a new
        // fetch and the exchange would not end.
        bool askedAgain = false;
        // The handler runs inside the emission of the answer, while the job that brought it still
        // exists as a child of the connector. A connector that took the mere presence of a job for
        // a running request would drop these calls.
        connect(c.get(), &UserStatusConnector::userStatusFetched, this, [&] {
            if (!std::exchange(askedAgain, true)) {
                c->fetchUserStatus();
                c->fetchPredefinedStatuses();
            }
        });
        c->fetchUserStatus();
        c->fetchPredefinedStatuses();
        // Two answers are required for the status: one from the first call and one from the call
        // in the handler. For the predefined list the number depends on which reply arrives first.
        // If the list is still on its way when the handler asks, the second call may be merged
        // with the first, so only one answer is certain.
        QTRY_COMPARE_WITH_TIMEOUT(fetchedSpy.count(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(predefinedSpy.count() >= 1, 10000);
        QVERIFY(idle<JsonApiJob>(c.get()));
    }

    // A status message of megabytes is cut to a line before any window
    // lays it out.
    void hugeStatusMessageIsCut()
    {
        const auto c = connector();
        // 4 * 1024 * 1024 makes 4194304 characters, used for both message and icon. The message
        // must equal the elided text exactly, while the icon only has to stay within the length
        // limit.
        const QString huge(4 * 1024 * 1024, QLatin1Char('m'));
        setServerStatus({ { "status", "online" }, { "message", huge }, { "icon", huge } });
        const auto status = fetched(*c);
        QCOMPARE(status.message(), ServerText::elided(huge));
        QVERIFY(status.message().size() <= ServerText::maxLength);
        QVERIFY(status.icon().size() <= ServerText::maxLength);
    }

    void fetchUserStatus()
    {
        const auto c = connector();
        // The blanks around message and icon are there to show that a fetched status is trimmed: "
        // On a call  " must arrive as "On a call". The predefined list is treated differently, see
        // predefinedStatuses().
        setServerStatus({ { "status", "dnd" }, { "message", "  On a call  " }, { "icon", " \u260E " }, { "messageId", "call" },
            { "messageIsPredefined", true }, { "clearAt", after2038 } });
        QSignalSpy changed(c.get(), &UserStatusConnector::serverUserStatusChanged);
        QSignalSpy fetchedSpy(c.get(), &UserStatusConnector::userStatusFetched);
        const auto seq = lastSeq();

        // Two calls in a row: one request, one answer.
        c->fetchUserStatus();
        c->fetchUserStatus();
        QVERIFY(fetchedSpy.wait(10000));
        // Waiting until no job is left gives a second request time to show itself. Checking the
        // counts right after the first signal could miss one that is still running.
        QVERIFY(idle<JsonApiJob>(c.get()));
        QCOMPARE(fetchedSpy.count(), 1);
        QCOMPARE(countRequests(QStringLiteral("GET"), QStringLiteral("user_status/api/v1/user_status"), seq), 1);

        const auto status = c->userStatus();
        QCOMPARE(status.state(), OnlineStatus::DoNotDisturb);
        QCOMPARE(status.message(), QStringLiteral("On a call"));
        QCOMPARE(status.icon(), QStringLiteral("\u260E"));
        QCOMPARE(status.id(), QStringLiteral("call"));
        QVERIFY(status.messagePredefined());
        QVERIFY(status.clearAt());
        QCOMPARE(status.clearAt()->_type, ClearAtType::Timestamp);
        // 4102444800 lies above 2147483647, the largest signed 32-bit value, and would turn into
        // -192522496 if it passed through one on the way. The exact comparison catches such a cut.
        QCOMPARE(status.clearAt()->_timestamp, quint64(after2038));
        // The connector starts out Online, so the fetched "dnd" is one change. The fetch that
        // follows brings the same values and must leave the count at 1.
        QCOMPARE(changed.count(), 1);

        // The same state again: no change reported.
        fetched(*c);
        QCOMPARE(changed.count(), 1);
    }

    // State names are matched without regard to case. A name that is not known, or a value that is
    // no string at all, reads as Online rather than as an error.
    void onlineStates_data()
    {
        QTest::addColumn<QJsonValue>("text");
        QTest::addColumn<OnlineStatus>("state");

        QTest::newRow("dnd in capitals") << QJsonValue(QStringLiteral("DND")) << OnlineStatus::DoNotDisturb;
        QTest::newRow("away mixed case") << QJsonValue(QStringLiteral("Away")) << OnlineStatus::Away;
        QTest::newRow("busy") << QJsonValue(QStringLiteral("busy")) << OnlineStatus::Busy;
        QTest::newRow("offline") << QJsonValue(QStringLiteral("offline")) << OnlineStatus::Offline;
        QTest::newRow("invisible") << QJsonValue(QStringLiteral("invisible")) << OnlineStatus::Invisible;
        QTest::newRow("unknown") << QJsonValue(QStringLiteral("sleeping")) << OnlineStatus::Online;
        QTest::newRow("not a string") << QJsonValue(3) << OnlineStatus::Online;
    }

    void onlineStates()
    {
        QFETCH(QJsonValue, text);
        QFETCH(OnlineStatus, state);

        const auto c = connector();
        // clearAt is sent as an explicit null, which must read as no clear time and not as the
        // moment 0.
        setServerStatus({ { "status", text }, { "clearAt", QJsonValue::Null } });
        const auto status = fetched(*c);
        QCOMPARE(status.state(), state);
        QVERIFY(!status.clearAt());
    }

    // The column "fetched" says whether the reply counts as an answer. Null or array data still
    // does, as long as the OCS status is 200. The row with status 100 carries a valid "dnd" so
    // that the test would notice if the data were used in spite of the code.
    void unusablePayloads_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("fetched");

        QTest::newRow("no data") << ocsReply(200, QJsonValue()) << true;
        QTest::newRow("data not an object") << ocsReply(200, QJsonArray { 1 }) << true;
        QTest::newRow("status 100") << ocsReply(100, QJsonObject { { "status", "dnd" } }) << false;
    }

    // A usable reply without a status reads as Online; any OCS status but
    // 200 is an error that keeps the known status.
    void unusablePayloads()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, fetched);

        const auto c = connector();
        setServerStatus({ { "status", "away" } });
        // The local variable fetched hides the method of the same name, hence this->. Away is
        // chosen as the known status because it differs from the Online fallback and from the
        // "dnd" in the refused reply, so the final state shows which path was taken.
        QCOMPARE(this->fetched(*c).state(), OnlineStatus::Away);

        // Added after the first fetch, which must still get the real answer. The HTTP status is
        // 200 in each row, so only the OCS envelope decides the outcome. The "$" ties the pattern
        // to the end of the path.
        QVERIFY(_server.addFault(fault(QStringLiteral("GET"), QStringLiteral("api/v1/user_status$"), 200, reply)) >= 0);
        QSignalSpy fetchedSpy(c.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        QSignalSpy changed(c.get(), &UserStatusConnector::serverUserStatusChanged);
        c->fetchUserStatus();
        // Waits for the job instead of the signal, since in the refused case userStatusFetched
        // does not come and a spy would run into its timeout.
        QVERIFY(idle<JsonApiJob>(c.get()));
        QCOMPARE(fetchedSpy.count(), fetched ? 1 : 0);
        QCOMPARE(changed.count(), fetched ? 1 : 0);
        QCOMPARE(c->userStatus().state(), fetched ? OnlineStatus::Online : OnlineStatus::Away);
        if (!fetched) {
            QCOMPARE(errors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchUserStatus);
        }
    }

    void predefinedStatuses()
    {
        const auto c = connector();
        QSignalSpy spy(c.get(), &UserStatusConnector::predefinedStatusesFetched);
        c->fetchPredefinedStatuses();
        QVERIFY(spy.wait(10000));
        const auto statuses = spy.at(0).at(0).value<QList<UserStatus>>();
        // Entries of different kinds are looked at: the first clears after a period of 3600
        // seconds, the third at the end of the day, and the fifth has no clear time.
        QCOMPARE(statuses.size(), 5);
        QCOMPARE(statuses.at(0).id(), QStringLiteral("meeting"));
        QVERIFY(statuses.at(0).messagePredefined());
        QCOMPARE(statuses.at(0).clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses.at(0).clearAt()->_period, 3600);
        QCOMPARE(statuses.at(2).clearAt()->_type, ClearAtType::EndOf);
        QCOMPARE(statuses.at(2).clearAt()->_endof, QStringLiteral("day"));
        QVERIFY(!statuses.at(4).clearAt());

        // Malformed entries get their defaults; non-objects are skipped.
        const QJsonArray odd { QJsonObject(), QStringLiteral("skipped"),
            QJsonObject { { "id", "p" }, { "message", " padded " }, { "clearAt", QJsonObject { { "type", "end-of" } } } },
            QJsonObject { { "clearAt", QJsonObject { { "time", 90 } } } },
            QJsonObject { { "clearAt", QJsonObject { { "type", "fortnight" } } } } };
        QVERIFY(_server.addFault(fault(QStringLiteral("GET"), QStringLiteral("predefined_statuses"), 200, ocsReply(200, odd))) >= 0);
        // Empties the spy so that at(0) below is the answer to the next fetch and not the list
        // already checked.
        spy.clear();
        Test::LogCapture log;
        c->fetchPredefinedStatuses();
        QVERIFY(spy.wait(10000));
        const auto parsed = spy.at(0).at(0).value<QList<UserStatus>>();
        // Five entries went out and the string is skipped, so four remain and the later ones move
        // up by one: the object with the id "p" is the third entry sent and is read here as
        // parsed.at(1).
        QCOMPARE(parsed.size(), 4);
        QCOMPARE(parsed.at(0).id(), QStringLiteral("no-id"));
        QCOMPARE(parsed.at(0).message(), QStringLiteral("No message"));
        QCOMPARE(parsed.at(0).icon(), QStringLiteral("no-icon"));
        QVERIFY(!parsed.at(0).clearAt());
        // The blanks stay, unlike in a fetched user status, whose message is trimmed.
        QCOMPARE(parsed.at(1).message(), QStringLiteral(" padded "));
        // "end-of" without a time falls back to "day". In the next entry the type is missing but a
        // time of 90 is given, which reads as a period of 90 seconds.
        QCOMPARE(parsed.at(1).clearAt()->_endof, QStringLiteral("day"));
        QCOMPARE(parsed.at(2).clearAt()->_type, ClearAtType::Period);
        QCOMPARE(parsed.at(2).clearAt()->_period, 90);
        // An unknown type does not drop the clear time. The entry keeps one with a period of 0,
        // and the log gets a warning.
        QCOMPARE(parsed.at(3).clearAt()->_period, 0);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Can not handle clear type value")));

        // An object instead of the list: nothing at all.
        QVERIFY(_server.addFault(fault(QStringLiteral("GET"), QStringLiteral("predefined_statuses"), 200, ocsReply(200, QJsonObject()))) >= 0);
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        spy.clear();
        c->fetchPredefinedStatuses();
        // Neither signal is expected here, so the end of the job is the only thing to wait for.
        QVERIFY(idle<JsonApiJob>(c.get()));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(errors.count(), 0);
    }

    void setStatus()
    {
        const auto c = connector();
        // Tells the connector which state the server has. It compares a new status with the known
        // one to decide whether the state needs a request of its own.
        fetched(*c);
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy changed(c.get(), &UserStatusConnector::serverUserStatusChanged);
        auto seq = lastSeq();

        ClearAt inAMinute;
        // ClearAt starts as a Period, so the seconds are all that has to be set.
        inAMinute._period = 60;
        const auto before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(c->setUserStatus(UserStatus({}, QStringLiteral("Lunch"), QStringLiteral("\U0001F35D"), OnlineStatus::Away, false, inAMinute)));
        // Both requests run: a second change is refused.
        QVERIFY(!c->setUserStatus(UserStatus({}, QStringLiteral("Other"), {}, OnlineStatus::Busy, false)));
        // A change of both state and message takes two requests, and userStatusSet comes once for
        // each. Fewer than two would mean that one part was not sent or not answered.
        QTRY_COMPARE(set.count(), 2);
        QVERIFY(idle<JsonApiJob>(c.get()));
        QCOMPARE(countRequests(QStringLiteral("PUT"), QStringLiteral("user_status/status"), seq), 1);
        QCOMPARE(countRequests(QStringLiteral("PUT"), QStringLiteral("message/custom"), seq), 1);
        QVERIFY(changed.count() >= 1);
        auto server = serverStatus();
        QCOMPARE(server.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        QCOMPARE(server.value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        // The period is sent as an absolute moment. With before at 1000 the target is 1060, and
        // 1058 to 1062 pass, which leaves room for a second that turns over between reading the
        // clock and the call.
        QVERIFY(qAbs(server.value(QStringLiteral("clearAt")).toInteger() - (before + 60)) <= 2);
        // The message reply fetched the status again.
        QCOMPARE(c->userStatus().message(), QStringLiteral("Lunch"));

        // Same state, no icon, never clears: only the message, with nulls.
        seq = lastSeq();
        // The spy still holds the two signals from the change above. It has to be empty before the
        // next call, as later checks go by its count.
        set.clear();
        QVERIFY(c->setUserStatus(UserStatus({}, QStringLiteral("Plain"), {}, OnlineStatus::Away, false)));
        QVERIFY(set.wait(10000));
        QVERIFY(idle<JsonApiJob>(c.get()));
        // The connector already knows the state as Away, so no state request goes out and one
        // userStatusSet is the whole answer.
        QCOMPARE(countRequests(QStringLiteral("PUT"), QStringLiteral("user_status/status"), seq), 0);
        server = serverStatus();
        QVERIFY(server.value(QStringLiteral("icon")).isNull());
        QVERIFY(server.value(QStringLiteral("clearAt")).isNull());

        // A moment after 2038 goes out as it is.
        ClearAt late;
        late._type = ClearAtType::Timestamp;
        late._timestamp = after2038;
        set.clear();
        // For a predefined message the id is what counts: "meeting" must reach the server as
        // messageId, with message and icon left empty here.
        QVERIFY(c->setUserStatus(UserStatus(QStringLiteral("meeting"), {}, {}, OnlineStatus::Away, true, late)));
        QVERIFY(set.wait(10000));
        QVERIFY(idle<JsonApiJob>(c.get()));
        server = serverStatus();
        QCOMPARE(server.value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));
        QCOMPARE(server.value(QStringLiteral("clearAt")).toInteger(), after2038);
        QCOMPARE(c->userStatus().clearAt()->_timestamp, quint64(after2038));

        // The message answered while the state is still on its way: the
        // status is read again only after the state, never the old one.
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
                    { QStringLiteral("path"), QStringLiteral("user_status/status$") }, { QStringLiteral("delay_ms"), 500 } })
            >= 0);
        // With the state request held back by 500 ms the message is answered first. A fetch
        // started at that point would still read Away from the server and overwrite the
        // DoNotDisturb just chosen.
        QSignalSpy fetchedStatus(c.get(), &UserStatusConnector::userStatusFetched);
        set.clear();
        QVERIFY(c->setUserStatus(UserStatus({}, QStringLiteral("Back at five"), {}, OnlineStatus::DoNotDisturb, false)));
        QTRY_COMPARE_WITH_TIMEOUT(set.count(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(idle<JsonApiJob>(c.get()), 10000);
        QVERIFY(!fetchedStatus.isEmpty());
        // Looks at the last fetched status, because that is the one the connector keeps. It has to
        // carry the new state.
        QCOMPARE(fetchedStatus.constLast().at(0).value<UserStatus>().state(), OnlineStatus::DoNotDisturb);
        QCOMPARE(c->userStatus().state(), OnlineStatus::DoNotDisturb);
    }

    // clearDay is the first day after the period, because the status is cleared when that day
    // begins. "day" on 31 December 2041 therefore gives 1 January 2042.
    void clearAtEndOf_data()
    {
        QTest::addColumn<QString>("endOf");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("clearDay");

        // Days to come, so that the server keeps the status.
        QTest::newRow("day") << QStringLiteral("day") << QDate(2041, 7, 17) << QDate(2041, 7, 18);
        QTest::newRow("day at the year's end") << QStringLiteral("day") << QDate(2041, 12, 31) << QDate(2042, 1, 1);
        // Weeks end with Sunday, so the clear day is the next Monday: Wednesday the 17th leads to
        // the 22nd, five days on, and Sunday the 21st leads to the same 22nd, one day on.
        QTest::newRow("week from a Wednesday") << QStringLiteral("week") << QDate(2041, 7, 17) << QDate(2041, 7, 22);
        QTest::newRow("week from a Sunday") << QStringLiteral("week") << QDate(2041, 7, 21) << QDate(2041, 7, 22);
        // A Monday is the first day of its own week and has seven days to go, from the 22nd to the
        // 29th. Zero days would clear the status at the start of the day it was set.
        QTest::newRow("week from a Monday") << QStringLiteral("week") << QDate(2041, 7, 22) << QDate(2041, 7, 29);
    }

    // The connector's own clock says which day it is, so a run across
    // midnight computes the same moment as the expectation.
    void clearAtEndOf()
    {
        QFETCH(QString, endOf);
        QFETCH(QDate, today);
        QFETCH(QDate, clearDay);

        // Stands in for the connector's clock. Both functions answer from the same day, so it
        // makes no difference which of them the connector asks. Noon keeps the moment well away
        // from the day's borders.
        class FixedClock : public DateTimeProvider
        {
        public:
            explicit FixedClock(QDate day)
                : _day(day)
            {
            }
            QDateTime currentDateTime() const override { return QDateTime(_day, QTime(12, 0)); }
            QDate currentDate() const override { return _day; }

        private:
            QDate _day;
        };

        const auto c = connector();
        // Must come before setUserStatus(), since the end of the day or week is worked out when
        // the status is sent. The connector takes over the ownership of the clock.
        c->setDateTimeProvider(std::make_unique<FixedClock>(today));
        ClearAt clearAt;
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = endOf;
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        QVERIFY(c->setUserStatus(UserStatus(QStringLiteral("remote-work"), {}, {}, OnlineStatus::Online, true, clearAt)));
        QVERIFY(set.wait(10000));
        QVERIFY(idle<JsonApiJob>(c.get()));
        // The start of the day is taken in the local time zone and then compared as seconds since
        // the epoch. For the row "day" that is local midnight at the beginning of 18 July 2041.
        QCOMPARE(serverStatus().value(QStringLiteral("clearAt")).toInteger(), clearDay.startOfDay().toSecsSinceEpoch());
    }

    void refusedRequests()
    {
        // Without the capability nothing is asked, except clearing.
        auto c = connector({ { QStringLiteral("core"), QVariantMap() } });
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->fetchUserStatus();
        c->fetchPredefinedStatuses();
        QVERIFY(!c->setUserStatus(UserStatus()));
        // One error for each of the three calls, checked without waiting: a refusal for a missing
        // capability is reported before the call returns.
        QCOMPARE(errors.count(), 3);
        for (const auto &args : errors) {
            QCOMPARE(args.at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        }
        QSignalSpy cleared(c.get(), &UserStatusConnector::messageCleared);
        // Clearing is sent even though the capabilities do not name user status, and the server's
        // answer arrives as messageCleared.
        c->clearMessage();
        QVERIFY(cleared.wait(10000));

        // Without emojis a custom message is refused, the state still goes.
        auto caps = Test::serverCapabilities(_account);
        // toMap() returns a copy, so the changed inner map has to be put back into caps before it
        // has an effect.
        auto userStatusCaps = caps.value(QStringLiteral("user_status")).toMap();
        userStatusCaps.insert(QStringLiteral("supports_emoji"), false);
        caps.insert(QStringLiteral("user_status"), userStatusCaps);
        c = connector(caps);
        QSignalSpy noEmoji(c.get(), &UserStatusConnector::error);
        QSignalSpy set(c.get(), &UserStatusConnector::userStatusSet);
        // The call returns true although the message is refused, because the state request did go
        // out. The caller learns about the message from the error signal, which has been emitted
        // by the time the call returns.
        QVERIFY(c->setUserStatus(UserStatus({}, QStringLiteral("x"), {}, OnlineStatus::Busy, false)));
        QCOMPARE(noEmoji.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        QVERIFY(set.wait(10000));
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("busy"));

        // A refused request reports its error and keeps the known status.
        QVERIFY(_server.addFault(fault(QStringLiteral("PUT"), QStringLiteral("message/custom"), 400)) >= 0);
        // Restores the user status capabilities with emoji support. Otherwise the custom message
        // would be refused locally and the 400 from the server would not be reached.
        caps.insert(QStringLiteral("user_status"), Test::serverCapabilities(_account).value(QStringLiteral("user_status")));
        c = connector(caps);
        QSignalSpy setError(c.get(), &UserStatusConnector::error);
        QVERIFY(c->setUserStatus(UserStatus({}, QStringLiteral("x"), {}, OnlineStatus::Online, false)));
        QVERIFY(setError.wait(10000));
        QCOMPARE(setError.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotSetUserStatus);
    }

    void clearMessage()
    {
        const auto c = connector();
        setServerStatus({ { "status", "dnd" }, { "message", "Busy day" }, { "icon", "x" } });
        fetched(*c);
        QSignalSpy cleared(c.get(), &UserStatusConnector::messageCleared);
        const auto seq = lastSeq();
        // Two calls in a row are both sent and both answered. Clearing is not merged as fetching
        // the status is.
        c->clearMessage();
        c->clearMessage();
        QTRY_COMPARE(cleared.count(), 2);
        QCOMPARE(countRequests(QStringLiteral("DELETE"), QStringLiteral("user_status/message"), seq), 2);
        // Clearing takes away the message but leaves the state, both in the connector and on the
        // server.
        QCOMPARE(c->userStatus().state(), OnlineStatus::DoNotDisturb);
        QVERIFY(c->userStatus().message().isEmpty());
        QVERIFY(serverStatus().value(QStringLiteral("message")).isNull());

        QVERIFY(_server.addFault(fault(QStringLiteral("DELETE"), QStringLiteral("user_status/message"), 500)) >= 0);
        QSignalSpy errors(c.get(), &UserStatusConnector::error);
        c->clearMessage();
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotClearMessage);
    }

    // The account makes a new connector with every capability document and
    // turns its answers into its own signals.
    void accountConnector()
    {
        setServerStatus({ { "status", "away" } });
        QSignalSpy statusChanged(_account.data(), &Account::userStatusChanged);
        QSignalSpy serverChanged(_account.data(), &Account::serverUserStatusChanged);
        // Keeps the first connector alive through its shared pointer. If it were freed, the second
        // could be created at the same address and the comparison below would prove nothing.
        const auto first = _account->userStatusConnector();
        QVERIFY(first);
        _account->setCapabilities(Test::serverCapabilities(_account));
        const auto second = _account->userStatusConnector();
        QVERIFY(second && second != first);
        QVERIFY(statusChanged.wait(10000));
        // The account passes on the change from the initial Online to the server's Away once. The
        // fetch behind it is started by the new connector itself, no call is made here.
        QCOMPARE(serverChanged.count(), 1);
        QCOMPARE(second->userStatus().state(), OnlineStatus::Away);

        QSignalSpy cleared(second.get(), &UserStatusConnector::messageCleared);
        statusChanged.clear();
        second->clearMessage();
        QVERIFY(cleared.wait(10000));
        // The cleared message reaches the account's users as one userStatusChanged, so they need
        // not listen to the connector, which is replaced with new capabilities.
        QCOMPARE(statusChanged.count(), 1);

        // The connector does not keep its account alive.
        const QPointer<Account> watched = _account.data();
        // Both connectors are still held by first and second at this point. If either of them held
        // a strong reference, the account would stay and the guarded pointer would not become
        // null.
        _account.clear();
        QTRY_VERIFY(!watched);
    }

    // ------------------------------------------------------------ assistant

    void assistantRequests()
    {
        OcsAssistantConnector assistant(_account);
        QSignalSpy types(&assistant, &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy tasks(&assistant, &OcsAssistantConnector::tasksFetched);
        QSignalSpy scheduled(&assistant, &OcsAssistantConnector::taskScheduled);
        QSignalSpy deleted(&assistant, &OcsAssistantConnector::taskDeleted);
        QSignalSpy errors(&assistant, &OcsAssistantConnector::requestError);
        Test::LogCapture log;
        const auto seq = lastSeq();

        // Different kinds run side by side; the same kind once.
        assistant.fetchTaskTypes();
        assistant.fetchTasks(QStringLiteral("core:text2text:chat"));
        assistant.fetchTasks(QStringLiteral("core:text2text:chat"));
        assistant.scheduleTask(QStringLiteral("Hello"), QStringLiteral("core:text2text:chat"), {}, QStringLiteral("assistant"), {});
        // No task has this number, so the server answers 404, which gives the failing request to
        // compare with the ones that succeed.
        assistant.deleteTask(42);
        QTRY_VERIFY_WITH_TIMEOUT(!types.isEmpty() && !tasks.isEmpty() && !scheduled.isEmpty() && !deleted.isEmpty(), 10000);
        // Asks for the common base class, because the requests need not use the same kind of job.
        // The counts below are final only when none is left.
        QVERIFY(idle<AbstractNetworkJob>(&assistant));
        QCOMPARE(tasks.count(), 1);
        QCOMPARE(countRequests(QStringLiteral("GET"), QStringLiteral("apps/assistant/api/v1/tasks"), seq), 1);

        QCOMPARE(types.at(0).at(1).toInt(), 200);
        QVERIFY(types.at(0).at(0).value<QJsonDocument>().object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                    .value(QStringLiteral("types")).toObject().contains(QStringLiteral("core:text2text:chat")));
        QCOMPARE(scheduled.at(0).at(1).toInt(), 200);
        // Nothing to delete: the error comes first, then the result.
        QCOMPARE(deleted.at(0).at(0).toInt(), 404);
        // Four kinds of request ran and only the deletion failed, so a second error would mean
        // that a good answer was reported as a failure.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("deleteTask"));
        QCOMPARE(errors.at(0).at(1).toInt(), 404);

        // Goes through the log itself because the exact target matters here, with the task number
        // as the last part of the path and the format in the query. The flag makes sure that a
        // DELETE was seen at all, since a loop without a match would pass silently.
        const auto deletes = _server.requestLog(seq);
        bool sawDelete = false;
        for (const auto &entry : deletes) {
            const auto object = entry.toObject();
            if (object.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")) {
                QCOMPARE(object.value(QStringLiteral("target")).toString(), QStringLiteral("/ocs/v2.php/taskprocessing/task/42?format=json"));
                sawDelete = true;
            }
        }
        QVERIFY(sawDelete);

        // The scheduled task and its removal.
        const auto task = scheduled.at(0).at(0).value<QJsonDocument>().object().value(QStringLiteral("ocs")).toObject()
                              .value(QStringLiteral("data")).toObject().value(QStringLiteral("task")).toObject();
        // Empties the spies so that the first entry is the result of the second deletion. That one
        // uses the id from the schedule reply, read as a 64-bit number, and must succeed without
        // an error.
        deleted.clear();
        errors.clear();
        assistant.deleteTask(task.value(QStringLiteral("id")).toInteger());
        QVERIFY(deleted.wait(10000));
        QCOMPARE(deleted.at(0).at(0).toInt(), 200);
        QCOMPARE(errors.count(), 0);
    }

    // sentHistory is what the server should receive. With an empty history the connector makes one
    // entry out of the input, with the role "human".
    void scheduleForm_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("sentHistory");

        QTest::newRow("first message") << QStringLiteral("Hello") << QStringList()
                                       << QStringList { QStringLiteral("{\"content\":\"Hello\",\"role\":\"human\"}") };
        const QStringList three { QStringLiteral("{\"content\":\"Hi\",\"role\":\"human\"}"),
            QStringLiteral("{\"content\":\"Hello!\",\"role\":\"assistant\"}"), QStringLiteral("{\"content\":\"Again\",\"role\":\"human\"}") };
        // A given history is sent as it is. Its last entry already holds the input "Again", so
        // adding the input once more would double the message.
        QTest::newRow("conversation") << QStringLiteral("Again") << three << three;
        // These characters have a meaning in form encoding. Left unescaped, "&" would end the
        // field, "+" would arrive as a blank and "%" would start an escape, so the text compares
        // equal only if the encoding is right.
        QTest::newRow("reserved characters") << QStringLiteral("C++ & 50% = ok?#") << QStringList()
                                             << QStringList { QStringLiteral("{\"content\":\"C++ & 50% = ok?#\",\"role\":\"human\"}") };
    }

    // The form reaches the server field by field, user text unchanged and
    // never in the log.
    void scheduleForm()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, history);
        QFETCH(QStringList, sentHistory);

        // Turns on the debug and info output that is to be checked, since text could not be found
        // in messages that are switched off. The rules hold for the whole process and are
        // therefore taken back once the request is done.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\nsync.httplogger.info=true"));
        Test::LogCapture log;
        OcsAssistantConnector assistant(_account);
        QSignalSpy scheduled(&assistant, &OcsAssistantConnector::taskScheduled);
        assistant.scheduleTask(input, QStringLiteral("core:text2text:chat"), history, QStringLiteral("assistant"), QStringLiteral("c-1"));
        QVERIFY(scheduled.wait(10000));
        QVERIFY(idle<AbstractNetworkJob>(&assistant));
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(scheduled.at(0).at(1).toInt(), 200);

        // Reads the task from the server's side, so the comparison covers encoding, transfer and
        // decoding together.
        const auto tasks = _server.control("GET", QStringLiteral("assistant")).value(QStringLiteral("tasks")).toArray();
        QCOMPARE(tasks.size(), 1);
        const auto task = tasks.at(0).toObject();
        const auto taskInput = task.value(QStringLiteral("input")).toObject();
        QCOMPARE(taskInput.value(QStringLiteral("input")).toString(), input);
        // The test passes no system prompt, so this text is supplied by the connector.
        QVERIFY(taskInput.value(QStringLiteral("system_prompt")).toString().startsWith(QStringLiteral("This is a conversation")));
        QStringList sent;
        for (const auto &entry : taskInput.value(QStringLiteral("history")).toArray()) {
            sent << entry.toString();
        }
        QCOMPARE(sent, sentHistory);
        QCOMPARE(task.value(QStringLiteral("appId")).toString(), QStringLiteral("assistant"));
        QCOMPARE(task.value(QStringLiteral("customId")).toString(), QStringLiteral("c-1"));

        const auto output = task.value(QStringLiteral("output")).toObject().value(QStringLiteral("output")).toString();
        // The user's words must not appear at debug, info or warning level. The task's output is
        // conversation text as well and is checked at debug and info level.
        QVERIFY(!log.contains(QtDebugMsg, input) && !log.contains(QtInfoMsg, input) && !log.contains(QtWarningMsg, input));
        QVERIFY(!log.contains(QtInfoMsg, output) && !log.contains(QtDebugMsg, output));
    }

    // A status found in the body wins over the fallback. The JSON status is looked for as text:
    // with a blank after the colon it is not recognised, and the fallback 201 is returned instead
    // of 997.
    void statusCodes_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<int>("expected");

        QTest::newRow("json") << QStringLiteral("{\"ocs\":{\"meta\":{\"statuscode\":997}}}") << 200 << 997;
        QTest::newRow("json with a blank") << QStringLiteral("{\"statuscode\": 997}") << 201 << 201;
        QTest::newRow("none") << QStringLiteral("{}") << 201 << 201;
        QTest::newRow("xml") << QStringLiteral("<?xml version=\"1.0\"?><ocs><meta><statuscode>100</statuscode></meta></ocs>") << 200 << 100;
        // The XML marker decides which form is searched. The JSON status behind it is not
        // considered, so the fallback 200 is the result.
        QTest::newRow("xml marker, json status") << QStringLiteral("<?xml version=\"1.0\"?>{\"statuscode\":997}") << 200 << 200;
    }

    void statusCodes()
    {
        QFETCH(QString, body);
        QFETCH(int, fallback);
        QFETCH(int, expected);
        // Called without a job or a server, as the function depends on nothing but the text and
        // the fallback.
        QCOMPARE(AssistantApiJob::statusCodeFromBody(body, fallback), expected);
    }

    // The rows 199, 299 and 300 mark the borders of success: a status counts as good from 200 to
    // 299. The status is judged after the body has been read, so a 997 inside an HTTP 200 is an
    // error.
    void replyStatuses_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("error");

        QTest::newRow("ocs error in a 200") << 200 << QStringLiteral("{\"ocs\":{\"meta\":{\"statuscode\":997}}}") << 997 << true;
        QTest::newRow("created without status") << 201 << QStringLiteral("{}") << 201 << false;
        QTest::newRow("199") << 200 << QStringLiteral("{\"statuscode\":199}") << 199 << true;
        QTest::newRow("299") << 200 << QStringLiteral("{\"statuscode\":299}") << 299 << false;
        QTest::newRow("300") << 200 << QStringLiteral("{\"statuscode\":300}") << 300 << true;
        QTest::newRow("http error") << 500 << QString() << 500 << true;
    }

    // The schedule request's status comes from the body, else from HTTP.
    void replyStatuses()
    {
        QFETCH(int, httpStatus);
        QFETCH(QString, body);
        QFETCH(int, statusCode);
        QFETCH(bool, error);

        // An empty body is turned into a null value so that fault() leaves it out of the rule. As
        // a string it would be sent with a JSON content type.
        QVERIFY(_server.addFault(fault(QStringLiteral("POST"), QStringLiteral("taskprocessing/schedule"), httpStatus,
                    body.isEmpty() ? QJsonValue() : QJsonValue(body)))
            >= 0);
        OcsAssistantConnector assistant(_account);
        QSignalSpy scheduled(&assistant, &OcsAssistantConnector::taskScheduled);
        QSignalSpy errors(&assistant, &OcsAssistantConnector::requestError);
        // Two separate spies would not show which signal came first, so both handlers write into
        // one list.
        QStringList order;
        connect(&assistant, &OcsAssistantConnector::requestError, this, [&] { order << QStringLiteral("error"); });
        connect(&assistant, &OcsAssistantConnector::taskScheduled, this, [&] { order << QStringLiteral("result"); });
        assistant.scheduleTask(QStringLiteral("x"), QStringLiteral("core:text2text"), {}, {}, {});
        // taskScheduled comes after a failure too, with the failing status, so it can be waited
        // for in each row. A receiver has to look at the status and not take the signal for
        // success.
        QVERIFY(scheduled.wait(10000));
        QCOMPARE(scheduled.at(0).at(1).toInt(), statusCode);
        QCOMPARE(order, error ? QStringList({ "error", "result" }) : QStringList({ "result" }));
        if (error) {
            QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("schedule"));
        }
    }

    // ------------------------------------------------------ profile actions

    void hovercardNeedsServer23()
    {
        OcsProfileConnector profile(_account);
        QSignalSpy error(&profile, &OcsProfileConnector::error);
        const auto seq = lastSeq();
        // The last step below the limit of 23. The error is there when the call returns, and no
        // request is made.
        _account->setServerVersion(QStringLiteral("22.2.9"));
        profile.fetchHovercard(QStringLiteral("bob"));
        QCOMPARE(error.count(), 1);
        QCOMPARE(countRequests(QStringLiteral("GET"), QStringLiteral("hovercard"), seq), 0);

        // The same connector object now sends the request, so the version is checked with the call
        // and not fixed when the connector is made. The error count stays at 1.
        _account->setServerVersion(QStringLiteral("23.0.0"));
        QSignalSpy fetched(&profile, &OcsProfileConnector::hovercardFetched);
        profile.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(10000));
        QCOMPARE(error.count(), 1);
    }

    void hovercardWithIcons()
    {
        // The pixmap cache is shared by the whole process. An icon left there by another test
        // would be shown at once, and the two iconLoaded signals below might not come.
        QPixmapCache::clear();
        _account->setServerVersion(QStringLiteral("31.0.2"));
        OcsProfileConnector profile(_account);
        QSignalSpy fetched(&profile, &OcsProfileConnector::hovercardFetched);
        QSignalSpy icons(&profile, &OcsProfileConnector::iconLoaded);
        profile.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(10000));
        QCOMPARE(profile.hovercard()._actions.size(), std::size_t(2));
        QCOMPARE(profile.hovercard()._actions[0]._title, QStringLiteral("View profile"));
        QCOMPARE(profile.hovercard()._actions[1]._link, QUrl(QStringLiteral("mailto:bob@example.invalid")));
        // The icons are loaded after the hovercard has been reported, so the actions first exist
        // without them and iconLoaded follows for each of the two.
        QTRY_COMPARE(icons.count(), 2);
        // Icons are brought to one size, which doubles on a high resolution display.
        const auto size = Theme::isHidpi() ? QSize(32, 32) : QSize(16, 16);
        QCOMPARE(profile.hovercard()._actions[0]._icon.size(), size);
        QCOMPARE(profile.hovercard()._actions[1]._icon.size(), size);

        // Known icons show at once on the next hovercard.
        profile.fetchHovercard(QStringLiteral("alice"));
        // Clearing after the call loses nothing, as the reply can be handled only once the event
        // loop runs, which happens in wait().
        fetched.clear();
        QVERIFY(fetched.wait(10000));
        // Checked right after the hovercard arrived, without waiting for iconLoaded: the icon has
        // to come from the cache.
        QVERIFY(!profile.hovercard()._actions[0]._icon.isNull());
    }

    void malformedHovercards()
    {
        _account->setServerVersion(QStringLiteral("31.0.2"));
        // The icon paths below begin with a slash, so the one at the end of the server's address
        // has to go.
        const auto base = _server.url().toString(QUrl::StripTrailingSlash);
        _server.control("POST", QStringLiteral("hovercard"),
            { { QStringLiteral("user"), QStringLiteral("bob") },
                { QStringLiteral("actions"),
                    QJsonArray { QJsonObject { { "title", "Declared" }, { "icon", base + "/core/img/actions/declared.svg" } }, 7,
                        QJsonObject {}, QJsonObject { { "title", "Picture" }, { "icon", base + "/core/img/actions/picture.png" } } } } });
        OcsProfileConnector profile(_account);
        QSignalSpy fetched(&profile, &OcsProfileConnector::hovercardFetched);
        QSignalSpy icons(&profile, &OcsProfileConnector::iconLoaded);
        Test::LogCapture log;
        profile.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(10000));
        const auto &actions = profile.hovercard()._actions;
        // Four entries were sent and the number 7 is skipped, which leaves three. The empty object
        // is then at index 1 and gets the default title, icon and link.
        QCOMPARE(actions.size(), std::size_t(3));
        QCOMPARE(actions[1]._title, QStringLiteral("No title"));
        QCOMPARE(actions[1]._iconUrl, QUrl(QStringLiteral("no-icon")));
        QCOMPARE(actions[1]._link, QUrl(QStringLiteral("no-link")));
        QVERIFY(idle<IconJob>(&profile));
        // Data that cannot be used as an SVG icon is logged and not announced, so two warnings are
        // expected and no iconLoaded. The actions themselves remain in the hovercard.
        QTRY_COMPARE(log.count(QtWarningMsg, QStringLiteral("Could not load Svg icon from data")), 2);
        QCOMPARE(icons.count(), 0);

        // Refused or empty replies.
        QSignalSpy errors(&profile, &OcsProfileConnector::error);
        fetched.clear();
        // For a user without a hovercard neither signal comes, and the three actions fetched
        // before stay in place. Whoever shows them cannot tell from hovercard() that the last
        // request brought nothing.
        profile.fetchHovercard(QStringLiteral("nobody"));
        QVERIFY(idle<JsonApiJob>(&profile));
        QCOMPARE(fetched.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(profile.hovercard()._actions.size(), std::size_t(3));

        // A good reply without an action list is different from a refused one: it is reported as
        // fetched and replaces the old three actions with none.
        QVERIFY(_server.addFault(fault(QStringLiteral("GET"), QStringLiteral("hovercard"), 200, ocsReply(200, QJsonObject()))) >= 0);
        profile.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(10000));
        QVERIFY(profile.hovercard()._actions.empty());
    }
};

// The moc output has to be included below, after the class, because a Q_OBJECT class defined in a
// source file has its meta-object code compiled along with it. Without it the program would not
// link.
QUILLMOOR_GUI_TEST_MAIN(TestOcsServices)
#include "tst_ocsservices.moc"
