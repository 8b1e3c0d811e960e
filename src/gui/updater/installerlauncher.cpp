/*
 * Hands an installer launch to the recorder when one is set, otherwise to a detached process on
 * Windows; elsewhere it logs a warning and returns false.
 */
#include "installerlauncher.h"

#include <QLoggingCategory>
#include <QProcess>

namespace VRN::InstallerLauncher {

Q_LOGGING_CATEGORY(lcInstallerLauncher, "brightmere.gui.updater.launcher", QtInfoMsg)

namespace {
    Recorder &recorder()
    {
        // A function-local static is built on first use, so the order of static initialisation
        // does not matter.
        static Recorder instance;
        return instance;
    }
}

void setRecorder(Recorder newRecorder)
{
    recorder() = std::move(newRecorder);
}

bool startDetached(const Launch &launch)
{
    if (recorder()) {
        return recorder()(launch);
    }
#ifdef Q_OS_WIN
    return QProcess::startDetached(launch.program, launch.arguments, QString());
#else
    qCWarning(lcInstallerLauncher) << "Windows installers are not run on this platform:" << launch.program;
    return false;
#endif
}

}
