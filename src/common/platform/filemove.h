#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// Moving files without ever replacing the destination.
class DORV_EXPORT FileMove
{
public:
    // Moves `source` to `destination`; fails with AlreadyExists when the
    // destination exists (a change of letter case alone on a file system that
    // ignores case is a move). Across file systems a file or symbolic link is
    // copied, its data flushed to disk, and the source removed; a folder
    // fails with NotSameDevice. False with the reason in SystemError::lastError().
    static bool moveNoReplace(const QString &source, const QString &destination);
};

} // namespace VRN::Platform
