#pragma once

// The tray menu as a user works it on the test display: a click on the
// docked icon opens it, pointing at an account opens that account's
// submenu, and a click on an entry chooses it. For tests that link the
// GUI library and have created the tray (harrowfieldGui).

#include "displaysession.h"
#include "tray/nativetraymenu.h"
#include "tray/systray.h"

#include <QMenu>
#include <QPointer>
#include <QTest>

namespace VRN::Test {

namespace TrayMenuClicks {
    inline bool pointerTo(QPoint where, bool click)
    {
        QStringList arguments { QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()) };
        if (click) {
            arguments << QStringLiteral("click") << QStringLiteral("1");
        }
        return DisplaySession::current()->xdotool(arguments);
    }

    inline bool shown(QMenu *menu)
    {
        return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
    }

    // Long entries are shortened to the menu's width, with the whole text as tool tip.
    inline QAction *entry(QMenu *menu, const QString &text)
    {
        for (auto action : menu->actions()) {
            if (!action->isSeparator() && (action->text() == text || action->toolTip() == text)) {
                return action;
            }
        }
        return nullptr;
    }
}

// Clicks the tray icon once it has docked.
inline bool clickTrayIcon(int timeoutMs = 10000)
{
    auto tray = Systray::instance();
    return QTest::qWaitFor([tray] { return tray->isVisible() && tray->geometry().isValid() && tray->geometry().left() > 0; }, timeoutMs)
        && TrayMenuClicks::pointerTo(tray->geometry().center(), true);
}

// Clicks the tray icon and waits for its menu; null when none opened.
inline QMenu *openTrayMenu(int timeoutMs = 10000)
{
    if (!clickTrayIcon(timeoutMs) || !QTest::qWaitFor([] { return TrayMenuClicks::shown(NativeTrayMenu::currentMenu()); }, timeoutMs)) {
        return nullptr;
    }
    return NativeTrayMenu::currentMenu();
}

// Opens the tray menu and clicks the entry with this text: with an account
// index in that account's submenu, else in the menu itself. True once the
// entry was chosen and the menu has closed.
inline bool chooseTrayMenuEntry(int account, const QString &text, int timeoutMs = 10000)
{
    // The menu may be rebuilt under the pointer (accounts come and go).
    QPointer<QMenu> menu = openTrayMenu(timeoutMs);
    if (!menu) {
        return false;
    }
    if (account >= 0) {
        auto accountEntry = menu->actions().value(account);
        if (!accountEntry || !accountEntry->menu()) {
            return false;
        }
        QPointer<QMenu> submenu = accountEntry->menu();
        const auto where = menu->mapToGlobal(menu->actionGeometry(accountEntry).center());
        if (!TrayMenuClicks::pointerTo(where, false) || !QTest::qWaitFor([submenu] { return TrayMenuClicks::shown(submenu); }, timeoutMs)) {
            return false;
        }
        menu = submenu;
    }
    QPointer<QAction> chosen;
    if (!QTest::qWaitFor([&] { return menu && (chosen = TrayMenuClicks::entry(menu, text)) && chosen->isEnabled(); }, timeoutMs)
        || !menu || !chosen) {
        return false;
    }
    const auto where = menu->mapToGlobal(menu->actionGeometry(chosen).center());
    return TrayMenuClicks::pointerTo(where, true) && QTest::qWaitFor([] { return !NativeTrayMenu::currentMenu(); }, timeoutMs);
}

}
