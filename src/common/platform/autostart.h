#pragma once

#include "dorvlib.h"

#include <QString>
#include <QStringList>

namespace VRN::Platform {

// The desktop's autostart folders (the freedesktop.org autostart standard):
// "<name>.desktop" entries in $XDG_CONFIG_HOME/autostart for the user and in
// the autostart folder of each $XDG_CONFIG_DIRS entry for the whole machine.
class DORV_EXPORT Autostart
{
public:
    static QString userFolder();
    static QStringList systemFolders();

    // Writes the user's entry that starts `executablePath`, or removes it.
    // Removing an entry that is not there succeeds.
    static bool setUserEntry(const QString &appName, const QString &displayName, const QString &executablePath, bool enable);
    static bool hasUserEntry(const QString &appName);
    static bool hasSystemEntry(const QString &appName);

    // The Exec value that starts the program: the path in double quotes, with
    // the escapes a desktop entry needs.
    static QString execValue(const QString &executablePath);
};

} // namespace VRN::Platform
