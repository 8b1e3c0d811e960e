#include "desktopnotificationtext.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QTextDocument>

namespace VRN {

namespace {
    const auto watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    // Rich text that shows exactly `text`: the balloon's labels then do not
    // guess.
    QString balloonText(const QString &text)
    {
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    }
}

DesktopNotificationText::Shower DesktopNotificationText::currentShower()
{
    static const Shower shower = [] {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcherService)) {
            return Shower::Balloon;
        }
        QDBusInterface watcher(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService, bus);
        return watcher.property("IsStatusNotifierHostRegistered").toBool() ? Shower::NotificationServer : Shower::Balloon;
    }();
    return shower;
}

QString DesktopNotificationText::title(const QString &text, Shower shower)
{
    return shower == Shower::NotificationServer ? text : balloonText(text);
}

QString DesktopNotificationText::body(const QString &text, Shower shower)
{
    return shower == Shower::NotificationServer ? text.toHtmlEscaped() : balloonText(text);
}

}
