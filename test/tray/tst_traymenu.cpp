// The tray without a display: the native menu built from accounts and
// folders, its placement and entry texts, the placement of notification
// windows, and the tray icon's status over all accounts and folders.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "harrowfieldgui.h"
#include "markuptrap.h"
#include "activity/activityclock.h"
#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "progressdispatcher.h"
#include "folders/effectivesyncstatus.h"
#include "settings/folderstatusmodel.h"
#include "theme.h"
#include "tray/nativetraymenu.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/nativetraymenuentries.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QQuickItem>
#include <QWheelEvent>
#include <QWindow>

using namespace VRN;

namespace {
// The menu's entries as text: "-" for a separator, a trailing "(off)" for a
// disabled entry, "name >" for a submenu.
QStringList entries(QMenu *menu)
{
    // The suffixes are added in a set order, the submenu mark before the disabled one, so a
    // disabled submenu reads "Apps > (off)". Expected lists have to follow it. Visibility is not
    // looked at: a hidden action is listed as well.
    QStringList result;
    for (auto action : menu->actions()) {
        if (action->isSeparator()) {
            result.append(QStringLiteral("-"));
            continue;
        }
        auto text = action->text();
        if (action->menu()) {
            text += QStringLiteral(" >");
        }
        if (!action->isEnabled()) {
            text += QStringLiteral(" (off)");
        }
        result.append(text);
    }
    return result;
}

// Positions count separators too. In a connected account's submenu, which begins with a separator,
// "Apps" is at 3. An entry without a submenu gives null; a position past the end is not allowed.
QMenu *submenuAt(QMenu *menu, int position)
{
    return menu->actions().at(position)->menu();
}

// Keeps the smallest height a widget had while watched.
class ResizeWatch : public QObject
{
public:
    // The watch works as an event filter, so the widget needs no change. The caller sets the
    // starting value; the watch only ever lowers it.
    ResizeWatch(QWidget *widget, int *smallest)
        : _smallest(smallest)
    {
        widget->installEventFilter(this);
    }

protected:
    // Records the height and hands the event on. QObject's own filter returns false, so the widget
    // still gets its resize.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            *_smallest = std::min(*_smallest, static_cast<QResizeEvent *>(event)->size().height());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Belongs to the caller and has to outlive the watch.
    int *_smallest;
};
}

// The controller and the singletons live through all the cases, while accounts and folders are
// made by each case and dropped in cleanup(). A case can therefore expect its first account at
// index 0.
class TestTrayMenu : public QObject
{
    Q_OBJECT

    // The tray counts an account as connected once its connection check said so.
    static void reportConnected(AccountState *state)
    {
        // A call by name reaches the slot without a real server. Checking the result matters: a
        // name or argument that no longer matches would otherwise leave the account unconnected
        // and make the failure show up far from its cause.
        QVERIFY(QMetaObject::invokeMethod(state, "slotConnectionValidatorResult",
            Q_ARG(VRN::ConnectionValidator::Status, ConnectionValidator::Connected), Q_ARG(QStringList, QStringList())));
    }

    // A share to accept; a higher id is older.
    static Activity shareNotification(AccountState *state, qint64 id, const QString &subject)
    {
        // The id does three jobs: it identifies the notification, sets its age and goes into its
        // links. Id 1 is dated one second back, id 3 three seconds back.
        Activity activity;
        activity._type = Activity::NotificationType;
        activity._id = id;
        activity._accountDisplayName = state->account()->displayName();
        activity._objectType = QStringLiteral("remote_share");
        activity._subject = subject;
        activity._dateTime = QDateTime::currentDateTime().addSecs(-id);
        ActivityLink accept;
        accept._label = QStringLiteral("Accept");
        // Ends in the id, so that a sent request shows which notification it was for. Id 2 gives
        // ".../test-action/2/accept".
        accept._link = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/%1/accept").arg(id);
        accept._verb = "POST";
        activity._links.append(accept);
        return activity;
    }

    QTemporaryDir _config;
    QTemporaryDir _local;
    harrowfieldGui *_gui = nullptr;

    // Makes the directory and adds it as a folder of the account. The folder manager keeps the
    // folder and cleanup() unloads it, so callers must not delete it. The directory stays until
    // the end of the run, and using a name again is fine.
    Folder *folder(AccountState *state, const QString &name, bool paused)
    {
        const auto path = _local.filePath(name);
        QDir().mkpath(path);
        auto folder = Test::addFolder(state, path);
        folder->setSyncPaused(paused);
        return folder;
    }

private slots:
    void initTestCase()
    {
        // Rows minutes old read as minutes, not as a day back across a
        // midnight, whenever the test runs.
        Test::useZoneWhereItIsNoon();
        // Comes before the folder manager and the controller, so that neither starts with the
        // configuration of the user who runs the tests.
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        _gui = new harrowfieldGui(this);
    }

    void cleanup()
    {
        // Also runs after a failed case. The folders are unloaded first, as they were added for
        // the accounts that go next.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    void testMenuFollowsAccountsAndFolders_data()
    {
        // The rows cover the rules for the entries: pausing is offered when a folder runs,
        // resuming when one is paused, neither without folders, and "for all" is added from two
        // folders on.
        QTest::addColumn<int>("connectedAccounts");
        QTest::addColumn<int>("runningFolders");
        QTest::addColumn<int>("pausedFolders");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("no account") << 0 << 0 << 0 << QStringList { "Add account", "Settings", "Quit" };
        QTest::newRow("account without folder") << 1 << 0 << 0
                                                << QStringList { "alice (127.0.0.1:9) >", "-", "Add account", "Settings", "Quit" };
        QTest::newRow("running folder") << 1 << 1 << 0
                                        << QStringList { "alice (127.0.0.1:9) >", "-", "Add account", "Pause sync", "Settings", "Quit" };
        QTest::newRow("all paused") << 1 << 0 << 2
                                    << QStringList { "alice (127.0.0.1:9) >", "-", "Add account", "Resume sync for all", "Settings", "Quit" };
        QTest::newRow("some paused") << 1 << 1 << 1
                                     << QStringList { "alice (127.0.0.1:9) >", "-", "Add account", "Pause sync for all",
                                            "Resume sync for all", "Settings", "Quit" };
    }

    void testMenuFollowsAccountsAndFolders()
    {
        QFETCH(int, connectedAccounts);
        QFETCH(int, runningFolders);
        QFETCH(int, pausedFolders);
        QFETCH(QStringList, menu);
        // Just zero or not zero counts here: any other number still makes one account. The rows
        // that ask for folders all have an account, so the null state never reaches folder().
        AccountState *state = connectedAccounts ? Test::offlineAccount() : nullptr;
        for (int i = 0; i < runningFolders; ++i) {
            folder(state, QStringLiteral("running%1").arg(i), false);
        }
        for (int i = 0; i < pausedFolders; ++i) {
            folder(state, QStringLiteral("paused%1").arg(i), true);
        }
        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        QCOMPARE(entries(&trayMenu), menu);
        // The width is the same in every row, from the three short entries without an account to
        // the longest list.
        QCOMPARE(trayMenu.width(), 320);
    }

    void testAccountSubmenus()
    {
        // "alice" comes first and is reported connected, "bob" is not, so one menu shows both
        // shapes of the account submenu.
        reportConnected(Test::offlineAccount(QStringLiteral("alice"), true));
        Test::offlineAccount(QStringLiteral("bob"), false);
        // The testers check the user model's signals and indexes for consistency, directly and
        // through a proxy, for as long as they live. A breach fails the case even if the menu
        // texts are right.
        QAbstractItemModelTester tester(UserModel::instance(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(UserModel::instance());
        QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        QCOMPARE(entries(submenuAt(&trayMenu, 0)),
            (QStringList { "-", "Local folder", "Search", "Apps > (off)", "-", "Recent activity (off)", "No recent activity (off)",
                "More activity\u2026" }));
        // The disabled "Apps" entry still owns a submenu, which holds a placeholder.
        QCOMPARE(entries(submenuAt(submenuAt(&trayMenu, 0), 3)), QStringList { "No apps available (off)" });
        QCOMPARE(entries(submenuAt(&trayMenu, 1)), (QStringList { "Local folder", "-", "Log in" }));

        // A connection change rebuilds nothing while the submenu is hidden,
        // and the next build shows the new state.
        reportConnected(AccountManager::instance()->accounts().at(1).data());
        QCOMPARE(entries(submenuAt(&trayMenu, 1)), (QStringList { "Local folder", "-", "Log in" }));
        QMenu again;
        NativeTrayMenu::buildTrayMenu(&again, Systray::instance());
        // Place 1 tells the two shapes apart: a connected account's submenu starts with a
        // separator, so "Local folder" moves from place 0 to place 1.
        QCOMPARE(entries(submenuAt(&again, 1)).at(1), QStringLiteral("Local folder"));
    }

    // While the user is on an open account submenu, a burst of new
    // activities, a new notification and one that went change nothing but
    // disable the gone one's entries in their places; once the user has
    // left, the submenu changes once, in place, and never shrinks meanwhile.
    void testOpenSubmenuWaitsForTheUser()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"), true);
        reportConnected(state);
        // Shortened from 300 to 50 so that the submenu looks again soon. The guard puts 300 back
        // also when a check returns early, as the setting is shared with the other cases.
        NativeTrayMenu::setAccountMenuRebuildIntervalForTest(50);
        const auto restoreInterval = qScopeGuard([] { NativeTrayMenu::setAccountMenuRebuildIntervalForTest(300); });
        auto model = UserModel::instance()->user(0)->getActivityModel();
        // Ids 1 and 2, so "newer" is dated one second back and "older" two, and the menu lists
        // them in this order.
        const auto newer = shareNotification(state, 1, QStringLiteral("Bob shared Holidays"));
        const auto older = shareNotification(state, 2, QStringLiteral("Carol shared Budget"));
        model->addNotificationToActivityList(newer);
        model->addNotificationToActivityList(older);

        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        auto submenu = submenuAt(&trayMenu, 0);
        // The pointer is parked outside the submenu, which opens at 100,100. What marks the user
        // as being on it is then the active entry set below, not the mouse.
        QCursor::setPos(5, 5);
        submenu->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(submenu));
        const auto before = entries(submenu);
        // Matched by pattern because the age after the subject can vary. The " >" at the end asks
        // for an entry with a submenu.
        const int olderAt = before.indexOf(QRegularExpression(QStringLiteral("^Carol shared Budget - .* >$")));
        const int newerAt = before.indexOf(QRegularExpression(QStringLiteral("^Bob shared Holidays - .* >$")));
        // indexOf() gives -1 for no match. Asking for newerAt above 0 and olderAt above newerAt
        // therefore also proves that both entries were found.
        QVERIFY2(olderAt > newerAt && newerAt > 0, qPrintable(before.join(QLatin1Char('|'))));
        // Becomes null if the entry is deleted, so the comparison further down never uses a
        // dangling pointer.
        const QPointer<QAction> onEntry = submenu->actions().at(olderAt);
        // An active entry stands for the user being on the submenu. It sits on the notification
        // that stays, not on the one that goes.
        submenu->setActiveAction(onEntry);
        const int shownHeight = submenu->height();
        // Starts at the height on screen, so any resize to less shows up as a smaller number at
        // the end.
        int smallestHeight = shownHeight;
        ResizeWatch watch(submenu, &smallestHeight);
        // Looked for among direct children alone, so that a timer belonging to a nested submenu is
        // not taken. The test relies on the submenu owning its rebuild timer.
        auto rebuildTimer = submenu->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(rebuildTimer);
        QSignalSpy looked(rebuildTimer, &QTimer::timeout);

        // The counter is not set back between cases, so it is compared with its value from here.
        const int rebuildsBefore = NativeTrayMenu::accountMenuRebuildCount();
        for (int i = 0; i < 20; ++i) {
            Activity synced;
            synced._type = Activity::SyncFileItemType;
            // Starts at 100, clear of the notifications' ids 1 to 3.
            synced._id = 100 + i;
            synced._accountDisplayName = state->account()->displayName();
            synced._syncFileItemStatus = SyncFileItem::Success;
            synced._filePath = QStringLiteral("file%1.txt").arg(i);
            synced._message = QStringLiteral("You created file%1.txt").arg(i);
            // Each activity is dated a second after the one before, which makes file19.txt the
            // newest. That is the one looked for after the rebuild.
            synced._dateTime = QDateTime::currentDateTime().addSecs(i);
            model->addSyncFileItemToActivityList(synced);
        }
        // Older than both.
        model->addNotificationToActivityList(shareNotification(state, 3, QStringLiteral("Dave shared Recipes")));
        // Its entry is still on screen. Taking it out now would move the entries below it under
        // the user's pointer.
        model->removeActivityFromActivityList(newer);

        // The submenu looked twice whether the user is still on it.
        QTRY_VERIFY(looked.count() >= 2);
        // The old list with a single difference. The mark goes at the end of the text, after " >",
        // as entries() writes it.
        auto expected = before;
        expected[newerAt] += QStringLiteral(" (off)");
        QCOMPARE(entries(submenu), expected);
        // All the actions of the gone notification are disabled, while those of the other one can
        // still be used.
        QCOMPARE(entries(submenuAt(submenu, newerAt)), (QStringList { "Open (off)", "-", "Accept (off)", "Dismiss (off)" }));
        QCOMPARE(entries(submenuAt(submenu, olderAt)), (QStringList { "Open", "-", "Accept", "Dismiss" }));
        // The user's selection has to survive the changes too, on the very same entry.
        QCOMPARE(submenu->activeAction(), onEntry.data());
        QCOMPARE(NativeTrayMenu::accountMenuRebuildCount(), rebuildsBefore);

        // The user leaves it.
        submenu->setActiveAction(nullptr);
        QTRY_VERIFY(entries(submenu).join(QLatin1Char('|')).contains(QStringLiteral("You created file19.txt")));
        // One rebuild takes in all 22 changes: twenty synced files, one new notification and one
        // removed.
        QCOMPARE(NativeTrayMenu::accountMenuRebuildCount(), rebuildsBefore + 1);
        const auto shares = entries(submenu).filter(QStringLiteral(" shared "));
        // Bob's notification has gone and Dave's has come in, below Carol's because it is older.
        QCOMPARE(shares.size(), 2);
        QVERIFY2(shares.at(0).startsWith(QStringLiteral("Carol shared Budget - ")) && shares.at(0).endsWith(QStringLiteral(" >"))
                && shares.at(1).startsWith(QStringLiteral("Dave shared Recipes - ")) && shares.at(1).endsWith(QStringLiteral(" >")),
            qPrintable(shares.join(QLatin1Char('|'))));
        // Still the height from the start, so the entries were changed without the submenu
        // collapsing for a moment in between.
        QCOMPARE(smallestHeight, shownHeight);
        submenu->close();
    }

    // At quit the controller and the engine it owns go before the tray: the
    // tray then has no engine and opens no window. With an engine the same
    // calls do open their windows.
    void testEngineGoesWithItsOwner()
    {
        // Hidden windows count as well, so a window that was created but not shown would be
        // noticed.
        const auto quickWindows = [] {
            QList<QQuickWindow *> result;
            for (auto window : QGuiApplication::topLevelWindows()) {
                if (auto quick = qobject_cast<QQuickWindow *>(window)) {
                    result.append(quick);
                }
            }
            return result;
        };
        auto tray = Systray::instance();
        // The test owns this engine and deletes it itself, in the place of the controller. The
        // tray holds it without keeping it alive and has to give null from then on.
        auto owner = new QQmlApplicationEngine;
        tray->setTrayEngine(owner);
        QVERIFY(tray->trayEngine());
        delete owner;
        QVERIFY(!tray->trayEngine());
        // The activities window is asked for by user index, so user 0 has to exist; otherwise no
        // window would open for that reason alone.
        reportConnected(Test::offlineAccount(QStringLiteral("alice"), true));
        // Checked before the calls too, so that a window left by an earlier case is not blamed on
        // them.
        QCOMPARE(quickWindows(), QList<QQuickWindow *>());
        tray->showActivitiesWindow(0);
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("notes.txt"));
        QVERIFY(!tray->activitiesWindow(0));
        QCOMPARE(quickWindows(), QList<QQuickWindow *>());

        // Owned by the controller this time, so it outlives the case and the tray keeps a live
        // engine for the cases that follow.
        tray->setTrayEngine(new QQmlApplicationEngine(_gui));
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("notes.txt"));
        tray->showActivitiesWindow(0);
        QVERIFY(tray->activitiesWindow(0));
        // The loading dialog and the activities window, one each.
        QCOMPARE(quickWindows().size(), 2);
        tray->destroyEditFileLocallyLoadingDialog();
        tray->activitiesWindow(0)->close();
        // Fetched again after close(): the window is closed first and then handed over for
        // destruction, and its going is polled below.
        tray->destroyDialog(tray->activitiesWindow(0));
        QTRY_COMPARE(quickWindows(), QList<QQuickWindow *>());
    }

    // Pausing from the menu stops every folder of a known account.
    void testPauseAndResumeAllFolders()
    {
        auto state = Test::offlineAccount();
        // One folder running and one paused is the mixed state, the one where the tray offers both
        // pausing and resuming.
        auto first = folder(state, QStringLiteral("first"), false);
        auto second = folder(state, QStringLiteral("second"), true);
        auto tray = Systray::instance();
        QCOMPARE(tray->syncControlState(), Systray::SyncControlState::PauseAndResume);
        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, tray);
        // Found by object name because the text varies with the number of folders. Triggering the
        // entry tests its connection as well as the tray's function.
        trayMenu.findChild<QAction *>(QStringLiteral("trayPauseSyncAction"))->trigger();
        // The folder that was already paused has to stay paused; pausing sets a state and does not
        // toggle it.
        QVERIFY(first->syncPaused() && second->syncPaused());
        QCOMPARE(tray->syncControlState(), Systray::SyncControlState::Resume);
        // The same way back, called on the tray directly. With no folder paused the control state
        // is then Pause alone.
        tray->setSyncIsPaused(false);
        QVERIFY(!first->syncPaused() && !second->syncPaused());
        QCOMPARE(tray->syncControlState(), Systray::SyncControlState::Pause);
    }

    void testMenuPlacement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QPoint>("expected");
        // Kept as an int because the column is one; the test casts it back.
        const int def = int(Systray::WindowPosition::Default);
        // Bounds 0,0 1000x800; menu 300x200.
        QTest::newRow("icon at the bottom") << QRect(500, 770, 24, 24) << QPoint() << def << QPoint(361, 600);
        QTest::newRow("icon at the top") << QRect(500, 2, 24, 24) << QPoint() << def << QPoint(361, 0);
        // Centred on 989 the menu would start at 839 and end past 1000, so it is pushed back to
        // 1000 - 300 = 700. The next row is the mirror case: 9 - 150 is negative and becomes 0.
        QTest::newRow("crosses the right edge") << QRect(980, 2, 20, 20) << QPoint() << def << QPoint(700, 0);
        QTest::newRow("crosses the left edge") << QRect(0, 770, 20, 20) << QPoint() << def << QPoint(0, 600);
        // With no icon rectangle the cursor takes its place: 400 - 150 = 250.
        QTest::newRow("no icon, cursor") << QRect() << QPoint(400, 700) << def << QPoint(250, 600);
        // The centre of the bounds is 499,399, because QRect counts its last pixel as inside. Less
        // half the menu that is 349,299; the icon plays no part.
        QTest::newRow("centre") << QRect(980, 2, 20, 20) << QPoint() << int(Systray::WindowPosition::Center) << QPoint(349, 299);
    }

    void testMenuPlacement()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, cursor);
        QFETCH(int, position);
        QFETCH(QPoint, expected);
        // Screen bounds, icon and cursor are all passed in, so the result does not depend on the
        // display the test runs on.
        QCOMPARE(NativeTrayMenu::popupPositionIn(QSize(300, 200), QRect(0, 0, 1000, 800), icon, cursor,
                     Systray::WindowPosition(position)),
            expected);
    }

    void testNotificationPlacement_data()
    {
        // Positions follow from the available area, whose last column is 1919 and last row 1039.
        // With a spacing of 20, a window of 240x100 at the bottom right lands at 1659,919.
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("iconCenter");
        QTest::addColumn<int>("position");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        using E = Systray::TaskBarPosition;
        using P = Systray::NotificationPosition;
        // Screen 0,0 1920x1080, available 0,0 1920x1040 (taskbar at the bottom).
        QTest::newRow("bottom right") << int(E::Bottom) << QPoint(1800, 1060) << int(P::Default) << QSize(240, 100)
                                      << QPoint(1919 - 20 - 240, 1039 - 20 - 100);
        // The icon's centre at x 40 is in the left half, so the window moves to the left edge, at
        // the spacing of 20.
        QTest::newRow("bottom left") << int(E::Bottom) << QPoint(40, 1060) << int(P::Default) << QSize(240, 100) << QPoint(20, 919);
        // An asked-for corner wins over both the task bar's edge and the icon, which here is at
        // the bottom left.
        QTest::newRow("top right corner") << int(E::Left) << QPoint(40, 1060) << int(P::TopRight) << QSize(240, 100)
                                          << QPoint(1919 - 20 - 240, 20);
        QTest::newRow("left, lower half") << int(E::Left) << QPoint(20, 900) << int(P::Default) << QSize(240, 100) << QPoint(20, 919);
        // Counted from the bottom the window would start at 1039 - 20 - 2000 = -981. It is held at
        // the top spacing instead, so its upper part stays on the screen.
        QTest::newRow("taller than the screen") << int(E::Bottom) << QPoint(1800, 1060) << int(P::Default) << QSize(240, 2000)
                                                << QPoint(1919 - 20 - 240, 20);
    }

    void testNotificationPlacement()
    {
        QFETCH(int, edge);
        QFETCH(QPoint, iconCenter);
        QFETCH(int, position);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        auto tray = Systray::instance();
        // Replaces the real screen, task bar and icon with the row's values. The override stays in
        // the shared tray until it is taken back.
        tray->setPlacementOverrideForTest(
            Systray::PlacementOverride { QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), iconCenter, Systray::TaskBarPosition(edge) });
        const auto point = tray->computeNotificationPosition(window.width(), window.height(), 20, Systray::NotificationPosition(position));
        // Taken back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the override to later cases.
        tray->setPlacementOverrideForTest(std::nullopt);
        QCOMPARE(point, expected);
    }

    void testEntryTexts()
    {
        QMenu menu;
        // The limits are pixel widths, so the texts are measured with the font of the menu that
        // they are made for.
        const QFontMetrics metrics(menu.font());
        const auto shortText = QStringLiteral("Photos");
        auto shortAction = NativeTrayMenu::addMenuAction(&menu, QIcon(), shortText);
        QCOMPARE(shortAction->text(), shortText);
        // No tool tip of its own: Qt's default one follows the text.
        shortAction->setText(QStringLiteral("Videos"));
        // A QAction without a tool tip of its own derives one from its text. Had addMenuAction()
        // set one for the short text, "Photos" would still be there.
        QCOMPARE(shortAction->toolTip(), QStringLiteral("Videos"));

        const QString longText(200, QLatin1Char('x'));
        auto longAction = NativeTrayMenu::addMenuAction(&menu, QIcon(), longText);
        QVERIFY(longAction->text().endsWith(QChar(0x2026)));
        QVERIFY(metrics.horizontalAdvance(longAction->text()) <= 280);
        // The tool tip is the one place where the cut text can still be read in full.
        QCOMPARE(longAction->toolTip(), longText);

        // The detail stays whole; the subject is shortened.
        auto detailed = NativeTrayMenu::addMenuActionWithDetail(&menu, QIcon(), longText, QStringLiteral("5 minutes ago"));
        QVERIFY(detailed->text().endsWith(QStringLiteral("\u2026 - 5 minutes ago")));
        QCOMPARE(detailed->toolTip(), longText + QStringLiteral(" - 5 minutes ago"));
        // Here the detail alone is 300 characters. It still stays whole, and the text must not
        // begin with a bare separator.
        const auto wideDetail = NativeTrayMenu::elideMenuTextWithDetail(&menu, longText, QString(300, QLatin1Char('d')), false);
        QVERIFY(wideDetail.endsWith(QString(300, QLatin1Char('d'))));
        QVERIFY(!wideDetail.startsWith(QStringLiteral(" - ")));

        // A server's "&" is no accelerator, and its markup no rich text in
        // the tool tip.
        const auto server = QStringLiteral("R&D <img src=\"file:///dev/zero\"> ") + longText;
        auto fromServer = NativeTrayMenu::addMenuAction(&menu, QIcon(), server);
        // A menu reads a single "&" as the mark of a shortcut letter, while "&&" shows as one
        // ampersand. "R&D" therefore has to become "R&&D".
        QVERIFY(fromServer->text().startsWith(QStringLiteral("R&&D <img src=")));
        QCOMPARE(Test::MarkupTrap::shownText(fromServer->toolTip()), server);
        auto submenu = NativeTrayMenu::addSubmenuWithDetail(&menu, QIcon(), server, QStringLiteral("now"));
        QVERIFY(submenu->menuAction()->text().startsWith(QStringLiteral("R&&D <img src=")));
        // The detail is added to the tool tip too, and the server's markup still has to come out
        // as plain characters there.
        QCOMPARE(Test::MarkupTrap::shownText(submenu->menuAction()->toolTip()), server + QStringLiteral(" - now"));

        // A message of blanks counts as none, and the label of the state is used. With a real
        // message that message is the label, with its outer blanks removed.
        QCOMPARE(NativeTrayMenu::userStatusLabel(2, QStringLiteral("   ")), QStringLiteral("Away"));
        QCOMPARE(NativeTrayMenu::userStatusLabel(0, QStringLiteral("In a meeting ")), QStringLiteral("In a meeting"));
    }

    void testIconsFromAddresses_data()
    {
        // Of these addresses just the one from the program's resources gives an icon. The others
        // give a null icon and no error.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("icon");
        QTest::newRow("resource") << "qrc:/client/theme/add.svg" << true;
        QTest::newRow("https") << "https://cloud.example/icon.svg" << false;
        QTest::newRow("local file refused") << "file:///usr/share/icons/hicolor/index.theme" << false;
        QTest::newRow("empty") << "" << false;
    }

    void testIconsFromAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, icon);
        QCOMPARE(!NativeTrayMenu::iconFromUrl(QUrl(url)).isNull(), icon);
    }

    // Credentials go only to the account's own https origin.
    void testRemoteIconsOnlyFromTheAccountOrigin_data()
    {
        // An origin is scheme, host and port; the path does not count, so /sub and /apps are the
        // same origin. Port 443 written out equals the https default. Plain http is refused even
        // when both addresses agree.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same origin") << "https://cloud.example/sub" << "https://cloud.example/apps/icon.svg" << true;
        QTest::newRow("explicit default port") << "https://cloud.example" << "https://cloud.example:443/icon.svg" << true;
        // The account's host is merely the beginning of this one. Comparing by prefix would let it
        // through.
        QTest::newRow("other host") << "https://cloud.example" << "https://cloud.example.evil/icon.svg" << false;
        QTest::newRow("other port") << "https://cloud.example" << "https://cloud.example:8443/icon.svg" << false;
        QTest::newRow("plain http") << "http://cloud.example" << "http://cloud.example/icon.svg" << false;
        QTest::newRow("downgrade") << "https://cloud.example" << "http://cloud.example/icon.svg" << false;
    }

    void testRemoteIconsOnlyFromTheAccountOrigin()
    {
        QFETCH(QString, account);
        QFETCH(QString, icon);
        QFETCH(bool, allowed);
        auto state = Test::offlineAccount();
        // Each row gives a new account its own address; the icon's address is then judged against
        // that.
        state->account()->setUrl(QUrl(account));
        QCOMPARE(NativeTrayMenu::isAccountOrigin(AccountStatePtr(state), QUrl(icon)), allowed);
    }

    void testTinting()
    {
        // One half-transparent black pixel on an otherwise transparent image shows both sides of
        // tinting: colour is replaced, transparency is kept.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        image.setPixelColor(1, 1, QColor(0, 0, 0, 128));
        const auto tinted = NativeTrayMenu::tintImage(image, Qt::red);
        QCOMPARE(qAlpha(tinted.pixel(0, 0)), 0);
        QCOMPARE(tinted.pixelColor(1, 1).red(), 255);
        // One step of difference is allowed for rounding while the colours are blended.
        QVERIFY(qAbs(tinted.pixelColor(1, 1).alpha() - 128) <= 1);
        // A default QColor is invalid and means no tint, so the image comes back unchanged.
        QCOMPARE(NativeTrayMenu::tintImage(image, QColor()), image);
    }

    // Moving an item from the file manager never replaces what is there.
    void testMoveItemNeverReplaces()
    {
        QTemporaryDir dir;
        const auto item = dir.filePath(QStringLiteral("item.txt"));
        const auto taken = dir.filePath(QStringLiteral("taken.txt"));
        Test::writeFile(item, "item");
        Test::writeFile(taken, "already there");
        QString error;
        // The target exists, so the move has to fail and name the target in its error. Both files
        // are read afterwards, since a false result alone would not show that nothing was lost.
        QVERIFY(!harrowfieldGui::moveItem(item, taken, &error));
        QVERIFY2(error.contains(QLatin1String("taken.txt")), qPrintable(error));
        QCOMPARE(Test::readFile(taken), QByteArray("already there"));
        QCOMPARE(Test::readFile(item), QByteArray("item"));

        const auto moved = dir.filePath(QStringLiteral("sub/moved.txt"));
        // The target's directory is made first, so that this move has nothing in its way and the
        // success case is tested alone.
        QDir().mkpath(dir.filePath(QStringLiteral("sub")));
        QVERIFY2(harrowfieldGui::moveItem(item, moved, &error), qPrintable(error));
        QCOMPARE(Test::readFile(moved), QByteArray("item"));
        // A move and not a copy: the source has to be gone.
        QVERIFY(!QFile::exists(item));
    }

    void testTrayStatus_data()
    {
        QTest::addColumn<QStringList>("accounts"); // "name:state"
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("toolTip");
        // Accounts with a problem come before folder states: the tool tip names each such account,
        // separated by commas, and leaves out the connected ones. Having no folder and having all
        // folders paused read the same.
        QTest::newRow("no account") << QStringList() << 0 << false << "Please sign in";
        QTest::newRow("connected, no folder") << QStringList { "alice:Connected" } << 0 << false << "Account synchronization is disabled";
        QTest::newRow("signed out") << QStringList { "alice:SignedOut" } << 0 << false << "Disconnected from alice@127.0.0.1:9";
        QTest::newRow("one with a network error") << QStringList { "alice:Connected", "bob:NetworkError" } << 1 << false
                                                  << "Disconnected from bob@127.0.0.1:9";
        QTest::newRow("two problems") << QStringList { "alice:Disconnected", "bob:NetworkError" } << 1 << false
                                      << "Disconnected from alice@127.0.0.1:9, bob@127.0.0.1:9";
        QTest::newRow("all paused") << QStringList { "alice:Connected" } << 2 << true << "Account synchronization is disabled";
        // A user name from the server's login shows as it is.
        QTest::newRow("markup in a name") << QStringList { "<i>eve:SignedOut" } << 0 << false << "Disconnected from <i>eve@127.0.0.1:9";
    }

    void testTrayStatus()
    {
        QFETCH(QStringList, accounts);
        QFETCH(int, folders);
        QFETCH(bool, paused);
        QFETCH(QString, toolTip);
        // Turns the state names in the rows into enum values. keyToValue() gives -1 for an unknown
        // name, so the names must match the enum's keys exactly.
        const auto stateEnum = QMetaEnum::fromType<AccountState::State>();
        AccountState *first = nullptr;
        for (const auto &entry : accounts) {
            // Splits at the first colon: "bob:NetworkError" gives the user "bob" and the state
            // NetworkError.
            auto state = Test::offlineAccount(entry.section(QLatin1Char(':'), 0, 0));
            state->setState(AccountState::State(stateEnum.keyToValue(entry.section(QLatin1Char(':'), 1).toLatin1())));
            // The folders all go to the first account. No row asks for folders without an account,
            // so this is not null when folder() needs it.
            first = first ? first : state;
        }
        for (int i = 0; i < folders; ++i) {
            folder(first, QStringLiteral("status%1").arg(i), paused);
        }
        // Called directly, so the tool tip is compared after a full computation, whatever signals
        // the set-up has sent.
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(Test::MarkupTrap::shownText(Systray::instance()->toolTip()), toolTip);
    }

    // One rule for every place that shows how an account's runs went: the
    // activities window's header, the tray icon and its tool tip, the
    // account's icon and alert, and each folder's row on the account page.
    // Each row gives what the last runs of the account's folders left (one
    // item each, "clean" for none) and how it shows: only files the user's
    // exclude rules ignore keep "All synced!".
    void testEveryPlaceShowsTheRunsAlike_data()
    {
        // The words in "left" are "clean" or keys of the map of items in the test. "shown" is the
        // state for the whole account, "rowHeader" just that of its first folder.
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("rowHeader"); // of the first folder's row

        const QString synced = QStringLiteral("Last sync was successful.");
        // This wording with "could not" goes with problems, the next one with "couldn't" goes with
        // errors. The two look alike but are different texts, so they must not be swapped in the
        // rows.
        const QString warnings = QStringLiteral("Some files could not be synced!");
        const QString errors = QStringLiteral("Some files couldn't be synced!");
        const QString conflicts = QStringLiteral("Sync finished with unresolved conflicts.");
        QTest::newRow("clean") << QStringList { "clean" } << int(SyncResult::Success) << synced << "" << "Sync was successful";
        QTest::newRow("ignored by the exclude list") << QStringList { "ignored" } << int(SyncResult::Success) << synced << ""
                                                     << "Sync was successful but some files were ignored";
        QTest::newRow("upload refused by the server") << QStringList { "refused" } << int(SyncResult::Problem) << warnings << warnings
                                                      << warnings;
        QTest::newRow("name the server refuses") << QStringList { "refusedName" } << int(SyncResult::Problem) << conflicts << warnings
                                                 << warnings;
        QTest::newRow("locked file") << QStringList { "locked" } << int(SyncResult::Problem) << warnings << warnings << warnings;
        QTest::newRow("conflict") << QStringList { "conflict" } << int(SyncResult::Problem) << conflicts << warnings << warnings;
        // For an error the tray's tool tip is expected to be empty; the alert and the folder's row
        // tell of it instead.
        QTest::newRow("failed upload") << QStringList { "failed" } << int(SyncResult::Error) << "" << errors << "Error occurred during sync";
        QTest::newRow("blacklisted upload") << QStringList { "blacklisted" } << int(SyncResult::Error) << "" << errors
                                            << "Error occurred during sync";
        // The worst folder decides for the account, whatever the order. This row and the next have
        // the same two folders swapped, and just the first folder's row text changes, from the
        // warning to "Sync was successful".
        QTest::newRow("refused beside a clean folder") << QStringList { "refused", "clean" } << int(SyncResult::Problem) << warnings
                                                       << warnings << warnings;
        QTest::newRow("clean beside a refused one") << QStringList { "clean", "refused" } << int(SyncResult::Problem) << warnings
                                                    << warnings << "Sync was successful";
        QTest::newRow("ignored beside a failed one") << QStringList { "ignored", "failed" } << int(SyncResult::Error) << "" << errors
                                                     << "Sync was successful but some files were ignored";
    }

    void testEveryPlaceShowsTheRunsAlike()
    {
        QFETCH(QStringList, left);
        QFETCH(int, shown);
        QFETCH(QString, toolTip);
        QFETCH(QString, alert);
        QFETCH(QString, rowHeader);
        // Ignored, refused and blacklisted files carry the same instruction. It is the status that
        // sorts them into success, problem and error.
        const QMap<QString, QPair<SyncFileItem::Status, DorvEnums::SyncInstructions>> items {
            { QStringLiteral("ignored"), { SyncFileItem::FileIgnored, DorvEnums::DORV_INSTRUCTION_IGNORE } },
            { QStringLiteral("refused"), { SyncFileItem::SoftError, DorvEnums::DORV_INSTRUCTION_IGNORE } },
            { QStringLiteral("refusedName"), { SyncFileItem::FileNameInvalidOnServer, DorvEnums::DORV_INSTRUCTION_IGNORE } },
            { QStringLiteral("locked"), { SyncFileItem::FileLocked, DorvEnums::DORV_INSTRUCTION_NEW } },
            { QStringLiteral("conflict"), { SyncFileItem::Conflict, DorvEnums::DORV_INSTRUCTION_CONFLICT } },
            { QStringLiteral("failed"), { SyncFileItem::NormalError, DorvEnums::DORV_INSTRUCTION_NEW } },
            { QStringLiteral("blacklisted"), { SyncFileItem::BlacklistedError, DorvEnums::DORV_INSTRUCTION_IGNORE } },
        };
        auto state = Test::offlineAccount();
        // Created before the runs finish, so it has to follow the folders by their signals and not
        // by reading them once at the start.
        SyncStatusSummary header;
        header.setAccountState(AccountStatePtr(state));
        QList<Folder *> folders;
        for (int i = 0; i < left.size(); ++i) {
            auto added = folder(state, QStringLiteral("shown%1").arg(i), false);
            if (left.at(i) == QLatin1String("clean")) {
                // A clean run leaves no item, so its result is reset and set to success by hand.
                added->resetSyncResult();
                added->setSyncResultStatus(SyncResult::Success);
            } else {
                // A word missing from the map would quietly give a default pair, so a new row with
                // a new word needs an entry above.
                const auto [status, instruction] = items.value(left.at(i));
                Test::finishRunLeavingFile(added, status, instruction);
            }
            folders.append(added);
        }
        // Announced in a second loop, when all the folders have their results. A listener then
        // never sees a half-prepared account.
        for (auto finished : std::as_const(folders)) {
            emit FolderMan::instance()->folderSyncStateChange(finished);
        }
        _gui->slotComputeOverallSyncStatus();
        // Made after the runs, so it reads the finished results when the account is set.
        FolderStatusModel rows;
        rows.setAccountState(state);

        const auto theme = Theme::instance();
        const QMap<int, QUrl> icons { { SyncResult::Success, theme->ok() }, { SyncResult::Problem, theme->warning() },
            { SyncResult::Error, theme->error() } };
        // The header's texts, which for a clean account differ from the tray's: "All synced!"
        // here, "Last sync was successful." there.
        const QMap<int, QString> headers { { SyncResult::Success, QStringLiteral("All synced!") },
            { SyncResult::Problem, QStringLiteral("Some files could not be synced!") },
            { SyncResult::Error, QStringLiteral("Some files couldn't be synced!") } };
        QCOMPARE(header.syncStatusString(), headers.value(shown));
        QCOMPARE(header.syncIcon(), icons.value(shown));

        auto tray = Systray::instance();
        // QIcon has no comparison operator. The cache key identifies an icon's contents, so equal
        // keys mean the same icon.
        QCOMPARE(tray->icon().cacheKey(), theme->syncStateIcon(shown, true).cacheKey());
        QCOMPARE(Test::MarkupTrap::shownText(tray->toolTip()), toolTip);

        // The user object supplies the account's icon and alert. It is checked first, as the next
        // lines use it.
        const auto user = UserModel::instance()->findUserForAccount(state);
        QVERIFY(user);
        QCOMPARE(user->syncStatusIcon(), icons.value(shown));
        QCOMPARE(user->accountAlert().value(QStringLiteral("title")).toString(), alert);

        const auto row = rows.indexForPath(folders.first(), QString());
        // The row's icon is measured against the first folder's own result and not against
        // "shown", since a clean folder beside a failed one keeps its own state.
        QCOMPARE(row.data(FolderStatusModel::StatusIconRole).value<QIcon>().cacheKey(),
            rows.stateIcon(int(effectiveSyncStatus(folders.first()->syncResult()))).cacheKey());
        // The tool tip is rich text with the header as its first line, so it is cut at the first
        // line break.
        QCOMPARE(row.data(Qt::ToolTipRole).toString().section(QStringLiteral("<br>"), 0, 0), QStringLiteral("<qt>") + rowHeader);
    }

    // A report of a running transfer updates the tool tip at once; the end
    // of a run only after a short delay.
    void testProgressReportsUpdateTheStatus()
    {
        // Shortened so the last check is quick, yet long enough for the check right after the
        // report to find the old text.
        harrowfieldGui::setFinishedRunDelayForTest(50);
        auto state = Test::offlineAccount();
        auto tray = Systray::instance();
        // Gives a known starting text for an account without folders, which the later comparisons
        // have to move away from and back to.
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray->toolTip(), QStringLiteral("Account synchronization is disabled"));

        // The new state should reach the tool tip with the progress report below. The comparison
        // after that report does not wait, so the update has to happen inside the emit.
        state->setState(AccountState::NetworkError);
        ProgressInfo progress;
        progress._runStatus = ProgressInfo::Propagating;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QStringLiteral("Disconnected from alice@127.0.0.1:9"));

        state->setState(AccountState::Connected);
        // The end of a run is held back: the text right after the signal is still the old one, and
        // it changes once the delay is over.
        progress._runStatus = ProgressInfo::Finished;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("f"), progress);
        QCOMPARE(tray->toolTip(), QStringLiteral("Disconnected from alice@127.0.0.1:9"));
        QTRY_COMPARE(tray->toolTip(), QStringLiteral("Account synchronization is disabled"));
    }

    // At shut-down the controller closes the settings window, which goes
    // with it, and lets the log window go.
    void testShutdownClosesTheSettingsWindow()
    {
        _gui->slotShowSettings();
        _gui->slotToggleLogBrowser();
        // Guarded pointers go null when the windows are deleted, which is how the test sees that
        // they went and were not just hidden.
        QPointer<QWidget> settings;
        QPointer<QWidget> log;
        for (auto *widget : QApplication::topLevelWidgets()) {
            // Recognised by class name through the meta object, so the window classes need not be
            // included here.
            if (widget->inherits("VRN::SettingsDialog")) {
                settings = widget;
            } else if (widget->inherits("VRN::LogBrowser")) {
                log = widget;
            }
        }
        QVERIFY(settings && settings->isVisible());
        QVERIFY(log);
        // Shuts down the controller all the cases share. Cases run in the order they are declared,
        // so one that uses the controller belongs above this one.
        _gui->slotShutdown();
        QTRY_VERIFY(!settings);
        QTRY_VERIFY(!log);
    }

    // The QML names of the user status: the value type "userStatus", and
    // the online states read by the enum's name.
    void testUserStatusInQml()
    {
        // qmlTypeId() gives a negative number for a name that is not registered. This checks the
        // name itself, without creating anything.
        QVERIFY(qmlTypeId("com.brightmere.desktopclient", 1, 0, "userStatus") >= 0);
        QQmlEngine engine;
        QQmlComponent read(&engine);
        // The enum is read by its name in a small document and compared with the C++ value, so a
        // wrong registration fails here and not in a real window.
        read.setData("import QtQml\nimport com.brightmere.desktopclient 1.0\nQtObject { property int away: UserStatus.Away }\n", QUrl());
        std::unique_ptr<QObject> object(read.create());
        QVERIFY2(object, qPrintable(read.errorString()));
        QCOMPARE(object->property("away").toInt(), int(UserStatus::OnlineStatus::Away));
    }

    // A document scrolls a list with "WheelHandler": one notch moves the
    // content by the step, and not past its end. The certificate selector
    // can be named but not made: QML gives the reason.
    void testWheelHandlerAndTokenSelectorInQml()
    {
        QQmlEngine engine;
        QQmlComponent scrolling(&engine);
        // The list is 100 high with 300 of content, so it can scroll by 200 at most, and one notch
        // moves it by 70.
        scrolling.setData("import QtQuick\nimport com.brightmere.desktopclient 1.0\n"
                          "Window { width: 200; height: 100; visible: true\n"
                          "  Flickable { id: list; objectName: \"list\"; anchors.fill: parent; contentHeight: 300\n"
                          "    WheelHandler { objectName: \"wheel\"; target: list; verticalStepSize: 70 } } }\n",
            QUrl());
        std::unique_ptr<QObject> window(scrolling.create());
        QVERIFY2(window, qPrintable(scrolling.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QWindow *>(window.get())));
        auto list = window->findChild<QQuickItem *>(QStringLiteral("list"));
        QVERIFY(list);
        QVERIFY(list->findChild<QObject *>(QStringLiteral("wheel")));
        // One wheel notch is 120 units. A negative angle scrolls down, so a positive number of
        // notches moves towards the end. The event goes to the window, as a real one would, at the
        // middle of the list.
        const auto turn = [&window, list](int notches) {
            const QPointF at(list->width() / 2, list->height() / 2);
            QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(qobject_cast<QWindow *>(window.get()), &wheel);
        };
        turn(1);
        QCOMPARE(list->property("contentY").toReal(), 70.0);
        // Five more notches would make 70 + 350 = 420, so this reaches the end and stops at 200.
        turn(5);
        QCOMPARE(list->property("contentY").toReal(), 200.0);
        // Going back starts from the real position and not from the overshoot: 200 - 70 = 130.
        turn(-1);
        QCOMPARE(list->property("contentY").toReal(), 130.0);

        QQmlComponent named(&engine);
        // Naming the type for a property that holds null needs the type to be known, but no object
        // of it.
        named.setData("import QtQml\nimport com.brightmere.desktopclient 1.0\n"
                      "QtObject { property ClientSideEncryptionTokenSelector selector: null }\n",
            QUrl());
        std::unique_ptr<QObject> holder(named.create());
        QVERIFY2(holder, qPrintable(named.errorString()));
        QQmlComponent made(&engine);
        made.setData("import QtQml\nimport com.brightmere.desktopclient 1.0\nClientSideEncryptionTokenSelector {}\n", QUrl());
        // The refusal comes while the document is compiled, so no create() is needed to see it,
        // and the message has to carry the registered reason.
        QVERIFY(made.isError());
        QVERIFY2(made.errorString().contains(QLatin1String("Access to the certificate selector")), qPrintable(made.errorString()));
    }

    // The menu opens while an account is still connecting (right after
    // "Add account"): its submenu shows the connected account once it is,
    // not the state of the moment the menu was built.
    void testSubmenuOpensWithTheLatestState()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"), false);
        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        auto submenu = submenuAt(&trayMenu, 0);
        // The submenu as it is before the connection; the menu is built but not yet shown.
        QCOMPARE(entries(submenu), (QStringList { "Local folder", "-", "Log in" }));

        // The state and the result of the connection check are set separately, since the tray
        // counts an account as connected only after the check.
        state->setState(AccountState::Connected);
        reportConnected(state);
        // Opening is what brings the submenu up to date. The comparison after it does not poll, so
        // the new entries have to be there once the submenu is on screen.
        submenu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(submenu));
        // The first three entries are enough to tell the connected shape from the one above.
        QCOMPARE(entries(submenu).mid(0, 3), (QStringList { "-", "Local folder", "Search" }));
        submenu->close();
    }

    // A server activity's entry names its file ("Bob changed" alone says
    // nothing); an entry whose text names it already stays as it is.
    void testRecentActivityNamesTheFile()
    {
        reportConnected(Test::offlineAccount(QStringLiteral("alice"), true));
        auto model = UserModel::instance()->user(0)->getActivityModel();
        Activity changed;
        changed._type = Activity::ActivityType;
        changed._id = 7;
        changed._accountDisplayName = QStringLiteral("alice@127.0.0.1:9");
        changed._objectType = QStringLiteral("files");
        changed._subject = QStringLiteral("Bob changed report.odt");
        // The rich subject has a placeholder where the plain one has the file's name. The expected
        // entry leads with that name and leaves it out of the sentence: "report.odt: Bob changed".
        changed._subjectRich = QStringLiteral("{user} changed {file}");
        Activity::RichSubjectParameter user;
        user.type = QStringLiteral("user");
        user.name = QStringLiteral("Bob");
        Activity::RichSubjectParameter file;
        file.type = QStringLiteral("file");
        file.name = QStringLiteral("report.odt");
        file.path = QStringLiteral("Documents/report.odt");
        changed._subjectRichParameters = { { QStringLiteral("user"), QVariant::fromValue(user) }, { QStringLiteral("file"), QVariant::fromValue(file) } };
        changed._dateTime = QDateTime::currentDateTime();
        model->addSyncFileItemToActivityList(changed);
        Activity synced;
        synced._type = Activity::SyncFileItemType;
        synced._id = 8;
        synced._accountDisplayName = changed._accountDisplayName;
        synced._syncFileItemStatus = SyncFileItem::Success;
        synced._filePath = QStringLiteral("notes.txt");
        synced._message = QStringLiteral("You created notes.txt");
        // A minute older than the other activity, so the order of the two is settled.
        synced._dateTime = changed._dateTime.addSecs(-60);
        model->addSyncFileItemToActivityList(synced);

        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        const auto shown = entries(submenuAt(&trayMenu, 0)).join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("report.odt: Bob changed")), qPrintable(shown));
        // The bar in front comes from the join, so the entry has to begin with "You created": no
        // file name may have been put before it.
        QVERIFY2(shown.contains(QStringLiteral("|You created notes.txt - ")), qPrintable(shown));
    }

    // The ages beside the entries are those of the moment a menu opens: a
    // menu built again later, and a submenu opened later, tell them anew.
    void testAgesAreThoseOfOpening()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"), true);
        reportConnected(state);
        // The clock's offset is shared by the whole program, so it goes back to zero even after a
        // failed check.
        const auto restoreClock = qScopeGuard([] { ActivityClock::setOffsetForTest(0); });
        auto model = UserModel::instance()->user(0)->getActivityModel();
        model->addNotificationToActivityList(shareNotification(state, 1, QStringLiteral("Bob shared Holidays")));
        Activity synced;
        synced._type = Activity::SyncFileItemType;
        synced._id = 8;
        synced._accountDisplayName = state->account()->displayName();
        synced._syncFileItemStatus = SyncFileItem::Success;
        synced._filePath = QStringLiteral("notes.txt");
        synced._message = QStringLiteral("You created notes.txt");
        synced._dateTime = QDateTime::currentDateTime();
        model->addSyncFileItemToActivityList(synced);
        const auto shown = [](QMenu *menu) {
            // Keeps the two entries under test with their ages. Joined into one text, order, ages
            // and submenu marks are compared at once.
            return entries(menu).filter(QRegularExpression(QStringLiteral("^(You created notes.txt|Bob shared Holidays) - "))).join(QLatin1Char('|'));
        };

        QMenu first;
        NativeTrayMenu::buildTrayMenu(&first, Systray::instance());
        QCOMPARE(shown(submenuAt(&first, 0)), QStringLiteral("Bob shared Holidays - now >|You created notes.txt - now"));

        // The offset is in milliseconds: 7 * 60 * 1000 is seven minutes. Both entries are at most
        // seconds old, so they read "7min".
        ActivityClock::setOffsetForTest(7 * 60 * 1000);
        QMenu second;
        NativeTrayMenu::buildTrayMenu(&second, Systray::instance());
        auto submenu = submenuAt(&second, 0);
        QCOMPARE(shown(submenu), QStringLiteral("Bob shared Holidays - 7min >|You created notes.txt - 7min"));

        // Nothing is built between this line and the next check, so the change from 7 to 9 minutes
        // can come just from opening the submenu.
        ActivityClock::setOffsetForTest(9 * 60 * 1000);
        submenu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(submenu));
        QCOMPARE(shown(submenu), QStringLiteral("Bob shared Holidays - 9min >|You created notes.txt - 9min"));
        submenu->close();
    }

    // One clock for the ages: the activities window's list and the menu
    // tell a row's age from the same present. Time passing alone changes
    // neither; a menu that opens moves the present on for both, and tells
    // the window, so the window shows what the menu shows.
    void testMenuAndWindowTellTheSameAges()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"), true);
        reportConnected(state);
        const auto restoreClock = qScopeGuard([] { ActivityClock::setOffsetForTest(0); });
        auto model = UserModel::instance()->user(0)->getActivityModel();
        Activity synced;
        synced._type = Activity::SyncFileItemType;
        synced._id = 8;
        synced._accountDisplayName = state->account()->displayName();
        synced._syncFileItemStatus = SyncFileItem::Success;
        synced._filePath = QStringLiteral("notes.txt");
        synced._message = QStringLiteral("You created notes.txt");
        // 80 seconds read as "1min". With the 30 seconds added below the age is 110 seconds, which
        // reads as "2min", so a small step of the clock is enough to change the text.
        synced._dateTime = QDateTime::currentDateTime().addSecs(-80);
        model->addSyncFileItemToActivityList(synced);
        // A second view of the same activities, sorted as the window shows them. Its single row is
        // the one that windowAge() reads.
        SortedActivityListModel window;
        window.setSourceModel(model);
        // Has a side effect the test depends on: building a menu moves the shared present on. It
        // returns the text after " - ", or an empty one if the entry is missing.
        const auto menuAge = [] {
            QMenu menu;
            NativeTrayMenu::buildTrayMenu(&menu, Systray::instance());
            const auto found = entries(submenuAt(&menu, 0)).filter(QStringLiteral("You created notes.txt - "));
            return found.isEmpty() ? QString() : found.first().section(QStringLiteral(" - "), 1);
        };
        const auto windowAge = [&window] { return window.index(0, 0).data(ActivityListModel::PointInTimeRole).toString(); };

        QCOMPARE(menuAge(), QStringLiteral("1min"));
        QCOMPARE(windowAge(), QStringLiteral("1min"));
        ActivityClock::setOffsetForTest(30 * 1000);
        // The clock has moved but no menu was opened, so the window keeps telling the age from
        // before.
        QCOMPARE(windowAge(), QStringLiteral("1min"));
        // Set up after the first checks, so that it counts just what the next menu causes.
        QSignalSpy told(&window, &QAbstractItemModel::dataChanged);
        QCOMPARE(menuAge(), QStringLiteral("2min"));
        QVERIFY(!told.isEmpty());
        // The third argument of dataChanged names the changed roles. The age alone is listed, so
        // views need not refresh anything else.
        QCOMPARE(told.last().at(2).value<QList<int>>(), QList<int> { ActivityListModel::PointInTimeRole });
        QCOMPARE(windowAge(), QStringLiteral("2min"));
    }

    // A notification's entries act on that notification also when the list
    // changed while the menu was open: the one above it went meanwhile.
    void testNotificationEntriesActOnTheirNotification()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"), true);
        reportConnected(state);
        auto model = UserModel::instance()->user(0)->getActivityModel();
        // The two notifications offer the same actions, so only the id in a request can tell which
        // one was meant.
        const auto first = shareNotification(state, 1, QStringLiteral("Bob shared Holidays"));
        const auto second = shareNotification(state, 2, QStringLiteral("Carol shared Budget"));
        model->addNotificationToActivityList(first);
        model->addNotificationToActivityList(second);

        QMenu trayMenu;
        NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
        QMenu *entry = nullptr;
        for (auto action : submenuAt(&trayMenu, 0)->actions()) {
            // The entry's text goes on with the age, so it is matched by its beginning. An action
            // without a submenu, or with another subject, leaves the pointer as it was.
            entry = action->menu() && action->text().startsWith(second._subject) ? action->menu() : entry;
        }
        QVERIFY(entry);
        const auto named = [entry](const QString &text) {
            for (auto action : entry->actions()) {
                if (action->text() == text) {
                    return action;
                }
            }
            // The cast gives null the type of the other return; a lambda's return type is deduced
            // and both have to agree.
            return static_cast<QAction *>(nullptr);
        };
        QVERIFY(named(QStringLiteral("Accept")) && named(QStringLiteral("Dismiss")));

        // Taken out after the menu was built, which can shift the rows. An entry that remembered a
        // row number instead of its notification would now act on the wrong one.
        model->removeActivityFromActivityList(first);
        // Catches the requests as signals, so their targets can be read from the arguments.
        // Dismiss is triggered first and is therefore request 0, Accept is request 1.
        QSignalSpy requests(model, &ActivityListModel::sendNotificationRequest);
        named(QStringLiteral("Dismiss"))->trigger();
        named(QStringLiteral("Accept"))->trigger();
        QCOMPARE(requests.size(), 2);
        for (const auto &request : std::as_const(requests)) {
            // Argument 4 is the activity the request was made for.
            QCOMPARE(request.at(4).value<Activity>()._id, second._id);
        }
        // Dismissing deletes the notification under its own id, while accepting uses the link that
        // the notification brought along. Both end in the parts made from id 2.
        QVERIFY(requests.at(0).at(1).toString().endsWith(QStringLiteral("/notifications/2")));
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArray("DELETE"));
        QVERIFY(requests.at(1).at(1).toString().endsWith(QStringLiteral("/test-action/2/accept")));
    }
};

// The moc output is included below because the test class is defined in this source file; its
// slots are found through the generated meta object.
QUILLMOOR_GUI_TEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
