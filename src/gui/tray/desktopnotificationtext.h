#pragma once

#include <QString>

namespace VRN {

// The texts of a desktop notification in the form its shower reads them,
// so that what a server or a chat partner wrote is shown as written and
// never taken as markup (links, or images from any local path). The title
// is plain text for every shower. A Linux notification service reads the
// body as markup only when it announces the "body-markup" capability; the
// tray's own balloon shows plain text. GUI thread only.
class DesktopNotificationText
{
public:
    enum class Shower {
        NotificationServer,
        Balloon,
    };
    enum class BodyFormat {
        PlainText,
        Markup,
    };

    // How the system tray shows messages here, decided once as Qt decides
    // it: through the notification server when a status-notifier host runs.
    static Shower currentShower();

    // How the shower of the moment reads a body: the notification service
    // is asked once for each process that serves it.
    static BodyFormat currentBodyFormat();

    static QString body(const QString &text, BodyFormat format);
};

}
