#include "incomingcallwindows.h"

#include "notificationsoundplayer.h"

#include <QLoggingCategory>
#include <QWindow>

#include <algorithm>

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
        if (auto ringtone = older.window->findChild<NotificationSoundPlayer *>(QStringLiteral("ringtone"))) {
            ringtone->stop();
        }
    }
    while (_windows.size() >= _maxOpen) {
        const auto oldest = _windows.takeFirst().window;
        qCInfo(lcIncomingCallWindows) << "Closing the oldest call window: at most" << _maxOpen << "calls ring at once";
        if (auto oldestWindow = qobject_cast<QWindow *>(oldest.data())) {
            oldestWindow->close();
        } else {
            oldest->deleteLater();
        }
    }
}

int IncomingCallWindows::add(QObject *window)
{
    prune();
    int place = 0;
    while (std::any_of(_windows.cbegin(), _windows.cend(), [place](const OpenWindow &open) { return open.place == place; })) {
        ++place;
    }
    if (window) {
        _windows.append({ window, place });
    }
    return place;
}

void IncomingCallWindows::prune()
{
    // A closed window is hidden at once and deleted later.
    _windows.removeIf([](const OpenWindow &open) {
        const auto asWindow = qobject_cast<QWindow *>(open.window.data());
        return open.window.isNull() || (asWindow && !asWindow->isVisible());
    });
}

}
