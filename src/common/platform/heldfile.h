#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// A file held by a handle of its own, so that whether it has been removed
// since can be told without looking its path up again.
class DORV_EXPORT HeldFile
{
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Holds the file at `path` instead of the one held before; false when it
    // cannot be opened.
    bool hold(const QString &path);
    void release();
    bool isHeld() const { return _fd >= 0; }

    // False once the held file has lost its last name (removed, or replaced
    // by another file renamed over it).
    bool isStillLinked() const;

private:
    int _fd = -1;
};

} // namespace VRN::Platform
