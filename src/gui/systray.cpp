/*
 * Keeps one tray icon for the process, made by create(), and shows messages through it. Until that
 * icon exists, messages are still logged and signalled, and showTrayPopup() does nothing.
 */
#include "systray.h"

#include "theme.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSystray, "brightmere.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static Systray *tray = new Systray;
    return tray;
}

void Systray::create()
{
    // A second call keeps the existing icon. With no system tray the pointer stays null, so a
    // later call can still succeed.
    if (_trayIcon || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    _trayIcon = new QSystemTrayIcon(Theme::instance()->applicationIcon(), this);
    _trayIcon->setToolTip(Theme::instance()->appNameGUI());
    _trayIcon->show();
}

void Systray::hideAndShow()
{
    if (!_trayIcon) {
        create();
        return;
    }
    _trayIcon->hide();
    _trayIcon->show();
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    qCInfo(lcSystray) << "Tray message:" << title << message;
    if (_trayIcon) {
        // The last argument is the display time in milliseconds.
        _trayIcon->showMessage(title, message, icon, 10000);
    }
    emit messageShown(title, message);
}

void Systray::showTrayPopup()
{
    if (_trayIcon) {
        _trayIcon->show();
    }
}

void Systray::setIsOpen(bool isOpen)
{
    if (_isOpen == isOpen) {
        return;
    }
    _isOpen = isOpen;
    emit isOpenChanged();
}

}
