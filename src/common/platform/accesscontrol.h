#pragma once

#include "dorvlib.h"

#include <QList>
#include <QString>

namespace VRN::Platform {

// The access-control list of a file or folder, in the place of the Windows
// DACL. It is kept in the extended attribute "user.quillmoor.acl" as text,
// one line per item:
//   protected                       the list does not inherit from the parent
//   writebits <octal>               write permission bits taken away while a
//                                   deny entry applies, given back after it
//   ace <type> <flags> <mask> <sid> one entry, numbers in hexadecimal
// A deny entry that keeps the users or everyone from writing data (mask bit
// 0x2) takes every write permission bit away; without one, bits taken away
// before are given back.
class DORV_EXPORT AccessControlList
{
public:
    enum EntryType : quint8 {
        AccessAllowed = 0,
        AccessDenied = 1,
        SystemAudit = 2,
        AccessAllowedObject = 5,
        AccessAllowedCallback = 9,
    };

    struct Entry
    {
        quint8 type = AccessAllowed;
        quint8 flags = 0;
        quint32 mask = 0;
        QString sid;

        // Bytes the entry takes in a Windows list.
        int size() const;
        bool operator==(const Entry &other) const = default;
    };

    static constexpr const char *extendedAttributeName = "user.quillmoor.acl";
    static constexpr const char *usersSid = "S-1-5-32-545";
    static constexpr const char *everyoneSid = "S-1-1-0";

    QList<Entry> entries;
    bool isProtected = false;
    quint32 withheldWriteBits = 0;

    // Bytes the list takes in a Windows list: its header and its entries.
    int bytesInUse() const;

    // Reads the list of `path` itself (an empty list when it has none).
    // False with the reason in SystemError::lastError().
    static bool read(const QString &path, AccessControlList *acl);
    // Stores the list and applies its write permission rule.
    static bool write(const QString &path, const AccessControlList &acl);

    // Bytes a security identifier takes ("S-1-5-32-545": 16).
    static int sidLength(const QString &sid);
};

} // namespace VRN::Platform
