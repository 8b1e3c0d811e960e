#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// The desktop's trash, as the freedesktop.org trash standard lays it
// out: the user's trash in $XDG_DATA_HOME/Trash (files/ and info/), and for
// files on another file system the trash at the top of that file system
// (.Trash/<uid> when the administrator prepared it, else .Trash-<uid>).
class DORV_EXPORT Trash
{
public:
    // Moves a file or folder into the trash and records where it came from.
    // `trashedPath` receives its place in the trash. On failure the reason
    // goes to `errorString` and SystemError::lastError().
    static bool moveToTrash(const QString &path, QString *trashedPath, QString *errorString);
};

} // namespace VRN::Platform
