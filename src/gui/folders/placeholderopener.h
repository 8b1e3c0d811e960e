#pragma once

#include <QString>

namespace VRN::PlaceholderOpener {

// A placeholder that the user ran (its name ends in the folder's
// virtual-file suffix): the sync folder holding it fetches the file, and
// once that run is over the file goes to the desktop as
// RunnableFile::openLocal() hands it, asking first for one that would run
// as a program. False when no sync folder holds such a placeholder.
bool open(const QString &placeholderPath);

}
