/*
 * Keeps the list of open call windows within its bound. The caller runs makeRoom() before it
 * creates a window and add() once the window is there; each of these, like openWindows(), first
 * prunes the windows that have gone.
 */
#include "incomingcallwindows.h"

#include "notificationsoundplayer.h"

#include <QLoggingCategory>
#include <QWindow>

namespace VRN {

Q_LOGGING_CATEGORY(lcIncomingCallWindows, "brightmere.gui.incomingcalls", QtInfoMsg)

IncomingCallWindows::IncomingCallWindows(int maxOpen)
    : _maxOpen(qMax(1, maxOpen))
{
}

void IncomingCallWindows::makeRoom()
{
    prune();
    // One ring tone at a time: the older windows stay open, silent.
    for (const auto &older : std::as_const(_windows)) {
        if (auto ringtone = older->findChild<NotificationSoundPlayer *>(QStringLiteral("ringtone"))) {
            ringtone->stop();
        }
    }
    // With a bound of 3 and 3 open windows, one closes and 2 remain, so the new one makes 3. The
    // oldest leaves the list before it is closed.
    while (_windows.size() >= _maxOpen) {
        const auto oldest = _windows.takeFirst();
        qCInfo(lcIncomingCallWindows) << "Closing the oldest call window: at most" << _maxOpen << "calls ring at once";
        if (auto oldestWindow = qobject_cast<QWindow *>(oldest.data())) {
            oldestWindow->close();
        } else {
            oldest->deleteLater();
        }
    }
}

void IncomingCallWindows::add(QObject *window)
{
    prune();
    if (window) {
        _windows.append(window);
    }
}

QList<QWindow *> IncomingCallWindows::openWindows()
{
    prune();
    QList<QWindow *> result;
    for (const auto &open : std::as_const(_windows)) {
        if (auto window = qobject_cast<QWindow *>(open.data())) {
            result.append(window);
        }
    }
    return result;
}

void IncomingCallWindows::prune()
{
    // A closed window is hidden at once and deleted later.
    _windows.removeIf([](const QPointer<QObject> &open) {
        // An object that is no QWindow has no visibility to ask for and stays listed until it is
        // destroyed.
        const auto asWindow = qobject_cast<QWindow *>(open.data());
        return open.isNull() || (asWindow && !asWindow->isVisible());
    });
}

}
