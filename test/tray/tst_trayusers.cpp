// The tray's users: the user model's rows and current user, and each user's
// notifications, push notifications, quota and certificate notices, sync
// results, team folders, folder-list entries opened and assistant, against
// the test server.

#include "../folders/folderfixture.h"
#include "activity/activitylistmodel.h"
#include "clientsideencryption.h"
#include "guitestmain.h"
#include "logger.h"
#include "openedurls.h"
#include "ocsassistantconnector.h"
#include "progressdispatcher.h"
#include "promptrecorder.h"
#include "pushnotifications.h"
#include "softhsmtoken.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "folders/effectivesyncstatus.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "testutils.h"
#include "theme.h"
#include "tray/trayfolderinfo.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QUrlQuery>

using namespace VRN;

namespace {
// Builds a notification as if it had been parsed from the server's reply, so that a test needs no
// request. Tests also use it as a search key: an object with the same id and account name but an
// empty subject still finds its row in the list, so the subject plays no part in the comparison.
Activity serverNotification(qint64 id, const QString &subject, const QString &accountName, bool withLink = true)
{
    Activity activity;
    activity._type = Activity::NotificationType;
    activity._id = id;
    activity._subject = subject;
    activity._accountDisplayName = accountName;
    activity._dateTime = QDateTime::currentDateTime();
    // The link decides whether the model keeps a row: testServerNotifications expects a linkless
    // notification to be announced but not listed, and a linked one to be both. Pass withLink =
    // false only where no row is wanted.
    if (withLink) {
        ActivityLink link;
        link._label = QStringLiteral("Dismiss");
        link._link = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/%1").arg(id);
        link._verb = "DELETE";
        activity._links.append(link);
    }
    return activity;
}
}

// The user model, account manager, progress dispatcher, logger and folder manager are singletons
// that outlive a test function, so each data row starts from what cleanup() left behind. A new
// test that changes a global setting must have it put back, either there or at its own end. Most
// tests first create an account through the fixture, then ask the model for the User that belongs
// to it.
class TestTrayUsers : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;

    static UserModel *model() { return UserModel::instance(); }

    // Index selects the test server's user: 0 is used for a single account, and
    // testPushSchedulesFolders also connects 1. Callers check the result with QVERIFY before using
    // it, because they go on to dereference the account.
    AccountState *connectedUser(int index = 0)
    {
        auto state = _fixture.connectedAccount(index);
        return state;
    }

    // Stands in for the removal prompt and agrees whatever the text says. cleanup() installs it
    // again after each test, since testRemovingAccounts also installs a callback that refuses.
    static bool confirmAll(const QString &) { return true; }

    // The account's user, offered the assistant and polling it quickly.
    static User *assistantUser(AccountState *state)
    {
        // The state is dereferenced without a check, so the caller has to verify it first. The
        // short poll interval is in place before the capability appears, and so before a question
        // can start a poll.
        auto user = model()->findUserForAccount(state);
        user->setAssistantPollIntervalForTest(20);
        state->account()->setCapabilities({ { QStringLiteral("assistant"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("version"), QStringLiteral("2.0.0") } } } });
        return user;
    }

    // The sequence number of the server's last logged request.
    int lastRequest()
    {
        // Serves as the starting mark for requestsFor(). Take it only after the account's network
        // traffic has settled, or a request still on its way is logged after the mark and counted
        // as the test's own. An empty log gives 0.
        const auto log = _fixture.server().requestLog();
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // How many requests after `since` asked for a path ending in `path`.
    int requestsFor(int since, const QString &path)
    {
        // Counts by the path of the logged target: QUrl::path() leaves out the query, and
        // endsWith() ignores what stands in front. A fetch ending in "notifications?format=json"
        // therefore counts for "api/v2/notifications", while a DELETE of "notifications/2" does
        // not.
        int count = 0;
        for (const auto &entry : _fixture.server().requestLog(since)) {
            count += QUrl(entry.toObject().value(QStringLiteral("target")).toString()).path().endsWith(path) ? 1 : 0;
        }
        return count;
    }

    // Asks the test server to send a raw push frame to the user's connections and succeeds when it
    // reached at least one. A reply without "sent" reads as 0 and so as a failure. Wait for
    // pushReady() first, so that there is a connection to send to.
    bool sendPushFrame(const QString &user, const QString &frame)
    {
        const auto reply = _fixture.server().control("POST", QStringLiteral("push"),
            { { QStringLiteral("user"), user }, { QStringLiteral("frame"), frame } });
        return reply.value(QStringLiteral("sent")).toInt() >= 1;
    }

    // The push client may not exist yet, so the pointer is tested before isReady(). That makes it
    // usable inside QTRY_VERIFY from the moment the account connects.
    static bool pushReady(AccountState *state)
    {
        const auto push = state->account()->pushNotifications();
        return push && push->isReady();
    }

    // Sets what the server will answer at the next fetch; the client hears nothing of it until it
    // polls or a push arrives. A failing QCOMPARE returns from this helper only: the test is
    // marked as failed, but its remaining lines still run.
    void setServerNotifications(const QString &user, const QJsonArray &list)
    {
        int status = 0;
        _fixture.server().control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), user }, { QStringLiteral("notifications"), list } }, &status);
        QCOMPARE(status, 200);
    }

    void setServerActivities(const QString &user, const QJsonArray &list)
    {
        // Starts at 0 so that the comparison with 200 also fails when the control request never
        // gets an HTTP status.
        int status = 0;
        _fixture.server().control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), user }, { QStringLiteral("activities"), list } },
            &status);
        QCOMPARE(status, 200);
    }

    static bool hasRowWithSubject(User *user, const QString &subject)
    {
        // The list is held in one local so that both iterators come from the same container. The
        // comparison is on the exact subject, so a row with a longer text around it does not
        // match.
        const auto list = user->getActivityModel()->activityList();
        return std::any_of(list.cbegin(), list.cend(), [&](const Activity &a) { return a._subject == subject; });
    }

private slots:
    // Runs once, before the first test. If the server does not start, the failed QVERIFY2 here
    // makes Qt Test skip the test functions, so they need not check for a running server
    // themselves.
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        // Has to come before the first account exists. Tests compare exact request counts and set
        // connection states by hand, and a check on a timer would disturb both.
        AccountState::setAutomaticChecksEnabled(false);
        // Accounts are added one by one from here on.
        emit AccountManager::instance()->accountListInitialized();
    }

    // Qt Test calls this before every data row, not only before every function. Tests rely on it
    // when they leave the server altered, as testFilesOnlyPushKeepsPolling does with the push
    // types and testAssistantConversation with the number of polls a task takes.
    void init() { QVERIFY(_fixture.server().reset()); }

    // Qt Test runs this after a failed test too, so what is restored here is restored even when a
    // QVERIFY returned early. That is why tests such as testServerNotifications change these
    // settings without putting them back.
    void cleanup()
    {
        // Forgetting the accounts takes their rows; deleting them would also
        // revoke their app passwords on the server.
        _fixture.clear();
        // The next test counts rows from zero, so a row left behind is reported here, against the
        // test that caused it, and not as a wrong count in a later one.
        QCOMPARE(model()->rowCount(), 0);
        Systray::instance()->setIsOpen(false);
        model()->setRemovalConfirmationForTest(confirmAll);
        ConfigFile().setOptionalServerNotifications(true);
        ConfigFile().setShowChatNotifications(true);
        ConfigFile().setShowQuotaWarningNotifications(true);
    }

    void testRowsFollowTheAccounts()
    {
        // The tester listens to the model's signals for as long as it lives and reports a broken
        // contract, such as rows changed without begin and end calls, as a test failure. It needs
        // no further calls, but it must be created before the accounts are added.
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A sorted proxy keeps its own mapping of source rows, built from the model's signals.
        // Watching the proxy with a second tester shows whether those signals are good enough for
        // a view that does not follow the source order.
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(model());
        proxy.sort(0);
        QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QSignalSpy current(model(), &UserModel::currentUserChanged);
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        QCOMPARE(model()->rowCount(), 1);
        // The first account of a running program becomes current.
        QCOMPARE(model()->currentUserId(), 0);
        QVERIFY(model()->currentUser()->isCurrentUser());
        QCOMPARE(ConfigFile().lastSelectedAccount(), alice->account()->id().toUInt());

        // The second argument leaves bob not connected: his row is expected to give false for
        // IsConnectedRole below. Alice, created with the default, stays the current user although
        // a newer account arrived.
        auto bob = Test::offlineAccount(QStringLiteral("bob"), false);
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->currentUserId(), 0);
        // The same account reported again adds nothing.
        emit AccountManager::instance()->accountAdded(bob);
        QCOMPARE(model()->rowCount(), 2);

        // The id role is the row number and not the account's id, so it has to be renumbered
        // whenever a row above goes. testRemovingAccounts repeats this check after a removal.
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model()->index(row).data(UserModel::IdRole).toInt(), row);
        }
        QCOMPARE(model()->index(0).data(UserModel::NameRole).toString(), alice->account()->prettyName());
        QCOMPARE(model()->index(0).data(UserModel::ServerRole).toString(), QStringLiteral("127.0.0.1:9"));
        QVERIFY(model()->index(0).data(UserModel::IsConnectedRole).toBool() == model()->isUserConnected(0));
        QVERIFY(!model()->index(1).data(UserModel::IsConnectedRole).toBool());
        QCOMPARE(model()->index(1).data(UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Remove account"));
        QVERIFY(model()->index(0).data(UserModel::CanLogoutRole).toBool());
        // One past AccountAlertRole must give an invalid variant, so that role is taken to be the
        // last one. Adding a role behind it makes this line fail until it names the new last role.
        QVERIFY(!model()->index(0).data(UserModel::AccountAlertRole + 1).isValid());
        QCOMPARE(model()->findUserForAccount(bob), model()->user(1));
        QCOMPARE(model()->userIndexForAccount(bob), 1);
        // With two rows the valid indexes are 0 and 1; one past the end and the -1 that stands for
        // no selection both give null instead of an out-of-range access.
        QVERIFY(!model()->user(2) && !model()->user(-1));

        // Selecting the current row again says nothing; another row writes
        // the setting and says so once.
        current.clear();
        // The spy counts from here on: choosing 0 again leaves it at 0, choosing 1 makes it 1, the
        // first -1 makes it 2 and the second -1 adds nothing.
        model()->setCurrentUserId(0);
        QCOMPARE(current.count(), 0);
        // Views that mark the current account hear of both rows that change.
        QSignalSpy marked(model(), &QAbstractItemModel::dataChanged);
        model()->setCurrentUserId(1);
        QCOMPARE(current.count(), 1);
        QSet<int> markedRows;
        // A dataChanged signal carries the first index, the last index and the list of roles. Only
        // the first index is read here, so the check expects one signal for each of the two rows,
        // and only signals that name IsCurrentUserRole count. A signal with an empty role list,
        // which means all roles, would not.
        for (const auto &change : marked) {
            if (change.at(2).value<QList<int>>().contains(UserModel::IsCurrentUserRole)) {
                markedRows.insert(change.at(0).toModelIndex().row());
            }
        }
        QCOMPARE(markedRows, (QSet<int> { 0, 1 }));
        QCOMPARE(model()->index(1).data(UserModel::IsCurrentUserRole).toBool(), true);
        QCOMPARE(model()->indexOfUser(model()->user(1)), 1);
        QCOMPARE(model()->indexOfUser(nullptr), -1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), bob->account()->id().toUInt());
        QVERIFY(model()->user(1)->isCurrentUser() && !model()->user(0)->isCurrentUser());
        model()->setCurrentUserId(-1);
        model()->setCurrentUserId(-1);
        QCOMPARE(current.count(), 2);
        // 7 is beyond the two rows. It must not be taken over as the current id, or currentUser()
        // would look for a row that does not exist; the selection stays at none.
        model()->setCurrentUserId(7);
        QCOMPARE(model()->currentUserId(), -1);

        // A row changes when its user says so, found by the user itself.
        QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
        // The signal carries no row, so the model has to find it from the user that emitted it.
        // The spy is a fresh one because the earlier one already holds the changes of the
        // selection.
        emit model()->user(1)->syncStatusChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    }

    void testRemovingAccounts_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("currentAfter");
        // The name of the user who is current after the removal, empty when none is left. It is
        // checked besides the row number because a number alone can stay the same while another
        // user moves into that row.
        QTest::addColumn<QString>("currentUserAfter");

        // The removed row was both current and last, so nothing slides into its place and the
        // selection steps back from 2 to 1.
        QTest::newRow("last of three, current") << 3 << 2 << 2 << 1 << "u1";
        // Row 0 goes while u2 is current at row 2. Every row moves up by one, so the number drops
        // to 1 and the user stays the same.
        QTest::newRow("first of three, last current") << 3 << 2 << 0 << 1 << "u2";
        // The current row 1 goes and u2 slides up into it: the number stays 1, but the user behind
        // it is another one.
        QTest::newRow("middle of three, current") << 3 << 1 << 1 << 1 << "u2";
        QTest::newRow("below the current one") << 3 << 0 << 2 << 0 << "u0";
        QTest::newRow("first of two") << 2 << 1 << 0 << 0 << "u1";
        QTest::newRow("second of two") << 2 << 0 << 1 << 0 << "u0";
        QTest::newRow("first of two, current") << 2 << 0 << 0 << 0 << "u1";
        // Removing the only account leaves no rows, so the selection becomes -1 and there is no
        // current user to name.
        QTest::newRow("the only one") << 1 << 0 << 0 << -1 << "";
    }

    void testRemovingAccounts()
    {
        QFETCH(int, accounts);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, currentAfter);
        QFETCH(QString, currentUserAfter);

        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < accounts; ++i) {
            // The names count from 0 in the order of creation, so that "u1" is the user of row 1
            // before the removal. The expected names in the data rows depend on that.
            Test::offlineAccount(QStringLiteral("u%1").arg(i));
        }
        model()->setCurrentUserId(current);
        // A QPointer turns null when its object is destroyed, which lets the test see below that
        // the model really deleted the user. The account state is fetched now because it can no
        // longer be reached through the user afterwards.
        QPointer<User> gone = model()->user(removed);
        const auto goneState = gone->accountState();

        // Cancelled: nothing changes.
        model()->setRemovalConfirmationForTest([](const QString &) { return false; });
        model()->removeAccount(removed);
        QCOMPARE(model()->rowCount(), accounts);
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);

        // Created only after the refused attempt, so that the single rowsRemoved counted below
        // belongs to the confirmed removal.
        QSignalSpy removedRows(model(), &QAbstractItemModel::rowsRemoved);
        model()->setRemovalConfirmationForTest(confirmAll);
        model()->removeAccount(removed);
        QCOMPARE(removedRows.count(), 1);
        QCOMPARE(model()->rowCount(), accounts - 1);
        QCOMPARE(model()->currentUserId(), currentAfter);
        QCOMPARE(model()->currentUser() ? model()->currentUser()->account()->davUser() : QString(), currentUserAfter);
        // After the last account goes there is no current user, and the test makes no demand on
        // the remembered id in that case.
        if (model()->currentUser()) {
            QCOMPARE(ConfigFile().lastSelectedAccount(), model()->currentUser()->account()->id().toUInt());
        }
        QVERIFY(!AccountManager::instance()->accounts().contains(goneState));
        // The user is gone with its timers and connections: sync signals of
        // its folders reach nobody.
        QVERIFY(!gone);
        // A connection left over from the deleted user would run on freed memory here, so the line
        // is a check although no comparison follows it.
        emit ProgressDispatcher::instance()->syncError(QStringLiteral("any"), QStringLiteral("error"), ErrorCategory::General);
        for (int row = 0; row < model()->rowCount(); ++row) {
            QCOMPARE(model()->index(row).data(UserModel::IdRole).toInt(), row);
        }
    }

    // The activities window's account buttons hold the "id" role: once an
    // account above goes, the buttons below must switch to their own account.
    void testAccountButtonsFollowRemoval()
    {
        for (const auto &name : { "u0", "u1", "u2" }) {
            Test::offlineAccount(QString::fromLatin1(name));
        }
        // The engine is declared before the component and the created object, so it is destroyed
        // after them. QML objects need their engine until they are gone.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The delegate's required property "id" is filled from the model role of that name, which
        // is the same binding a real button uses. The alias makes the repeater reachable from C++
        // as a property of the root item.
        component.setData(R"(
            import QtQuick
            Item {
                required property var users
                property alias buttons: buttons
                Repeater { id: buttons; model: users; delegate: Item { required property int id } }
            })", QUrl());
        // "users" is a required property, so it has to be given at creation; set afterwards it
        // would be too late and no object would be created. The unique_ptr owns the root item and,
        // through it, the delegates.
        std::unique_ptr<QObject> view(component.createWithInitialProperties({ { QStringLiteral("users"), QVariant::fromValue<QObject *>(model()) } }));
        QVERIFY2(view, qPrintable(component.errorString()));
        auto buttons = view->property("buttons").value<QObject *>();
        // Repeater has no public C++ class, so its itemAt() is called by name. A row without an
        // item leaves the pointer null and gives -1, which equals no valid row.
        const auto idOfButton = [buttons](int row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(buttons, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            return item ? item->property("id").toInt() : -1;
        };

        // Removes row 0 past the model's own removeAccount(). The delegates of the two remaining
        // users live on with the ids 1 and 2 they had, and show 0 and 1 only if the model reports
        // the id role as changed.
        AccountManager::instance()->deleteAccount(model()->user(0)->accountState().data());
        QCOMPARE(model()->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(idOfButton(row), row);
        }
    }

    // An account removed outside the tray (settings window, remote wipe)
    // moves the remembered selection too, so that a new account given the
    // removed one's id is not preselected at the next start; quitting keeps
    // it.
    void testRemovalElsewhereMovesTheRememberedAccount()
    {
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        auto bob = Test::offlineAccount(QStringLiteral("bob"));
        auto carol = Test::offlineAccount(QStringLiteral("carol"));
        // The ids are read up front, since bob and carol are deleted below and their states must
        // not be used after that.
        const auto aliceId = alice->account()->id().toUInt();
        const auto carolId = carol->account()->id().toUInt();
        model()->setCurrentUserId(1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), bob->account()->id().toUInt());

        // Bob is current at row 1 of alice, bob, carol. Carol moves up into row 1 and becomes the
        // remembered account; when she goes as well, row 1 no longer exists and the selection
        // falls back to alice at row 0.
        AccountManager::instance()->deleteAccount(bob);
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->currentUser()->account()->davUser(), QStringLiteral("carol"));
        QCOMPARE(ConfigFile().lastSelectedAccount(), carolId);
        AccountManager::instance()->deleteAccount(carol);
        QCOMPARE(ConfigFile().lastSelectedAccount(), aliceId);

        // The program's end drops the rows, not the choice.
        Test::offlineAccount(QStringLiteral("dave"));
        // Going to dave and back makes the model write alice's id anew, with a second account
        // present. If shutting down moved the selection the way a removal does, dave's id could
        // end up in the setting and the last comparison would show it.
        model()->setCurrentUserId(1);
        model()->setCurrentUserId(0);
        AccountManager::instance()->shutdown();
        QCOMPARE(model()->rowCount(), 0);
        QCOMPARE(ConfigFile().lastSelectedAccount(), aliceId);
    }

    void testQuotaWarnings_data()
    {
        QTest::addColumn<QList<int>>("readings");
        QTest::addColumn<QStringList>("warnings");

        // Crossing a threshold is announced once: 79 is below the first, 85 gives "80", 87 nothing
        // new, 91 gives "90", 96 gives "95" and 97 nothing new.
        QTest::newRow("rising") << QList<int> { 79, 85, 87, 91, 96, 97 }
                                << QStringList { "80", "90", "95" };
        // Dropping to 50 re-arms the first threshold, so the second 85 warns again. Without the
        // fall in between it would be silent.
        QTest::newRow("falls and rises again") << QList<int> { 85, 50, 85 } << QStringList { "80", "80" };
        // From 10 straight to 99 passes all three thresholds in one reading, and only the highest
        // is announced.
        QTest::newRow("jumps to the top") << QList<int> { 10, 99 } << QStringList { "95" };
    }

    void testQuotaWarnings()
    {
        QFETCH(QList<int>, readings);
        QFETCH(QStringList, warnings);

        auto state = Test::offlineAccount();
        auto user = model()->findUserForAccount(state);
        QSignalSpy announced(Logger::instance(), &Logger::guiLog);
        for (const int percent : readings) {
            // The signal takes the used and the available amount. Passing percent and 100 -
            // percent makes the total 100, so the first number is the used share itself: 85 and 15
            // mean 85 percent.
            emit state->account()->rootFolderQuotaChanged(percent, 100 - percent);
        }
        QStringList seen;
        for (const auto &args : announced) {
            const auto title = args.first().toString();
            QVERIFY2(title.startsWith(QStringLiteral("Quota Warning - ")), qPrintable(title));
            // Split at blanks, the title gives "Quota", "Warning", "-" and then the threshold, so
            // field 3, counted from 0, is the number. Changing the title's wording breaks this as
            // well as the prefix check above.
            seen.append(title.section(QLatin1Char(' '), 3, 3));
        }
        QCOMPARE(seen, warnings);
        // Only the last warning stays in the list.
        QCOMPARE(user->getActivityModel()->rowCount(), 1);

        // No quota: the warning goes. Nothing known at all: nothing changes.
        emit state->account()->rootFolderQuotaChanged(0, 0);
        QCOMPARE(user->getActivityModel()->rowCount(), 1);
        // A negative available amount stands for no limit, so a warning has no meaning any more
        // and its row goes. The pair 0 and 0 before it carries no information and has to leave the
        // row alone.
        emit state->account()->rootFolderQuotaChanged(10, -3);
        QCOMPARE(user->getActivityModel()->rowCount(), 0);
    }

    void testSyncStatusAndAlert()
    {
        auto state = Test::offlineAccount();
        auto user = model()->findUserForAccount(state);
        const auto theme = Theme::instance();
        // Connected, no folder at all: paused.
        QCOMPARE(user->syncStatusIcon(), theme->pause());
        QVERIFY(!user->syncStatusOk());
        QVERIFY(user->accountAlert().isEmpty());

        const auto path = _fixture.newLocalDir(QStringLiteral("status"));
        auto folder = _fixture.addFolder(state, path);
        // The order matters at the end only: Error comes last, so that the alert checked after the
        // loop is the one of the error run.
        const QList<QPair<SyncResult::Status, QUrl>> table {
            { SyncResult::Success, theme->ok() },
            { SyncResult::SyncPrepare, theme->sync() },
            { SyncResult::Paused, theme->pause() },
            { SyncResult::Problem, theme->ok() }, // a problem without conflicts is a success
            { SyncResult::Error, theme->error() },
        };
        for (const auto &[status, icon] : table) {
            // No sync runs here. The status is written straight into the folder, and the folder
            // manager's signal is emitted by hand, since that is what makes the user work out its
            // icon anew.
            folder->setSyncResultStatus(status);
            emit FolderMan::instance()->folderSyncStateChange(folder);
            QCOMPARE(user->syncStatusIcon(), icon);
            QCOMPARE(user->syncStatusOk(), icon == theme->ok());
        }
        // The error run shows as the account's alert.
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), QStringLiteral("Some files couldn't be synced!"));
        QCOMPARE(user->accountAlert().value(QStringLiteral("systemIconName")).toString(), QStringLiteral("exclamationmark.triangle"));

        state->setState(AccountState::Disconnected);
        QCOMPARE(user->syncStatusIcon(), theme->offline());
        // Offline, the folders' errors do not count.
        QVERIFY(user->accountAlert().isEmpty());
    }

    void testServerNotifications_data()
    {
        // "title" is the expected announcement, empty for none, and "rows" the expected length of
        // the list. They are separate columns because announcing and listing follow different
        // rules.
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("withLinks");
        QTest::addColumn<bool>("optional");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("rows");

        QTest::newRow("one without links") << 1 << false << true << "Subject 1" << 0;
        QTest::newRow("one with a link") << 1 << true << true << "Subject 1" << 1;
        // Several new notifications in one batch give one summary with their number, not three
        // announcements, while each still gets its own row.
        QTest::newRow("three") << 3 << true << true << "3 notification(s)" << 3;
        // Not announced, but every one is listed.
        QTest::newRow("three, announcing off") << 3 << true << false << "" << 3;
        // Not announced, but the list keeps it.
        QTest::newRow("one, announcing off") << 1 << true << false << "" << 1;
    }

    void testServerNotifications()
    {
        QFETCH(int, count);
        QFETCH(bool, withLinks);
        QFETCH(bool, optional);
        QFETCH(QString, title);
        QFETCH(int, rows);

        ConfigFile().setOptionalServerNotifications(optional);
        auto state = Test::offlineAccount();
        auto user = model()->findUserForAccount(state);
        ActivityList list;
        for (int i = 1; i <= count; ++i) {
            list.append(serverNotification(i, QStringLiteral("Subject %1").arg(i), state->account()->displayName(), withLinks));
        }
        QSignalSpy announced(Logger::instance(), &Logger::guiLog);
        // Feeds the list in at the point where a parsed server reply would arrive, so neither a
        // connection nor the server's notification list is involved.
        user->slotBuildNotificationDisplay(list);
        QCOMPARE(announced.count(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            QCOMPARE(announced.first().first().toString(), title);
        }
        QCOMPARE(user->getActivityModel()->rowCount(), rows);

        // The same list again announces nothing new and lists nothing twice.
        announced.clear();
        user->slotBuildNotificationDisplay(list);
        if (optional) {
            QCOMPARE(announced.count(), 0);
        }
        QCOMPARE(user->getActivityModel()->rowCount(), rows);
        // An hour after the last announcement the ids are forgotten at the
        // next announcement: the first one may then be told again.
        if (optional && count == 1) {
            // Two hours in milliseconds, beyond the hour after which shown ids are dropped. The
            // spy was cleared before the repeat, so the count goes 0, then 1 for the new id 50,
            // which also drops the old ids, then 2 because id 1 is unknown again.
            user->setShownNotificationsAgeForTest(2 * 60 * 60 * 1000);
            user->slotBuildNotificationDisplay({ serverNotification(50, QStringLiteral("Later"), state->account()->displayName(), withLinks) });
            QCOMPARE(announced.count(), 1);
            user->slotBuildNotificationDisplay(list);
            QCOMPARE(announced.count(), 2);
        }
    }

    void testChatNotificationWithChatsOff()
    {
        ConfigFile().setShowChatNotifications(false);
        auto state = Test::offlineAccount();
        auto user = model()->findUserForAccount(state);
        // The notification has its link, so the missing row below comes from the chat setting and
        // not from the rule about linkless ones. Turning chats off is stricter than turning
        // announcements off, which still keeps the row.
        auto chat = serverNotification(5, QStringLiteral("New message"), state->account()->displayName());
        chat._objectType = QStringLiteral("chat");
        chat._vocleNotificationData.messageId = QStringLiteral("17");
        QSignalSpy announced(Logger::instance(), &Logger::guiLog);
        user->slotBuildNotificationDisplay({ chat });
        QCOMPARE(announced.count(), 0);
        QCOMPARE(user->getActivityModel()->rowCount(), 0);
    }

    void testNotificationActions_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("verb");
        // "sent" tells whether a request may reach the server at all, "rowStays" whether the row
        // survives. Only a request that was sent and succeeded takes the row away.
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("rowStays");

        QTest::newRow("success removes the row") << "/ocs/v2.php/cloud/user" << QByteArray("GET") << true << false;
        QTest::newRow("a refusal keeps it") << "/ocs/v2.php/apps/nothing/here" << QByteArray("GET") << true << true;
        QTest::newRow("unknown verb") << "/ocs/v2.php/cloud/user" << QByteArray("PATCH") << false << true;
        // The account's credentials go along with an action, so the link must point to the
        // account's own server. This row and the next two differ from it in host, port or user
        // part, and each must be refused before anything is sent.
        QTest::newRow("another server") << "http://192.0.2.1/ocs/v2.php/cloud/user" << QByteArray("GET") << false << true;
        QTest::newRow("another port") << "http://127.0.0.1:9/ocs/v2.php/cloud/user" << QByteArray("GET") << false << true;
        // "%1" stands for the account's server with a user name in front.
        QTest::newRow("a user name in the link") << "%1/ocs/v2.php/cloud/user" << QByteArray("GET") << false << true;
    }

    void testNotificationActions()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, verb);
        QFETCH(bool, sent);
        QFETCH(bool, rowStays);

        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        auto activityModel = user->getActivityModel();
        // The fetch of the server's notifications at connection is over:
        // it does not drop the rows added here.
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        // Two rows: the action's row moves up while the request runs.
        activityModel->addNotificationToActivityList(serverNotification(1, QStringLiteral("first"), state->account()->displayName()));
        activityModel->addNotificationToActivityList(serverNotification(2, QStringLiteral("second"), state->account()->displayName()));
        // The empty subject shows that the row is looked up by the identity of the notification
        // and not by its text; indexOf() would give -1 otherwise.
        const auto second = serverNotification(2, QString(), state->account()->displayName());
        const int row = activityModel->activityList().indexOf(second);
        QVERIFY(row >= 0);

        // The server's port is known only at run time, so the data row carries a placeholder. With
        // a user name put in front of the host the link has the right host and port and still must
        // not be followed.
        if (link.contains(QStringLiteral("%1"))) {
            auto withUser = state->account()->url();
            withUser.setUserName(QStringLiteral("mallory"));
            link = link.arg(withUser.toString(QUrl::StripTrailingSlash));
        }
        const auto logStart = lastRequest();
        // The call returns before the reply is in. The next line removes the other row, so by the
        // time the reply arrives the index passed here may point elsewhere, and the handler has to
        // find the row by the activity.
        user->slotSendNotificationRequest(state->account()->displayName(), link, verb, row, second);
        activityModel->removeActivityFromActivityList(serverNotification(1, QString(), state->account()->displayName()));
        QVERIFY(Test::settle(state->account()->networkAccessManager()));

        bool asked = false;
        for (const auto &entry : _fixture.server().requestLog(logStart)) {
            // The log also holds unrelated requests, so only the two paths used by the data rows
            // count as the action having been sent.
            asked = asked || entry.toObject().value(QStringLiteral("path")).toString().contains(QStringLiteral("cloud/user"))
                || entry.toObject().value(QStringLiteral("path")).toString().contains(QStringLiteral("nothing/here"));
        }
        QCOMPARE(asked, sent);
        QCOMPARE(activityModel->rowCount(), rowStays ? 1 : 0);
        QCOMPARE(activityModel->activityList().contains(serverNotification(2, QString(), state->account()->displayName())), rowStays);

        // Whatever became of the action, the next refresh fetches the
        // notifications again: the fetch counted is the refresh's own, with
        // the user's poll held off and any fetch of it over.
        auto *poll = user->notificationPollTimerForTest();
        // Remembered because a ready push connection may already have stopped the timer; the guard
        // below then must not start it.
        const bool polling = poll->isActive();
        poll->stop();
        // Runs on every way out of the function, including the early return of a failed
        // comparison, so the timer is never left stopped by this test.
        const auto restartPoll = qScopeGuard([&] {
            if (polling) {
                poll->start();
            }
        });
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        const auto fetchStart = lastRequest();
        // Exactly one fetch is expected whether the action succeeded, was refused by the server or
        // was not sent. A flag left set by the action would suppress the fetch and give 0.
        user->slotRefreshNotifications();
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        QCOMPARE(requestsFor(fetchStart, QStringLiteral("apps/notifications/api/v2/notifications")), 1);
    }

    void testSyncResults_data()
    {
        // The enum values travel as int, which the data table can hold without registering the
        // enums as metatypes; the test casts them back.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("message"); // of a success row; empty: an error row
        QTest::addColumn<QByteArray>("linkVerb");
        QTest::addColumn<bool>("row");
        QTest::addColumn<QString>("alert"); // the account's alert afterwards, in the window and the tray menu
        QTest::addColumn<bool>("deselected"); // a folder the user no longer chooses to sync

        const int up = SyncFileItem::Up, down = SyncFileItem::Down;
        // A changed file that came down fine makes no row, whereas a new file does. That keeps
        // ordinary updates from filling the list.
        QTest::newRow("download of a change") << int(SyncFileItem::Success) << down << int(DorvEnums::DORV_INSTRUCTION_SYNC) << "a.txt" << ""
                                              << "" << QByteArray() << false << QString() << false;
        QTest::newRow("new download") << int(SyncFileItem::Success) << down << int(DorvEnums::DORV_INSTRUCTION_NEW) << "a.txt" << ""
                                      << "Synced a.txt" << QByteArray() << true << QString() << false;
        // NoStatus without an error is treated like a success: the upload still gets its "You
        // created" row.
        QTest::newRow("new upload") << int(SyncFileItem::NoStatus) << up << int(DorvEnums::DORV_INSTRUCTION_NEW) << "a.txt" << ""
                                    << "You created a.txt" << QByteArray() << true << QString() << false;
        QTest::newRow("removal upload") << int(SyncFileItem::Success) << up << int(DorvEnums::DORV_INSTRUCTION_REMOVE) << "a.txt" << ""
                                        << "You deleted a.txt" << QByteArray() << true << QString() << false;
        QTest::newRow("removal of a deselected folder") << int(SyncFileItem::Success) << down << int(DorvEnums::DORV_INSTRUCTION_REMOVE)
                                                        << "Photos" << "" << "Removed Photos from this computer: no longer chosen to sync"
                                                        << QByteArray() << true << QString() << true;
        // The same conflict status as in the next row, but the name is not that of a conflict
        // copy. Nothing can be resolved for it, so there is neither a row nor an alert.
        QTest::newRow("conflict of a plain name") << int(SyncFileItem::Conflict) << down << int(DorvEnums::DORV_INSTRUCTION_CONFLICT)
                                                  << "a.txt" << "conflict" << "" << QByteArray() << false << QString() << false;
        QTest::newRow("conflict copy") << int(SyncFileItem::Conflict) << down << int(DorvEnums::DORV_INSTRUCTION_CONFLICT)
                                       << "a (conflicted copy 2026-01-02 030405).txt" << "conflict" << "" << QByteArray("FIX_CONFLICT_LOCALLY")
                                       << true << QStringLiteral("Sync conflicts") << false;
        QTest::newRow("ignored without reason") << int(SyncFileItem::FileIgnored) << up << int(DorvEnums::DORV_INSTRUCTION_IGNORE) << "a.txt"
                                                << "" << "" << QByteArray() << false << QString() << false;
        // A reason turns an ignored item into an error row, but not into an alert: the account is
        // not marked as having a problem because of a file that is skipped.
        QTest::newRow("ignored with reason") << int(SyncFileItem::FileIgnored) << up << int(DorvEnums::DORV_INSTRUCTION_IGNORE) << "a.txt"
                                             << "too big" << "" << QByteArray() << true << QString() << false;
        // What a run keeps back says what it waits for, or where it went.
        QTest::newRow("server change held back") << int(SyncFileItem::SoftError) << up << int(DorvEnums::DORV_INSTRUCTION_IGNORE) << "Proj"
                                                 << "Waiting for \"Other/a.bin\": not changed on the server until then" << "" << QByteArray()
                                                 << true << QStringLiteral("Some files could not be synced!") << false;
        QTest::newRow("refused move put back") << int(SyncFileItem::SoftError) << up << int(DorvEnums::DORV_INSTRUCTION_IGNORE) << "Other/a.bin"
                                               << "Moved back to \"Proj/a.bin\": Not allowed because you don't have permission to add files in "
                                                  "that folder"
                                               << "" << QByteArray() << true << QStringLiteral("Some files could not be synced!") << false;
        QTest::newRow("local-only file to the trash") << int(SyncFileItem::SoftError) << down << int(DorvEnums::DORV_INSTRUCTION_IGNORE)
                                                      << "Proj/aux.c"
                                                      << "Moved to the trash: it exists only on this computer, and it was removed on the server"
                                                      << "" << QByteArray() << true << QStringLiteral("Some files could not be synced!") << false;
        // The row offers to rename the local file, which its link verb tells apart from the
        // conflict row's action.
        QTest::newRow("invalid name") << int(SyncFileItem::FileNameInvalid) << up << int(DorvEnums::DORV_INSTRUCTION_NEW) << "a:b.txt"
                                      << "bad name" << "" << QByteArray("RENAME_LOCAL_FILE") << true << QStringLiteral("Some files could not be synced!") << false;
    }

    void testSyncResults()
    {
        QFETCH(int, status);
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(QString, file);
        QFETCH(QString, errorString);
        QFETCH(QString, message);
        QFETCH(QByteArray, linkVerb);
        QFETCH(bool, row);
        QFETCH(QString, alert);
        QFETCH(bool, deselected);

        auto state = Test::offlineAccount();
        // A second account with no share in the run. Its list has to stay empty, since the
        // dispatcher's signals go to every user and each picks out the folders of its own account.
        auto other = Test::offlineAccount(QStringLiteral("bob"));
        const auto path = _fixture.newLocalDir(QStringLiteral("results"));
        Test::writeFile(path + QLatin1Char('/') + file, "x");
        auto folder = _fixture.addFolder(state, path);
        auto user = model()->findUserForAccount(state);
        auto otherUser = model()->findUserForAccount(other);

        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_originalFile = file;
        item->_status = SyncFileItem::Status(status);
        item->_direction = SyncFileItem::Direction(direction);
        item->_instruction = DorvEnums::SyncInstructions(instruction);
        item->_type = DorvEnums::ItemTypeFile;
        item->_errorString = errorString;
        item->_fromSelectiveSync = deselected;
        // The signal names the folder by alias only, from which the user works out whether the
        // item is its own.
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::None);
        // The rows of a run come in the order of its items, once the event
        // loop turns: an upload after the item shows when the item's rows are in.
        auto last = SyncFileItemPtr::create();
        last->_file = last->_originalFile = QStringLiteral("last.txt");
        last->_status = SyncFileItem::Success;
        last->_direction = SyncFileItem::Up;
        last->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        last->_type = DorvEnums::ItemTypeFile;
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), last, ErrorCategory::None);
        const auto lastListed = [&] {
            const auto rows = user->getActivityModel()->activityList();
            return !rows.isEmpty() && rows.last()._filePath == last->_file;
        };
        QTRY_VERIFY(lastListed());

        QCOMPARE(otherUser->getActivityModel()->rowCount(), 0);
        // The marker's own row is included: 2 means the item made a row, 1 means it did not.
        QCOMPARE(user->getActivityModel()->rowCount(), row ? 2 : 1);
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), alert);
        if (!row) {
            return;
        }
        const auto activity = user->getActivityModel()->activityList().first();
        QCOMPARE(activity._folderAlias, folder->alias());
        QCOMPARE(activity._filePath, file);
        if (!message.isEmpty()) {
            QCOMPARE(activity._message, message);
            // A removed file has no preview; others the icon of their type.
            QCOMPARE(activity._previews.size(), instruction == DorvEnums::DORV_INSTRUCTION_REMOVE ? 0 : 1);
        } else {
            // An error row carries the error text as its subject, while a success row carries its
            // text in the message. The first link's verb is compared with an empty one when the
            // row has no link.
            QCOMPARE(activity._subject, errorString);
            QCOMPARE(user->getActivityModel()->errorsList().size(), 1);
            QCOMPARE(activity._links.isEmpty() ? QByteArray() : activity._links.first()._verb, linkVerb);
        }
    }

    void testErrorsOfARun()
    {
        auto state = Test::offlineAccount();
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("errors")));
        auto user = model()->findUserForAccount(state);
        auto activityModel = user->getActivityModel();
        auto dispatcher = ProgressDispatcher::instance();

        // Two errors with the same subject and message have the same id.
        emit dispatcher->addErrorToGui(folder->alias(), SyncFileItem::NormalError, QStringLiteral("disk full"), QStringLiteral("a.txt"),
            ErrorCategory::General);
        emit dispatcher->addErrorToGui(folder->alias(), SyncFileItem::NormalError, QStringLiteral("disk full"), QStringLiteral("a.txt"),
            ErrorCategory::General);
        // Equal ids do not merge: both errors are kept. Code that looks up an error by id alone
        // must expect to meet more than one.
        QCOMPARE(activityModel->errorsList().size(), 2);
        QCOMPARE(activityModel->errorsList().at(0)._id, activityModel->errorsList().at(1)._id);
        // The expiry is a time in milliseconds since the epoch. Errors added this way expire on
        // their own, so the timer that removes them has to be running from now on.
        QVERIFY(activityModel->errorsList().at(0)._expiresAt > QDateTime::currentMSecsSinceEpoch());
        QVERIFY(user->expiryCheckTimerForTest()->isActive());

        // Out of space: the record offers to retry the uploads of the folder.
        emit dispatcher->syncError(folder->alias(), QStringLiteral("no space"), ErrorCategory::InsufficientRemoteStorage);
        const auto errors = activityModel->errorsList();
        const auto retry = std::find_if(errors.cbegin(), errors.cend(), [](const Activity &a) { return a._subject == QStringLiteral("no space"); });
        QVERIFY(retry != errors.cend());
        QCOMPARE(retry->_links.size(), 1);
        // The link holds the local path of the folder and no server address, which is how the
        // action knows what to retry.
        QCOMPARE(retry->_links.first()._link, folder->path());
        // The retry is a local action: the paused folder resumes and syncs.
        folder->setSyncPaused(true);
        activityModel->slotTriggerAction(int(activityModel->activityList().indexOf(*retry)), 0);
        QVERIFY(!folder->syncPaused());
        // Errors of a folder of another account are not this user's.
        emit dispatcher->syncError(QStringLiteral("no such folder"), QStringLiteral("elsewhere"), ErrorCategory::General);
        QCOMPARE(activityModel->errorsList().size(), 3);

        // The run's end reports the folder's conflicts, also when none.
        QSignalSpy conflicts(dispatcher, &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._runStatus = ProgressInfo::Finished;
        emit dispatcher->progressInfo(folder->alias(), done);
        // The first report is examined; its second argument is the list of conflicting files,
        // empty here. It is sent even then, so that conflict rows of an earlier run can go.
        QVERIFY(conflicts.count() >= 1);
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList());

        // The next run's reconcile stage clears the run's own errors, not
        // the expiring ones.
        ProgressInfo reconcile;
        reconcile._runStatus = ProgressInfo::Reconciling;
        // Removes the error about space, which has no expiry, and leaves the two that have one: 3
        // becomes 2.
        emit dispatcher->progressInfo(folder->alias(), reconcile);
        QCOMPARE(activityModel->errorsList().size(), 2);
        for (const auto &error : activityModel->errorsList()) {
            QVERIFY(error._expiresAt > 0);
        }

        // An expired error row goes at the next check; the check goes on
        // while error rows are left and stops after the last one.
        Activity expired;
        expired._type = Activity::SyncFileItemType;
        expired._id = 99;
        expired._subject = QStringLiteral("old");
        expired._folderAlias = folder->alias();
        // One millisecond in the past, so the row is already due at the first check and the test
        // need not wait.
        expired._expiresAt = QDateTime::currentMSecsSinceEpoch() - 1;
        activityModel->addErrorToActivityList(expired, ActivityListModel::SyncError);
        // The slot is called by name instead of waiting for the timer. invokeMethod() gives false
        // when there is no such slot, so the QVERIFY also notices a renamed one.
        QVERIFY(QMetaObject::invokeMethod(user, "slotCheckExpiredActivities"));
        QCOMPARE(activityModel->errorsList().size(), 2);
        QVERIFY(user->expiryCheckTimerForTest()->isActive());
        // Empties the list of the two errors that are not yet due, so that the expired one added
        // next is the last and its removal has to stop the timer.
        for (const auto &error : activityModel->errorsList()) {
            activityModel->removeActivityFromActivityList(error);
        }
        activityModel->addErrorToActivityList(expired, ActivityListModel::SyncError);
        QVERIFY(QMetaObject::invokeMethod(user, "slotCheckExpiredActivities"));
        QCOMPARE(activityModel->errorsList().size(), 0);
        QVERIFY(!user->expiryCheckTimerForTest()->isActive());
    }

    // What a run did to the user's files stays listed over the next runs,
    // which need not report it again, until a later run reports its item
    // done or the user dismisses it; an error about a file the user removed
    // since goes. While such rows stay, the folder is no success.
    void testRowsThatStayUntilSettled()
    {
        auto state = Test::offlineAccount();
        const auto path = _fixture.newLocalDir(QStringLiteral("staying"));
        // Only this file exists on disk. The paths of the other items do not, which is what makes
        // the plain error about Shared/gone.txt go at the next run, while a row that stays is kept
        // in spite of it.
        QVERIFY(Test::writeFile(path + QStringLiteral("/Proj/a.txt"), "moved back here"));
        auto folder = _fixture.addFolder(state, path);
        auto user = model()->findUserForAccount(state);
        auto activityModel = user->getActivityModel();
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(state));
        // The signals are sent by the folder's own engine and not by the dispatcher, because the
        // folder itself has to take part: it counts the staying rows and works them into its
        // result.
        auto &engine = folder->syncEngine();
        const auto stage = [&engine](ProgressInfo::Status status) {
            ProgressInfo progress;
            progress._runStatus = status;
            emit engine.transmissionProgress(progress);
        };
        // Makes an upload item; a success gets the sync instruction, anything else the ignore one.
        // "stays" marks the row as one to keep over later runs, and the file id ties an item to
        // the same file under another path.
        const auto item = [](const QString &file, SyncFileItem::Status status, const QString &error, bool stays, const QByteArray &fileId = {}) {
            auto item = SyncFileItemPtr::create();
            item->_file = item->_originalFile = file;
            item->_type = DorvEnums::ItemTypeFile;
            item->_direction = SyncFileItem::Up;
            item->_instruction = status == SyncFileItem::Success ? DorvEnums::DORV_INSTRUCTION_SYNC : DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_status = status;
            item->_errorString = error;
            item->_rowStaysUntilSettled = stays;
            item->_fileId = fileId;
            return item;
        };
        // A row that is not there comes back as a default activity with an empty path, so callers
        // test _filePath to learn whether it was found.
        const auto rowOf = [&](const QString &file) {
            const auto rows = activityModel->activityList();
            const auto found = std::find_if(rows.cbegin(), rows.cend(), [&file](const Activity &row) { return row._filePath == file; });
            return found == rows.cend() ? Activity() : *found;
        };
        // The folder's run ends, its own items all done.
        const auto finishRun = [&] {
            stage(ProgressInfo::Finished);
            folder->resetSyncResult();
            folder->setSyncResultStatus(SyncResult::Success);
            emit folder->syncStateChange();
        };

        stage(ProgressInfo::Reconciling);
        // The row is listed under the path the move was refused for, but carries the file id of
        // the moved-back file. That id is what later connects it with Proj/a.txt.
        emit engine.itemCompleted(item(QStringLiteral("Other/a.txt"), SyncFileItem::SoftError,
                                      QStringLiteral("Moved back to \"Proj/a.txt\": not allowed to move it"), true, "00000011"),
            ErrorCategory::None);
        emit engine.itemCompleted(item(QStringLiteral("Z/new.txt"), SyncFileItem::SoftError,
                                      QStringLiteral("Moved to the trash: it exists only on this computer, and it was removed on the server"), true),
            ErrorCategory::None);
        emit engine.itemCompleted(item(QStringLiteral("Shared/gone.txt"), SyncFileItem::SoftError, QStringLiteral("Not allowed"), false),
            ErrorCategory::None);
        // Done in the same run, the moved-back file settles nothing yet.
        emit engine.itemCompleted(item(QStringLiteral("Proj/a.txt"), SyncFileItem::Success, QString(), false, "00000011"), ErrorCategory::None);
        // Rows arrive in the order of their items once the event loop runs. This is the last error
        // sent, so the two before it are in as soon as it shows.
        QTRY_VERIFY(!rowOf(QStringLiteral("Shared/gone.txt"))._filePath.isEmpty());
        finishRun();
        QVERIFY(rowOf(QStringLiteral("Other/a.txt"))._staysUntilSettled);
        // Two and not three: the refused moves of Other/a.txt and Z/new.txt are marked to stay,
        // the error about Shared/gone.txt is not.
        QCOMPARE(folder->stayingRowCount(), 2);

        // The next run reports none of them: the error about a file that is
        // gone goes, what was done stays, and the folder is a problem.
        stage(ProgressInfo::Reconciling);
        finishRun();
        QVERIFY(rowOf(QStringLiteral("Shared/gone.txt"))._filePath.isEmpty());
        QCOMPARE(activityModel->errorsList().size(), 2);
        // finishRun() set the folder to success, yet the effective status is a problem because of
        // the two rows left. The summary and the account's alert must agree with it, as they are
        // worked out separately.
        QCOMPARE(effectiveSyncStatus(folder->syncResult()), SyncResult::Problem);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), QStringLiteral("Some files could not be synced!"));

        // A later run syncs the moved-back file: its row goes.
        stage(ProgressInfo::Reconciling);
        // The item's path differs from the row's, Proj/a.txt against Other/a.txt, so only the
        // shared file id can settle the row. The same item settled nothing in the run that made
        // the row; here a later run reports it.
        emit engine.itemCompleted(item(QStringLiteral("Proj/a.txt"), SyncFileItem::Success, QString(), false, "00000011"), ErrorCategory::None);
        QTRY_VERIFY(rowOf(QStringLiteral("Other/a.txt"))._filePath.isEmpty());
        finishRun();
        QCOMPARE(folder->stayingRowCount(), 1);

        // The user dismisses the last one: the folder is a success again.
        activityModel->slotTriggerDismissFor(rowOf(QStringLiteral("Z/new.txt")));
        QVERIFY(activityModel->errorsList().isEmpty());
        QCOMPARE(folder->stayingRowCount(), 0);
        QCOMPARE(effectiveSyncStatus(folder->syncResult()), SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }

    void testFolderOverTheSizeLimitAsksInTheTray_data()
    {
        QTest::addColumn<bool>("stopSyncing");
        QTest::addColumn<QList<QByteArray>>("verbs");
        QTest::newRow("asks") << false << QList<QByteArray> { "WHITELIST_FOLDER", "BLACKLIST_FOLDER" };
        // With syncing already stopped for folders over the limit, the only choice left to offer
        // is to keep the folder.
        QTest::newRow("already stopped") << true << QList<QByteArray> { "WHITELIST_FOLDER" };
    }

    void testFolderOverTheSizeLimitAsksInTheTray()
    {
        QFETCH(bool, stopSyncing);
        QFETCH(QList<QByteArray>, verbs);

        // Both settings are in place before the folder reports, since they decide the text and the
        // links of the notice.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stopSyncing);
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        auto state = Test::offlineAccount();
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("limits")));
        auto user = model()->findUserForAccount(state);
        // Calls the folder's slot by name, as if a run had just found the folder over the limit,
        // so no large folder has to be made.
        QVERIFY(QMetaObject::invokeMethod(folder, "slotExistingFolderNowBig", Q_ARG(QString, QStringLiteral("Videos"))));
        const auto rows = user->getActivityModel()->activityList();
        QCOMPARE(rows.size(), 1);
        const auto notice = rows.first();
        QCOMPARE(notice._type, Activity::NotificationType);
        QCOMPARE(notice._subject, QStringLiteral("The folder Videos has surpassed the set folder size limit of 500MB."));
        QCOMPARE(notice._folderAlias, folder->alias());
        QList<QByteArray> seen;
        for (const auto &link : notice._links) {
            seen.append(link._verb);
        }
        QCOMPARE(seen, verbs);
        // Told once: the same folder again adds no second row.
        QVERIFY(QMetaObject::invokeMethod(folder, "slotExistingFolderNowBig", Q_ARG(QString, QStringLiteral("Videos"))));
        QCOMPARE(user->getActivityModel()->rowCount(), 1);
        // cleanup() does not cover this setting, so the test puts it back itself.
        ConfigFile().setStopSyncingExistingFoldersOverLimit(false);
    }

    void testTeamFolders()
    {
        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        const auto path = _fixture.newLocalDir(QStringLiteral("own"));
        // The list shows the account's own sync folder in front of the team folders, so one is
        // added to make that first entry visible.
        _fixture.addFolder(state, path);

        QVariantMap caps;
        caps.insert(QStringLiteral("groupfolders"), QVariantMap { { QStringLiteral("hasGroupFolders"), true } });

        // Sets the server's answer, then hands the capabilities to the account again, which is
        // what makes the user fetch the team folders. Waiting for the network to settle means the
        // reply has been handled when it returns.
        const auto fetched = [&](const QJsonObject &control) {
            _fixture.server().control("POST", QStringLiteral("groupfolders"), control);
            QSignalSpy changed(user, &User::groupFoldersChanged);
            state->account()->setCapabilities(caps);
            QVERIFY(Test::settle(state->account()->networkAccessManager()));
        };

        fetched({ { QStringLiteral("mount_points"), QJsonArray { QStringLiteral("/Projects//Team A"), QStringLiteral("Alpha"), QStringLiteral("///") } } });
        auto folders = user->groupFolders();
        // Three entries from a reply of three mount points and one own folder: the double slash in
        // the first is reduced to one, and the one made of slashes only has no name and is left
        // out.
        QCOMPARE(folders.size(), 3);
        const auto own = folders.at(0).value<TrayFolderInfo>();
        QVERIFY(!own.isGroupFolder());
        QCOMPARE(own.fullPath, state->account() ? FolderMan::instance()->map().first()->path() : QString());
        const auto alpha = folders.at(2).value<TrayFolderInfo>();
        const auto team = folders.at(1).value<TrayFolderInfo>();
        // Sorted by full path: "/Projects/Team A" before "Alpha".
        QCOMPARE(team.name, QStringLiteral("Team A"));
        QCOMPARE(team.parentPath, QStringLiteral("Projects"));
        QCOMPARE(team.fullPath, QStringLiteral("/Projects/Team A"));
        QVERIFY(team.isGroupFolder());
        QCOMPARE(alpha.name, QStringLiteral("Alpha"));
        QCOMPARE(alpha.parentPath, QString());

        // An empty list, a malformed reply: no entries.
        fetched({ { QStringLiteral("mount_points"), QJsonArray() } });
        // Empty altogether, without the own folder as well: that entry appears only together with
        // team folders. With one mount point the size is therefore 2.
        QVERIFY(user->groupFolders().isEmpty());
        fetched({ { QStringLiteral("mount_points"), QJsonArray { QStringLiteral("Alpha") } } });
        QCOMPARE(user->groupFolders().size(), 2);
        fetched({ { QStringLiteral("raw"), QStringLiteral("{ not json") } });
        QVERIFY(user->groupFolders().isEmpty());

        // The server drops team folders: the list empties.
        fetched({ { QStringLiteral("mount_points"), QJsonArray { QStringLiteral("Alpha") } } });
        caps.remove(QStringLiteral("groupfolders"));
        state->account()->setCapabilities(caps);
        // Checked without waiting, unlike the calls above: losing the capability has to empty the
        // list at once, since no request follows that could do it. The fetch before it filled the
        // list, so there is something to empty.
        QVERIFY(user->groupFolders().isEmpty());
    }

    // An entry of the tray's folder list opens locally when the journal
    // knows it: a folder in the file manager at once, a file that would run
    // as a program only once the user agreed. Anything else opens the
    // server's page of the folder.
    void testOpenFromFolderList_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("known");
        // Whether a confirmation is expected before the entry opens locally. For the folder that
        // ends in ".desktop" it is false: the name counts for files only.
        QTest::addColumn<bool>("asks");
        QTest::newRow("folder") << "Projects" << true << false << true << false;
        QTest::newRow("folder named like a launcher") << "Tools.desktop" << true << false << true << false;
        QTest::newRow("launcher") << "Shared/app.desktop" << false << false << true << true;
        QTest::newRow("script") << "Shared/build.sh" << false << false << true << true;
        QTest::newRow("executable") << "Shared/tool" << false << true << true << true;
        QTest::newRow("document") << "Shared/notes.txt" << false << false << true << false;
        // The name is that of a launcher, but without a journal record nothing is opened locally,
        // so there is nothing to agree to either.
        QTest::newRow("unknown to the journal") << "Shared/new.desktop" << false << false << false << false;
    }

    void testOpenFromFolderList()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFolder);
        QFETCH(bool, executable);
        QFETCH(bool, known);
        QFETCH(bool, asks);
        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        // The data row's name is part of the directory, so that a file or record made for one row
        // cannot be met by another.
        const auto root = _fixture.newLocalDir(QStringLiteral("open-") + QString::fromLatin1(QTest::currentDataTag()));
        auto folder = _fixture.addFolder(state, root);
        QVERIFY(folder);
        const auto localPath = root + QLatin1Char('/') + name;
        if (isFolder) {
            QVERIFY(QDir().mkpath(localPath));
        } else {
            // Each file gets the same shell script text, the document too, which is not asked
            // about. The question thus depends on the name and the permissions and not on the
            // content.
            QVERIFY(Test::FolderFixture::writeLocal(localPath, "#!/bin/sh\n"));
            if (executable) {
                QVERIFY(QFile::setPermissions(localPath, QFile::permissions(localPath) | QFile::ExeOwner));
            }
        }
        // The record is what makes the entry known; the file on disk exists in either case. Its
        // type follows isFolder, and the etag and file id are mere fillers.
        if (known) {
            SyncJournalFileRecord record;
            record._path = name.toUtf8();
            record._type = isFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
            record._etag = "etag";
            record._fileId = "42";
            QVERIFY(folder->journalDb()->setFileRecord(record));
        }

        Test::OpenedUrls opened;
        // Cancelled first, then agreed.
        Test::PromptRecorder prompts(1);
        const auto fullRemotePath = QLatin1Char('/') + name;
        user->openFolderLocallyOrInBrowser(fullRemotePath);
        prompts.answer = 0;
        user->openFolderLocallyOrInBrowser(fullRemotePath);

        const auto local = QUrl::fromLocalFile(localPath);
        const auto &asked = prompts.asked;
        if (!known) {
            QVERIFY(asked.isEmpty());
            QCOMPARE(opened.urls.size(), 2);
            QVERIFY(opened.urls.first().scheme().startsWith(QLatin1String("http")));
            // The web page is asked for the folder by its remote path, with the leading slash, in
            // the "dir" query item; it is decoded before the comparison because a slash may be
            // percent-encoded.
            QCOMPARE(QUrlQuery(opened.urls.first()).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), fullRemotePath);
        } else if (asks) {
            // Two questions and one opened address: the refused call opened nothing, and the
            // answer was not remembered for the second.
            QCOMPARE(asked.size(), 2);
            QCOMPARE(asked.first().title, QStringLiteral("Open %1?").arg(QFileInfo(localPath).fileName()));
            QCOMPARE(opened.urls, QList<QUrl> { local });
        } else {
            // No question means both calls open the entry, so the address is there twice.
            QVERIFY(asked.isEmpty());
            QCOMPARE(opened.urls, (QList<QUrl> { local, local }));
        }
    }

    void testAssistantConversation()
    {
        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        user->setAssistantPollIntervalForTest(20);

        // Without the capability the question is refused.
        user->submitAssistantQuestion(QStringLiteral("Hello?"));
        QCOMPARE(user->assistantError(), QStringLiteral("Assistant is not available for this account."));
        QVERIFY(user->assistantMessages().isEmpty());

        QVariantMap caps;
        caps.insert(QStringLiteral("assistant"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("version"), QStringLiteral("2.0.0") } });
        state->account()->setCapabilities(caps);
        QVERIFY(user->isAssistantEnabled());

        // Blanks only: nothing happens at all.
        QSignalSpy messages(user, &User::assistantMessagesChanged);
        // The question is trimmed before it is tested for being empty, so blanks leave no message
        // and start no request.
        user->submitAssistantQuestion(QStringLiteral("   "));
        QCOMPARE(messages.count(), 0);

        // Another task of the same user, scheduled elsewhere and finished
        // first, is neither taken as the answer nor deleted.
        _fixture.server().control("POST", QStringLiteral("assistant"), { { QStringLiteral("runs_until_done"), 2 } });
        // A second connector on the same account plays another client: the server sees the same
        // user, and the task differs only in what it was scheduled with.
        OcsAssistantConnector elsewhere(state->account());
        QSignalSpy scheduledElsewhere(&elsewhere, &OcsAssistantConnector::taskScheduled);
        elsewhere.scheduleTask(QStringLiteral("someone else's"), QStringLiteral("core:text2text:chat"), {}, QStringLiteral("other"), QString());
        // The foreign task has to be on the server before the question is asked, as only then is
        // it first in line and could be mistaken for the answer.
        QVERIFY(scheduledElsewhere.wait(10000));

        user->submitAssistantQuestion(QStringLiteral("  What is 2+2?  "));
        QCOMPARE(user->assistantQuestion(), QStringLiteral("What is 2+2?"));
        QVERIFY(user->assistantRequestInProgress());
        // Refused while the first question is under way. The refusal sets the error but must not
        // touch the running request, whose answer is checked next.
        user->submitAssistantQuestion(QStringLiteral("Again"));
        QCOMPARE(user->assistantError(), QStringLiteral("Assistant is already processing a request."));

        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
        QCOMPARE(user->assistantMessages().size(), 2);
        QCOMPARE(user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("You said: What is 2+2?"));
        // The finished answer lives in the message list; the separate response text is empty
        // again, so that a view showing both does not show it twice.
        QVERIFY(user->assistantResponse().isEmpty());
        // The answer shows before the user's own task is deleted on the server, so the deletion is
        // waited for before the tasks are counted.
        QVERIFY(Test::settle(state->account()->networkAccessManager()));

        const auto tasks = _fixture.server().control("GET", QStringLiteral("assistant")).value(QStringLiteral("tasks")).toArray();
        QCOMPARE(tasks.size(), 1);
        const auto remaining = tasks.first().toObject();
        QCOMPARE(remaining.value(QStringLiteral("input")).toObject().value(QStringLiteral("input")).toString(), QStringLiteral("someone else's"));

        // The second question carries the conversation so far; the first
        // one carried itself as its only history entry.
        user->submitAssistantQuestion(QStringLiteral("And 3+3?"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
        QCOMPARE(user->assistantMessages().size(), 4);
        QList<QStringList> histories;
        // "scheduled" keeps the input of every task that was asked for, even after the task itself
        // was deleted, so both questions can be read back from it.
        const auto scheduled = _fixture.server().control("GET", QStringLiteral("assistant")).value(QStringLiteral("scheduled")).toArray();
        for (const auto &input : scheduled) {
            QStringList history;
            for (const auto &entry : input.toObject().value(QStringLiteral("history")).toArray()) {
                // Each history entry is a string that itself holds a JSON object, so it is parsed
                // a second time before its role and content can be read.
                const auto message = QJsonDocument::fromJson(entry.toString().toUtf8()).object();
                history.append(message.value(QStringLiteral("role")).toString() + QLatin1Char(':') + message.value(QStringLiteral("content")).toString());
            }
            if (input.toObject().value(QStringLiteral("input")).toString() != QLatin1String("someone else's")) {
                histories.append(history);
            }
        }
        QCOMPARE(histories,
            (QList<QStringList> { { QStringLiteral("human:What is 2+2?") },
                { QStringLiteral("human:What is 2+2?"), QStringLiteral("assistant:You said: What is 2+2?") } }));

        // Clearing empties the conversation.
        user->clearAssistantResponse();
        QVERIFY(user->assistantMessages().isEmpty());
        QVERIFY(user->assistantQuestion().isEmpty());
        QSignalSpy questionChanged(user, &User::assistantQuestionChanged);
        // Nothing is left to clear, so no change may be signalled.
        user->clearAssistantResponse();
        QCOMPARE(questionChanged.count(), 0);
    }

    // Clearing gives up the request under way, whatever it waits for: no
    // question goes out after it, polling ends, and the server task goes.
    // A question asked right after gets its own answer.
    void testAssistantClearedWhileWaiting_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("askAgain");
        // Three stages, each with and without a new question, make six data rows. The stages
        // follow the order in which a first question goes: learning the task types, scheduling the
        // task, polling for its result.
        for (const auto &stage : { QStringLiteral("task types"), QStringLiteral("scheduling"), QStringLiteral("polling") }) {
            QTest::addRow("cleared while %s", qPrintable(stage)) << stage << false;
            QTest::addRow("cleared while %s, asked again", qPrintable(stage)) << stage << true;
        }
    }

    void testAssistantClearedWhileWaiting()
    {
        QFETCH(QString, stage);
        QFETCH(bool, askAgain);
        auto state = connectedUser();
        QVERIFY(state);
        auto user = assistantUser(state);
        const auto assistant = [this](const QString &key) {
            return _fixture.server().control("GET", QStringLiteral("assistant")).value(key).toArray();
        };
        QStringList expectedInputs;

        // The first stage skips the warm-up on purpose: with the task types unknown, the question
        // waits for that reply when it is cleared.
        if (stage != QLatin1String("task types")) {
            // The task type is known from an earlier exchange.
            QVERIFY(user->submitAssistantQuestion(QStringLiteral("Warm-up")));
            QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
            QCOMPARE(user->assistantMessages().size(), 2);
            expectedInputs.append(QStringLiteral("Warm-up"));
        }
        if (stage == QLatin1String("polling")) {
            // So many polls that the task cannot finish during the test; otherwise the answer
            // might arrive before the clearing.
            _fixture.server().control("POST", QStringLiteral("assistant"), { { QStringLiteral("runs_until_done"), 100000 } });
        }
        QVERIFY(user->submitAssistantQuestion(QStringLiteral("Never mind")));
        if (stage == QLatin1String("polling")) {
            QTRY_VERIFY_WITH_TIMEOUT(user->isAssistantPollingForTest(), 20000);
        }
        // In the later two stages the schedule request is already on its way when the conversation
        // is cleared, so the server logs the question. In the first stage it must never be sent,
        // and the list leaves it out.
        if (stage != QLatin1String("task types")) {
            expectedInputs.append(QStringLiteral("Never mind"));
        }
        // Checked right after the call: the messages and the busy state go at once, without
        // waiting for the server, so that a new question can follow immediately.
        user->clearAssistantResponse();
        QVERIFY(user->assistantMessages().isEmpty());
        QVERIFY(!user->assistantRequestInProgress());
        _fixture.server().control("POST", QStringLiteral("assistant"), { { QStringLiteral("runs_until_done"), 0 } });

        if (askAgain) {
            // Accepted although replies to the cleared request may still come in. The exact list
            // below shows that none of them is mixed into the new conversation.
            QVERIFY(user->submitAssistantQuestion(QStringLiteral("Then?")));
            expectedInputs.append(QStringLiteral("Then?"));
            QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
            QCOMPARE(user->assistantMessages(),
                (QVariantList { QVariantMap { { QStringLiteral("role"), QStringLiteral("user") }, { QStringLiteral("text"), QStringLiteral("Then?") } },
                    QVariantMap { { QStringLiteral("role"), QStringLiteral("assistant") }, { QStringLiteral("text"), QStringLiteral("You said: Then?") } } }));
        } else {
            // Gives late replies the chance to arrive; the messages have to stay empty after them
            // as well.
            QVERIFY(Test::settle(state->account()->networkAccessManager()));
            QVERIFY(user->assistantMessages().isEmpty());
        }
        // Every task of the conversation is deleted on the server.
        QTRY_COMPARE_WITH_TIMEOUT(assistant(QStringLiteral("tasks")), QJsonArray(), 20000);
        QStringList inputs;
        for (const auto &input : assistant(QStringLiteral("scheduled"))) {
            inputs.append(input.toObject().value(QStringLiteral("input")).toString());
        }
        // Compared with its order: for the last stage with a second question it is "Warm-up",
        // "Never mind", "Then?". An extra entry would mean that a question went out after the
        // clearing.
        QCOMPARE(inputs, expectedInputs);
        QVERIFY(!user->isAssistantPollingForTest());
        QVERIFY(!user->assistantRequestInProgress());
        QCOMPARE(user->assistantError(), QString());
    }

    void testAssistantFailure()
    {
        auto state = connectedUser();
        QVERIFY(state);
        auto user = assistantUser(state);

        // A complete exchange first, so that the next question goes straight to scheduling, where
        // the fault waits.
        user->submitAssistantQuestion(QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
        QVERIFY(Test::settle(state->account()->networkAccessManager()));

        // A failing schedule shows the status and ends the request.
        const int fault = _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("POST") },
            { QStringLiteral("path"), QStringLiteral("taskprocessing/schedule") }, { QStringLiteral("status"), 404 } });
        // addFault() gives the number of the fault, negative when it was not accepted. Without
        // this check the question would simply succeed and the failure below would be hard to
        // explain.
        QVERIFY(fault >= 0);
        user->submitAssistantQuestion(QStringLiteral("third"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 20000);
        QCOMPARE(user->assistantError(), QStringLiteral("Assistant request failed (404)."));
        _fixture.server().clearFaults();
    }

    // Each push reaches the user as the matching refresh: notifications and
    // activities are fetched and shown, file changes fetch neither.
    void testPushRefreshes_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("activities");

        QTest::newRow("notification") << "notify_notification" << true << false;
        QTest::newRow("activity") << "notify_activity" << false << true;
        QTest::newRow("files") << "notify_file" << false << false;
        QTest::newRow("file ids") << "notify_file_id [1, 2]" << false << false;
    }

    void testPushRefreshes()
    {
        QFETCH(QString, frame);
        QFETCH(bool, notifications);
        QFETCH(bool, activities);

        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(state), 10000);
        // With push ready the poll timer is off, so a fetch counted below comes from the frame and
        // not from the timer.
        QVERIFY(!user->notificationPollTimerForTest()->isActive());
        // What the connection itself fetched is over before the server changes.
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        Systray::instance()->setIsOpen(true);

        const auto name = _fixture.server().user(0).name;
        // Both lists are filled for every data row, whichever frame is sent. A refresh of the
        // wrong kind thus shows up as a row that should not be there, besides the wrong request
        // count.
        setServerNotifications(name,
            { QJsonObject { { QStringLiteral("notification_id"), 41 }, { QStringLiteral("object_type"), QStringLiteral("admin_notifications") },
                { QStringLiteral("subject"), QStringLiteral("Pushed notice") },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        setServerActivities(name,
            { QJsonObject { { QStringLiteral("activity_id"), 42 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), name }, { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), 42 },
                { QStringLiteral("object_name"), QStringLiteral("/pushed.txt") }, { QStringLiteral("subject"), QStringLiteral("You changed pushed.txt") },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });

        // The push client's own receivers (the user among them) have run
        // when a later receiver sees the signal.
        const auto push = state->account()->pushNotifications();
        // The spies connect after the user did, and receivers run in the order of their
        // connection. Once a spy has counted a signal, the user has already started its request,
        // and settling waits for that request.
        QSignalSpy notified(push, &PushNotifications::notificationsChanged);
        QSignalSpy activity(push, &PushNotifications::activitiesChanged);
        QSignalSpy files(push, &PushNotifications::filesChanged);
        QSignalSpy fileIds(push, &PushNotifications::fileIdsChanged);
        const int since = lastRequest();
        QVERIFY(sendPushFrame(name, frame));
        // Each frame raises one of the four signals, so the sum serves for every data row,
        // including those in which nothing is fetched.
        QTRY_VERIFY_WITH_TIMEOUT(notified.count() + activity.count() + files.count() + fileIds.count() > 0, 10000);
        QVERIFY(Test::settle(state->account()->networkAccessManager()));

        QCOMPARE(requestsFor(since, QStringLiteral("apps/notifications/api/v2/notifications")), notifications ? 1 : 0);
        QCOMPARE(requestsFor(since, QStringLiteral("apps/activity/api/v2/activity")), activities ? 1 : 0);
        QCOMPARE(hasRowWithSubject(user, QStringLiteral("Pushed notice")), notifications);
        QCOMPARE(hasRowWithSubject(user, QStringLiteral("You changed pushed.txt")), activities);
    }

    // Polling runs until push is ready, stops while it is, and comes back
    // when the push connection is lost; a new connection takes over again.
    void testPushReplacesPolling()
    {
        // Creates the model before the connection below, so that its receiver of accountAdded runs
        // first and the user can already be found. The order matters when this test is run alone.
        model();
        const auto configured = ConfigFile().notificationRefreshInterval();
        bool pollingAtFirst = false;
        int intervalAtFirst = 0;
        // Reads the timer at the moment the account is added, since by the time connectedUser()
        // returns push may already have stopped it. The lambda writes to locals by reference, and
        // the connection is removed right after its one use.
        const auto added = connect(AccountManager::instance(), &AccountManager::accountAdded, this, [&](AccountState *state) {
            const auto timer = model()->findUserForAccount(state)->notificationPollTimerForTest();
            pollingAtFirst = timer->isActive();
            intervalAtFirst = timer->interval();
        });
        auto state = connectedUser();
        disconnect(added);
        QVERIFY(state);
        QVERIFY(pollingAtFirst);
        QCOMPARE(intervalAtFirst, int(configured.count()));

        auto user = model()->findUserForAccount(state);
        const auto timer = user->notificationPollTimerForTest();
        const auto account = state->account();
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(state), 10000);
        QVERIFY(!timer->isActive());
        QVERIFY(Test::settle(account->networkAccessManager()));

        // With push the tray's refresh leaves the notifications to push.
        int since = lastRequest();
        user->slotRefresh();
        QVERIFY(Test::settle(account->networkAccessManager()));
        QCOMPARE(requestsFor(since, QStringLiteral("apps/notifications/api/v2/notifications")), 0);

        // A push signal that names another account is not this user's.
        const auto other = Test::offlineAccount(QStringLiteral("bob"));
        const auto push = account->pushNotifications();
        since = lastRequest();
        // Sent by this account's own push client but naming bob, so only a comparison of the
        // account in the signal can keep the user from fetching.
        emit push->notificationsChanged(other->account().data());
        QVERIFY(Test::settle(account->networkAccessManager()));
        QCOMPARE(requestsFor(since, QStringLiteral("apps/notifications/api/v2/notifications")), 0);

        // The connection is cut: polling resumes with the configured
        // interval, and the old client's signals reach the user no more.
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        _fixture.server().control("POST", QStringLiteral("push"), { { QStringLiteral("drop"), true } });
        // The signal may have come while the control request was still being waited for, and
        // wait() sees only later ones, so the spy is looked at first.
        QVERIFY(!disabled.isEmpty() || disabled.wait(10000));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), int(configured.count()));
        QVERIFY(Test::settle(account->networkAccessManager()));
        since = lastRequest();
        emit push->notificationsChanged(account.data());
        QVERIFY(Test::settle(account->networkAccessManager()));
        QCOMPARE(requestsFor(since, QStringLiteral("apps/notifications/api/v2/notifications")), 0);

        // The account connects again: polling stops, and pushes are heard.
        account->setPushNotificationsReconnectInterval(10);
        // Both are needed: ready alone may be true a moment before the user has stopped its timer.
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(state) && !timer->isActive(), 10000);
        QVERIFY(Test::settle(account->networkAccessManager()));
        const auto name = _fixture.server().user(0).name;
        setServerNotifications(name,
            { QJsonObject { { QStringLiteral("notification_id"), 43 }, { QStringLiteral("object_type"), QStringLiteral("admin_notifications") },
                { QStringLiteral("subject"), QStringLiteral("After the reconnection") },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        QVERIFY(sendPushFrame(name, QStringLiteral("notify_notification")));
        QTRY_VERIFY_WITH_TIMEOUT(hasRowWithSubject(user, QStringLiteral("After the reconnection")), 10000);
    }

    // A server whose push tells only of file changes leaves the
    // notifications to polling.
    void testFilesOnlyPushKeepsPolling()
    {
        // Set before the account connects, because the capabilities are read then. The list of
        // types names files and leaves out notifications and activities.
        QVERIFY(_fixture.server().setConfig(
            { { QStringLiteral("capabilities"), QJsonObject { { QStringLiteral("notify_push"), QJsonObject { { QStringLiteral("type"), QJsonArray { QStringLiteral("files") } } } } } } }));
        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        // Waits for file push to be in use as well, so that the running timer checked next cannot
        // be explained by push not having started yet.
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(state) && FolderMan::instance()->isFilesPushReady(state->account()), 10000);
        QVERIFY(user->notificationPollTimerForTest()->isActive());
        QCOMPARE(user->notificationPollTimerForTest()->interval(), int(ConfigFile().notificationRefreshInterval().count()));
    }

    // File pushes schedule sync folders: every folder of the account for a
    // change, only the folders that know one of the ids for a file-id push.
    void testPushSchedulesFolders()
    {
        const auto alice = _fixture.server().user(0).name;
        const auto bob = _fixture.server().user(1).name;
        // The remote files exist before the accounts connect, so that the first run brings them
        // down and puts their ids into the journals.
        QVERIFY(_fixture.mkdirRemote(alice, QStringLiteral("A")));
        QVERIFY(_fixture.mkdirRemote(alice, QStringLiteral("B")));
        QVERIFY(_fixture.server().writeFile(alice, QStringLiteral("A/a.txt"), "a"));
        QVERIFY(_fixture.server().writeFile(alice, QStringLiteral("B/b.txt"), "b"));
        QVERIFY(_fixture.server().writeFile(bob, QStringLiteral("c.txt"), "c"));

        auto aliceState = connectedUser(0);
        auto bobState = connectedUser(1);
        QVERIFY(aliceState && bobState);
        // Two folders on separate parts of alice's files and one for bob's root. A push for alice
        // can then be told apart by folder as well as by account.
        auto folderA = _fixture.addFolder(aliceState, _fixture.newLocalDir(QStringLiteral("pushA")), QStringLiteral("/A"));
        auto folderB = _fixture.addFolder(aliceState, _fixture.newLocalDir(QStringLiteral("pushB")), QStringLiteral("/B"));
        auto folderC = _fixture.addFolder(bobState, _fixture.newLocalDir(QStringLiteral("pushC")));
        QVERIFY(folderA && folderB && folderC);
        auto folderMan = FolderMan::instance();
        QTRY_VERIFY_WITH_TIMEOUT(pushReady(aliceState) && folderMan->isFilesPushReady(aliceState->account()), 10000);
        // Each folder has run once, so that its journal knows its files.
        const auto idle = [&] {
            const QList<Folder *> folders { folderA, folderB, folderC };
            return folderMan->scheduleQueue().isEmpty() && !folderMan->isAnySyncRunning()
                && std::all_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->syncEngine().isAnotherSyncNeeded() == NoFollowUp; });
        };
        for (auto folder : { folderA, folderB, folderC }) {
            folderMan->scheduleFolder(folder);
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle() && folderA->syncResult().status() == SyncResult::Success
                && folderB->syncResult().status() == SyncResult::Success && folderC->syncResult().status() == SyncResult::Success,
            60000);

        // A path missing from the server's tree gives 0, which the check on all four ids below
        // turns into a failure.
        const auto fileId = [&](const QString &user, const QString &path) {
            return _fixture.server().tree(user).value(path).toObject().value(QStringLiteral("fileid")).toInteger();
        };
        const auto a = fileId(alice, QStringLiteral("A/a.txt"));
        const auto b = fileId(alice, QStringLiteral("B/b.txt"));
        const auto c = fileId(bob, QStringLiteral("c.txt"));
        const auto rootA = fileId(alice, QStringLiteral("A"));
        QVERIFY(a > 0 && b > 0 && c > 0 && rootA > 0);
        QCOMPARE(folderA->rootFileId(), rootA);

        // Writes the frame as the server would: the ids 5 and 7 give "notify_file_id [5, 7]".
        const auto ids = [](const QList<qint64> &list) {
            QStringList text;
            for (const auto id : list) {
                text.append(QString::number(id));
            }
            return QStringLiteral("notify_file_id [%1]").arg(text.join(QStringLiteral(", ")));
        };
        // Each row holds a label for failures, the frame and the folders expected in the queue.
        // 999999 stands for an id no journal holds; together with a and b it must not keep the
        // known ones from counting. The id of a folder's own root counts for that folder too.
        const QList<std::tuple<QString, QString, QList<Folder *>>> table {
            { QStringLiteral("a change"), QStringLiteral("notify_file"), { folderA, folderB } },
            { QStringLiteral("a file of one folder"), ids({ b }), { folderB } },
            { QStringLiteral("files of both"), ids({ 999999, a, b }), { folderA, folderB } },
            { QStringLiteral("the root of a folder"), ids({ rootA }), { folderA } },
            { QStringLiteral("no folder knows it"), ids({ 999999 }), {} },
            { QStringLiteral("known to another account's folder"), ids({ c }), {} },
        };
        const auto push = aliceState->account()->pushNotifications();
        for (const auto &[what, frame, expected] : table) {
            QVERIFY2(idle(), qPrintable(what));
            // Queued folders wait while syncing is off.
            folderMan->setSyncEnabled(false);
            // The signals are given by name because the two pointers to members have different
            // types and could not share one conditional expression.
            QSignalSpy received(push, frame.startsWith(QStringLiteral("notify_file_id")) ? SIGNAL(fileIdsChanged(VRN::Account *, QList<qint64>))
                                                                                          : SIGNAL(filesChanged(VRN::Account *)));
            QVERIFY(sendPushFrame(alice, frame));
            // The folder manager's receiver runs before the spy's.
            QVERIFY2(!received.isEmpty() || received.wait(10000), qPrintable(what));
            auto scheduled = folderMan->scheduleQueue();
            // The order of the queue is not part of the check, so both lists are sorted by pointer
            // value before they are compared.
            std::sort(scheduled.begin(), scheduled.end());
            auto wanted = expected;
            std::sort(wanted.begin(), wanted.end());
            QVERIFY2(scheduled == wanted, qPrintable(what));
            // Lets the queued folders run, and the wait that follows empties the queue, so that
            // the next row sees only what its own frame adds.
            folderMan->setSyncEnabled(true);
            QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        }
    }

    // A certificate on the hardware token that must be replaced shows one
    // notice, announced once, for as long as the migration is needed.
    void testCertificateMigrationNotice()
    {
        auto state = connectedUser();
        QVERIFY(state);
        auto user = model()->findUserForAccount(state);
        const auto account = state->account();
        // The connection's own requests are over before the token is set up, so that their results
        // do not mix with the notice.
        QVERIFY(Test::settle(account->networkAccessManager()));

        const QByteArray pin = "2468";
        Test::SoftHsm hsm;
        QVERIFY(hsm.setUp());
        QVERIFY(hsm.initToken(QStringLiteral("tray"), pin));
        Test::CertificateOptions caOptions;
        caOptions.isCa = true;
        caOptions.extendedKeyUsages = {};
        caOptions.commonName = QStringLiteral("Tray CA");
        caOptions.notBefore = QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC);
        const auto ca = Test::makeCertificate(caOptions);
        Test::CertificateOptions expiredOptions;
        // Keeps a pointer to the issuer, so the CA certificate has to outlive the options that
        // refer to it. Its validity begins before that of the certificate it signs.
        expiredOptions.issuer = &ca;
        expiredOptions.commonName = account->davUser();
        expiredOptions.extendedKeyUsages = { QStringLiteral("clientAuth"), QStringLiteral("emailProtection") };
        expiredOptions.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        // The end of the validity lies in the past. An expired certificate on the token is what
        // makes the migration necessary.
        expiredOptions.notAfter = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
        QVERIFY(hsm.importCertificate(QStringLiteral("tray"), pin, Test::makeCertificate(expiredOptions), "\x01", QStringLiteral("old"), true));
        // The driver path has to be set before the token is initialised below, as it names the
        // library through which the token is reached.
        ConfigFile().setEncryptionHardwareTokenDriverPath(Test::SoftHsm::modulePath());

        const auto e2e = account->e2e();
        ClientSideEncryptionPrompts prompts;
        // Answers the PIN prompt without a dialog. The PIN is captured by value, since the
        // callback is kept beyond this statement.
        prompts.tokenPin = [pin](QWidget *, const QString &, const QString &, const QString &) { return std::optional(QString::fromLatin1(pin)); };
        e2e->setPrompts(prompts);
        // The set-up may finish during the call or later, so the spy is looked at before waiting.
        // It is made anew for each call, so that the second set-up is not satisfied by the signal
        // of the first.
        const auto setUpToken = [e2e] {
            QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
            e2e->initializeHardwareTokenEncryption(nullptr);
            return !finished.isEmpty() || finished.wait(30000);
        };

        const auto subject = QStringLiteral("End-to-end certificate needs to be migrated to a new one");
        // Counts the rows instead of looking for one, since the point of the test is that repeated
        // signals do not add a second.
        const auto notices = [&] {
            int count = 0;
            for (const auto &activity : user->getActivityModel()->activityList()) {
                count += activity._subject == subject ? 1 : 0;
            }
            return count;
        };
        // In place before the first set-up, and not cleared afterwards: its count has to stay at 1
        // through the repeats and the end of the notice.
        QSignalSpy announced(Logger::instance(), &Logger::guiLog);
        QVERIFY(setUpToken());
        QVERIFY(e2e->userCertificateNeedsMigration());
        QCOMPARE(notices(), 1);
        const auto notice = user->getActivityModel()->activityList().first();
        QCOMPARE(notice._type, Activity::OpenSettingsNotificationType);
        QCOMPARE(notice._message, QStringLiteral("Trigger the migration"));
        QCOMPARE(notice._accountDisplayName, account->displayName());
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().first().toString(), subject);

        // Told again, by the account or by a second set-up with the same
        // certificate: still one notice, not announced again.
        emit account->userCertificateNeedsMigrationChanged();
        emit account->userCertificateNeedsMigrationChanged();
        QVERIFY(setUpToken());
        QVERIFY(e2e->userCertificateNeedsMigration());
        QCOMPARE(notices(), 1);
        // The same id shows that the notice was kept or replaced under its own identity, not added
        // as a new one beside others.
        QCOMPARE(user->getActivityModel()->activityList().first()._id, notice._id);
        QCOMPARE(announced.count(), 1);

        // The keys are forgotten: nothing to migrate, and the notice goes.
        e2e->forgetSensitiveData();
        // The state is asked before the rows: the notice has to go because the need is gone. The
        // signal repeated afterwards finds no need and must not bring the notice back.
        QVERIFY(!e2e->userCertificateNeedsMigration());
        QCOMPARE(notices(), 0);
        emit account->userCertificateNeedsMigrationChanged();
        QCOMPARE(notices(), 0);
        QCOMPARE(announced.count(), 1);
        // Lets requests of the last steps finish while the account still exists, before cleanup()
        // forgets it.
        QVERIFY(Test::settle(account->networkAccessManager()));
    }
};

// The class is declared in a source file and uses Q_OBJECT, so its generated meta-object code has
// to be included at the end of this same file for the program to link.
QUILLMOOR_GUI_TEST_MAIN(TestTrayUsers)
#include "tst_trayusers.moc"
