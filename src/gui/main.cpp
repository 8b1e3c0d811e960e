/*
 * Starts the program: process and graphics defaults first, then the application object, then a
 * series of checks that can end the run early, and last the event loop. Help and version come
 * before the rest, so they work even while another instance is running. A second instance passes
 * its arguments to the first and exits. The first instance deals with a missing system tray before
 * it enters the loop.
 */
#include "app/accountmanager.h"
#include "app/application.h"
#include "app/platformstartup.h"
#include "theme.h"
#include "updater/updater.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>
#include <QTimer>

namespace VRN {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
}

using namespace VRN;

namespace {

// Blocks in a modal box until the user closes it. It needs the application object, so it must not
// be called before that exists.
void warnNoSystemTray()
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("main.cpp", "System Tray not available"),
        QCoreApplication::translate("main.cpp",
            "%1 requires on a working system tray. If you are running XFCE, please follow "
            "<a href=\"http://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
            "Otherwise, please install a system tray application such as \"trayer\" and try again.")
            .arg(Theme::instance()->appNameGUI()),
        QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::NoButton);
    box.exec();
}

QString desktopName()
{
    // The session name is used only when the first variable is unset or empty. The result is
    // lowered for the comparisons in main(), so "XFCE" becomes "xfce".
    auto name = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (name.isEmpty()) {
        name = qEnvironmentVariable("DESKTOP_SESSION");
    }
    return name.toLower();
}

}

int main(int argc, char **argv)
{
    // Runs before the application object exists, as do the format and style calls below: Qt reads
    // such defaults while it starts up or creates its first windows, and setting them later may
    // have no effect.
    PlatformStartup::prepareProcess(argc, argv);

    auto format = QSurfaceFormat::defaultFormat();
    // Asks for contexts that report a graphics reset, such as a driver restart, so that rendering
    // can recover with a new context.
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(PlatformStartup::quickStyle());

    Application app(argc, argv);
    // QML modules come from the program's folder and its resources, never
    // from wherever the program was started.
    qputenv("QML_IMPORT_PATH", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/qml")));
    QApplication::setStyle(QStyleFactory::create(PlatformStartup::widgetStyle()));

    if (app.helpRequested()) {
        app.showHelp();
        return 0;
    }
    if (app.versionRequested()) {
        app.showVersion();
        return 0;
    }
    // An empty text means that the start may go on.
    if (const auto refusal = app.startupRefusal(); !refusal.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(refusal));
        return 1;
    }
    // There may be no updater at all. When there is one and it handles the startup itself, this
    // process ends here.
    if (auto updater = Updater::instance(); updater && updater->handleStartup()) {
        return 1;
    }
    if (app.isSecondaryInstance()) {
        qCInfo(lcApplication) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(lcApplication) << "Session was restored, don't notify app!";
            // On Unix the shell sees -1 as exit status 255.
            return -1;
        }
        const auto arguments = app.arguments();
        if (Application::hasAccountSetupArguments(arguments)) {
            // The running instance cannot be handed the app password.
            fprintf(stderr, "%s is already running; quit it before setting up an account from the command line.\n",
                qPrintable(Theme::instance()->appNameGUI()));
            return 1;
        }
        return app.sendMessage(Application::forwardMessage(arguments)) ? 0 : -1;
    }

    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") != QLatin1String("appmenu-qt5") && !QSystemTrayIcon::isSystemTrayAvailable()) {
        const int waitSeconds = PlatformStartup::trayWaitSeconds();
        if (waitSeconds > 0) {
            qCInfo(lcApplication) << "System tray is not available, waiting...";
            // Blocks the thread before the event loop runs, so no window reacts during the wait.
            Utility::sleep(waitSeconds);
        }
        const auto desktop = desktopName();
        if (desktop == QLatin1String("xfce")) {
            // The tray is checked again before each round. With xfceTrayChecks() at 3 there are
            // two sleeps of one second, and the third round warns instead of sleeping. With 0 the
            // loop is skipped and no warning appears.
            for (int attempts = 0; attempts < PlatformStartup::xfceTrayChecks() && !QSystemTrayIcon::isSystemTrayAvailable();) {
                if (++attempts >= PlatformStartup::xfceTrayChecks()) {
                    qCWarning(lcApplication) << "System tray unavailable (xfce)";
                    warnNoSystemTray();
                    break;
                }
                Utility::sleep(1);
            }
        }
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // Reached when the tray turned up during one of the waits above.
            app.tryTrayAgain();
        } else if (!app.startsInBackground() && !AccountManager::instance()->accounts().isEmpty()) {
            if (desktop == QLatin1String("ubuntu")) {
                qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
            } else {
                qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
                app.showMainDialog();
                // Fires only once app.exec() runs, and is dropped if the application object is
                // gone by then.
                QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
            }
        }
    }
    return app.exec();
}
