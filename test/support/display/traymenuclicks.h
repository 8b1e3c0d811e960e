#pragma once

// The tray menu as a user works it on the test display: a click on the
// docked icon opens it, pointing at an account opens that account's
// submenu, and a click on an entry chooses it. For tests that link the
// GUI library and have created the tray (harrowfieldGui).

#include "displaysession.h"
#include "tray/nativetraymenu.h"
#include "tray/systray.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <cstdio>
#include <functional>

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

// Points at an entry until its menu shows it as the one under the pointer.
// The menu may still change while the pointer is elsewhere (a submenu
// follows new activities until the user is on it), so the place is taken
// again each time; once the entry is active the menu keeps it there.
inline bool pointAtEntry(const QPointer<QMenu> &menu, const std::function<QAction *()> &find, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (int attempt = 0; elapsed.elapsed() < timeoutMs; ++attempt) {
        QPointer<QAction> action;
        if (!QTest::qWaitFor([&] { return menu && (action = find()) && action->isEnabled(); }, timeoutMs - elapsed.elapsed()) || !menu || !action) {
            return false;
        }
        const auto geometry = menu->actionGeometry(action);
        // Not the same point twice in a row: a pointer that does not move sends no motion.
        const auto offset = attempt % 2 == 0 ? 0 : geometry.width() / 4;
        const auto where = menu->mapToGlobal(geometry.center() + QPoint(offset, 0));
        if (!TrayMenuClicks::pointerTo(where, false)) {
            return false;
        }
        if (QTest::qWaitFor([&] { return menu && action && menu->activeAction() == action && menu->actionGeometry(action).contains(menu->mapFromGlobal(QCursor::pos())); }, 1000)) {
            return true;
        }
    }
    return false;
}

// Opens the tray menu and clicks the entry with this text: with an account
// index in that account's submenu, else in the menu itself. True once the
// entry was chosen and the menu has closed. What failed goes to stderr (the
// program's logger holds the message handler).
inline bool chooseTrayMenuEntry(int account, const QString &text, int timeoutMs = 10000)
{
    const auto failed = [](const char *step) {
        std::fprintf(stderr, "tray menu: %s\n", step);
        return false;
    };
    // The menu may be rebuilt under the pointer (accounts come and go).
    QPointer<QMenu> menu = openTrayMenu(timeoutMs);
    if (!menu) {
        return failed("no menu opened");
    }
    if (account >= 0) {
        QPointer<QAction> accountEntry = menu->actions().value(account);
        if (!accountEntry || !accountEntry->menu()) {
            return failed("no such account entry");
        }
        QPointer<QMenu> submenu = accountEntry->menu();
        if (!pointAtEntry(menu, [accountEntry] { return accountEntry.data(); }, timeoutMs)
            || !QTest::qWaitFor([submenu] { return TrayMenuClicks::shown(submenu); }, timeoutMs)) {
            return failed("account submenu not shown");
        }
        menu = submenu;
    }
    if (!pointAtEntry(menu, [&menu, &text] { return menu ? TrayMenuClicks::entry(menu, text) : nullptr; }, timeoutMs)) {
        return failed("entry not reached");
    }
    // The click where the pointer is, on the entry the menu shows as active.
    if (!DisplaySession::current()->xdotool({ QStringLiteral("click"), QStringLiteral("1") })) {
        return failed("click not sent");
    }
    if (!QTest::qWaitFor([] { return !NativeTrayMenu::currentMenu(); }, timeoutMs)) {
        return failed("menu still open after the click");
    }
    return true;
}

}
