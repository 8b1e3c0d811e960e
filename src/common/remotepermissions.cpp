/*
 * Turns permission letters into a bit set and back. Server strings and non-empty stored text both
 * go through fromLetters, which marks the result as not null; server strings are then adjusted by
 * the share attributes and, if the chosen algorithm asks for it, by the mount root property.
 * toDbValue writes text that fromDbValue reads back to the same bits, so the letter table and the
 * bit numbers in the header must change together.
 */
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VRN {

namespace {
    // The space at index 0 falls on the not-null bit, so a stored " " parses to a value that is
    // not null and has no permissions.
    constexpr char letters[] = " GWDNVCKRSMm";
    constexpr quint16 readWriteBits = 0xFC; // bits 2 to 7

    // Clears ReadAllowed when the share attributes forbid downloading.
    void applyShareAttributes(RemotePermissions &permissions, const QString &shareAttributes)
    {
        // Text that is not a JSON array yields an empty array here, and the permissions stay as
        // they were.
        const QJsonArray elements = QJsonDocument::fromJson(shareAttributes.toUtf8()).array();
        for (const QJsonValue &element : elements) {
            const QJsonObject object = element.toObject();
            if (object.value(QLatin1String("scope")).toString() != QLatin1String("permissions")
                || object.value(QLatin1String("key")).toString() != QLatin1String("download")) {
                continue;
            }
            // toBool() gives false for anything that is not a JSON boolean, so a value of "true"
            // in quotes also clears the bit. An element without a value clears nothing.
            if (object.contains(QLatin1String("value")) && !object.value(QLatin1String("value")).toBool()) {
                permissions.unsetPermission(RemotePermissions::ReadAllowed);
            }
            // The first download element decides; later ones are not looked at.
            return;
        }
    }

    void applyMountRoot(RemotePermissions &permissions, bool notMountRoot)
    {
        if (permissions.hasPermission(RemotePermissions::MountedItem) && notMountRoot) {
            permissions.unsetPermission(RemotePermissions::MountedItem);
            permissions.setPermission(RemotePermissions::MountedChildItem);
        }
    }
}

template <typename Char>
RemotePermissions RemotePermissions::fromLetters(const Char *text, qsizetype size)
{
    RemotePermissions permissions;
    // Set before the loop, so even an empty server string gives a value that is not null.
    permissions._value = notNullMask;
    for (qsizetype i = 0; i < size; ++i) {
        // The whole character is compared, not its low byte: U+0147 does not pass for G (0x47).
        // Characters outside the table are skipped.
        const auto c = static_cast<unsigned>(text[i]);
        for (int n = 0; n <= PermissionsCount; ++n) {
            if (c == static_cast<unsigned char>(letters[n])) {
                // For "GW" the value grows from 1 to 3 to 7: bit 0, then bit 1 for G, then bit 2
                // for W.
                permissions._value |= quint16(1u << n);
                break;
            }
        }
    }
    return permissions;
}

bool RemotePermissions::hasPermissionsForReadWrite() const
{
    return _value & readWriteBits;
}

QByteArray RemotePermissions::toDbValue() const
{
    if (isNull()) {
        return {};
    }
    QByteArray result;
    for (int n = 1; n <= PermissionsCount; ++n) {
        if (_value & (1u << n)) {
            result.append(letters[n]);
        }
    }
    if (result.isEmpty()) {
        result = " ";
    }
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    // Empty text is how toDbValue stores the null value; without this check it would come back as
    // not null.
    if (value.isEmpty()) {
        return {};
    }
    return fromLetters(value.constData(), value.size());
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties)
{
    RemotePermissions permissions = fromLetters(reinterpret_cast<const char16_t *>(value.utf16()), value.size());
    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != otherProperties.constEnd()) {
        applyShareAttributes(permissions, *shareAttributes);
    }
    if (algorithm == MountedChildFromMountRoot) {
        const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
        // A missing property counts as not being the mount root, so M becomes m unless the server
        // reports something other than "false".
        applyMountRoot(permissions, mountRoot == otherProperties.constEnd() || *mountRoot == QLatin1String("false"));
    }
    return permissions;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties)
{
    RemotePermissions permissions = fromLetters(reinterpret_cast<const char16_t *>(value.utf16()), value.size());
    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != otherProperties.constEnd()) {
        applyShareAttributes(permissions, shareAttributes->toString());
    }
    if (algorithm == MountedChildFromMountRoot) {
        const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
        applyMountRoot(permissions, mountRoot == otherProperties.constEnd() || *mountRoot == QVariant(QStringLiteral("false")));
    }
    return permissions;
}

QDebug operator<<(QDebug debug, const RemotePermissions &permissions)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "RemotePermissions(" << permissions.toString() << ')';
    return debug;
}

} // namespace VRN
