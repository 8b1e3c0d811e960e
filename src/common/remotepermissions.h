#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QDebug>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace VRN {

// What the server lets the user do with an item, from its permission string
// ("RGDNVCK"...) and some other properties. Bit 0 marks a value made from a
// server string or stored text; the null value has it clear.
class DORV_EXPORT RemotePermissions
{
public:
    // Bit numbers; the letter of bit n is at index n of " GWDNVCKRSMm".
    enum Permissions {
        ReadAllowed = 1, // G
        WriteAllowed = 2, // W
        DeleteAllowed = 3, // D
        RenameAllowed = 4, // N
        MoveAllowed = 5, // V
        AddFileAllowed = 6, // C
        AddFolderAllowed = 7, // K
        ReshareAllowed = 8, // R
        SharedItem = 9, // S
        MountedItem = 10, // M
        MountedChildItem = 11, // m: inside a mounted storage, not its root
        PermissionsCount = MountedChildItem,
    };

    enum MountedPermissionAlgorithm {
        // "M" on an item that is not reported as its own mount root becomes "m".
        MountedChildFromMountRoot = 0,
        MountedAsReported = 1,
    };

    static constexpr int notNullMask = 1;

    RemotePermissions() = default;

    bool isNull() const { return !(_value & notNullMask); }
    bool hasPermission(Permissions p) const { return _value & (1u << p); }
    // Also marks the value as not null.
    void setPermission(Permissions p) { _value |= quint16((1u << p) | notNullMask); }
    void unsetPermission(Permissions p) { _value &= quint16(~(1u << p)); }

    // Whether any of WriteAllowed to AddFolderAllowed is set.
    bool hasPermissionsForReadWrite() const;

    // The stored text: the letters in bit order, a single space for a value
    // without permissions, empty for the null value.
    QByteArray toDbValue() const;
    QString toString() const;

    static RemotePermissions fromDbValue(const QByteArray &value);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

private:
    template <typename Char>
    static RemotePermissions fromLetters(const Char *letters, qsizetype size);

    quint16 _value = 0;
};

DORV_EXPORT QDebug operator<<(QDebug debug, const RemotePermissions &permissions);

} // namespace VRN

Q_DECLARE_METATYPE(VRN::RemotePermissions)
