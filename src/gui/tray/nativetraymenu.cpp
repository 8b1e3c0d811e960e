/*
 * Builds the menu of the tray icon and keeps it current while it is open. show() closes the menu
 * before it, has buildTrayMenu() fill a new one and pops it up at popupPosition(). For an
 * account's submenu, fillAccountMenu() writes the entries into a staged menu and carryOver()
 * brings them onto the shown one. A change in the user model marks the submenu dirty; a timer or
 * its next opening then rebuilds it through populateAccountMenu(). The open menu, the rebuild
 * interval and the rebuild count are shared by the whole process.
 */
#include "nativetraymenu.h"

#include "activity/activityclock.h"
#include "app/accountmanager.h"
#include "theme.h"
#include "tray/nativetraymenuentries.h"
#include "activity/activity.h"
#include "tray/trayaccountappsmodel.h"
#include "tray/usermodel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>

namespace VRN::NativeTrayMenu {

Q_LOGGING_CATEGORY(lcTrayMenu, "brightmere.gui.traymenu", QtInfoMsg)

namespace {
    // Cleared when the menu hides; the guarded pointer also turns null if the menu is deleted in
    // another way.
    QPointer<QMenu> currentTrayMenu;
    constexpr int menuWidth = 320;
    constexpr int submenuTextWidth = 262;
    // An open account submenu follows its account at most this often.
    int accountMenuRebuildIntervalMs = 300;
    // Counts real rebuilds; a call of populateAccountMenu() that finds nothing dirty on opening
    // does not add to it.
    int accountMenuRebuilds = 0;

    using MenuTrigger = std::function<void()>;
    // Fills a submenu in place; true when the submenu's entry is enabled.
    using MenuFiller = std::function<bool(QMenu *)>;
    // Names of dynamic properties. Trigger and notification sit on entries and are copied by
    // copyEntryState(); the filler sits on a staged submenu entry and is read by carryOver();
    // dirty and placed belong to menus.
    const char triggerProperty[] = "trayMenuTrigger";
    const char fillerProperty[] = "trayMenuFiller";
    const char dirtyProperty[] = "trayMenuDirty";
    const char placedProperty[] = "trayMenuPlaced";
    // The notification an entry belongs to (its record).
    const char notificationProperty[] = "trayMenuNotification";

    // An account submenu is filled into a staged menu first and then carried
    // over entry by entry onto the shown one, so that an open menu keeps its
    // size and its entries while its content changes. The effect of an entry
    // therefore travels with it, not with a connection to its menu.
    void setTrigger(QAction *action, MenuTrigger trigger)
    {
        action->setProperty(triggerProperty, QVariant::fromValue(std::move(trigger)));
    }

    // Works on a copy of the function, so a trigger may replace or clear the property while it
    // runs. An entry without the property yields an empty function and does nothing.
    void runTrigger(QAction *action)
    {
        const auto trigger = action->property(triggerProperty).value<MenuTrigger>();
        if (trigger) {
            trigger();
        }
    }

    QString trayText(const char *text)
    {
        return QCoreApplication::translate("VRN::Systray", text);
    }

    // The context has to be the one the text is translated under elsewhere in the program; with
    // another context the lookup finds nothing and the source text is shown.
    QString contextText(const char *context, const char *text)
    {
        return QCoreApplication::translate(context, text);
    }

    // Qt opens a submenu to the right of its parent whenever the screen has
    // room there, even over the menus above it: from a menu at the right
    // edge, the third level would cover the first. Such a submenu goes to
    // the side of its parent that has room, the way its parent went first.
    class SubmenuPlacement : public QObject
    {
    public:
        explicit SubmenuPlacement(QMenu *menu)
            : QObject(menu)
        {
            // The filter is a child of the menu it watches and goes with it.
            menu->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show) {
                place(static_cast<QMenu *>(watched));
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        // Runs on the Show event and corrects the geometry the menu has by then. A menu without a
        // visible parent menu, such as the top one, stays where it is.
        static void place(QMenu *menu)
        {
            const auto parent = qobject_cast<QMenu *>(menu->parentWidget());
            if (!parent || !parent->isVisible() || !parent->screen()) {
                return;
            }
            // The menus above the parent, nearest first. The parent itself is left out, so for a
            // submenu of the top menu this list is empty and only the screen edges count.
            QList<QRect> above;
            for (auto ancestor = qobject_cast<QMenu *>(parent->parentWidget()); ancestor && ancestor->isVisible();
                 ancestor = qobject_cast<QMenu *>(ancestor->parentWidget())) {
                above.append(ancestor->geometry());
            }
            const auto bounds = parent->screen()->availableGeometry();
            // Only the left and right edges of the screen are compared; the height was settled by
            // Qt and is kept.
            const auto hasRoom = [&](const QRect &rect) {
                return rect.left() >= bounds.left() && rect.right() <= bounds.right()
                    && std::none_of(above.cbegin(), above.cend(), [&rect](const QRect &menuAbove) { return menuAbove.intersects(rect); });
            };
            const auto placed = menu->geometry();
            if (hasRoom(placed)) {
                return;
            }
            const auto from = parent->geometry();
            // A parent 320 wide at x 1000 ends at 1319: the right place starts at 1320, and the
            // left place for a submenu of the same width starts at 680 and ends at 999.
            const QRect right(QPoint(from.right() + 1, placed.top()), placed.size());
            const QRect left(QPoint(from.left() - placed.width(), placed.top()), placed.size());
            // The parent went left when its centre lies left of the menu it opened from. Its
            // submenu then tries the left side first, so that a chain of menus keeps its
            // direction. If neither side has room, the menu is not moved.
            const bool parentWentLeft = !above.isEmpty() && from.center().x() < above.first().center().x();
            for (const auto &side : parentWentLeft ? std::array { left, right } : std::array { right, left }) {
                if (hasRoom(side)) {
                    menu->move(side.topLeft());
                    return;
                }
            }
        }
    };

    // May be called again for the same menu, as each rebuild does: the placed property keeps a
    // second placement filter from being installed.
    void prepareMenu(QMenu *menu)
    {
        if (!menu) {
            return;
        }
        menu->setFixedWidth(menuWidth);
        menu->setToolTipsVisible(true);
        if (!menu->property(placedProperty).toBool()) {
            menu->setProperty(placedProperty, true);
            new SubmenuPlacement(menu);
        }
    }

    void clearMenu(QMenu *menu)
    {
        if (!menu) {
            return;
        }
        menu->clear();
        // clear() takes the entries away, but submenus are child objects of the menu and would
        // pile up with each refill. The children are collected into a list first, since deleting
        // them changes the menu's own list.
        const auto children = menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
        for (auto child : children) {
            delete child;
        }
    }

    QPalette menuPalette(QWidget *widget)
    {
        return widget ? widget->palette() : QGuiApplication::palette();
    }

    // Falls back to 16 by 16 without a widget or when the style gives no size.
    QSize menuIconSize(QWidget *widget)
    {
        const int extent = widget ? widget->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, widget) : 0;
        return extent > 0 ? QSize(extent, extent) : QSize(16, 16);
    }

    // The account's title: whole when it fits; otherwise name and server are
    // shortened in their middles, the server to its share at most, and what
    // a short part does not need goes to the other.
    QString accountTitle(const QFontMetrics &metrics, const QString &name, const QString &server)
    {
        const auto whole = QStringLiteral("%1 (%2)").arg(name, server);
        if (metrics.horizontalAdvance(whole) <= submenuTextWidth) {
            return whole;
        }
        // One pixel spare: the parts are measured one by one.
        const int room = submenuTextWidth - metrics.horizontalAdvance(QStringLiteral(" ()")) - 1;
        const int nameWidth = metrics.horizontalAdvance(name);
        const int serverWidth = metrics.horizontalAdvance(server);
        // Suppose the brackets leave a room of 249 pixels; the server's share is 0.35 of 262, so
        // 91. A name of 300 and a server of 200 give the server 91 and the name 158. A name of
        // only 100 leaves 149 to the server, more than its share, and is itself shown whole.
        const int serverRoom = std::min(serverWidth, std::max(int(0.35 * submenuTextWidth), room - nameWidth));
        return QStringLiteral("%1 (%2)").arg(
            metrics.elidedText(name, Qt::ElideMiddle, room - serverRoom), metrics.elidedText(server, Qt::ElideMiddle, serverRoom));
    }

    bool isWayland()
    {
        return QGuiApplication::platformName().contains(QLatin1String("wayland"), Qt::CaseInsensitive);
    }

    // The menu closes before the window is asked for, so the tray has been told that its menu is
    // gone by the time the window opens. The other functions that open something keep the same
    // order.
    void openActivitiesWindow(int userIndex)
    {
        close();
        Systray::instance()->showActivitiesWindow(userIndex);
    }

    void openAssistantWindow(int userIndex)
    {
        close();
        Systray::instance()->showAssistantWindow(userIndex);
    }

    void openSearchWindow(int userIndex)
    {
        close();
        Systray::instance()->showSearchWindow(userIndex);
    }

    void openUserStatusWindow(int userIndex)
    {
        close();
        Systray::instance()->showUserStatusWindow(userIndex);
    }

    void openLocalFolder(int userIndex)
    {
        close();
        auto users = UserModel::instance();
        // Opening the folder works on the current account, so the account of this entry is made
        // current first, and it stays so afterwards.
        users->setCurrentUserId(userIndex);
        if (users->hasLocalFolder(users->currentUserId())) {
            users->openCurrentAccountLocalFolder();
        }
    }

    void logIn(int userIndex)
    {
        close();
        UserModel::instance()->login(userIndex);
    }

    void openSettingsDeferred()
    {
        close();
        auto tray = Systray::instance();
        // The signal leaves from the event loop, after the closing menu and the triggered entry
        // have finished their own work. With the tray as context, the call is dropped if the tray
        // goes first.
        QTimer::singleShot(0, tray, [tray] { emit tray->openSettings(); });
    }

    void openNotification(int userIndex, bool opensSettings)
    {
        if (opensSettings) {
            openSettingsDeferred();
        } else {
            openActivitiesWindow(userIndex);
        }
    }

    // Dismissing and opening the activities are handled by type alone; for the rest the index
    // picks the action of the notification. The notification is passed as a record, because its
    // row may have changed since the entry was made.
    void runNotificationAction(int userIndex, const Activity &activity, const QString &actionType, int actionIndex)
    {
        if (actionType == QLatin1String("dismiss")) {
            UserModel::instance()->dismissNotification(userIndex, activity);
        } else if (actionType == QLatin1String("openActivities")) {
            openActivitiesWindow(userIndex);
        } else {
            close();
            UserModel::instance()->triggerNotificationAction(userIndex, activity, actionIndex);
        }
    }

    // The notification of a list entry: rows move while the menu is open,
    // the record stays the notification.
    Activity notificationRecord(const QVariantMap &entry)
    {
        return entry.value(QStringLiteral("activity")).value<Activity>();
    }

    void markNotification(QAction *action, const Activity &notification)
    {
        action->setProperty(notificationProperty, QVariant::fromValue(notification));
    }

    // A recent activity names its file: the subtitle of a server activity
    // ("Bob changed") leaves out what its title names.
    QString recentActivityText(const QVariantMap &entry)
    {
        const auto title = entry.value(QStringLiteral("title")).toString();
        const auto subtitle = entry.value(QStringLiteral("subtitle")).toString();
        // With the title "report.pdf", the subtitle "You changed report.pdf" stands alone, while
        // "Bob changed" becomes "report.pdf: Bob changed".
        if (title.isEmpty() || subtitle.contains(title)) {
            return subtitle;
        }
        return QStringLiteral("%1: %2").arg(title, subtitle);
    }

    void addNotificationActions(QMenu *menu, int userIndex, const Activity &activity, const QVariantList &actions)
    {
        for (const auto &value : actions) {
            const auto action = value.toMap();
            const auto label = action.value(QStringLiteral("label")).toString();
            if (label.isEmpty()) {
                continue;
            }
            const auto type = action.value(QStringLiteral("actionType")).toString();
            // The index comes from the entry's own data and not from this loop, so an action
            // skipped for its empty label does not shift the ones after it.
            const int actionIndex = action.value(QStringLiteral("actionIndex")).toInt();
            auto entry = addMenuAction(menu, QIcon(), label);
            markNotification(entry, activity);
            setTrigger(entry, [userIndex, activity, type, actionIndex] { runNotificationAction(userIndex, activity, type, actionIndex); });
        }
    }

    // A notification without actions becomes a plain entry that opens it. One with actions becomes
    // a submenu with "Open" on top and the actions below a separator. Notifications without a
    // title are left out.
    void addNotificationsSection(QMenu *menu, int userIndex, const QVariantList &notifications)
    {
        if (notifications.isEmpty()) {
            return;
        }
        addSectionLabel(menu, contextText("TrayAccountPopup", "Notifications"));
        for (const auto &value : notifications) {
            const auto entry = value.toMap();
            const auto title = entry.value(QStringLiteral("title")).toString();
            if (title.isEmpty()) {
                continue;
            }
            const auto subtitle = entry.value(QStringLiteral("subtitle")).toString();
            const auto text = subtitle.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, subtitle);
            const auto detail = entry.value(QStringLiteral("dateTime")).toString();
            const bool opensSettings = entry.value(QStringLiteral("opensSettings")).toBool();
            const auto actions = entry.value(QStringLiteral("actions")).toList();
            const auto notification = notificationRecord(entry);
            if (actions.isEmpty()) {
                auto shown = addMenuActionWithDetail(menu, activityIcon(entry), text, detail);
                markNotification(shown, notification);
                setTrigger(shown, [userIndex, opensSettings] { openNotification(userIndex, opensSettings); });
            } else {
                auto submenu = addSubmenuWithDetail(menu, activityIcon(entry), text, detail);
                prepareMenu(submenu);
                // The submenu's own entry is marked as well as those inside it, so
                // disableGoneNotifications() reaches both levels.
                markNotification(submenu->menuAction(), notification);
                auto open = addMenuAction(submenu, QIcon(), contextText("TrayAccountPopup", "Open"));
                markNotification(open, notification);
                setTrigger(open, [userIndex, opensSettings] { openNotification(userIndex, opensSettings); });
                submenu->addSeparator();
                addNotificationActions(submenu, userIndex, notification, actions);
            }
        }
        menu->addSeparator();
    }

    // The records the model lists right now. An index out of range gives an empty list, which
    // makes disableGoneNotifications() disable every marked entry that is still enabled.
    QList<Activity> listedNotifications(int userIndex)
    {
        QList<Activity> listed;
        auto users = UserModel::instance();
        if (userIndex < 0 || userIndex >= users->rowCount()) {
            return listed;
        }
        const auto notifications = users->index(userIndex, 0).data(UserModel::TrayNotificationsRole).toList();
        for (const auto &value : notifications) {
            listed.append(notificationRecord(value.toMap()));
        }
        return listed;
    }

    // The entries of notifications that went are disabled where they are:
    // the entries around them keep their places and what they do.
    void disableGoneNotifications(QMenu *menu, const QList<Activity> &listed)
    {
        for (auto action : menu->actions()) {
            const auto notification = action->property(notificationProperty);
            // Entries without a mark are passed over. The test for enabled entries keeps one that
            // was disabled earlier from being logged again with the next change.
            if (notification.isValid() && action->isEnabled() && !listed.contains(notification.value<Activity>())) {
                qCInfo(lcTrayMenu) << "Notification" << notification.value<Activity>()._id << "went while its entry is shown";
                action->setEnabled(false);
            }
            if (action->menu()) {
                disableGoneNotifications(action->menu(), listed);
            }
        }
    }

    // The user is on an open menu: the pointer is over it, the keyboard on
    // one of its entries, or one of its submenus is open.
    bool isHeld(QMenu *menu)
    {
        if (!menu->isVisible()) {
            return false;
        }
        // Both the geometry of a popup menu and the cursor position are in global coordinates, so
        // they compare directly.
        if (menu->activeAction() || menu->geometry().contains(QCursor::pos())) {
            return true;
        }
        const auto children = menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
        return std::any_of(children.cbegin(), children.cend(), [](const QMenu *child) { return child->isVisible(); });
    }

    void addRecentActivitySection(QMenu *menu, int userIndex, const QVariantList &activities)
    {
        addSectionLabel(menu, contextText("TrayAccountPopup", "Recent activity"));
        // The placeholder is there to be read only, so it is disabled; the entry for more activity
        // below is added in either case.
        if (activities.isEmpty()) {
            auto none = addMenuAction(menu, blackThemeMenuIcon(QStringLiteral("activity.svg"), menuIconSize(menu), menuPalette(menu)),
                contextText("TrayAccountPopup", "No recent activity"));
            none->setEnabled(false);
        }
        for (const auto &value : activities) {
            const auto entry = value.toMap();
            const auto subtitle = entry.value(QStringLiteral("subtitle")).toString();
            if (subtitle.isEmpty()) {
                continue;
            }
            setTrigger(addMenuActionWithDetail(menu, activityIcon(entry), recentActivityText(entry), entry.value(QStringLiteral("dateTime")).toString()),
                [userIndex] { openActivitiesWindow(userIndex); });
        }
        setTrigger(addMenuAction(menu, QIcon(), contextText("TrayAccountPopup", "More activity\u2026")),
            [userIndex] { openActivitiesWindow(userIndex); });
    }
}

QMenu *currentMenu()
{
    return currentTrayMenu.data();
}

// True only when a menu was popped up. Without a tray nothing happens, and under Wayland the
// tray's window is shown instead of a menu.
bool show(Systray *tray, const QRect &trayIconGeometry, Systray::WindowPosition position)
{
    if (!tray) {
        return false;
    }
    if (isWayland()) {
        tray->showWindow(Systray::WindowPosition::Default);
        return false;
    }
    close();
    auto menu = new QMenu;
    currentTrayMenu = menu;
    buildTrayMenu(menu, tray);
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, tray] {
        // The pointer is cleared only if it still names this menu, so one that hides late cannot
        // make the program forget its successor.
        if (currentTrayMenu == menu) {
            currentTrayMenu = nullptr;
        }
        tray->setIsOpen(false);
        // The signal comes from within the menu's own code, and the chosen entry may still have to
        // run: the menu must outlive both, so its deletion waits for the event loop.
        menu->deleteLater();
    });
    // Comes after the filling, since the position depends on the size the entries give the menu.
    // popup() does not wait for a choice, so show() returns at once.
    menu->popup(popupPosition(menu, trayIconGeometry, position));
    return true;
}

void close()
{
    if (currentTrayMenu) {
        // This runs the aboutToHide handler that show() connected, which clears the pointer; a
        // second call then finds no menu and does nothing.
        currentTrayMenu->close();
    }
}

void buildTrayMenu(QMenu *menu, Systray *tray)
{
    if (!tray) {
        return;
    }
    prepareMenu(menu);
    clearMenu(menu);
    const QFontMetrics metrics(menu->font());
    const auto palette = menuPalette(menu);
    const auto iconSize = menuIconSize(menu);

    auto users = UserModel::instance();
    // The ages as of now, before any entry shows one, in the menu and in
    // the activities windows alike; an open menu keeps what it shows.
    ActivityClock::advance();
    if (users->rowCount() > 0) {
        // Each submenu is tied to its row number for as long as this menu lives: the lambdas below
        // keep i, not the account.
        for (int i = 0; i < users->rowCount(); ++i) {
            const auto index = users->index(i, 0);
            const auto name = index.data(UserModel::NameRole).toString();
            const auto server = index.data(UserModel::ServerRole).toString();
            const auto image = users->syncStatusImage(i);
            const auto icon = image.isNull() ? Theme::instance()->applicationIcon() : iconFromImage(image);
            auto submenu = addSubmenu(menu, icon, accountTitle(metrics, name, server));
            // The whole title, when it had to be shortened.
            setToolTipIfElided(submenu->menuAction(), QStringLiteral("%1 (%2)").arg(name, server), submenu->menuAction()->text());
            prepareMenu(submenu);
            // Filled at once, so the submenu has entries before it is first opened. The call on
            // opening then rebuilds only what was marked dirty since.
            populateAccountMenu(submenu, i, false);
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, i] { populateAccountMenu(submenu, i, true); });
            // Changes mark the submenu; a shown one follows at most every
            // accountMenuRebuildIntervalMs once the user is no longer on it,
            // a hidden one when it opens. Until then an entry under the
            // pointer keeps its place and what it does.
            auto rebuildTimer = new QTimer(submenu);
            rebuildTimer->setSingleShot(true);
            QObject::connect(rebuildTimer, &QTimer::timeout, submenu, [submenu, i, rebuildTimer] {
                // A submenu hidden in the meantime keeps its mark and is rebuilt when it opens.
                if (!submenu->isVisible() || !submenu->property(dirtyProperty).toBool()) {
                    return;
                }
                if (isHeld(submenu)) {
                    // While the user is on the submenu, the timer asks again after each interval
                    // and the mark stays set.
                    rebuildTimer->start(accountMenuRebuildIntervalMs);
                    return;
                }
                populateAccountMenu(submenu, i, false);
            });
            // With the submenu as context, the connection ends when the submenu is deleted; the
            // timer is its child and goes too.
            QObject::connect(users, &QAbstractItemModel::dataChanged, submenu,
                [submenu, i, rebuildTimer](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    // One signal can cover several rows: a change of rows 0 to 1 concerns the
                    // submenus of both, but not that of row 2.
                    if (topLeft.row() > i || bottomRight.row() < i) {
                        return;
                    }
                    // The roles the submenu shows; no roles means all changed.
                    static const QList<int> shown { UserModel::RecentActivitiesRole, UserModel::TrayNotificationsRole,
                        UserModel::IsConnectedRole, UserModel::AccountAlertRole, UserModel::StatusRole, UserModel::StatusMessageRole,
                        UserModel::AssistantEnabledRole, UserModel::ServerHasUserStatusRole };
                    if (!roles.isEmpty() && std::none_of(roles.cbegin(), roles.cend(), [](int role) { return shown.contains(role); })) {
                        return;
                    }
                    // Done at once and not with the rebuild, which may be held back for as long as
                    // the user stays on the menu: until then, the entry of a notification that
                    // went must not be triggered.
                    if (roles.isEmpty() || roles.contains(UserModel::TrayNotificationsRole)) {
                        disableGoneNotifications(submenu, listedNotifications(i));
                    }
                    submenu->setProperty(dirtyProperty, true);
                    // A running timer is not started anew, so a steady stream of changes cannot
                    // push the rebuild further and further away.
                    if (submenu->isVisible() && !rebuildTimer->isActive()) {
                        rebuildTimer->start(accountMenuRebuildIntervalMs);
                    }
                });
        }
        menu->addSeparator();
    }

    if (tray->enableAddAccount()) {
        // The entries of the top menu are connected directly, because this menu is built afresh
        // for each showing and its entries are never carried over to another one.
        QObject::connect(addMenuAction(menu, themeMenuIcon(QStringLiteral("add.svg"), iconSize, palette), trayText("Add account")),
            &QAction::triggered, tray, [tray] {
                close();
                emit tray->openAccountWizard();
            });
    }
    // Called once for each control that the state offers: PauseAndResume passes both tests below
    // and gets two entries. The object names tell the two apart whatever the language of their
    // texts.
    const auto addSyncControlAction = [&](bool pause) {
        auto action = addMenuAction(menu,
            themeMenuIcon(pause ? QStringLiteral("pause.svg") : QStringLiteral("play.svg"), iconSize, palette),
            tray->syncControlText(pause));
        action->setObjectName(pause ? QStringLiteral("trayPauseSyncAction") : QStringLiteral("trayResumeSyncAction"));
        QObject::connect(action, &QAction::triggered, tray, [tray, pause] {
            close();
            tray->setSyncIsPaused(pause);
        });
    };
    const auto state = tray->syncControlState();
    if (state == Systray::SyncControlState::Pause || state == Systray::SyncControlState::PauseAndResume) {
        addSyncControlAction(true);
    }
    if (state == Systray::SyncControlState::Resume || state == Systray::SyncControlState::PauseAndResume) {
        addSyncControlAction(false);
    }
    QObject::connect(addMenuAction(menu, themeMenuIcon(QStringLiteral("settings.svg"), iconSize, palette), trayText("Settings")),
        &QAction::triggered, tray, [] { openSettingsDeferred(); });
    QObject::connect(addMenuAction(menu, themeMenuIcon(QStringLiteral("close.svg"), iconSize, palette), trayText("Quit")),
        &QAction::triggered, tray, [tray] {
            close();
            emit tray->shutdown();
        });
}

namespace {
    // The entries of an account submenu, into a staged menu.
    void fillAccountMenu(QMenu *menu, int userIndex)
    {
        // Reads the row without checking it; populateAccountMenu() calls this only with an index
        // that is in range.
        auto users = UserModel::instance();
        const auto index = users->index(userIndex, 0);
        const bool connected = index.data(UserModel::IsConnectedRole).toBool();
        const auto palette = menuPalette(menu);
        const auto iconSize = menuIconSize(menu);
        const auto localFolderText = contextText("TrayFoldersMenuButton", "Local folder");
        const auto folderIcon = blackThemeMenuIcon(QStringLiteral("folder.svg"), iconSize, palette);

        // A disconnected account offers its local folder and, if the model allows it, the login.
        // What follows below is for connected accounts.
        if (!connected) {
            setTrigger(addMenuAction(menu, folderIcon, localFolderText), [userIndex] { openLocalFolder(userIndex); });
            if (index.data(UserModel::CanLogoutRole).toBool()) {
                menu->addSeparator();
                setTrigger(addMenuAction(menu, QIcon(), contextText("VRN::AccountSettings", "Log in")), [userIndex] { logIn(userIndex); });
            }
            return;
        }

        const auto alertTitle = index.data(UserModel::AccountAlertRole).toMap().value(QStringLiteral("title")).toString();
        if (!alertTitle.isEmpty()) {
            setTrigger(addMenuAction(menu, themeIcon(QStringLiteral("warning.svg")), contextText("TrayAccountPopup", "Resolve: %1").arg(alertTitle)),
                [userIndex] { openActivitiesWindow(userIndex); });
        }
        if (index.data(UserModel::ServerHasUserStatusRole).toBool()) {
            addSectionLabel(menu, contextText("TrayAccountPopup", "User status"));
            const auto label = userStatusLabel(index.data(UserModel::StatusRole).toInt(), index.data(UserModel::StatusMessageRole).toString());
            setTrigger(addMenuAction(menu, iconFromUrl(index.data(UserModel::StatusIconRole).toUrl()), label),
                [userIndex] { openUserStatusWindow(userIndex); });
        }
        menu->addSeparator();
        setTrigger(addMenuAction(menu, folderIcon, localFolderText), [userIndex] { openLocalFolder(userIndex); });
        if (index.data(UserModel::AssistantEnabledRole).toBool()) {
            setTrigger(addMenuAction(menu, blackThemeMenuIcon(QStringLiteral("bm-assistant-app.svg"), iconSize, palette),
                           contextText("MainWindow", "Assistant")),
                [userIndex] { openAssistantWindow(userIndex); });
        }
        setTrigger(addMenuAction(menu, blackThemeMenuIcon(QStringLiteral("search.svg"), iconSize, palette), contextText("TrayAccountPopup", "Search")),
            [userIndex] { openSearchWindow(userIndex); });
        // The apps are filled on the shown submenu itself: their icons arrive
        // later, for the entries that show them.
        auto apps = addSubmenu(menu, blackThemeMenuIcon(QStringLiteral("more-apps.svg"), iconSize, palette), contextText("TrayWindowHeader", "Apps"));
        // The staged submenu stays empty and carries only the function that fills it; carryOver()
        // calls that function with the shown submenu.
        apps->menuAction()->setProperty(fillerProperty,
            QVariant::fromValue(MenuFiller([userIndex](QMenu *shown) { return populateAppsMenu(shown, userIndex); })));
        menu->addSeparator();
        addNotificationsSection(menu, userIndex, index.data(UserModel::TrayNotificationsRole).toList());
        addRecentActivitySection(menu, userIndex, index.data(UserModel::RecentActivitiesRole).toList());
    }

    enum class EntryKind { Separator, Submenu, Action };

    // An entry can be reused only for one of the same kind: the entry of a submenu belongs to its
    // QMenu and cannot turn into a plain action or a separator.
    EntryKind kindOf(const QAction *action)
    {
        if (action->isSeparator()) {
            return EntryKind::Separator;
        }
        return action->menu() ? EntryKind::Submenu : EntryKind::Action;
    }

    void removeEntry(QMenu *menu, QAction *action)
    {
        menu->removeAction(action);
        // The entry of a submenu is owned by the submenu, so deleting the submenu removes both.
        // Something this menu does not own is only taken out of it and left to its owner.
        if (auto submenu = action->menu(); submenu && submenu->parent() == menu) {
            delete submenu;
        } else if (action->parent() == menu) {
            delete action;
        }
    }

    // Creates a blank entry of the same kind; its text, icon and effect follow through
    // copyEntryState(). It is a child of the menu, which is what lets removeEntry() delete it
    // later.
    QAction *newEntryLike(QMenu *menu, const QAction *staged)
    {
        switch (kindOf(staged)) {
        case EntryKind::Separator: {
            auto separator = new QAction(menu);
            separator->setSeparator(true);
            return separator;
        }
        case EntryKind::Submenu: {
            auto submenu = new QMenu(menu);
            prepareMenu(submenu);
            return submenu->menuAction();
        }
        case EntryKind::Action:
            break;
        }
        auto action = new QAction(menu);
        // Connected once, when the entry is created. The trigger is looked up when the entry is
        // chosen, so a rebuild that gives the entry another effect needs no new connection.
        QObject::connect(action, &QAction::triggered, action, [action] { runTrigger(action); });
        return action;
    }

    void copyEntryState(QAction *shown, const QAction *staged)
    {
        shown->setText(staged->text());
        shown->setToolTip(staged->toolTip());
        shown->setObjectName(staged->objectName());
        shown->setIconVisibleInMenu(staged->isIconVisibleInMenu());
        // Icons that share their data have the same key, so an unchanged icon is not set again.
        if (shown->icon().cacheKey() != staged->icon().cacheKey()) {
            shown->setIcon(staged->icon());
        }
        shown->setProperty(triggerProperty, staged->property(triggerProperty));
        // An invalid value removes the property: an entry that showed a notification before and
        // now shows something else loses its mark here.
        shown->setProperty(notificationProperty, staged->property(notificationProperty));
        // This also enables an entry again that was disabled for a notification that went, once
        // its place is taken by another.
        shown->setEnabled(staged->isEnabled());
    }

    // Makes `shown` hold the entries of `staged`, changing only what differs:
    // an entry in the same place keeps its object, so the menu neither
    // shrinks nor grows for a moment and the pointer stays on its entry.
    void carryOver(QMenu *shown, QMenu *staged)
    {
        const auto wanted = staged->actions();
        // A copy of the shown entries that is changed in step with the menu, so that index i means
        // the same place in both. If the two got out of step, later entries would land in wrong
        // places.
        auto present = shown->actions();
        for (int i = 0; i < wanted.size(); ++i) {
            const auto want = wanted.at(i);
            auto have = i < present.size() ? present.at(i) : nullptr;
            // With entry A, a separator and B shown, and A, N, a separator and B wanted, A is
            // kept. N replaces the separator in front of B, then a new separator replaces B, and a
            // new B is added at the end. Entries are matched by place and kind, not by what they
            // say.
            if (have && kindOf(have) != kindOf(want)) {
                removeEntry(shown, have);
                present.removeAt(i);
                have = nullptr;
            }
            if (!have) {
                have = newEntryLike(shown, want);
                // Inserting before a null entry appends, which is the case once the shown menu has
                // run out of entries.
                shown->insertAction(i < present.size() ? present.at(i) : nullptr, have);
                present.insert(i, have);
            }
            if (kindOf(want) == EntryKind::Separator) {
                continue;
            }
            copyEntryState(have, want);
            if (kindOf(want) != EntryKind::Submenu) {
                continue;
            }
            const auto filler = want->property(fillerProperty).value<MenuFiller>();
            if (!filler) {
                carryOver(have->menu(), want->menu());
            } else if (!have->menu()->isVisible()) {
                // Filling clears the submenu first, which would pull the entries from under the
                // pointer, so an open one is left as it is. The result decides whether its entry
                // is enabled and replaces the state copied above.
                have->setEnabled(filler(have->menu()));
            }
        }
        // What the shown menu has beyond the wanted entries goes from the end, so the entries
        // already settled do not move.
        while (present.size() > wanted.size()) {
            removeEntry(shown, present.takeLast());
        }
    }
}

// Works in two ways. With onShowOnly it serves the opening of a submenu: it rebuilds a dirty one
// by calling itself with false, and asks for a new activity preview if the account is connected.
// Without it, the entries are rebuilt in any case.
void populateAccountMenu(QMenu *menu, int userIndex, bool onShowOnly)
{
    if (!menu) {
        return;
    }
    auto users = UserModel::instance();
    const bool valid = userIndex >= 0 && userIndex < users->rowCount();
    if (onShowOnly) {
        // Whatever changed while the submenu was hidden shows when it opens,
        // and so do the ages of its entries as of now.
        ActivityClock::advance();
        if (menu->property(dirtyProperty).toBool()) {
            populateAccountMenu(menu, userIndex, false);
        }
        if (valid && users->index(userIndex, 0).data(UserModel::IsConnectedRole).toBool()) {
            users->fetchActivityPreview(userIndex);
        }
        return;
    }
    ++accountMenuRebuilds;
    // The mark is cleared before the filling, so a change that arrives meanwhile sets it again and
    // is not lost.
    menu->setProperty(dirtyProperty, false);
    prepareMenu(menu);

    // Lives only until the end of this call, and its entries with it: whatever the shown menu
    // needs must have been copied by then.
    QMenu staged;
    prepareMenu(&staged);
    if (valid) {
        fillAccountMenu(&staged, userIndex);
    }
    // For an index out of range the staged menu is empty, and this removes all entries of the
    // shown one.
    carryOver(menu, &staged);
}

// Holds for the whole process and takes effect with the next start of a timer; one already running
// keeps its old interval.
void setAccountMenuRebuildIntervalForTest(int msec)
{
    accountMenuRebuildIntervalMs = msec;
}

int accountMenuRebuildCount()
{
    return accountMenuRebuilds;
}

// Refills the menu from scratch and tells whether there are apps. Without any, the menu holds one
// disabled line and the result is false, which lets carryOver() disable the entry that leads here.
bool populateAppsMenu(QMenu *menu, int userIndex)
{
    prepareMenu(menu);
    clearMenu(menu);
    auto apps = TrayAccountAppsModel::instance();
    // The apps model is a single one for all accounts and must be pointed at this one before its
    // rows are counted or read.
    apps->setUserId(userIndex);
    const int count = apps->rowCount();
    const auto accounts = AccountManager::instance()->accounts();
    // An index without an account gives a null state, which is handed on to the icon loader as it
    // is.
    const auto account = userIndex >= 0 && userIndex < accounts.size() ? accounts.at(userIndex) : AccountStatePtr();
    const auto palette = menuPalette(menu);
    const auto iconSize = menuIconSize(menu);
    for (int row = 0; row < count; ++row) {
        const auto index = apps->index(row, 0);
        const QUrl iconUrl(index.data(TrayAccountAppsModel::IconUrlRole).toString());
        auto icon = iconFromUrl(iconUrl);
        icon = icon.isNull() ? blackThemeMenuIcon(QStringLiteral("more-apps.svg"), iconSize, palette) : recolorMenuIcon(icon, iconSize, palette);
        auto action = addMenuAction(menu, icon, index.data(TrayAccountAppsModel::NameRole).toString());
        loadRemoteMenuIcon(action, account, iconUrl, iconSize, palette);
        // The address is copied into the connection, because the shared model may show another
        // account's apps by the time the entry is chosen.
        const auto url = index.data(TrayAccountAppsModel::UrlRole).toUrl();
        QObject::connect(action, &QAction::triggered, menu, [url] {
            close();
            TrayAccountAppsModel::instance()->openAppUrl(url);
        });
    }
    if (menu->actions().isEmpty()) {
        addMenuAction(menu, QIcon(), contextText("TrayAccountPopup", "No apps available"))->setEnabled(false);
    }
    return count > 0;
}

QPoint clampToRect(QPoint point, QSize size, QRect bounds)
{
    // QRect::right() is the last column inside, hence the 1. On a screen from 0 to 1919, a menu
    // 320 wide at x 1800 would end beyond 1920 and moves to 1600. The left edge is tested after
    // the right one, so a menu wider than the screen starts at the left and runs over on the
    // right; top and bottom work alike.
    if (point.x() + size.width() > bounds.right() + 1) {
        point.setX(bounds.right() + 1 - size.width());
    }
    if (point.x() < bounds.left()) {
        point.setX(bounds.left());
    }
    if (point.y() + size.height() > bounds.bottom() + 1) {
        point.setY(bounds.bottom() + 1 - size.height());
    }
    if (point.y() < bounds.top()) {
        point.setY(bounds.top());
    }
    return point;
}

// Takes the bounds and the cursor as arguments and asks the system for nothing, so the same input
// gives the same place.
QPoint popupPositionIn(QSize size, const QRect &bounds, const QRect &trayIconGeometry, QPoint cursor, Systray::WindowPosition position)
{
    QPoint point;
    if (position == Systray::WindowPosition::Center) {
        const auto center = bounds.center();
        point = QPoint(center.x() - size.width() / 2, center.y() - size.height() / 2);
    } else {
        const bool useIcon = trayIconGeometry.isValid() && !trayIconGeometry.isNull();
        const auto anchor = useIcon ? trayIconGeometry.center() : cursor;
        point.setX(anchor.x() - size.width() / 2);
        // The menu sits at the top or bottom edge of the area, whichever half the anchor is in.
        // With an area of 1920 by 1040, an icon centred at 1700, 1060 and a menu of 320 by 400, x
        // is 1700 - 160 = 1540 and y is 1040 - 400 = 640.
        point.setY(anchor.y() < bounds.center().y() ? bounds.top() : bounds.bottom() + 1 - size.height());
    }
    return clampToRect(point, size, bounds);
}

QPoint popupPosition(QMenu *menu, const QRect &trayIconGeometry, Systray::WindowPosition position)
{
    const auto cursor = QCursor::pos();
    QScreen *screen = nullptr;
    if (trayIconGeometry.isValid() && !trayIconGeometry.isNull()) {
        // Gives null when the centre lies on no screen; the cursor's screen is tried next, then
        // the primary one. Without any screen the cursor position is returned unclamped.
        screen = QGuiApplication::screenAt(trayIconGeometry.center());
    }
    if (!screen) {
        screen = QGuiApplication::screenAt(cursor);
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return cursor;
    }
    // The menu has not been shown yet, so its size hint stands in for its size. The available area
    // leaves out what panels and taskbars reserve.
    return popupPositionIn(menu->sizeHint(), screen->availableGeometry(), trayIconGeometry, cursor, position);
}

}
