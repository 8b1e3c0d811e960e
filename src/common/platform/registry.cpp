/*
 * Emulates registry hives on text files, with no cache between calls. Each key or value operation
 * normalizes its key and passes a lambda to withHive(), which locks, loads the whole file, fills
 * in missing parent keys, runs the lambda and writes the file back if it changed. Lookups go
 * through lower-case map keys, while the stored names keep their spelling for listings. The
 * overrides set by setHiveFile() and the mutex are the state shared between calls.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRegistry, "brightmere.platform.registry", QtInfoMsg)

namespace VRN::Platform {

namespace {

    // A key's full path and its values. The map key is the lower-case name, so names that differ
    // only in case share one entry and listings come out in lower-case order.
    struct KeyData
    {
        QString name; // as first created
        QMap<QString, QPair<QString, Registry::Value>> values; // lower-case name -> (name, value)
    };

    // One hive, as loaded from its file: lower-case key path -> key.
    using HiveData = QMap<QString, KeyData>;

    // Recursive because withHive() holds it while calling hiveFile(), which locks it again. It
    // orders threads of this process.
    QRecursiveMutex &registryMutex()
    {
        static QRecursiveMutex mutex;
        return mutex;
    }

    QHash<int, QString> &hiveFileOverrides()
    {
        static QHash<int, QString> overrides;
        return overrides;
    }

    // The listed characters stay readable in the file. '=', '[', ']' and '%' are not among them
    // and get encoded, so the first '=' on a value line always ends the name.
    QByteArray encodeName(const QString &name)
    {
        return QUrl::toPercentEncoding(name, " \\{}()&$#@!~'`^,;.+");
    }

    QString decodeName(const QByteArray &encoded)
    {
        return QUrl::fromPercentEncoding(encoded);
    }

    // A missing file is an empty hive and counts as success; only a file that exists but cannot be
    // opened fails. Malformed lines are logged and skipped, so one bad line does not lose the
    // rest.
    bool loadHive(const QString &path, HiveData *hive)
    {
        QFile file(path);
        if (!file.exists()) {
            return true;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcRegistry) << "Cannot read registry file" << path << file.errorString();
            return false;
        }
        KeyData *current = nullptr;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(';')) {
                continue;
            }
            if (line.startsWith('[') && line.endsWith(']')) {
                const QString name = decodeName(line.mid(1, line.size() - 2));
                // A section that appears twice, in whatever case, continues the same key: its
                // values are merged and the later spelling of the name wins.
                KeyData &key = (*hive)[name.toLower()];
                key.name = name;
                current = &key;
                continue;
            }
            // For "Count=4,2a000000", eq is 5 and comma is 7, giving type 4 and four data bytes.
            // The comma is sought after the '=' because names may contain commas themselves.
            const int eq = line.indexOf('=');
            const int comma = line.indexOf(',', eq + 1);
            // Values before the first section have no key to go to. An eq of 0 is accepted: it is
            // the value with the empty name.
            if (!current || eq < 0 || comma < 0) {
                qCWarning(lcRegistry) << "Skipping malformed line in" << path << line;
                continue;
            }
            bool ok = false;
            Registry::Value value;
            // The number need not be one of the named types; others are kept and written back
            // unchanged.
            value.type = static_cast<Registry::ValueType>(line.mid(eq + 1, comma - eq - 1).toUInt(&ok));
            value.data = QByteArray::fromHex(line.mid(comma + 1));
            if (!ok) {
                qCWarning(lcRegistry) << "Skipping malformed value in" << path << line;
                continue;
            }
            const QString valueName = decodeName(line.left(eq));
            current->values.insert(valueName.toLower(), { valueName, value });
        }
        return true;
    }

    // Rewrites the file from the map alone, so comment lines and lines skipped by loadHive() do
    // not survive a save. QSaveFile writes to a temporary file and replaces the old one in
    // commit(), which leaves the old contents in place if writing fails.
    bool saveHive(const QString &path, const HiveData &hive)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcRegistry) << "Cannot write registry file" << path << file.errorString();
            return false;
        }
        for (const auto &key : hive) {
            // Written even for a key without values, since the section line is what makes the key
            // exist.
            file.write("[" + encodeName(key.name) + "]\n");
            for (const auto &entry : key.values) {
                file.write(encodeName(entry.first) + "=" + QByteArray::number(entry.second.type) + ","
                    + entry.second.data.toHex() + "\n");
            }
            file.write("\n");
        }
        return file.commit();
    }

    // The added backslash keeps "software\apple" from counting as below "software\app". With an
    // empty parent, the root, each non-empty key is below it.
    bool isBelow(const QString &lowerKey, const QString &lowerParent)
    {
        return lowerParent.isEmpty() ? !lowerKey.isEmpty()
                                     : lowerKey.startsWith(lowerParent + QLatin1Char('\\'));
    }

    // The empty key is the hive's root, which exists even when the hive has no file.
    bool keyPresent(const HiveData &hive, const QString &lowerKey)
    {
        return lowerKey.isEmpty() || hive.contains(lowerKey);
    }

    // Creates the key and every key above it, as the registry does.
    KeyData &ensureKey(HiveData &hive, const QString &key, bool *changed)
    {
        // "Software\App\Main" is handled as "Software", then "Software\App", then the full path.
        const QStringList parts = key.split(QLatin1Char('\\'));
        for (int i = 1; i <= parts.size(); ++i) {
            const QString name = parts.mid(0, i).join(QLatin1Char('\\'));
            KeyData &data = hive[name.toLower()];
            // An empty name marks an entry that operator[] has just made. A key that already
            // exists keeps its first spelling and does not set the changed flag.
            if (data.name.isEmpty()) {
                data.name = name;
                *changed = true;
            }
        }
        return hive[key.toLower()];
    }

    // Runs `op` on the loaded hive under the lock and saves it when `op` says so.
    template <typename Op>
    Registry::Status withHive(Registry::Hive hiveId, bool mayWrite, Op op)
    {
        QMutexLocker locker(&registryMutex());
        const QString path = Registry::hiveFile(hiveId);
        HiveData hive;
        if (!loadHive(path, &hive)) {
            return Registry::AccessDenied;
        }
        bool changed = false;
        // A file may list "A\B" without "A"; the parents are added here so listings and checks
        // find each level. keys() returns a copy, so inserting during the loop is fine. For read
        // operations the additions stay in memory.
        for (const QString &name : hive.keys()) {
            ensureKey(hive, hive[name].name, &changed);
        }
        const auto status = op(hive, &changed);
        // Parents added above also set the flag, so they are saved even when the operation itself
        // fails. A failed save replaces the operation's status.
        if (mayWrite && changed && !saveHive(path, hive)) {
            return Registry::AccessDenied;
        }
        return status;
    }

} // namespace

QString Registry::hiveName(Hive hive)
{
    switch (hive) {
    case CurrentUser:
        return QStringLiteral("HKEY_CURRENT_USER");
    case LocalMachine:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case ClassesRoot:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    }
    return {};
}

// An override wins, then the per-user or machine default applies. Without either setting,
// LocalMachine is /etc/quillmoor/registry/HKEY_LOCAL_MACHINE.ini. The environment is read on each
// call.
QString Registry::hiveFile(Hive hive)
{
    {
        QMutexLocker locker(&registryMutex());
        const auto it = hiveFileOverrides().constFind(hive);
        if (it != hiveFileOverrides().constEnd()) {
            return *it;
        }
    }
    if (hive == CurrentUser) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return base + QStringLiteral("/quillmoor/registry/HKEY_CURRENT_USER.ini");
    }
    QString machineDir = qEnvironmentVariable("QUILLMOOR_MACHINE_REGISTRY_DIR");
    if (machineDir.isEmpty()) {
        machineDir = QStringLiteral("/etc/quillmoor/registry");
    }
    return machineDir + QLatin1Char('/') + hiveName(hive) + QStringLiteral(".ini");
}

// An empty path restores the default. The change takes effect with the next operation, since no
// hive stays loaded.
void Registry::setHiveFile(Hive hive, const QString &path)
{
    QMutexLocker locker(&registryMutex());
    if (path.isEmpty()) {
        hiveFileOverrides().remove(hive);
    } else {
        hiveFileOverrides().insert(hive, path);
    }
}

// Turns "/Software//App/" into "Software\App". Input made up only of separators becomes the empty
// root key. Letter case is kept; callers lower it where they only look up.
QString Registry::normalizedKey(const QString &subKey)
{
    QString key = subKey;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // One pass turns four backslashes into two, so it repeats until no pair is left.
    while (key.contains(QStringLiteral("\\\\"))) {
        key.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    while (key.startsWith(QLatin1Char('\\'))) {
        key.remove(0, 1);
    }
    while (key.endsWith(QLatin1Char('\\'))) {
        key.chop(1);
    }
    return key;
}

Registry::Status Registry::keyExists(Hive hive, const QString &subKey)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, false, [&](HiveData &data, bool *) {
        return keyPresent(data, key) ? Success : FileNotFound;
    });
}

// Succeeds without writing for the root or for a key already there, unless parents had to be
// filled in.
Registry::Status Registry::createKey(Hive hive, const QString &subKey)
{
    const QString key = normalizedKey(subKey);
    return withHive(hive, true, [&](HiveData &data, bool *changed) {
        if (!key.isEmpty()) {
            ensureKey(data, key, changed);
        }
        return Success;
    });
}

// `value` may be null to test only whether the value exists. It is left untouched when the key or
// value is not found.
Registry::Status Registry::readValue(Hive hive, const QString &subKey, const QString &valueName, Value *value)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, false, [&](HiveData &data, bool *) {
        const auto it = data.constFind(key);
        if (it == data.constEnd()) {
            return FileNotFound;
        }
        const auto valueIt = it->values.constFind(valueName.toLower());
        if (valueIt == it->values.constEnd()) {
            return FileNotFound;
        }
        if (value) {
            *value = valueIt->second;
        }
        return Success;
    });
}

// Creates missing keys on the way, but the root cannot hold values. The key is not lowered here,
// so new keys get the caller's spelling. An existing value is replaced along with the spelling of
// its name.
Registry::Status Registry::writeValue(Hive hive, const QString &subKey, const QString &valueName, const Value &value)
{
    const QString key = normalizedKey(subKey);
    return withHive(hive, true, [&](HiveData &data, bool *changed) {
        if (key.isEmpty()) {
            return AccessDenied;
        }
        ensureKey(data, key, changed).values.insert(valueName.toLower(), { valueName, value });
        *changed = true;
        return Success;
    });
}

// The key stays even when its last value is removed.
Registry::Status Registry::deleteValue(Hive hive, const QString &subKey, const QString &valueName)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, true, [&](HiveData &data, bool *changed) {
        auto it = data.find(key);
        if (it == data.end()) {
            return FileNotFound;
        }
        if (it->values.remove(valueName.toLower()) == 0) {
            return FileNotFound;
        }
        *changed = true;
        return Success;
    });
}

Registry::Status Registry::deleteTree(Hive hive, const QString &subKey)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, true, [&](HiveData &data, bool *changed) {
        if (!keyPresent(data, key)) {
            return FileNotFound;
        }
        // Subkeys need not directly follow their parent in the map: "app 2" sorts between "app"
        // and "app\x". So each key is tested, and erase() supplies the next position.
        for (auto it = data.begin(); it != data.end();) {
            if (isBelow(it.key(), key)) {
                it = data.erase(it);
                *changed = true;
            } else {
                ++it;
            }
        }
        // The root normally has no entry of its own, hence the check against end().
        auto self = data.find(key);
        if (self != data.end() && !self->values.isEmpty()) {
            self->values.clear();
            *changed = true;
        }
        return Success;
    });
}

// Refuses the root and any key with subkeys, so no key loses its parent. To remove a whole branch,
// call deleteTree() first.
Registry::Status Registry::deleteKey(Hive hive, const QString &subKey)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, true, [&](HiveData &data, bool *changed) {
        if (key.isEmpty()) {
            return AccessDenied;
        }
        if (!keyPresent(data, key)) {
            return FileNotFound;
        }
        for (auto it = data.keyBegin(); it != data.keyEnd(); ++it) {
            if (isBelow(*it, key)) {
                return AccessDenied;
            }
        }
        data.remove(key);
        *changed = true;
        return Success;
    });
}

Registry::Status Registry::subKeyNames(Hive hive, const QString &subKey, QStringList *names)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, false, [&](HiveData &data, bool *) {
        if (!keyPresent(data, key)) {
            return FileNotFound;
        }
        QStringList result;
        // For "software" this is 9, the name and its backslash: "Software\App" gives "App", while
        // "Software\App\Main" gives "App\Main", which is no direct child and is skipped.
        const int prefixLength = key.isEmpty() ? 0 : key.size() + 1;
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            if (isBelow(it.key(), key) && !it->name.mid(prefixLength).contains(QLatin1Char('\\'))) {
                result.append(it->name.mid(prefixLength));
            }
        }
        if (names) {
            *names = result;
        }
        return Success;
    });
}

Registry::Status Registry::valueNames(Hive hive, const QString &subKey, QStringList *names)
{
    const QString key = normalizedKey(subKey).toLower();
    return withHive(hive, false, [&](HiveData &data, bool *) {
        if (!keyPresent(data, key)) {
            return FileNotFound;
        }
        QStringList result;
        // The root passes the check above without having an entry; it then yields an empty list
        // and Success.
        const auto it = data.constFind(key);
        if (it != data.constEnd()) {
            for (const auto &entry : it->values) {
                result.append(entry.first);
            }
        }
        if (names) {
            *names = result;
        }
        return Success;
    });
}

Registry::Value Registry::stringValue(const QString &text, ValueType type)
{
    Value value;
    value.type = type;
    // UTF-16 little endian with the terminating zero, as the registry keeps it.
    QByteArray data;
    // Two bytes per UTF-16 unit plus the terminator: "Hi" takes six bytes, 48 00 69 00 00 00.
    // Surrogate pairs pass through as two units.
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xff));
        data.append(char(c.unicode() >> 8));
    }
    data.append('\0');
    data.append('\0');
    value.data = data;
    return value;
}

Registry::Value Registry::dwordValue(quint32 number)
{
    Value value;
    value.type = DWord;
    value.data.resize(4);
    // Lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        value.data[i] = char((number >> (8 * i)) & 0xff);
    }
    return value;
}

} // namespace VRN::Platform
