// The activity list and the notification handler against the test server:
// paging with its limits and placeholders, the conditional notifications
// request, and chat replies that find their row again.

#include "../services/servicesfixture.h"
#include "guitestmain.h"

#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "activity/activitylistmodel.h"
#include "activity/notificationhandler.h"
#include "activity/sortedactivitylistmodel.h"
#include "configfile.h"
#include "tray/systray.h"

#include "servertext.h"

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>
#include <QUrlQuery>

using namespace VRN;

namespace {

// The id is used as object id as well, which lets a test recognise a row by ObjectIdRole.
QJsonObject serverActivity(int id, const QDateTime &when)
{
    return {
        { QStringLiteral("activity_id"), id },
        { QStringLiteral("type"), QStringLiteral("file_changed") },
        { QStringLiteral("user"), QStringLiteral("alice") },
        { QStringLiteral("object_type"), QStringLiteral("files") },
        { QStringLiteral("object_id"), id },
        { QStringLiteral("object_name"), QStringLiteral("/file%1.txt").arg(id) },
        { QStringLiteral("subject"), QStringLiteral("You changed file%1.txt").arg(id) },
        { QStringLiteral("datetime"), when.toString(Qt::ISODate) },
    };
}

// Activities 1..count, the newest (highest id) first in time too; those
// from `oldFrom` down are two months old.
QJsonArray serverActivities(int count, int oldFrom = 0)
{
    QJsonArray list;
    const auto now = QDateTime::currentDateTimeUtc();
    for (int id = 1; id <= count; ++id) {
        // With 60 activities, id 60 lies 60 seconds back and id 1 lies 119 seconds back. Every
        // recent date is in the past and a whole second from the next, so the order survives the
        // ISO text without milliseconds.
        list.append(serverActivity(id, id <= oldFrom ? now.addDays(-60) : now.addSecs(id - count - 60)));
    }
    return list;
}

// The default date is an hour back, so a call does not count as ringing unless the test passes a
// newer one.
QJsonObject notification(int id, const QString &objectType, const QJsonObject &extra = {})
{
    QJsonObject object {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("object_type"), objectType },
        { QStringLiteral("subject"), QStringLiteral("Notification %1").arg(id) },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate) },
    };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // insert() replaces a key that is already there, so `extra` can override the defaults,
        // such as the date or the subject.
        object.insert(it.key(), it.value());
    }
    return object;
}

}

// All tests share one running test server and one connected account. init() resets the server
// before each of them, but what the account state remembers, such as the ETag of the last
// notifications answer, carries over from test to test.
class TestActivityServer : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    Test::TestServer _server;
    AccountState *_state = nullptr;
    // The highest sequence number already read from the server's request log; it lets each call of
    // activityRequestsSince() report just the newer requests.
    int _logSeq = 0;

    void setActivities(const QJsonArray &list)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("activities"), list } },
            &status);
        // A failure here leaves only this helper. The test is marked as failed but keeps running
        // after the call.
        QCOMPARE(status, 200);
    }

    void setNotifications(const QJsonArray &list, const QJsonObject &options = {})
    {
        // The options are copied first and the fixed keys written over them, so an option cannot
        // replace the user or the list.
        auto body = options;
        body.insert(QStringLiteral("user"), QStringLiteral("alice"));
        body.insert(QStringLiteral("notifications"), list);
        int status = 0;
        _server.control("POST", QStringLiteral("notifications"), body, &status);
        QCOMPARE(status, 200);
    }

    // The "since" of every activity request sent after the last call.
    QStringList activityRequestsSince()
    {
        QStringList since;
        for (const auto &value : _server.requestLog(_logSeq)) {
            const auto entry = value.toObject();
            // Moved on for every entry, not just for activity requests, so that other requests are
            // not read again either.
            _logSeq = std::max(_logSeq, entry.value(QStringLiteral("seq")).toInt());
            const QUrl target(entry.value(QStringLiteral("target")).toString());
            if (target.path().endsWith(QStringLiteral("apps/activity/api/v2/activity"))) {
                const QUrlQuery query(target);
                // A wrong query is handed back as text, because the QVERIFY macros cannot be used
                // in a function that returns a value. Comparing it with the expected list then
                // prints the query.
                if (query.queryItemValue(QStringLiteral("limit")) != QStringLiteral("50")
                    || query.queryItemValue(QStringLiteral("previews")) != QStringLiteral("true")) {
                    return { QStringLiteral("bad query: ") + target.query() };
                }
                since.append(query.queryItemValue(QStringLiteral("since")));
            }
        }
        return since;
    }

    // Waits for the running fetch alone and asks for no further page. qWaitFor keeps the event
    // loop turning, without which no reply would be handled.
    static bool fetchEnded(ActivityListModel &model) { return QTest::qWaitFor([&model] { return !model.currentlyFetching(); }, 10000); }
    // Pages fetched as a view asks for them when it reaches the end, until
    // the model has nothing more to ask for.
    static bool fetchDone(ActivityListModel &model)
    {
        return QTest::qWaitFor(
            [&model] {
                // Each turn does one thing: wait while a page loads, stop once the idle model has
                // no more to offer, or else ask for the next page and look again later. The empty
                // braces are the invalid index, which stands for the root of the list.
                if (model.currentlyFetching()) {
                    return false;
                }
                if (!model.canFetchMore({})) {
                    return true;
                }
                model.fetchMore({});
                return false;
            },
            20000);
    }

    // Attaches a model tester to the activity list and another to the sorted proxy over it, so
    // that every change of rows is checked for consistent signals and indexes. It must be declared
    // after the model, so that it is destroyed first.
    struct Fetching
    {
        // The comma expression sets the proxy's source before the second tester gets to see the
        // proxy.
        explicit Fetching(ActivityListModel *model)
            : tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest)
            , proxyTester((proxy.setSourceModel(model), &proxy), QAbstractItemModelTester::FailureReportingMode::QtTest)
        {
        }
        // Members are built in this order whatever the initializer list says, and the proxy must
        // exist before the tester that watches it.
        QAbstractItemModelTester tester;
        SortedActivityListModel proxy;
        QAbstractItemModelTester proxyTester;
    };

private slots:
    void initTestCase()
    {
        // Set before anything else, so that the settings go to the temporary directory and not to
        // those of the user running the test.
        ConfigFile::setConfDir(_config.path());
        // The tests set the connection state by hand; an automatic check could change it in
        // between or add requests of its own.
        AccountState::setAutomaticChecksEnabled(false);
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        auto account = Test::serverAccount(_server);
        // With the automatic checks off, the capabilities are asked for explicitly. The two checks
        // below make sure the server offers what the tests need.
        account->setCapabilities(Test::serverCapabilities(account));
        QVERIFY(account->capabilities().hasActivities());
        QVERIFY(account->capabilities().notificationsAvailable());
        _state = AccountManager::instance()->addAccount(account);
        // A notification handler refuses to start for an account that is not connected, see
        // testNoRequestWhileDisconnected().
        _state->setState(AccountState::Connected);
    }

    void cleanupTestCase()
    {
        Systray::instance()->setIsOpen(false);
        // The accounts are shut down while the server still runs; it is stopped last.
        AccountManager::instance()->shutdown();
        _server.stop();
    }

    void init()
    {
        // Closed by default, so the model offers no further pages unless a test opens the window
        // itself.
        Systray::instance()->setIsOpen(false);
        // Goes back together with the server's reset, so that the request log is read from its
        // start again.
        _logSeq = 0;
        QVERIFY(_server.reset());
    }

    void testPagesUntilTheServerHasNoMore()
    {
        // Views fetch more only while the tray window is open.
        Systray::instance()->setIsOpen(true);
        setActivities(serverActivities(60));
        ActivityListModel model(_state, nullptr);
        Fetching fetching(&model);

        model.slotRefreshActivityInitial();
        // While the first page loads, one placeholder row says so.
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(ActivityListModel::ActionTextRole).toString(), QStringLiteral("Fetching activities …"));
        // The model tester asks for more whenever the rows change, as a view
        // does: page after page until the server has no more.
        QVERIFY(fetchDone(model));
        QCOMPARE(model.rowCount(), 60);
        // The newest activity comes first, although the list was handed to the server with the
        // oldest first.
        QCOMPARE(model.index(0).data(ActivityListModel::ObjectIdRole).toInt(), 60);
        // A page holds 50. The request from 0 brings ids 60 to 11, the lowest becomes the next
        // "since" and brings 10 to 1, and the request from 1 comes back empty, which ends the
        // paging.
        QCOMPARE(activityRequestsSince(), (QStringList { QStringLiteral("0"), QStringLiteral("11"), QStringLiteral("1") }));

        // A refresh finds only known ids: no rows, and paging ends instead
        // of asking for the same page again.
        model.slotRefreshActivity();
        QVERIFY(fetchDone(model));
        QCOMPARE(model.rowCount(), 60);
        // That single page held ids 60 to 11, all listed already.
        QCOMPARE(activityRequestsSince(), QStringList { QStringLiteral("0") });
        QCOMPARE(fetching.proxy.rowCount(), 60);
    }

    void testLimitsEndTheFetch_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("oldFrom");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("activities");

        // Ids 50..1 arrive newest first; id 30 is the 21st, the first old one.
        QTest::newRow("older than 30 days") << 50 << 30 << 1 << 21;
        // Two pages of 50 reach the limit exactly, so the remaining 30 activities are not asked
        // for.
        QTest::newRow("100 activities") << 130 << 0 << 2 << 100;
    }

    void testLimitsEndTheFetch()
    {
        QFETCH(int, count);
        QFETCH(int, oldFrom);
        QFETCH(int, pages);
        QFETCH(int, activities);
        Systray::instance()->setIsOpen(true);
        setActivities(serverActivities(count, oldFrom));
        ActivityListModel model(_state, nullptr);
        Fetching fetching(&model);
        model.slotRefreshActivity();
        QVERIFY(fetchDone(model));
        const auto requests = activityRequestsSince();
        // The message lists the "since" values, which shows on failure which page was one too many
        // or missing.
        QVERIFY2(requests.size() == pages, qPrintable(requests.join(QLatin1Char(','))));
        // One row more than the activities: the placeholder that offers to show the rest
        // elsewhere.
        QCOMPARE(model.rowCount(), activities + 1);
        const auto last = model.index(activities);
        QCOMPARE(last.data(ActivityListModel::ObjectTypeRole).toString(), QStringLiteral("activity_fetch_more_activities"));
        QCOMPARE(last.data(ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        // In the tray's order the placeholder stays last.
        QCOMPARE(fetching.proxy.index(activities, 0).data(ActivityListModel::ObjectTypeRole).toString(),
            QStringLiteral("activity_fetch_more_activities"));
    }

    void testLateReplyEndsTheFetch()
    {
        setActivities(serverActivities(5));
        ActivityListModel model;
        Fetching fetching(&model);
        model.setAccountState(_state);
        model.slotRefreshActivity();
        // The reply cannot be handled before the event loop runs again, so the request is certain
        // to be still open when the account is taken away.
        QVERIFY(model.currentlyFetching());
        // The account goes while the request runs.
        model.setAccountState(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 10000);
        // The five activities of the late reply are dropped, since the model no longer has an
        // account they could belong to.
        QCOMPARE(model.rowCount(), 0);

        // The next fetch is not blocked.
        model.setAccountState(_state);
        model.slotRefreshActivity();
        // Waiting for this one fetch is enough: the window is closed, so no further page is asked
        // for.
        QVERIFY(fetchEnded(model));
        QCOMPARE(model.rowCount(), 5);
    }

    void testNotificationsIntoRecords()
    {
        // The rich parameters of a chat or call; the id bob reappears below in the avatar's
        // address.
        const auto user = QJsonObject { { QStringLiteral("user"),
            QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("bob") },
                { QStringLiteral("name"), QStringLiteral("Bob") } } } };
        const auto now = QDateTime::currentDateTimeUtc();
        setNotifications({
            notification(1, QStringLiteral("chat"),
                { { QStringLiteral("object_id"), QStringLiteral("tok3n/77") }, { QStringLiteral("subjectRichParameters"), user },
                    { QStringLiteral("shouldNotify"), false } }),
            notification(2, QStringLiteral("call"),
                { { QStringLiteral("object_id"), QStringLiteral("room1") }, { QStringLiteral("subjectRichParameters"), user },
                    { QStringLiteral("datetime"), now.addSecs(-30).toString(Qt::ISODate) },
                    { QStringLiteral("actions"),
                        QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Join") }, { QStringLiteral("type"), QStringLiteral("WEB") },
                            { QStringLiteral("link"), QStringLiteral("/call/room1") } } } } }),
            notification(3, QStringLiteral("call"), { { QStringLiteral("object_id"), QStringLiteral("room2") },
                                                         { QStringLiteral("datetime"), now.addSecs(-300).toString(Qt::ISODate) } }),
            notification(4, QStringLiteral("files"), { { QStringLiteral("link"), QStringLiteral("/apps/files/?dir=/Docs") } }),
            notification(5, QStringLiteral("remote_share")),
        });

        auto handler = new ServerNotificationHandler(_state);
        // The spies are connected before the fetch starts, so that no signal is missed.
        QSignalSpy list(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy calls(handler, &ServerNotificationHandler::newIncomingCallsList);
        QSignalSpy finished(handler, &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        QVERIFY(finished.wait(10000));
        QCOMPARE(list.count(), 1);
        // The ETag is kept in the account state, not in the handler, so that the next handler can
        // send it along.
        QVERIFY(!_state->notificationsEtagResponseHeader().isEmpty());

        const auto records = list.first().first().value<ActivityList>();
        QCOMPARE(records.size(), 5);
        const auto &chat = records.at(0);
        QCOMPARE(chat._type, Activity::NotificationType);
        QCOMPARE(chat._id, 1);
        QVERIFY(!chat._shouldNotify);
        // The object id "tok3n/77" is split at the slash into the conversation and the message.
        QCOMPARE(chat._vocleNotificationData.conversationToken, QStringLiteral("tok3n"));
        QCOMPARE(chat._vocleNotificationData.messageId, QStringLiteral("77"));
        QCOMPARE(chat._vocleNotificationData.userAvatar, _server.url().toString() + QStringLiteral("/index.php/avatar/bob/128"));
        QCOMPARE(chat._links.size(), 1);
        QCOMPARE(chat._links.first()._verb, QByteArray("REPLY"));
        // The server sent no actions for this chat, so the added reply link is the only one and
        // becomes the primary one. In the call below, which has a link of its own, it does not.
        QVERIFY(chat._links.first()._primary);

        // A call with a user: its reply link goes after the server's actions.
        const auto &call = records.at(1);
        QCOMPARE(call._links.size(), 2);
        QCOMPARE(call._links.at(0)._verb, QByteArray("WEB"));
        QVERIFY(!call._links.at(1)._primary);
        // The object id "room1" has no slash, so it names a conversation and no message.
        QCOMPARE(call._vocleNotificationData.messageId, QString());

        const auto &file = records.at(3);
        QCOMPARE(file._links.size(), 1);
        // The server sent no action here either; a plain notification gets a link to delete it.
        QCOMPARE(file._links.first()._verb, QByteArray("DELETE"));
        QCOMPARE(file._link.toString(), _server.url().toString() + QStringLiteral("/apps/files/?dir=/Docs"));
        // A remote share gets no such link added.
        QVERIFY(records.at(4)._links.isEmpty());

        // Only the recent call rings, without the links added afterwards.
        const auto ringing = calls.first().first().value<ActivityList>();
        // The call with id 3 is 300 seconds old and stays silent; the one with id 2 is 30 seconds
        // old.
        QCOMPARE(ringing.size(), 1);
        QCOMPARE(ringing.first()._id, 2);
        QCOMPARE(ringing.first()._links.size(), 1);

        // Nothing changed: the server answers 304 and only the end is told.
        handler = new ServerNotificationHandler(_state);
        QSignalSpy unchanged(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy unchangedEnd(handler, &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        // The end has to be awaited first; a count of zero means something only after that.
        QVERIFY(unchangedEnd.wait(10000));
        QCOMPARE(unchanged.count(), 0);
    }

    // A server that floods its answer: only the newest notifications are
    // listed, in the answer's order, each id once; only the newest calls
    // ring, the newest last; a huge subject or label is cut.
    void testFloodedAnswerIsBounded()
    {
        const auto now = QDateTime::currentDateTimeUtc();
        const int total = ServerNotificationHandler::maxNotificationsPerAnswer + 100;
        QJsonArray flood;
        // Ids in no particular order; the newest (the largest) are kept.
        for (int i = 0; i < total; ++i) {
            // Steps through the numbers 1 to total in jumps of 7 and meets each once, as long as
            // total is not a multiple of 7. With a total of 10 it would give 1, 8, 5, 2 and so on.
            const auto id = (i * 7) % total + 1;
            // The five largest ids, which are also the newest, are calls.
            const auto isCall = id > total - 5;
            flood.append(notification(id, isCall ? QStringLiteral("call") : QStringLiteral("files"),
                { { QStringLiteral("object_id"), QStringLiteral("room%1").arg(id) },
                    { QStringLiteral("datetime"), now.addSecs(id - total).toString(Qt::ISODate) } }));
        }
        // One second ahead of all the others, which makes it the newest call. Its token "room",
        // without a number, tells it apart from the first record with this id.
        auto huge = notification(total, QStringLiteral("call"),
            { { QStringLiteral("object_id"), QStringLiteral("room") }, { QStringLiteral("datetime"), now.addSecs(1).toString(Qt::ISODate) },
                { QStringLiteral("subject"), QString(4 * 1024 * 1024, QLatin1Char('s')) },
                { QStringLiteral("actions"),
                    QJsonArray { QJsonObject { { QStringLiteral("label"), QString(100000, QLatin1Char('l')) }, { QStringLiteral("type"), QStringLiteral("WEB") },
                        { QStringLiteral("link"), QStringLiteral("/call/room") } } } } });
        // The same id again, the newest call, with huge texts.
        flood.append(huge);
        setNotifications(flood);

        auto handler = new ServerNotificationHandler(_state);
        QSignalSpy list(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy calls(handler, &ServerNotificationHandler::newIncomingCallsList);
        QVERIFY(handler->startFetchNotifications());
        QVERIFY(list.wait(10000));
        const auto records = list.first().first().value<ActivityList>();
        QCOMPARE(records.size(), ServerNotificationHandler::maxNotificationsPerAnswer);
        // Walks through the answer once, side by side with the records, and never goes back. A
        // record out of order would push it to the end of the answer, where the check after the
        // loop fails.
        qsizetype at = 0;
        for (const auto &record : records) {
            // The limit is 100 below the total, so ids 1 to 100 are the oldest and must be gone.
            QVERIFY(record._id > total - ServerNotificationHandler::maxNotificationsPerAnswer);
            QVERIFY(record._subject.size() <= ServerText::maxLength);
            for (const auto &link : record._links) {
                QVERIFY(link._label.size() <= ServerText::maxLength);
            }
            // In the answer's order.
            while (at < flood.size() && flood.at(at).toObject().value(QStringLiteral("notification_id")).toInteger() != record._id) {
                ++at;
            }
            QVERIFY(at < flood.size());
            // Steps past the match, so that the id sent twice has to be found at two places of the
            // answer.
            ++at;
        }

        const auto ringing = calls.first().first().value<ActivityList>();
        QCOMPARE(ringing.size(), ServerNotificationHandler::maxIncomingCalls);
        for (int i = 1; i < ringing.size(); ++i) {
            // The oldest call comes first, so the newest one, with the huge texts, ends up last.
            QVERIFY(ringing.at(i - 1)._dateTime <= ringing.at(i)._dateTime);
        }
        QCOMPARE(ringing.last()._vocleNotificationData.conversationToken, QStringLiteral("room"));
        QVERIFY(ringing.last()._subject.size() <= ServerText::maxLength);

        // Into the list: each id once.
        ActivityListModel model;
        QAbstractItemModelTester tester(&model);
        model.addNotificationsToActivityList(records);
        model.addNotificationsToActivityList(records);
        // The last id stands twice in the records but gets one row, hence one less than the limit.
        // Adding the same records again adds no rows.
        QCOMPARE(model.rowCount(), ServerNotificationHandler::maxNotificationsPerAnswer - 1);
    }

    void testReplyWithoutETagIsRead()
    {
        // The option makes the server answer without an ETag.
        setNotifications({ notification(9, QStringLiteral("files")) }, { { QStringLiteral("etag"), false } });
        // With nothing stored either, both sides are empty. That must not pass for an unchanged
        // answer: the notification still has to be read.
        _state->setNotificationsEtagResponseHeader(QByteArray());
        auto handler = new ServerNotificationHandler(_state);
        QSignalSpy list(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy finished(handler, &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        QVERIFY(finished.wait(10000));
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.first().first().value<ActivityList>().first()._id, 9);
    }

    void testAccountGoneBeforeTheReply()
    {
        setNotifications({ notification(1, QStringLiteral("files")) });
        // An account of its own, because the shared one has to survive for the tests that follow.
        auto account = Test::serverAccount(_server);
        account->setCapabilities(Test::serverCapabilities(account));
        // A QPointer turns null when the state is deleted, which is what the test waits for below.
        QPointer<AccountState> state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);
        auto handler = new ServerNotificationHandler(state);
        QSignalSpy list(handler, &ServerNotificationHandler::newNotificationList);
        QSignalSpy finished(handler, &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        // Removed before the event loop can deliver the reply.
        AccountManager::instance()->removeAccountState(state);
        QTRY_VERIFY(state.isNull());
        // The end is still told, so whoever waits for the handler is not left hanging, but no list
        // is sent for an account that is gone.
        QVERIFY(finished.wait(10000));
        QCOMPARE(list.count(), 0);
    }

    void testNoRequestWhileDisconnected()
    {
        _state->setState(AccountState::Disconnected);
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(_state);
        QVERIFY(!handler->startFetchNotifications());
        // Restored before the wait below, which would leave the function on failure and pass a
        // disconnected account on to the next tests.
        _state->setState(AccountState::Connected);
        // A handler that refused to start deletes itself, so the caller must not delete it and
        // should not use it afterwards.
        QTRY_VERIFY(handler.isNull());
    }

    void testReplyFindsItsRow()
    {
        ActivityListModel model(_state, nullptr);
        Fetching fetching(&model);
        const auto name = _state->account()->displayName();
        for (const int id : { 1, 2 }) {
            Activity chat;
            chat._type = Activity::NotificationType;
            chat._id = id;
            chat._accountDisplayName = name;
            chat._subject = QStringLiteral("chat %1").arg(id);
            model.addNotificationToActivityList(chat);
        }
        // Serves only to look the row up: type, id and account name are all that equality needs,
        // so the subject is left out.
        Activity second;
        second._type = Activity::NotificationType;
        second._id = 2;
        second._accountDisplayName = name;

        model.sendReplyMessage(1, QStringLiteral("tok3n"), QStringLiteral("on my way"), QStringLiteral("77"));
        // The rows move before the server answers.
        model.removeActivityFromActivityList(0);
        // The macro evaluates the whole expression on each try, so the row is looked up anew every
        // time.
        QTRY_COMPARE_WITH_TIMEOUT(model.index(model.rowOfActivity(second)).data(ActivityListModel::VocleNotificationMessageSentRole).toString(),
            QStringLiteral("on my way"), 10000);
        const auto replies = _server.control("GET", QStringLiteral("chat")).value(QStringLiteral("messages")).toArray();
        // The server received the reply once, attached to the message it answers.
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().toObject().value(QStringLiteral("replyTo")).toString(), QStringLiteral("77"));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestActivityServer)
#include "tst_activityserver.moc"
