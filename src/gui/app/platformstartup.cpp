/*
 * Picks startup settings and style names for the platform the program runs on. prepareProcess
 * works through environment variables that Qt reads while the application object is built, so it
 * must run before that; trayWaitSeconds asks for the platform name outside Windows and needs the
 * application object to exist. Variables already set by the user are kept.
 */
#include "platformstartup.h"

#include <QGuiApplication>
#include <QOperatingSystemVersion>
#include <QtGlobal>

#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace VRN::PlatformStartup {

void prepareProcess(int argc, char **argv)
{
#ifdef Q_OS_WIN
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    SetDllDirectoryW(L"");
    const auto current = QOperatingSystemVersion::current();
    if (current < QOperatingSystemVersion::Windows11) {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_UNIVERSAL_THEME")) {
            qputenv("QT_QUICK_CONTROLS_UNIVERSAL_THEME", "System");
        }
        // Nested because these versions are below Windows 11 too: both variables may be set in one
        // run.
        if (current < QOperatingSystemVersion::Windows10_1809 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "windows:nodirectwrite");
        }
    }
#else
    // One of the two displays is enough, and a platform the user named is not overridden.
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (haveDisplay || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return;
    }
    // Starts at 1 because argv[0] is the program. Only whole arguments match, so "-v" counts and
    // "-verbose" does not.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : { "--help", "-h", "--version", "-v" }) {
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
    }
#endif
}

QString quickStyle()
{
#ifdef Q_OS_WIN
    return QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows11 ? QStringLiteral("FluentWinUI3")
                                                                                    : QStringLiteral("Universal");
#else
    return QStringLiteral("Fusion");
#endif
}

QString widgetStyle()
{
#ifdef Q_OS_WIN
    return QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows11 ? QStringLiteral("windows11")
                                                                                    : QStringLiteral("Fusion");
#else
    return QStringLiteral("Fusion");
#endif
}

int trayWaitSeconds()
{
#ifdef Q_OS_WIN
    return 1;
#else
    const auto platform = QGuiApplication::platformName();
    return (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) ? 0 : 1;
#endif
}

int xfceTrayChecks()
{
#ifdef Q_OS_WIN
    return 30;
#else
    return 0;
#endif
}

}
