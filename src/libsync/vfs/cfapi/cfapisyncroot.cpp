// Registration of a sync folder as a sync root, with the registry entries
// from which the file manager takes its name, icon and shell extensions, and
// the connection of the running plug-in to it.

#include "cfapicallbacks.h"
#include "cfapiwrapper.h"
#include "cfapiwrapperlogging.h"
#include "platform/useraccount.h"
#include "registryutility.h"
#include "theme.h"
#include "utilitywin.h"

#include <QCoreApplication>
#include <QDir>

namespace VRN::CfApiWrapper {

namespace CloudFiles = Platform::CloudFiles;

namespace {
    // Each sync root gets one subkey under this key, named by the id that syncRootIdFrom builds.
    // Creation, deletion and the lookup in isAnySyncRoot all start here, so they have to agree on
    // this path and on the layout of the id.
    const QString syncRootManagerRegKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
    const QString customStateHandlerClsid = QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}");
    const QString thumbnailProviderClsid = QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}");

    QString retrieveWindowsSid()
    {
        return Platform::UserAccount::currentUserSid();
    }

    // One part of a sync-root id: names that would change the key's path are
    // refused, and the separator "!" is escaped so that parts cannot run
    // into each other.
    bool syncRootIdPart(const QString &text, QString *part)
    {
        // A backslash would split the id into nested keys, so the later prefix search over direct
        // subkeys would not find it. An embedded NUL would end the key name early for the Windows
        // API. An empty text is accepted and gives an empty part.
        if (text.contains(QLatin1Char('\\')) || text.contains(QLatin1Char('/')) || text == QLatin1String("..")
            || text.contains(QChar(0))) {
            return false;
        }
        *part = QString(text).replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('!'), QLatin1String("%21"));
        return true;
    }

    // "%1!%2!%3" with the given parts, or empty when one is refused.
    QString syncRootIdFrom(const QStringList &parts)
    {
        // With parts "Prov", "S-1" and "a!b" the result is "Prov!S-1!a%21b". The callers here pass
        // at least two parts, so an accepted id holds at least one "!" and an empty string can
        // only mean a refusal.
        QStringList escaped;
        for (const auto &text : parts) {
            QString part;
            if (!syncRootIdPart(text, &part)) {
                qCWarning(lcCfApiWrapper) << "Refusing a sync root name that is not valid in a registry key:" << text;
                return {};
            }
            escaped.append(part);
        }
        return escaped.join(QLatin1Char('!'));
    }

    // Writes the shell entries of one sync root under the local machine hive, either completely or
    // not at all. The id is built from provider, user SID, account and folder alias, in that
    // order; the delete and lookup functions search by its leading parts, so the order must not
    // change.
    bool createSyncRootRegistryKeys(const QString &providerName, const QString &folderAlias, const QString &navigationPaneClsid,
        const QString &displayName, const QString &accountDisplayName, const QString &syncRootPath)
    {
        const QString windowsSid = retrieveWindowsSid();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to set Registry keys for shell integration, as windowsSid is empty. Progress bar will not work.";
            return false;
        }
        const QString syncRootId = syncRootIdFrom({ providerName, windowsSid, accountDisplayName, folderAlias });
        if (syncRootId.isEmpty()) {
            return false;
        }

        const QString providerSyncRootIdRegistryKey = syncRootManagerRegKey + QStringLiteral("\\") + syncRootId;
        // This subkey maps the user's SID to the local folder. deleteSyncRootRegistryKey reads the
        // same value back to recognise the root, so both sides must use the same subkey and value
        // name.
        const QString providerSyncRootIdUserSyncRootsRegistryKey = providerSyncRootIdRegistryKey + QStringLiteral("\\UserSyncRoots\\");

        struct RegistryKeyInfo
        {
            QString subKey;
            QString valueName;
            Utility::DWORD type;
            QVariant value;
        };

        // The icon is taken from the running executable; the ",0" appended below selects its first
        // icon resource.
        const QString iconPath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        // The entries are written in list order. The type has to suit the value: the flags are a
        // number, the display name and icon are expandable strings, and the rest are plain
        // strings.
        const QList<RegistryKeyInfo> registryKeysToSet = {
            { providerSyncRootIdRegistryKey, QStringLiteral("Flags"), Utility::REG_DWORD,
                Theme::instance()->enforceVirtualFilesSyncFolder() ? 2 : 34 },
            { providerSyncRootIdRegistryKey, QStringLiteral("DisplayNameResource"), Utility::REG_EXPAND_SZ, displayName },
            { providerSyncRootIdRegistryKey, QStringLiteral("IconResource"), Utility::REG_EXPAND_SZ, QString(iconPath + QStringLiteral(",0")) },
            { providerSyncRootIdUserSyncRootsRegistryKey, windowsSid, Utility::REG_SZ, syncRootPath },
            { providerSyncRootIdRegistryKey, QStringLiteral("CustomStateHandler"), Utility::REG_SZ, customStateHandlerClsid },
            { providerSyncRootIdRegistryKey, QStringLiteral("ThumbnailProvider"), Utility::REG_SZ, thumbnailProviderClsid },
            { providerSyncRootIdRegistryKey, QStringLiteral("NamespaceCLSID"), Utility::REG_SZ, navigationPaneClsid },
        };

        qCDebug(lcCfApiWrapper) << "syncRootPath" << syncRootPath << " will use DisplayNameResource" << displayName;
        for (const auto &key : registryKeysToSet) {
            // The first failure removes the whole key of this id, so the shell does not see a
            // half-described root. That also takes away values which an earlier registration left
            // under the same id.
            if (!Utility::registrySetKeyValue(Utility::HKEY_LOCAL_MACHINE, key.subKey, key.valueName, key.type, key.value)) {
                qCWarning(lcCfApiWrapper) << "Failed to set Registry keys for shell integration. Progress bar will not work.";
                Utility::registryDeleteKeyTree(Utility::HKEY_LOCAL_MACHINE, providerSyncRootIdRegistryKey);
                return false;
            }
            qCDebug(lcCfApiWrapper) << "Registering keys - subKey:" << key.subKey << " - valueName:" << key.valueName
                                    << " - type:" << key.type << " - value:" << key.value.toString();
        }
        qCInfo(lcCfApiWrapper) << "Successfully set Registry keys for shell integration at:" << providerSyncRootIdRegistryKey
                               << ". Progress bar will work.";
        return true;
    }

    // Removes the registry keys of the current user's roots for this provider and account whose
    // stored folder is syncRootPath. The folder alias is not known here, so keys are found by the
    // first three id parts and then told apart by the stored path.
    bool deleteSyncRootRegistryKey(const QString &syncRootPath, const QString &providerName, const QString &accountDisplayName)
    {
        // Without the manager key there is nothing to delete, which counts as success.
        if (!Utility::registryKeyExists(Utility::HKEY_LOCAL_MACHINE, syncRootManagerRegKey)) {
            return true;
        }
        const QString windowsSid = retrieveWindowsSid();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to delete Registry key for shell integration on path" << syncRootPath
                                      << ". Because windowsSid is empty.";
            return false;
        }
        const QString currentUserSyncRootIdPattern = syncRootIdFrom({ providerName, windowsSid, accountDisplayName });
        if (currentUserSyncRootIdPattern.isEmpty()) {
            return false;
        }

        // Finding no matching key leaves this true, so removing a root that has no entries is not
        // a failure.
        bool result = true;
        Utility::registryWalkSubKeys(Utility::HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](Utility::HKEY, const QString &subKey) {
            if (!subKey.startsWith(currentUserSyncRootIdPattern)) {
                return;
            }
            const QString syncRootKey = syncRootManagerRegKey + QStringLiteral("\\") + subKey;
            const QString storedPath = Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE,
                syncRootKey + QStringLiteral("\\UserSyncRoots\\"), windowsSid).toString();
            // The comparison is exact, including case and separators, so callers must pass the
            // path spelled as it was at registration. The prefix match alone is not enough to
            // delete: other folders of the same account share it.
            if (storedPath == syncRootPath) {
                // A later success must not hide an earlier failure.
                const bool deleted = Utility::registryDeleteKeyTree(Utility::HKEY_LOCAL_MACHINE, syncRootKey);
                result = result && deleted;
            }
        });
        return result;
    }
}

// Writes the registry entries first and then registers the folder with the cloud-files service.
// Only the service call decides the result: a registry failure costs the shell integration and is
// logged, but syncing can still be set up.
Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
    const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName, const QString &accountDisplayName)
{
    if (!createSyncRootRegistryKeys(providerName, folderAlias, navigationPaneClsid, displayName, accountDisplayName, path)) {
        qCWarning(lcCfApiWrapper) << "Failed to create the registry key for path:" << path;
    }

    // The registration holds bare pointers into these two strings, so they must be named locals
    // that live until the service call returns. Calling c_str() on a temporary would leave the
    // pointers dangling.
    const std::wstring name = providerName.toStdWString();
    const std::wstring version = providerVersion.toStdWString();

    CloudFiles::SyncRegistration registration;
    registration.providerName = name.c_str();
    registration.providerVersion = version.c_str();

    CloudFiles::SyncPolicies policies;
    // A file is fetched completely before a read that needs its content finishes, and a folder's
    // entries are requested from the provider when the folder is listed.
    policies.hydration.primary = CloudFiles::HydrationFull;
    policies.hydration.modifier = 0;
    policies.population.primary = CloudFiles::PopulationPartial;
    policies.population.modifier = 0;
    // Changes made by the sync engine itself do not clear a file's in-sync mark; otherwise its own
    // updates would look like local edits.
    policies.inSync = CloudFiles::InSyncPolicyPreserveInSyncForSyncEngine;
    policies.hardLink = 0;
    policies.placeholderManagement = 0;

    // The update flag lets a folder that is already registered take the new values, so this can be
    // called again for the same path.
    const auto result = CloudFiles::registerSyncRoot(path, &registration, &policies, CloudFiles::RegisterUpdate);
    if (result != CloudFiles::Success) {
        return CloudFiles::errorMessage(result);
    }
    return {};
}

// Ties the callback table to the folder and returns the key that disconnectSyncRoot needs later.
// The service hands context back with each callback, so the object must stay alive until the root
// is disconnected.
Result<NativeConnectionKey, QString> connectSyncRoot(const QString &path, VfsCfApi *context)
{
    NativeConnectionKey key = 0;
    // The callbacks receive process information and full paths because they are asked for here.
    // The last flag keeps this process's own file access from triggering a download that it would
    // then have to serve itself.
    const auto result = CloudFiles::connectSyncRoot(path, cfApiCallbackTable, context,
        CloudFiles::ConnectRequireProcessInfo | CloudFiles::ConnectRequireFullFilePath | CloudFiles::ConnectBlockSelfImplicitHydration,
        &key);
    if (result != CloudFiles::Success) {
        return CloudFiles::errorMessage(result);
    }
    return key;
}

// Ends the connection made by connectSyncRoot. The error text comes from formatError and so
// includes the status code, unlike the plain message of the other sync-root functions.
Result<void, QString> disconnectSyncRoot(NativeConnectionKey key)
{
    const auto result = CloudFiles::disconnectSyncRoot(key);
    if (result != CloudFiles::Success) {
        qCWarning(lcCfApiWrapper) << "Disconnecting sync root failed" << formatError(result);
        return formatError(result);
    }
    return {};
}

// Reverses registerSyncRoot in the same order, registry first. Leftover registry entries are only
// logged; the result tells whether the service gave up the folder.
Result<void, QString> unregisterSyncRoot(const QString &path, const QString &providerName, const QString &accountDisplayName)
{
    if (!deleteSyncRootRegistryKey(path, providerName, accountDisplayName)) {
        qCWarning(lcCfApiWrapper) << "Failed to delete the registry key for path:" << path;
    }
    const auto result = CloudFiles::unregisterSyncRoot(path);
    if (result != CloudFiles::Success) {
        return CloudFiles::errorMessage(result);
    }
    return {};
}

bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName)
{
    // The SID is part of each id, so without it the roots of this user cannot be told from those
    // of others, and the answer is false.
    const QString windowsSid = retrieveWindowsSid();
    if (windowsSid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Could not retrieve Windows Sid.";
        return false;
    }
    // Leaving out an empty account name shortens the prefix to provider and SID, which matches any
    // account. Appending it instead would search for an id with an empty account part.
    QStringList parts { providerName, windowsSid };
    if (!accountDisplayName.isEmpty()) {
        parts.append(accountDisplayName);
    }
    const QString prefix = syncRootIdFrom(parts);
    if (prefix.isEmpty() || !Utility::registryKeyExists(Utility::HKEY_LOCAL_MACHINE, syncRootManagerRegKey)) {
        return false;
    }
    // The closing separator makes the last part match as a whole: "Prov!S-1!ann!" matches
    // "Prov!S-1!ann!1" but not "Prov!S-1!anna!1".
    const QString pattern = prefix + QLatin1Char('!');
    bool found = false;
    Utility::registryWalkSubKeys(Utility::HKEY_LOCAL_MACHINE, syncRootManagerRegKey, [&](Utility::HKEY, const QString &subKey) {
        // The walk visits the remaining subkeys after a match, so an earlier hit has to be carried
        // along.
        found = found || subKey.startsWith(pattern);
    });
    return found;
}

}
