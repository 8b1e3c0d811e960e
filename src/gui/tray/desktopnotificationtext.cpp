/*
 * Works out how a notification body must be written for whoever shows it, and escapes it when that
 * reader takes markup. currentBodyFormat() joins two answers from the session bus:
 * currentShower(), settled once for the process, and serviceReadsMarkup(), kept until another
 * process owns the service. The caller hands the resulting format to body(). Both answers live in
 * function statics.
 */
#include "desktopnotificationtext.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcDesktopNotificationText, "brightmere.gui.desktopnotificationtext", QtInfoMsg)

namespace {
    const auto watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    const auto notificationsService = QStringLiteral("org.freedesktop.Notifications");
    // A service that does not answer at once is taken to read plain text.
    constexpr int capabilitiesTimeoutMs = 2000;

    bool serviceReadsMarkup()
    {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()) {
            return false;
        }
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(notificationsService);
        if (!owner.isValid() || owner.value().isEmpty()) {
            return false;
        }
        // Another process may take the service over: its answer counts then.
        static QString askedOwner;
        static bool readsMarkup = false;
        // The owner is the unique bus name of the serving process. A restarted service, say :1.80
        // after :1.42, is asked again, while the same owner costs no second blocking call.
        if (owner.value() != askedOwner) {
            const auto call = QDBusMessage::createMethodCall(notificationsService, QStringLiteral("/org/freedesktop/Notifications"),
                notificationsService, QStringLiteral("GetCapabilities"));
            const QDBusReply<QStringList> capabilities = bus.call(call, QDBus::Block, capabilitiesTimeoutMs);
            if (!capabilities.isValid()) {
                qCWarning(lcDesktopNotificationText) << "The notification service tells no capabilities:" << capabilities.error().message();
            }
            // An error or a timeout counts as plain text, and that answer is remembered for this
            // owner as well.
            readsMarkup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
            askedOwner = owner.value();
        }
        return readsMarkup;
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
        // A property that cannot be read gives an invalid variant, which toBool() turns into
        // false, hence the balloon.
        return watcher.property("IsStatusNotifierHostRegistered").toBool() ? Shower::NotificationServer : Shower::Balloon;
    }();
    return shower;
}

DesktopNotificationText::BodyFormat DesktopNotificationText::currentBodyFormat()
{
    return currentShower() == Shower::NotificationServer && serviceReadsMarkup() ? BodyFormat::Markup : BodyFormat::PlainText;
}

QString DesktopNotificationText::body(const QString &text, BodyFormat format)
{
    // With markup, "<b>" becomes "&lt;b&gt;" and is shown as those three characters.
    return format == BodyFormat::Markup ? text.toHtmlEscaped() : text;
}

}
