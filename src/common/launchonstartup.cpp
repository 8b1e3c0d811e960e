/*
 * Manages whether the program starts at login, which is recorded twice: as a value under the
 * registry's run key and as an autostart entry. Changes go to both places for the current user,
 * and either one is enough for a query to say yes. System-wide entries are only read.
 */
#include "utility.h"

#include "platform/autostart.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLaunchOnStartup, "brightmere.sync.utility", QtInfoMsg)

namespace VRN::Utility {

namespace {
    using Platform::Registry;

    const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

    bool runValueExists(Registry::Hive hive, const QString &appName)
    {
        // No output is requested, as the result code alone tells whether the value exists.
        return Registry::readValue(hive, runKey, appName, nullptr) == Registry::Success;
    }
}

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable)
{
    const QString executable = QCoreApplication::applicationFilePath();
    if (enable) {
        // Quoted, so that a path with spaces names one program.
        const QString command = QLatin1Char('"') + QDir::toNativeSeparators(executable) + QLatin1Char('"');
        if (Registry::writeValue(Registry::CurrentUser, runKey, appName, Registry::stringValue(command)) != Registry::Success) {
            qCWarning(lcLaunchOnStartup) << "Could not write the start-up entry" << appName;
        }
    } else {
        Registry::deleteValue(Registry::CurrentUser, runKey, appName);
    }
    // Runs even when the registry write failed, so one store can still take effect; each failure
    // to write is logged separately.
    if (!Platform::Autostart::setUserEntry(appName, guiName, executable, enable)) {
        qCWarning(lcLaunchOnStartup) << "Could not change the autostart entry" << appName << "in" << Platform::Autostart::userFolder();
    }
}

bool hasLaunchOnStartup(const QString &appName)
{
    return runValueExists(Registry::CurrentUser, appName) || Platform::Autostart::hasUserEntry(appName);
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    return runValueExists(Registry::LocalMachine, appName) || Platform::Autostart::hasSystemEntry(appName);
}

bool launchOnStartupRequiresApproval()
{
    return false;
}

void registerUriHandlerForLocalEditing()
{
}

} // namespace VRN::Utility
