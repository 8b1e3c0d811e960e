/*
 * Helpers that prepare text for widgets, hand addresses to the desktop and put the virtual-files
 * question to the user. The two open functions share one pattern: try QDesktopServices, and on
 * failure show a message box if a parent widget was given, log a warning and return false.
 * confirmExperimentalVirtualFiles reports through a callback instead, which may run before the
 * function returns or later, when the user answers.
 */
#include "guiutility.h"

#include "vfs.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTextDocument>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcGuiUtility, "brightmere.gui.utility", QtInfoMsg)

namespace {
    QString utilityText(const char *text)
    {
        // The context "utility" and the source text together form the lookup key, so changing
        // either loses the existing translation; the source text is then shown.
        return QCoreApplication::translate("utility", text);
    }
}

QString Utility::plainTextToolTip(const QString &text)
{
    // Tool tips render text that looks like markup. Such text is escaped, so "<b>a</b>" shows its
    // tags literally, and WhiteSpaceNormal lets long lines wrap. Other text is displayed as it is
    // and needs no conversion.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// In a menu entry a tab starts the shortcut column and a single & marks the mnemonic. "R&D"
// becomes "R&&D", which the menu draws as "R&D".
QString Utility::plainMenuText(const QString &text)
{
    auto escaped = text;
    escaped.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool Utility::openBrowser(const QUrl &url, QWidget *errorWidgetParent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }
    // An address without a scheme is refused as well, since its empty scheme is not in the list.
    // These early refusals are logged but show no message box, even with a parent given.
    static const QStringList allowedSchemes { QStringLiteral("http"), QStringLiteral("https") };
    if (!allowedSchemes.contains(url.scheme().toLower())) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }
    // True means the desktop accepted the request; the browser itself may still fail afterwards.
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

// Goes to QDesktopServices directly because openBrowser would refuse the mailto scheme. No
// recipient is set, so the user fills it in.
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
    // Any availability not named above is described as online only.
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

void Utility::confirmExperimentalVirtualFiles(QWidget *parent, const std::function<void(bool enable)> &callback)
{
    // The best mode on this system decides the course: WindowsCfApi is accepted without a
    // question, WithSuffix asks the user, and anything else is answered with false. In the first
    // and last case the callback runs before this function returns, so callers must be ready for
    // that.
    const auto mode = bestAvailableVfsMode();
    if (mode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (mode != Vfs::WithSuffix) {
        // Only offered where a mode exists; without one there is nothing to enable.
        qCWarning(lcGuiUtility) << "No virtual-file mode to confirm:" << Vfs::modeToString(mode);
        callback(false);
        return;
    }

    const auto text = utilityText("When the \"virtual files\" mode is enabled no files will be downloaded initially. "
                                  "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
                                  "The contents can be downloaded by running these files or by using their context menu."
                                  "\n\n"
                                  "The virtual files mode is mutually exclusive with selective sync. "
                                  "Currently unselected folders will be translated to online-only folders "
                                  "and your selective sync settings will be reset."
                                  "\n\n"
                                  "Switching to this mode will abort any currently running synchronization."
                                  "\n\n"
                                  "This is a new, experimental mode. If you decide to use it, please report any "
                                  "issues that come up.")
                          .arg(QStringLiteral(".Quillmoor_virtual"));
    // Allocated on the heap because open returns at once and the box has to outlive this function;
    // the handlers below dispose of it.
    auto box = new QMessageBox(QMessageBox::Warning, utilityText("Enable experimental feature?"), text, QMessageBox::NoButton, parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setObjectName(QStringLiteral("confirmExperimentalVirtualFiles"));
    auto enableButton = box->addButton(utilityText("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    box->addButton(utilityText("Stay safe"), QMessageBox::RejectRole);
    // The parent's end drops the answer with the connections.
    QObject *context = parent ? static_cast<QObject *>(parent) : box;
    // The callback is captured by value, since the caller's reference may be gone by the time the
    // user answers.
    QObject::connect(box, &QMessageBox::accepted, context, [box, enableButton, callback] {
        callback(box->clickedButton() == enableButton);
        // deleteLater rather than delete, because the box is still emitting the signal that runs
        // this handler.
        box->deleteLater();
    });
    QObject::connect(box, &QMessageBox::rejected, context, [box, callback] {
        callback(false);
        box->deleteLater();
    });
    // Shows the box without blocking, so the answer comes later through one of the two
    // connections.
    box->open();
}

}
