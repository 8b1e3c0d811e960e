#pragma once

#include "systray.h"

#include <QPoint>
#include <QRect>

class QMenu;

// The menu that opens when the tray icon is activated: built afresh from the
// user model, the apps model and the folders' paused state on every show,
// deleted when it hides. GUI thread only.
namespace VRN::NativeTrayMenu {

// Builds and pops up a new menu; true when one is shown.
bool show(VRN::Systray *tray, const QRect &trayIconGeometry, VRN::Systray::WindowPosition position);
// Closes the open menu, if any.
void close();
// The open menu, or null.
QMenu *currentMenu();

void buildTrayMenu(QMenu *menu, VRN::Systray *tray);
// Fills an account submenu, or with `onShowOnly` brings it up to date as it
// opens and asks for fresh activities. A refill changes only the entries
// that differ. An open account submenu is refilled only while the user is
// not on it; meanwhile the entries of notifications that went are disabled.
void populateAccountMenu(QMenu *menu, int userIndex, bool onShowOnly);
// How often an open account submenu follows its account at most (and looks
// whether the user has left it), and how many times account submenus were
// filled so far.
void setAccountMenuRebuildIntervalForTest(int msec);
int accountMenuRebuildCount();
bool populateAppsMenu(QMenu *menu, int userIndex);
QPoint popupPosition(QMenu *menu, const QRect &trayIconGeometry, VRN::Systray::WindowPosition position);
QPoint clampToRect(QPoint point, QSize size, QRect bounds);
// Placement within given bounds, without looking at screens.
QPoint popupPositionIn(QSize size, const QRect &bounds, const QRect &trayIconGeometry, QPoint cursor,
    VRN::Systray::WindowPosition position);

}
