#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// File attributes as Windows reports them, kept on this system as follows:
// read-only is the absence of every write permission bit; hidden and system
// are flags in the extended attribute "user.quillmoor.attributes" (a name
// starting with a dot is hidden as well); directory and reparse point (a
// symbolic link) come from the file's type.
class DORV_EXPORT FileAttributes
{
public:
    enum Attribute : quint32 {
        ReadOnly = 0x1,
        Hidden = 0x2,
        System = 0x4,
        Directory = 0x10,
        Archive = 0x20,
        Normal = 0x80,
        ReparsePoint = 0x400,
    };
    static constexpr quint32 Invalid = 0xFFFFFFFFu;
    static constexpr const char *extendedAttributeName = "user.quillmoor.attributes";

    // The attributes of the entry itself (a symbolic link is not followed);
    // Invalid when it cannot be read, with the reason in SystemError::lastError().
    static quint32 get(const QString &path);

    // Hidden and System as stored in the extended attribute only, without
    // the file's type or name; 0 when nothing is stored or it cannot be read.
    static quint32 storedAttributes(const QString &path);

    // Applies ReadOnly, Hidden and System; the other bits are ignored.
    // Clearing ReadOnly gives the owner write permission. False with the
    // reason in SystemError::lastError() on failure.
    static bool set(const QString &path, quint32 attributes);
};

} // namespace VRN::Platform
