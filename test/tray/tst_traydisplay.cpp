// The tray on a real X display: the icon docks in the tray host, a click on
// it opens the menu next to it, and tray windows are placed beside it. Makes
// the picture of the tray menu.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "tray/systray.h"
#include "tray/nativetraymenu.h"

#include <QMenu>
#include <QQuickWindow>
#include <QScreen>

using namespace VRN;

namespace {
// A picture of a part of the screen, for scripts/screenshots.
void saveScreenArea(const QString &name, const QRect &area)
{
    const auto folder = qEnvironmentVariable("QUILLMOOR_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    const auto screen = QGuiApplication::primaryScreen();
    const auto clipped = area.intersected(screen->geometry());
    QVERIFY(screen->grabWindow(0, clipped.x(), clipped.y(), clipped.width(), clipped.height())
                .save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"));
}
}

class TestTrayDisplay : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    harrowfieldGui *_gui = nullptr;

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
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        auto state = Test::offlineAccount(QStringLiteral("alice"));
        const auto path = _local.filePath(QStringLiteral("Documents"));
        QDir().mkpath(path);
        Test::addFolder(state, path)->setSyncPaused(true);
        _gui = new harrowfieldGui(this);
        _gui->slotComputeOverallSyncStatus();
    }

    void cleanupTestCase()
    {
        NativeTrayMenu::close();
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    void testClickOnTheIconOpensTheMenuBesideIt()
    {
        auto tray = Systray::instance();
        // Docked: inside the tray host's strip at the top right.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && tray->geometry().left() > 0, 10000);
        const auto icon = tray->geometry();
        const auto center = icon.center();
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()),
            QString::number(center.y()), QStringLiteral("click"), QStringLiteral("1") }));
        QTRY_VERIFY_WITH_TIMEOUT(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(), 10000);
        QVERIFY(tray->isOpen());
        auto menu = NativeTrayMenu::currentMenu();
        QVERIFY(QTest::qWaitForWindowExposed(menu));

        // Beside the icon: under it (the tray sits at the top), covering its
        // column, inside the screen.
        const auto placed = menu->geometry();
        const auto available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.contains(placed), qPrintable(QStringLiteral("%1 outside the screen").arg(QDebug::toString(placed))));
        QVERIFY2(placed.left() <= center.x() && center.x() <= placed.right(), qPrintable(QDebug::toString(placed)));
        QVERIFY2(placed.top() <= icon.bottom() + 1 && placed.top() >= available.top(), qPrintable(QDebug::toString(placed)));

        const auto texts = [menu] {
            QStringList result;
            for (auto action : menu->actions()) {
                result.append(action->text());
            }
            return result;
        }();
        QVERIFY2(texts.contains(QStringLiteral("Resume sync for all")) && texts.contains(QStringLiteral("Quit")), qPrintable(texts.join(',')));
        // Hovering the account opens its submenu.
        auto account = menu->actions().first();
        QVERIFY(account->menu());
        const auto entry = menu->mapToGlobal(menu->actionGeometry(account).center());
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool(
            { QStringLiteral("mousemove"), QString::number(entry.x()), QString::number(entry.y()) }));
        QTRY_VERIFY_WITH_TIMEOUT(account->menu()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(account->menu()));
        saveScreenArea(QStringLiteral("tray-menu"), placed.united(icon).united(account->menu()->geometry()).adjusted(-4, -4, 4, 40));
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!account->menu()->isVisible(), 10000);

        // Escape closes it; the tray learns that it is closed.
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!NativeTrayMenu::currentMenu(), 10000);
        QTRY_VERIFY(!tray->isOpen());
    }

    // A tray window placed as a notification lies in the icon's corner.
    void testTrayWindowBesideTheIcon()
    {
        auto tray = Systray::instance();
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid(), 10000);
        const auto folder = FolderMan::instance()->map().first();
        Test::writeFile(folder->path() + QStringLiteral("/report.txt"), "server version of the report");
        Test::writeFile(folder->path() + QStringLiteral("/report (conflicted copy 2026-12-01 101500).txt"), "my version");
        Test::writeFile(folder->path() + QStringLiteral("/budget.ods"), QByteArray(4096, 'b'));
        Test::writeFile(folder->path() + QStringLiteral("/budget (conflicted copy 2026-12-02 091000).ods"), QByteArray(5000, 'l'));
        ActivityList conflicts;
        for (const auto &file : { QStringLiteral("report (conflicted copy 2026-12-01 101500).txt"),
                 QStringLiteral("budget (conflicted copy 2026-12-02 091000).ods") }) {
            Activity activity;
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
        const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Top right, the spacing away from the corner (the window manager may
        // move it by its frame).
        const QPoint expected(screen.right() - 20 - window->width(), screen.top() + 20);
        const auto margins = window->frameMargins();
        QTRY_VERIFY2_WITH_TIMEOUT(qAbs(window->x() - expected.x()) <= margins.left() + margins.right() + 2
                && qAbs(window->y() - expected.y()) <= margins.top() + margins.bottom() + 2,
            qPrintable(QDebug::toString(window->geometry())), 10000);

        tray->destroyDialog(window);
        QTRY_VERIFY(quickWindows().isEmpty());
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayDisplay)
#include "tst_traydisplay.moc"
