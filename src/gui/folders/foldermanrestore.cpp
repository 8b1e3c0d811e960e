// Restoring the sync folders from the settings file, with the migrations of
// older journal places and names and the import of legacy folder files.

#include "folderman.h"

#include "account.h"
#include "app/accountmanager.h"
#include "configfile.h"
#include "guiconstants.h"
#include "socketapi/socketapi.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

// Rebuilds the folder map at start. setupFolders asks backwardMigrationSettingsKeys which entries
// are too new, then walks accounts, folder groups and aliases, and setupFoldersHelper turns each
// entry into a folder. If the settings hold no account groups, setupFoldersMigration imports
// legacy files through setupLegacyFolder instead. Both ways get their virtual-file object from
// restoredFolderVfs and end in addFolderInternal. The current QSettings group is shared state
// between these methods, so each beginGroup needs its endGroup on every way out, including
// continue.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // The highest versions this code reads, for a group of folders and for a single folder.
    // Anything above is skipped instead of being half understood; a missing version counts as 1.
    constexpr int maxFoldersVersion = 1;
    constexpr int maxFolderSettingsVersion = 13;

    // A settings group that can hold folders, with the two flags setupFoldersHelper needs to treat
    // its entries properly.
    struct FolderGroup
    {
        QString name;
        bool backwardsCompatible;
        bool foldersWithPlaceholders;
    };
    // The version check and the restore both walk this table, so a group added here is covered by
    // both. Its order is the order of restoring within an account.
    const FolderGroup folderGroups[] = {
        { foldersSettingsGroup, true, false },
        { multifoldersSettingsGroup, false, false },
        { foldersWithPlaceholdersSettingsGroup, false, true },
    };
}

std::unique_ptr<Vfs> FolderMan::restoredFolderVfs(const FolderDefinition &definition) const
{
    if (auto vfs = makeVfs(definition.virtualFilesMode)) {
        return vfs;
    }
    // The definition keeps its mode: the folder sees the stand-in object
    // differs from it and stays unable to sync, with its settings untouched,
    // until a start with the plug-in back.
    qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode << "restoring folder"
                           << definition.alias << "unable to sync";
    return makeVfs(Vfs::Off);
}

// Returns the number of loaded folders. The accounts have to be loaded before the call: the loop
// goes over the AccountManager's accounts, and a settings group whose id matches none of them is
// not read.
int FolderMan::setupFolders()
{
    // Folders from an earlier call go first, so that restoring again doesn't add them twice.
    unloadAndDeleteAllFolders();

    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    const auto accountsWithSettings = settings->childGroups();
    // Without any account group there is nothing to restore in the current layout, so the legacy
    // import takes over. It emits folderListChanged itself, and the accounts are saved only if it
    // brought in at least one folder.
    if (accountsWithSettings.isEmpty()) {
        const int count = setupFoldersMigration();
        if (count > 0) {
            AccountManager::instance()->save(false);
        }
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipSettingsKeys;
    // One list serves for both results, because here groups and single folders that are too new
    // get the same treatment: they are skipped and their settings stay.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    for (const auto &account : AccountManager::instance()->accounts()) {
        const auto id = account->account()->id();
        if (!accountsWithSettings.contains(id)) {
            continue;
        }
        settings->beginGroup(id);
        for (const auto &group : folderGroups) {
            settings->beginGroup(group.name);
            // group() returns the whole nested path including the account id, so a group that is
            // too new in one account doesn't block the group of the same name in another. The keys
            // match only because both methods open the settings with the same top group.
            if (skipSettingsKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group.name << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, account, skipSettingsKeys, group.backwardsCompatible, group.foldersWithPlaceholders);
            }
            settings->endGroup();
        }
        settings->endGroup();
    }

    emit folderListChanged(_folderMap);
    for (auto folder : std::as_const(_folderMap)) {
        folder->saveIfSwitchedToVirtualFiles();
    }
    return _folderMap.size();
}

// Expects settings to stand in the group whose children are the aliases, and leaves it there on
// return. Folders already passed over or restored don't affect the next alias, since every branch
// closes the alias group before it goes on.
void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    const auto aliases = settings.childGroups();
    for (const auto &folderAlias : aliases) {
        settings.beginGroup(folderAlias);
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // The skipped folder keeps its settings but won't show up in _folderMap, so its alias
            // is remembered separately.
            _additionalBlockedFolderAliases.insert(folderAlias);
            settings.endGroup();
            continue;
        }
        settings.endGroup();
        settings.beginGroup(folderAlias);

        // An empty path would read as "/" and make the whole disk the sync
        // root; such a folder stays in the settings but is not restored.
        if (settings.value(QStringLiteral("localPath")).toString().trimmed().isEmpty()) {
            qCWarning(lcFolderMan) << "Folder" << folderAlias << "has no local path, not restoring it";
            settings.endGroup();
            continue;
        }

        FolderDefinition definition;
        FolderDefinition::load(settings, folderAlias, &definition);
        const auto defaultJournalPath = definition.defaultJournalPath(account->account());
        // Has to come before the test for a leading dot, where an empty path would be taken for a
        // journal outside the folder.
        if (definition.journalPath.isEmpty()) {
            definition.journalPath = defaultJournalPath;
        }

        // A journal outside the folder (older versions) moves into it.
        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            // The old place is saved before journalPath is overwritten, since the renames below
            // need both.
            const auto oldJournal = definition.journalPath;
            definition.journalPath = defaultJournalPath;
            _socketApi->slotUnregisterPath(definition.alias);
            bool allMoved = true;
            // SQLite can keep committed changes in the "-wal" file, so the side files have to move
            // along with the database: "x.db", "x.db-shm" and "x.db-wal". One that doesn't exist
            // is skipped and doesn't count as a failure.
            for (const auto suffix : { "", "-shm", "-wal" }) {
                const auto from = oldJournal + QLatin1String(suffix);
                if (QFile::exists(from)) {
                    // The rename stands left of the && so that it is still tried after an earlier
                    // file failed. QFile::rename doesn't overwrite, so a file already at the
                    // target also counts as a failure.
                    allMoved = QFile::rename(from, definition.localPath + QLatin1Char('/') + definition.journalPath + QLatin1String(suffix))
                        && allMoved;
                }
            }
            if (allMoved) {
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            } else {
                // A failed move doesn't keep the folder from being restored; it is added with the
                // new journal path all the same.
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. One-time loss off sync settings possible.";
            }
            auto vfs = restoredFolderVfs(definition);
            auto folder = addFolderInternal(definition, account.data(), std::move(vfs));
            // Stores the new journal path, so that the next start reads it and doesn't look for
            // the old place again.
            folder->saveToSettings();
            settings.endGroup();
            continue;
        }

        // Moves from the "._sync_" to the ".sync_" name only if no journal exists under the old
        // one. An existing database stays in use under its old name, as switching would leave its
        // contents behind.
        if (definition.journalPath.startsWith(QLatin1String("._sync_")) && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(definition.absoluteJournalPath())) {
            definition.journalPath = defaultJournalPath;
        }

        // Runs before addFolderInternal, so that the migration is over before a folder object
        // works with this journal path.
        if (backwardsCompatible) {
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());
        }

        auto vfs = restoredFolderVfs(definition);
        auto folder = addFolderInternal(definition, account.data(), std::move(vfs));

        // Both conditions are needed: version 1, which a missing entry also counts as, and
        // usePlaceholders set. An entry of version 2 or higher keeps its pin state even if the old
        // key is still there.
        if (settings.value(settingsVersionKey, 1).toInt() == 1 && settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
            qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
            folder->setRootPinState(PinState::OnlineOnly);
        }
        // The folder is told which kind of group it was read from. Entries of the multi-folder
        // group have both flags false and get neither call.
        if (backwardsCompatible) {
            folder->setSaveBackwardsCompatible(true);
        }
        if (foldersWithPlaceholders) {
            folder->setSaveInFoldersWithPlaceholders();
        }
        scheduleFolder(folder);
        emit folderSyncStateChange(folder);
        settings.endGroup();
    }
}

// Reads a single directory: a discovered legacy path replaces the current configuration directory
// as the source, while _folderConfigPath keeps the current one.
int FolderMan::setupFoldersMigration()
{
    _folderConfigPath = ConfigFile().configPath();
    auto path = _folderConfigPath;
    const auto legacyPath = ConfigFile::discoveredLegacyConfigPath();
    if (!legacyPath.isEmpty()) {
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacyPath;
        path = legacyPath;
    }
    qCInfo(lcFolderMan) << "Setup folders from" << path;

    const QDir dir(path);
    const auto files = dir.entryList({ QStringLiteral("*.cfg") }, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &file : files) {
        // Each file is tried with each account, so two files and two accounts make four calls.
        // setupLegacyFolder reads only the group of the given account id, so a file without that
        // group adds nothing.
        for (const auto &account : accounts) {
            setupLegacyFolder(dir.filePath(file), account.data());
        }
    }
    emit folderListChanged(_folderMap);
    return _folderMap.size();
}

// Imports the folders of one account from one legacy file. An unreadable file, one without groups
// or a null account is logged and skipped, so the remaining files still get their turn. The file
// is also written to: an imported blackList is removed from it.
void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    if (!QFileInfo(fileNamePath).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }

    const auto accountId = accountState->account()->id();
    settings.beginGroup(accountsSettingsGroup);
    settings.beginGroup(accountId);
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;

    // Uses settings by reference and expects it to stand in the account's group, where it is again
    // on return. An entry that lacks one of its three paths is skipped without ending the loop.
    const auto migrateGroup = [&](const QString &groupName) {
        settings.beginGroup(groupName);
        const auto aliases = settings.childGroups();
        if (aliases.isEmpty()) {
            qCDebug(lcFolderMan) << "There are no" << groupName << "to migrate from account" << accountId;
            settings.endGroup();
            return;
        }
        for (const auto &alias : aliases) {
            settings.beginGroup(alias);
            qCDebug(lcFolderMan) << "try to migrate" << groupName << "alias:" << alias;
            const auto localPath = settings.value(QStringLiteral("localPath")).toString();
            const auto targetPath = settings.value(QStringLiteral("targetPath")).toString();
            const auto journalPath = settings.value(QStringLiteral("journalPath")).toString();
            // Names the first missing value in the order local, target, journal: with target and
            // journal both empty the log says "targetPath is empty". Null means that all three are
            // there.
            const char *emptyKey = localPath.isEmpty() ? "localPath is empty"
                : targetPath.isEmpty()                 ? "targetPath is empty"
                : journalPath.isEmpty()                ? "journalPath is empty"
                                                       : nullptr;
            if (emptyKey) {
                qCDebug(lcFolderMan) << emptyKey;
                settings.endGroup();
                continue;
            }

            FolderDefinition definition;
            definition.alias = alias;
            definition.localPath = localPath;
            definition.targetPath = targetPath;
            definition.journalPath = journalPath;
            definition.paused = settings.value(QStringLiteral("paused"), false).toBool();
            definition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
            const auto modeText = settings.value(QStringLiteral("virtualFilesMode")).toString();
            // An unknown text leaves virtualFilesMode at the default of FolderDefinition, and the
            // folder is still imported.
            if (const auto mode = Vfs::modeFromString(modeText)) {
                definition.virtualFilesMode = *mode;
            } else {
                qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
            }

            auto vfs = restoredFolderVfs(definition);
            auto folder = addFolderInternal(definition, accountState, std::move(vfs));

            bool ok = false;
            // A failed read is only logged, because the entries from the legacy file can still be
            // applied.
            auto blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
            if (!ok) {
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            }
            // The excluded entries of the journal and those of the file go through the same
            // migration. Duplicates are not filtered, so an entry in both lists is passed on
            // twice.
            blackList.append(settings.value(QStringLiteral("blackList")).toStringList());
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const auto &entry : std::as_const(blackList)) {
                    folder->migrateLegacyExcludedEntry(entry);
                }
                // Removed once its entries have been handed over, so that another import from this
                // file doesn't apply them again.
                settings.remove(QStringLiteral("blackList"));
            }

            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            // Writes the removed key to the legacy file now instead of leaving it to a later
            // automatic sync or the destructor.
            settings.sync();
            scheduleFolder(folder);
            emit folderSyncStateChange(folder);
            Utility::migrateFavLink(folder->cleanPath());
            settings.endGroup();
        }
        settings.endGroup();
    };

    // Only two of the three groups in folderGroups are imported from legacy files; the
    // multi-folder group is not looked at.
    migrateGroup(foldersWithPlaceholdersSettingsGroup);
    _navigationPaneHelper.scheduleRegistryUpdate();
    migrateGroup(foldersSettingsGroup);
    // These two close the account id and the accounts group opened before the lambda.
    settings.endGroup();
    settings.endGroup();
}

// Collects full group paths: a whole folder group above maxFoldersVersion goes to deleteKeys, a
// single folder above maxFolderSettingsVersion to ignoreKeys. A group of version 2 is therefore
// listed once and its folders are not examined, while a folder of version 14 in a version 1 group
// is listed alone. Nothing is deleted here, and the lists are only appended to, so a caller may
// pass the same one twice.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    const auto accountIds = settings->childGroups();
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        for (const auto &group : folderGroups) {
            settings->beginGroup(group.name);
            const int foldersVersion = settings->value(settingsVersionKey, 1).toInt();
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
            if (foldersVersion > maxFoldersVersion) {
                qCInfo(lcFolderMan) << "Ignoring group:" << group.name << "version:" << foldersVersion;
                deleteKeys->append(settings->group());
            } else {
                const auto aliases = settings->childGroups();
                for (const auto &alias : aliases) {
                    settings->beginGroup(alias);
                    const int folderVersion = settings->value(settingsVersionKey, 1).toInt();
                    if (folderVersion > maxFolderSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                        ignoreKeys->append(settings->group());
                    }
                    settings->endGroup();
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

}
