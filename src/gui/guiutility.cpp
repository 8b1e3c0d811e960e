#include "guiutility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcGuiUtility, "brightmere.gui.utility", QtInfoMsg)

namespace {
    QString utilityText(const char *text)
    {
        return QCoreApplication::translate("utility", text);
    }
}

bool Utility::openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }
    static const QStringList allowedSchemes { QStringLiteral("http"), QStringLiteral("https") };
    if (!allowedSchemes.contains(url.scheme().toLower())) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, utilityText("Could not open browser"),
            utilityText("There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                .arg(url.toString()));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *errorWidgetParent)
{
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({ { QStringLiteral("subject"), subject }, { QStringLiteral("body"), body } });
    url.setQuery(query);
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    if (errorWidgetParent) {
        QMessageBox::warning(errorWidgetParent, utilityText("Could not open email client"),
            utilityText("There was an error when launching the email client to create a new message. Maybe no default email client is configured?"));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return utilityText("Always available locally");
    case VfsItemAvailability::AllHydrated:
        return utilityText("Currently available locally");
    case VfsItemAvailability::Mixed:
        return utilityText("Some available online only");
    default:
        return utilityText("Available online only");
    }
}

QString Utility::vfsPinActionText()
{
    return utilityText("Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return utilityText("Free up local space");
}

}
