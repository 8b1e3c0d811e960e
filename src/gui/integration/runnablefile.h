#pragma once

#include <QString>

namespace VRN::RunnableFile {

// Local files that the desktop's default application would run as a
// program rather than show: a synced file of this kind may have come from
// anybody who shares with the user, so nothing hands one to the desktop
// without asking first.

// By the file's executable bit or its suffix (launchers, scripts, installers).
bool isRunnable(const QString &localPath);

// Whether the file may go to the desktop: it runs nothing, or the user
// agreed in a modal box that names it.
bool confirmOpen(const QString &localPath);

// Hands a synced folder or file to the desktop: a folder opens in the file
// manager, a file only once confirmOpen() agreed. False when nothing went.
bool openLocal(const QString &localPath);

}
