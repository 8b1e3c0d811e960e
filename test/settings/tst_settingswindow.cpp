// The settings window on a real X display, reached as a user reaches it: the
// tray menu's "Settings" (and the icon's context menu) opens it, its
// navigation shows the General, Advanced and Info pages, the Advanced page
// opens the ignored-files editor, F12 and Ctrl+L toggle the log dialog, and
// the controller's toggle and main-window requests open and close it. Makes
// the pictures of these windows.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "settings/accountsettings.h"
#include "settings/ignorelisteditor.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "tray/nativetraymenu.h"
#include "tray/systray.h"

#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

using namespace VRN;

namespace {
bool xdotool(const QStringList &arguments)
{
    return Test::DisplaySession::current()->xdotool(arguments);
}

bool clickAt(const QPoint &global, int button = 1)
{
    return xdotool({ QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()), QStringLiteral("click"),
        QString::number(button) });
}

bool clickOn(QWidget *widget)
{
    return widget && clickAt(widget->mapToGlobal(widget->rect().center()));
}

bool pressKeys(const QString &keys)
{
    return xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), keys });
}

template <class T>
T *visibleTopLevel()
{
    for (auto widget : QApplication::topLevelWidgets()) {
        if (auto found = qobject_cast<T *>(widget); found && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

QToolButton *pageButton(SettingsDialog *window, const QString &title)
{
    auto toolBar = window->findChild<QToolBar *>();
    for (auto action : toolBar->actions()) {
        if (action->text() == title) {
            return qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
        }
    }
    return nullptr;
}

// Clicks the entry `text` of a menu on the screen.
bool clickMenuEntry(QMenu *menu, const QString &text)
{
    for (auto action : menu->actions()) {
        if (action->text() == text) {
            return clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
        }
    }
    return false;
}
}

class TestSettingsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    harrowfieldGui *_gui = nullptr;

    QRect iconGeometry()
    {
        auto tray = Systray::instance();
        if (!QTest::qWaitFor([tray] { return tray->geometry().isValid() && tray->geometry().left() > 0; }, 10000)) {
            return {};
        }
        return tray->geometry();
    }

    // Icon click, then "Settings" in the tray menu.
    SettingsDialog *openFromTrayMenu()
    {
        const auto icon = iconGeometry();
        if (!icon.isValid() || !clickAt(icon.center())) {
            return nullptr;
        }
        if (!QTest::qWaitFor([] { return NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(); }, 10000)) {
            return nullptr;
        }
        auto menu = NativeTrayMenu::currentMenu();
        if (!QTest::qWaitForWindowExposed(menu) || !clickMenuEntry(menu, QStringLiteral("Settings"))) {
            return nullptr;
        }
        SettingsDialog *window = nullptr;
        const bool shown = QTest::qWaitFor([&window] { return (window = visibleTopLevel<SettingsDialog>()) != nullptr; }, 10000);
        return shown && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

    void closeAll()
    {
        for (auto widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget) && widget->isVisible()) {
                widget->close();
            }
        }
        QTRY_VERIFY(!visibleTopLevel<SettingsDialog>());
    }

    // Shows the page behind the navigation entry `title`.
    void showPage(SettingsDialog *window, const QString &title)
    {
        auto button = pageButton(window, title);
        QVERIFY2(button, qPrintable(title));
        QVERIFY(clickOn(button));
        QTRY_VERIFY_WITH_TIMEOUT(window->currentPage()->objectName() == QStringLiteral("settingsPage_") + title, 10000);
        QVERIFY(button->isChecked());
    }

private slots:
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        const auto path = _local.filePath(QStringLiteral("Documents"));
        QDir().mkpath(path);
        Test::addFolder(alice, path)->setSyncPaused(true);
        QVERIFY(Test::writeFile(ConfigFile().excludeFile(ConfigFile::UserListScope), "]*.tmp\n~$*\n.~lock.*\n#!version < 9.0.0\nThumbs.db\n"));
        _gui = new harrowfieldGui(this);
        _gui->slotComputeOverallSyncStatus();
    }

    void cleanupTestCase()
    {
        NativeTrayMenu::close();
        closeAll();
        _gui->slotShutdown();
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    void cleanup() { closeAll(); }

    void testTrayMenuOpensTheWindowAndItsPages()
    {
        auto window = openFromTrayMenu();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmoor Settings"));
        // The account's page first, as the only account.
        QTRY_VERIFY(qobject_cast<AccountSettings *>(window->currentPage()));
        // Not cut: the window is at least as large as it asks to be.
        QVERIFY(window->width() >= window->minimumSizeHint().width());

        showPage(window, QStringLiteral("General"));
        Test::saveScreenshot(QStringLiteral("settings-general"), window);
        showPage(window, QStringLiteral("Advanced"));
        Test::saveScreenshot(QStringLiteral("settings-advanced"), window);
        showPage(window, QStringLiteral("Info"));
        Test::saveScreenshot(QStringLiteral("settings-info"), window);

        // A second request raises the same window.
        emit Systray::instance()->openSettings();
        QCOMPARE(visibleTopLevel<SettingsDialog>(), window);
        QCOMPARE(QApplication::topLevelWidgets().count(window), 1);
    }

    void testAdvancedPageOpensTheIgnoredFilesEditor()
    {
        auto window = openFromTrayMenu();
        QVERIFY(window);
        showPage(window, QStringLiteral("Advanced"));
        QVERIFY(clickOn(window->currentPage()->findChild<QPushButton *>(QStringLiteral("ignoredFilesButton"))));
        IgnoreListEditor *editor = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((editor = window->findChild<IgnoreListEditor *>()) && editor->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        Test::saveScreenshot(QStringLiteral("settings-ignored-files"), editor);
        QPointer<IgnoreListEditor> guard(editor);
        QVERIFY(pressKeys(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
        // Cancel wrote nothing.
        QCOMPARE(Test::readFile(ConfigFile().excludeFile(ConfigFile::UserListScope)),
            QByteArray("]*.tmp\n~$*\n.~lock.*\n#!version < 9.0.0\nThumbs.db\n"));
    }

    void testF12AndCtrlLToggleTheLogDialog()
    {
        auto window = openFromTrayMenu();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
        QVERIFY(pressKeys(QStringLiteral("F12")));
        LogBrowser *log = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((log = visibleTopLevel<LogBrowser>()) != nullptr, 10000);
        QVERIFY(QTest::qWaitForWindowExposed(log));
        QCOMPARE(log->windowTitle(), QStringLiteral("Log Output"));
        Test::saveScreenshot(QStringLiteral("settings-log-output"), log);

        // The settings window's Ctrl+L hides it again, and shows the same dialog.
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
        QVERIFY(pressKeys(QStringLiteral("ctrl+l")));
        QTRY_VERIFY_WITH_TIMEOUT(!log->isVisible(), 10000);
        QVERIFY(pressKeys(QStringLiteral("ctrl+l")));
        QTRY_VERIFY_WITH_TIMEOUT(log->isVisible(), 10000);
        QCOMPARE(visibleTopLevel<LogBrowser>(), log);
        // In the dialog, F12 closes it.
        QTRY_VERIFY_WITH_TIMEOUT(log->isActiveWindow(), 10000);
        QVERIFY(pressKeys(QStringLiteral("F12")));
        QTRY_VERIFY_WITH_TIMEOUT(!log->isVisible(), 10000);
    }

    void testContextMenuToggleAndMainWindow()
    {
        // The icon's context menu has "Settings" too.
        const auto icon = iconGeometry();
        QVERIFY(icon.isValid());
        QVERIFY(clickAt(icon.center(), 3));
        auto menu = Systray::instance()->trayContextMenu();
        QTRY_VERIFY_WITH_TIMEOUT(menu && menu->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(clickMenuEntry(menu, QStringLiteral("Settings")));
        SettingsDialog *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = visibleTopLevel<SettingsDialog>()) != nullptr, 10000);
        QPointer<SettingsDialog> guard(window);

        // The toggle closes the window the user is in; the main-window
        // request (a second start, no tray) shows a new one.
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
        _gui->slotOpenSettingsDialog();
        QTRY_VERIFY(!guard);
        _gui->slotOpenMainDialog();
        QTRY_VERIFY_WITH_TIMEOUT(visibleTopLevel<SettingsDialog>() != nullptr, 10000);

        // The tray can close it.
        emit Systray::instance()->hideSettingsDialog();
        QTRY_VERIFY(!visibleTopLevel<SettingsDialog>());
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
