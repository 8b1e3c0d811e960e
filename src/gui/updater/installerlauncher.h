#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace VRN::InstallerLauncher {

// Starts a downloaded installer (an NSIS .exe, or the Windows Installer
// through PowerShell) as a process of its own. Windows installers do not
// run on Linux: there nothing is started and the call fails, unless a test
// records the launch instead.
struct Launch
{
    QString program;
    QStringList arguments;
};

// True when the installer process started.
bool startDetached(const Launch &launch);

using Recorder = std::function<bool(const Launch &)>;
// While set, launches go to the recorder instead of the system.
void setRecorder(Recorder recorder);

}
