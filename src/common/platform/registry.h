#pragma once

#include "dorvlib.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace VRN::Platform {

// Stand-in for the system registry: hives of keys with typed values, each hive
// kept in an INI file. Keys are backslash-separated paths, compared without
// regard to letter case as the registry does.
class DORV_EXPORT Registry
{
public:
    enum Hive {
        CurrentUser,
        LocalMachine,
        ClassesRoot,
    };

    // Value types; the numbers match those the registry uses.
    enum ValueType : quint32 {
        None = 0,
        String = 1, // REG_SZ
        ExpandString = 2, // REG_EXPAND_SZ
        Binary = 3, // REG_BINARY
        DWord = 4, // REG_DWORD
        MultiString = 7, // REG_MULTI_SZ
        QWord = 11, // REG_QWORD
    };

    // Status codes; the numbers match the system error codes.
    enum Status : long {
        Success = 0,
        FileNotFound = 2,
        AccessDenied = 5,
        InvalidParameter = 87,
        NoMoreItems = 259,
    };

    struct Value
    {
        ValueType type = None;
        QByteArray data; // raw bytes as the registry would hold them
    };

    // Files that back the hives. The user hive lives in the settings folder by
    // default; the machine hives default to a folder that
    // QUILLMOOR_MACHINE_REGISTRY_DIR can point elsewhere.
    static QString hiveFile(Hive hive);
    static void setHiveFile(Hive hive, const QString &path);
    static QString hiveName(Hive hive);

    static Status keyExists(Hive hive, const QString &subKey);
    static Status createKey(Hive hive, const QString &subKey);
    static Status readValue(Hive hive, const QString &subKey, const QString &valueName, Value *value);
    static Status writeValue(Hive hive, const QString &subKey, const QString &valueName, const Value &value);
    static Status deleteValue(Hive hive, const QString &subKey, const QString &valueName);
    // Removes the key's values and subkeys, keeping the key itself.
    static Status deleteTree(Hive hive, const QString &subKey);
    // Removes a key that has no subkeys.
    static Status deleteKey(Hive hive, const QString &subKey);
    static Status subKeyNames(Hive hive, const QString &subKey, QStringList *names);
    static Status valueNames(Hive hive, const QString &subKey, QStringList *names);

    // Typed helpers over the raw byte form.
    static Value stringValue(const QString &text, ValueType type = String);
    static Value dwordValue(quint32 number);
    static QString normalizedKey(const QString &subKey);
};

} // namespace VRN::Platform
