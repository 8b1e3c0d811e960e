#pragma once

#include <QString>

namespace VRN {

// The texts of a desktop notification in the form its shower reads them,
// so that what a server or a chat partner wrote is shown as written and
// never taken as markup (links, or images from any local path). A Linux
// notification server reads the body as markup and the summary as plain
// text; the tray's own balloon guesses rich text in both. GUI thread only.
class DesktopNotificationText
{
public:
    enum class Shower {
        NotificationServer,
        Balloon,
    };

    // How the system tray shows messages here, decided once as Qt decides
    // it: through the notification server when a status-notifier host runs.
    static Shower currentShower();

    static QString title(const QString &text, Shower shower);
    static QString body(const QString &text, Shower shower);
};

}
