#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// Moving a file onto another, replacing it: the counterpart of a move with
// replace, copy-allowed and write-through.
class DORV_EXPORT FileReplace
{
public:
    // Moves `source` to `destination`, replacing a file there, and flushes
    // the change to disk. Across file systems the data goes to a temporary
    // file beside the destination first, which then takes its place, and the
    // source is removed; a folder then fails with NotSameDevice. False with
    // the reason in SystemError::lastError().
    static bool moveReplace(const QString &source, const QString &destination);
};

} // namespace VRN::Platform
