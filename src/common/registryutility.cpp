/*
 * Gives registry-style access on top of Platform::Registry: the functions join the root's path
 * with the sub key, call the store for the root's hive, and turn its result codes into a bool or a
 * QVariant. Writing creates the key first, while both deletions require it to exist. The walks
 * take the full list of names before the first callback.
 */
#include "registryutility.h"

#include "asserts.h"

#include <QtEndian>

namespace VRN::Utility {

using Platform::Registry;

namespace {
    constexpr long errorFileNotFound = Registry::FileNotFound;

    QString keyPath(const HKEY &root, const QString &subKey)
    {
        return root.subKey(subKey).path;
    }
}

// An empty path takes the name alone, so no leading separator is added; an empty name returns the
// key itself. Path A with name B gives A\B.
RegistryKey RegistryKey::subKey(const QString &name) const
{
    if (path.isEmpty()) {
        return { hive, name };
    }
    if (name.isEmpty()) {
        return *this;
    }
    return { hive, path + QLatin1Char('\\') + name };
}

bool registryKeyExists(const HKEY &hRootKey, const QString &subKey)
{
    // Any code but FileNotFound counts as existing, other errors included.
    return Registry::keyExists(hRootKey.hive, keyPath(hRootKey, subKey)) != errorFileNotFound;
}

QVariant registryGetKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName)
{
    QVariant value;
    const QString key = keyPath(hRootKey, subKey);

    long result = Registry::keyExists(hRootKey.hive, key);
    ASSERT(result == 0L || result == 2L);
    if (result != 0L) {
        return value;
    }

    Registry::Value data;
    result = Registry::readValue(hRootKey.hive, key, valueName, &data);
    ASSERT(result == 0L || result == 2L);
    if (result == 0L) {
        switch (data.type) {
        case Registry::String:
        case Registry::ExpandString: {
            QString text;
            // Text is read as little-endian 16-bit units, and an odd last byte is dropped. The
            // bytes 41 00 00 00 make two units, and removing the one closing zero below leaves
            // "A".
            const qsizetype units = data.data.size() / 2;
            text.reserve(units);
            for (qsizetype i = 0; i < units; ++i) {
                text.append(QChar(qFromLittleEndian<quint16>(data.data.constData() + 2 * i)));
            }
            if (!text.isEmpty() && text.back() == QChar(0)) {
                text.chop(1);
            }
            value = text;
            break;
        }
        case Registry::Binary:
            // Only the byte at offset 12 is returned, as a signed number, so 0xFF reads as -1; 12
            // bytes or fewer leave the result invalid.
            if (data.data.size() > 12) {
                value = int(static_cast<qint8>(data.data.at(12)));
            }
            break;
        case Registry::DWord:
            if (data.data.size() >= 4) {
                // Values from 0x80000000 up come out negative: 0xFFFFFFFF reads as -1, and writing
                // -1 passes 0xFFFFFFFF on again.
                value = int(qFromLittleEndian<quint32>(data.data.constData()));
            }
            break;
        default:
            break;
        }
    }
    ASSERT(result == 0L || result == 2L);
    return value;
}

bool registrySetKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value)
{
    const QString key = keyPath(hRootKey, subKey);
    long result = Registry::createKey(hRootKey.hive, key);
    ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }

    Registry::Value data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        data = Registry::stringValue(value.toString(), static_cast<Registry::ValueType>(type));
    } else {
        // Types other than the two string types are stored as a DWORD; a value that does not
        // convert to int becomes 0.
        data = Registry::dwordValue(static_cast<quint32>(value.toInt()));
    }
    result = Registry::writeValue(hRootKey.hive, key, valueName, data);
    ASSERT(result == 0L);
    return result == 0L;
}

bool registryDeleteKeyTree(const HKEY &hRootKey, const QString &subKey)
{
    const QString key = keyPath(hRootKey, subKey);
    long result = Registry::keyExists(hRootKey.hive, key);
    ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }

    result = Registry::deleteTree(hRootKey.hive, key);
    ASSERT(result == 0L);
    // Tried even when deleteTree failed; success needs both.
    const long keyResult = Registry::deleteKey(hRootKey.hive, key);
    const bool ok = result == 0L && keyResult == 0L;
    // The key's own error takes precedence over the tree's, and only feeds the assertion.
    result = ok ? 0L : (keyResult != 0L ? keyResult : result);
    ASSERT(result == 0L);
    return ok;
}

bool registryDeleteKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName)
{
    const QString key = keyPath(hRootKey, subKey);
    long result = Registry::keyExists(hRootKey.hive, key);
    ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }
    result = Registry::deleteValue(hRootKey.hive, key, valueName);
    ASSERT(result == 0L);
    return result == 0L;
}

bool registryWalkSubKeys(const HKEY &hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback)
{
    const HKEY key = hRootKey.subKey(subKey);
    QStringList names;
    const long result = Registry::subKeyNames(key.hive, key.path, &names);
    ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }
    // The names are a separate list, so a callback may add or delete sub keys without upsetting
    // the loop.
    for (const QString &name : std::as_const(names)) {
        callback(key, name);
    }
    return true;
}

// The result is false both when the names cannot be read and when a callback sets its flag to
// stop; a key without values gives true.
bool registryWalkValues(const HKEY &hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback)
{
    const HKEY key = hRootKey.subKey(subKey);
    QStringList names;
    const long result = Registry::valueNames(key.hive, key.path, &names);
    ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }
    bool done = false;
    for (const QString &name : std::as_const(names)) {
        callback(name, &done);
        if (done) {
            return false;
        }
    }
    return true;
}

bool hasDarkSystray()
{
    const QVariant value = registryGetKeyValue(HKEY_CURRENT_USER,
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QStringLiteral("SystemUsesLightTheme"));
    // Only an integer 1 means a light tray; a missing value, another type or 0 counts as dark.
    return !(value.isValid() && value.typeId() == QMetaType::Int && value.toInt() == 1);
}

} // namespace VRN::Utility
