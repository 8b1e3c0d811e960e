#pragma once

#include "dorvlib.h"
#include "platform/registry.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace VRN::Utility {

using DWORD = quint32;

// A registry key: a hive and a key path below it. The predefined roots have
// an empty path; the key handed to a walk callback is the walked key itself.
struct DORV_EXPORT RegistryKey
{
    Platform::Registry::Hive hive = Platform::Registry::CurrentUser;
    QString path;

    // The key `subKey` below this one.
    RegistryKey subKey(const QString &subKey) const;
};
using HKEY = RegistryKey;

inline const HKEY HKEY_CURRENT_USER { Platform::Registry::CurrentUser, {} };
inline const HKEY HKEY_LOCAL_MACHINE { Platform::Registry::LocalMachine, {} };
inline const HKEY HKEY_CLASSES_ROOT { Platform::Registry::ClassesRoot, {} };

// Value types for registrySetKeyValue (numbered as the registry numbers them).
inline constexpr DWORD REG_SZ = Platform::Registry::String;
inline constexpr DWORD REG_EXPAND_SZ = Platform::Registry::ExpandString;
inline constexpr DWORD REG_BINARY = Platform::Registry::Binary;
inline constexpr DWORD REG_DWORD = Platform::Registry::DWord;

// True unless the key is missing; a key that cannot be read counts as existing.
DORV_EXPORT bool registryKeyExists(const HKEY &hRootKey, const QString &subKey);
// A string (REG_SZ, REG_EXPAND_SZ; not expanded), a number (REG_DWORD) or the
// byte at index 12 of binary data; invalid when missing or unreadable.
DORV_EXPORT QVariant registryGetKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName);
// Writes a string for REG_SZ and REG_EXPAND_SZ and a REG_DWORD for any other type.
DORV_EXPORT bool registrySetKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value);
// Removes the key with all its subkeys and values.
DORV_EXPORT bool registryDeleteKeyTree(const HKEY &hRootKey, const QString &subKey);
DORV_EXPORT bool registryDeleteKeyValue(const HKEY &hRootKey, const QString &subKey, const QString &valueName);
// Calls `callback` with the walked key and each subkey name; true when every
// subkey was visited.
DORV_EXPORT bool registryWalkSubKeys(const HKEY &hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback);
// Calls `callback` with each value name until it sets its flag; true when every
// value was visited.
DORV_EXPORT bool registryWalkValues(const HKEY &hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback);

// Whether the desktop uses a dark tray (the light-theme flag is not set to 1).
DORV_EXPORT bool hasDarkSystray();

} // namespace VRN::Utility
