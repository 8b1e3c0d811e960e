// The tray on a real X display: the icon docks in the tray host, a click on
// it opens the menu next to it, and tray windows are placed beside it. Makes
// the picture of the tray menu.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "tray/systray.h"
#include "tray/nativetraymenu.h"
#include "traymenuclicks.h"

#include <QMenu>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QScreen>
#include <QScopeGuard>

using namespace VRN;

namespace {
// A picture of a part of the screen, for scripts/screenshots.
void saveScreenArea(const QString &name, const QRect &area)
{
    // Without QUILLMOOR_SCREENSHOT_DIR no picture is taken, so an ordinary run leaves no files
    // behind and its checks are the same.
    const auto folder = qEnvironmentVariable("QUILLMOOR_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    const auto screen = QGuiApplication::primaryScreen();
    // Callers pass a rectangle widened by margins, which can reach past the screen: an icon whose
    // top is at 0 gives an area starting at -4. The intersection keeps the grab inside the screen.
    const auto clipped = area.intersected(screen->geometry());
    // A QVERIFY in a helper returns from the helper alone. A failed save marks the running case as
    // failed, but by default the caller goes on to its next line.
    QVERIFY(screen->grabWindow(0, clipped.x(), clipped.y(), clipped.width(), clipped.height())
                .save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"));
}

// Opens the tray menu with a click on the docked icon. Clicks land on
// alternating corners of the icon: two quick clicks on one spot make a
// double click, which opens the local folder instead.
QMenu *openMenu()
{
    // Gives null on failure instead of checking with QVERIFY, because that macro expands to a
    // plain return and does not fit a function with a result. Callers check the pointer
    // themselves.
    auto tray = Systray::instance();
    // The icon docks some time after the tray starts. A valid geometry with a left edge above 0 is
    // taken as the sign that it has its place in the tray host.
    if (!QTest::qWaitFor([tray] { return tray->isVisible() && tray->geometry().isValid() && tray->geometry().left() > 0; }, 10000)) {
        return nullptr;
    }
    // Static, so the corners go on alternating across cases and data rows. The flag is flipped
    // before use, so the first call clicks the top left corner.
    static bool topLeft = false;
    topLeft = !topLeft;
    // The inset keeps both corners inside the icon. An icon at 100,0 of 24x24 gives the points
    // 102,2 and 121,21.
    const auto icon = tray->geometry().adjusted(2, 2, -2, -2);
    const auto at = topLeft ? icon.topLeft() : icon.bottomRight();
    // Moving and clicking go out in one xdotool call, so the click lands where the pointer was
    // just put. The menu appears later, hence the wait of up to ten seconds.
    if (!Test::DisplaySession::current()->xdotool(
            { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") })
        || !QTest::qWaitFor([] { return Test::TrayMenuClicks::shown(NativeTrayMenu::currentMenu()); }, 10000)) {
        return nullptr;
    }
    return NativeTrayMenu::currentMenu();
}
}

// The cases share one account, "alice", with one paused folder, set up once in initTestCase. A
// case that adds a folder or changes the account has to undo that, also when it fails, since the
// next cases count on this state.
class TestTrayDisplay : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Parent of the synced folders. It lasts as long as the test object, so the paths stay good
    // until cleanupTestCase has unloaded the folders.
    QTemporaryDir _local;
    harrowfieldGui *_gui = nullptr;

    // Hidden windows are left out, so a result of one window means one that the user could see.
    static QList<QQuickWindow *> quickWindows()
    {
        QList<QQuickWindow *> result;
        for (auto window : QGuiApplication::topLevelWindows()) {
            if (auto quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible()) {
                result.append(quick);
            }
        }
        return result;
    }

private slots:
    // The configuration directory is set before the folder manager and the controller are created,
    // so that they start with the temporary one.
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        // The account is an offline one. Without automatic checks its state changes when a case
        // reports it, not in the middle of a menu check.
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        auto state = Test::offlineAccount(QStringLiteral("alice"));
        const auto path = _local.filePath(QStringLiteral("Documents"));
        QDir().mkpath(path);
        // The single paused folder is what makes the menu offer "Resume sync", without "for all",
        // in the first case and in the row "one paused folder".
        Test::addFolder(state, path)->setSyncPaused(true);
        _gui = new harrowfieldGui(this);
        // Called directly, so the tray's status is worked out before the first case and does not
        // wait for a folder or account signal.
        _gui->slotComputeOverallSyncStatus();
    }

    // A case that failed may have left a menu open.
    void cleanup()
    {
        // The right-click menu may not exist yet, so the pointer is tested before it is closed.
        auto tray = Systray::instance();
        if (tray->contextMenu()) {
            tray->contextMenu()->close();
        }
        // The wait below matters to the next case: openMenu() takes any shown current menu for the
        // one its click opened, so a menu left over here would be mistaken for it.
        NativeTrayMenu::close();
        QTRY_VERIFY(!NativeTrayMenu::currentMenu() && !tray->isOpen());
    }

    void cleanupTestCase()
    {
        // Folders go before the accounts they were added for.
        NativeTrayMenu::close();
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // Drives the tray with real pointer and key events: click, hover, then Escape twice. The steps
    // build on each other, so the submenu part needs the menu opened at the top.
    void testClickOnTheIconOpensTheMenuBesideIt()
    {
        auto tray = Systray::instance();
        // Docked: inside the tray host's strip at the top right.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && tray->geometry().left() > 0, 10000);
        // Read once, before the menu opens. The click and the placement checks below measure
        // against the same rectangle.
        const auto icon = tray->geometry();
        const auto center = icon.center();
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()),
            QString::number(center.y()), QStringLiteral("click"), QStringLiteral("1") }));
        // The current menu is null until the click has been handled, so it is tested before
        // isVisible() is called on it.
        QTRY_VERIFY_WITH_TIMEOUT(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(), 10000);
        QVERIFY(tray->isOpen());
        auto menu = NativeTrayMenu::currentMenu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));

        // Beside the icon: under it (the tray sits at the top), covering its
        // column, inside the screen.
        const auto placed = menu->geometry();
        // The available area leaves out space reserved by panels, where the desktop reports it, so
        // the menu is held to more than the bare screen.
        const auto available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.contains(placed), qPrintable(QStringLiteral("%1 outside the screen").arg(QDebug::toString(placed))));
        QVERIFY2(placed.left() <= center.x() && center.x() <= placed.right(), qPrintable(QDebug::toString(placed)));
        // QRect::bottom() is the last row inside the icon, so one more is the first row below it.
        // For an icon 24 high at 0 the menu may start at 24 at the latest; starting higher, over
        // the icon, passes too.
        QVERIFY2(placed.top() <= icon.bottom() + 1 && placed.top() >= available.top(), qPrintable(QDebug::toString(placed)));

        const auto texts = [menu] {
            QStringList result;
            for (auto action : menu->actions()) {
                result.append(action->text());
            }
            return result;
        }();
        QVERIFY2(texts.contains(QStringLiteral("Resume sync")) && texts.contains(QStringLiteral("Quit")), qPrintable(texts.join(',')));
        // Hovering the account opens its submenu.
        auto account = menu->actions().first();
        QVERIFY(account->menu());
        // actionGeometry() is relative to the menu, while xdotool takes screen positions.
        const auto entry = menu->mapToGlobal(menu->actionGeometry(account).center());
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool(
            { QStringLiteral("mousemove"), QString::number(entry.x()), QString::number(entry.y()) }));
        QTRY_VERIFY_WITH_TIMEOUT(account->menu()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(account->menu()));
        // The area covers the menu, the icon and the submenu, with 4 pixels around them and 40
        // below. saveScreenArea() cuts off what lies outside the screen.
        saveScreenArea(QStringLiteral("tray-menu"), placed.united(icon).united(account->menu()->geometry()).adjusted(-4, -4, 4, 40));
        // Escape closes the innermost level. This one takes the submenu; a second is needed for
        // the menu itself.
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!account->menu()->isVisible(), 10000);

        // Escape closes it; the tray learns that it is closed.
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!NativeTrayMenu::currentMenu(), 10000);
        QTRY_VERIFY(!tray->isOpen());
    }

    // The left-click menu and the right-click menu word the same actions
    // alike: "... for all" only with more than one folder.
    void testBothMenusWordTheSameActions_data()
    {
        // The expected texts are in menu order. The second row has one folder of each state, so
        // pausing and resuming are both on offer.
        QTest::addColumn<bool>("secondFolder");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one paused folder") << false << QStringList { "Resume sync", "Quit" };
        QTest::newRow("a paused and a running folder") << true << QStringList { "Pause sync for all", "Resume sync for all", "Quit" };
    }

    void testBothMenusWordTheSameActions()
    {
        QFETCH(bool, secondFolder);
        QFETCH(QStringList, expected);
        // Goes null by itself when the folder is deleted, so the guard below does not remove a
        // folder that is already gone.
        QPointer<Folder> running;
        if (secondFolder) {
            const auto path = _local.filePath(QStringLiteral("Running"));
            QDir().mkpath(path);
            running = Test::addFolder(AccountManager::instance()->accounts().first().data(), path);
        }
        // Runs on every way out, a failed check included. Otherwise the second folder would stay
        // and turn the wording of later menus into "for all".
        const auto removeRunning = qScopeGuard([&running] {
            if (running) {
                FolderMan::instance()->removeFolder(running);
            }
        });
        // The entries that pause, resume or quit, as shown.
        const auto controls = [](QMenu *menu) {
            // "Exit" is let through although no row expects it: a menu that words quitting that
            // way then shows the odd text in the comparison, not just a missing entry.
            QStringList result;
            for (auto action : menu->actions()) {
                const auto text = action->text();
                if (action->isVisible() && !action->isSeparator()
                    && (text.startsWith(QLatin1String("Pause")) || text.startsWith(QLatin1String("Resume")) || text.startsWith(QLatin1String("Quit"))
                        || text.startsWith(QLatin1String("Exit")))) {
                    result.append(text);
                }
            }
            return result;
        };
        auto tray = Systray::instance();
        auto menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(controls(menu), expected);
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        // The first menu has to be gone and the tray informed before the right click, or the two
        // menus would meet.
        QTRY_VERIFY_WITH_TIMEOUT(!NativeTrayMenu::currentMenu() && !tray->isOpen(), 10000);

        const auto center = tray->geometry().center();
        // Button 3 is the right button.
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()), QString::number(center.y()),
            QStringLiteral("click"), QStringLiteral("3") }));
        QMenu *context = nullptr;
        // The assignment is part of the polled condition, because the menu may be created only by
        // the click. The null test comes first and guards isVisible().
        QTRY_VERIFY_WITH_TIMEOUT((context = tray->contextMenu()) && context->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(context));
        QCOMPARE(controls(context), expected);
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!context->isVisible(), 10000);
    }

    // The account entry is shown whole when it fits the menu; a longer one
    // is shortened in its name first and shows the whole in its tool tip.
    void testAccountEntryShortenedOnlyWhenTooLong_data()
    {
        // In each of the two long rows one part is too wide: "Alice " twelve times is 72
        // characters of name, "files" twelve times is 60 characters of host.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("whole");
        QTest::newRow("fits") << "alice" << "https://files.example.org:8443" << true;
        QTest::newRow("long name") << QStringLiteral("Alice ").repeated(12) << "https://files.example.org" << false;
        QTest::newRow("long address") << "alice" << QStringLiteral("https://%1.example.org").arg(QStringLiteral("files").repeated(12)) << false;
    }

    void testAccountEntryShortenedOnlyWhenTooLong()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, whole);
        auto account = AccountManager::instance()->accounts().first()->account();
        const auto oldUrl = account->url();
        // Later cases use the same account, so its address and name are put back even when a check
        // returns early.
        const auto restore = qScopeGuard([account, oldUrl] {
            account->setUrl(oldUrl);
            account->setDavDisplayName(QString());
        });
        // Both values are set before the menu is opened, since the entry's text is made from them.
        account->setUrl(QUrl(address));
        account->setDavDisplayName(name);
        const auto title = QStringLiteral("%1 (%2)").arg(name, QUrl(address).toString().remove(QStringLiteral("https://")));

        auto menu = openMenu();
        QVERIFY(menu);
        const auto entry = menu->actions().first();
        const auto shown = entry->text();
        // Measured in the menu's own font, because the limit is a width in pixels and not a number
        // of characters.
        QVERIFY2(QFontMetrics(menu->font()).horizontalAdvance(shown) <= 262, qPrintable(shown));
        if (whole) {
            QCOMPARE(shown, title);
        } else {
            // U+2026 is the ellipsis. Its presence shows that text was cut, and the tool tip has
            // to carry what was lost.
            QVERIFY2(shown != title && shown.contains(QChar(0x2026)), qPrintable(shown));
            QCOMPARE(entry->toolTip(), title);
            // Both parts keep something of themselves.
            QVERIFY2(shown.startsWith(name.left(3)) && shown.endsWith(QStringLiteral(".org)")), qPrintable(shown));
        }
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!NativeTrayMenu::currentMenu(), 10000);
    }

    // From a menu at the right edge the account submenu opens on the left;
    // its Apps submenu goes on further left where there is room, not back
    // over the first menu.
    void testThirdLevelOpensWhereThereIsRoom()
    {
        auto state = AccountManager::instance()->accounts().first().data();
        // The slot is called by name through the meta object. invokeMethod() gives false when name
        // or argument types match no slot, so a changed signature fails here. The account stays
        // connected for the cases after this one.
        QVERIFY(QMetaObject::invokeMethod(state, "slotConnectionValidatorResult",
            Q_ARG(VRN::ConnectionValidator::Status, ConnectionValidator::Connected), Q_ARG(QStringList, QStringList())));
        const auto apps = QJsonDocument::fromJson(R"({"ocs": {"data": [{"id": "files", "name": "Files", "href": "/apps/files/", "icon": ""}]}})");
        // Hands over an app list as if the server had sent it. Its single app, "Files", is the
        // entry looked for in the third menu.
        QVERIFY(QMetaObject::invokeMethod(state, "slotNavigationAppsFetched", Q_ARG(QJsonDocument, apps), Q_ARG(int, 200)));

        auto menu = openMenu();
        QVERIFY(menu);
        // Hovering is what opens a submenu here, so the result only says that the pointer was
        // moved; callers wait for the submenu.
        const auto pointAt = [](QMenu *in, QAction *action) {
            const auto where = in->mapToGlobal(in->actionGeometry(action).center());
            return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()) });
        };
        auto accountMenu = menu->actions().first()->menu();
        QVERIFY(pointAt(menu, menu->actions().first()));
        QTRY_VERIFY_WITH_TIMEOUT(accountMenu->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(accountMenu));
        QAction *appsEntry = nullptr;
        // The entry is looked up anew on every try, as the submenu's entries may still change
        // after it opens, and it has to be enabled before its submenu can open.
        QTRY_VERIFY_WITH_TIMEOUT((appsEntry = Test::TrayMenuClicks::entry(accountMenu, QStringLiteral("Apps"))) && appsEntry->isEnabled(), 10000);
        QVERIFY(pointAt(accountMenu, appsEntry));
        auto appsMenu = appsEntry->menu();
        QTRY_VERIFY_WITH_TIMEOUT(appsMenu->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(appsMenu));
        QCOMPARE(appsMenu->actions().first()->text(), QStringLiteral("Files"));

        const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Taken when all three menus are on screen, so that the positions are final.
        const auto first = menu->geometry();
        const auto second = accountMenu->geometry();
        const auto third = appsMenu->geometry();
        const auto where = QStringLiteral("%1 %2 %3").arg(QDebug::toString(first), QDebug::toString(second), QDebug::toString(third));
        // Neighbouring levels may overlap by up to 8 pixels. With the first menu's left edge at
        // 1000, the second may reach to 1008.
        QVERIFY2(second.right() <= first.left() + 8, qPrintable(where));
        QVERIFY2(!third.intersects(first), qPrintable(where));
        QVERIFY2(third.right() <= second.left() + 8 && screen.contains(third), qPrintable(where));

        // One Escape for each of the three open levels, the innermost first.
        for (int open = 3; open > 0; --open) {
            QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!NativeTrayMenu::currentMenu(), 10000);
    }

    // A tray window placed as a notification lies in the icon's corner.
    void testTrayWindowBesideTheIcon()
    {
        auto tray = Systray::instance();
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid(), 10000);
        const auto folder = FolderMan::instance()->map().first();
        // Each conflict needs both files on disk, the plain one and its conflicted copy. The
        // contents differ, and the two budget files differ in size as well, 4096 and 5000 bytes.
        Test::writeFile(folder->path() + QStringLiteral("/report.txt"), "server version of the report");
        Test::writeFile(folder->path() + QStringLiteral("/report (conflicted copy 2026-12-01 101500).txt"), "my version");
        Test::writeFile(folder->path() + QStringLiteral("/budget.ods"), QByteArray(4096, 'b'));
        Test::writeFile(folder->path() + QStringLiteral("/budget (conflicted copy 2026-12-02 091000).ods"), QByteArray(5000, 'l'));
        ActivityList conflicts;
        for (const auto &file : { QStringLiteral("report (conflicted copy 2026-12-01 101500).txt"),
                 QStringLiteral("budget (conflicted copy 2026-12-02 091000).ods") }) {
            Activity activity;
            // Taken before the append, so the two activities get the ids 1 and 2.
            activity._id = conflicts.size() + 1;
            activity._accountDisplayName = QStringLiteral("alice");
            activity._folderAlias = folder->alias();
            activity._filePath = file;
            activity._type = Activity::SyncFileItemType;
            activity._syncFileItemStatus = SyncFileItem::Conflict;
            conflicts.append(activity);
        }
        tray->createResolveConflictsDialog(conflicts);
        QTRY_COMPARE_WITH_TIMEOUT(quickWindows().size(), 1, 10000);
        auto window = quickWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Solve sync conflicts"));

        tray->positionNotificationWindow(window);
        // QRect::right() is the last column inside. On an area 1280 wide a window of 400 is
        // expected at 1279 - 20 - 400 = 859.
        const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Top right, the spacing away from the corner (the window manager may
        // move it by its frame).
        const QPoint expected(screen.right() - 20 - window->width(), screen.top() + 20);
        // The tolerance grows with the frame the window manager adds. Without a frame just 2
        // pixels are left.
        const auto margins = window->frameMargins();
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(window->x() - expected.x()) <= margins.left() + margins.right() + 2
                && qAbs(window->y() - expected.y()) <= margins.top() + margins.bottom() + 2,
            qPrintable(QDebug::toString(window->geometry())), 10000);

        // The window may be destroyed later than the call returns, so its going is polled.
        tray->destroyDialog(window);
        QTRY_VERIFY(quickWindows().isEmpty());
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included below;
// without it the meta object would be missing when linking.
QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayDisplay)
#include "tst_traydisplay.moc"
