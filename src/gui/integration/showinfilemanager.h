#pragma once

#include <QString>

namespace VRN {

// Reveals a local file (selected in its folder) or folder in the desktop's
// file manager, through the freedesktop FileManager1 service, else by
// opening the folder with xdg-open. Returns at once; nothing is reported.
void showInFileManager(const QString &localPath);

}
