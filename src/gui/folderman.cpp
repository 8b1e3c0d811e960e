/*
 * Keeps the map from alias to sync folder, and creates and deletes the folders in it. setupFolders
 * rebuilds the map from the settings of the accounts, addFolder puts in one more and stores it,
 * and two slots take out the folders of one account. folderListChanged hands the map to listeners
 * after set-up, adding, unloading and wiping. The single instance registers itself in its
 * constructor and deletes its folders before it goes.
 */
#include "folderman.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolderMan, "brightmere.gui.folder.manager", QtInfoMsg)

namespace {
    FolderMan *folderManInstance = nullptr;
    const char *const folderGroups[] = { "Folders", "Multifolders", "FoldersWithPlaceholders" };
}

FolderMan *FolderMan::instance()
{
    if (!folderManInstance) {
        // The constructor stores the new object in folderManInstance, so nothing is assigned here.
        new FolderMan;
    }
    return folderManInstance;
}

FolderMan *FolderMan::existingInstance()
{
    return folderManInstance;
}

FolderMan::FolderMan()
    : _socketApi(std::make_unique<SocketApi>())
{
    folderManInstance = this;
    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this,
        &FolderMan::slotRemoveFoldersForAccount);
}

FolderMan::~FolderMan()
{
    // Folders go while folderManInstance is still set: code that calls instance() during their
    // removal would otherwise create a second manager.
    unloadAndDeleteAllFolders();
    folderManInstance = nullptr;
}

int FolderMan::setupFolders()
{
    // Starting from an empty map makes a second call a reload instead of an addition.
    unloadAndDeleteAllFolders();
    for (const auto &accountState : AccountManager::instance()->accounts()) {
        auto settings = accountState->settings();
        for (const auto group : folderGroups) {
            settings->beginGroup(QLatin1String(group));
            const auto aliases = settings->childGroups();
            for (const auto &alias : aliases) {
                settings->beginGroup(alias);
                FolderDefinition definition;
                FolderDefinition::load(*settings, alias, &definition);
                settings->endGroup();
                // The first entry with an alias wins. Accounts are read in their order and groups
                // in the order of folderGroups, so an alias found in both Folders and Multifolders
                // is taken from Folders.
                if (!_folders.contains(definition.alias)) {
                    _folders.insert(definition.alias, new Folder(definition, accountState.data(), this));
                }
            }
            settings->endGroup();
        }
    }
    emit folderListChanged(_folders);
    qCInfo(lcFolderMan) << "Set up" << _folders.size() << "folders";
    return _folders.size();
}

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &definition)
{
    if (!accountState || _folders.contains(definition.alias)) {
        qCWarning(lcFolderMan) << "Cannot add folder" << definition.alias;
        return nullptr;
    }
    if (!QFileInfo(definition.localPath).isDir()) {
        qCWarning(lcFolderMan) << "No local folder" << definition.localPath;
        return nullptr;
    }
    auto folder = new Folder(definition, accountState, this);
    // Stored only after the checks above, so a refused folder leaves nothing in the settings.
    folder->saveToSettings();
    _folders.insert(definition.alias, folder);
    emit folderListChanged(_folders);
    return folder;
}

int FolderMan::unloadAndDeleteAllFolders()
{
    const int count = _folders.size();
    qDeleteAll(_folders);
    _folders.clear();
    // An empty map sends no signal, so the first setupFolders announces the list once, not twice.
    if (count) {
        emit folderListChanged(_folders);
    }
    return count;
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    // The slash on both sides limits matches to whole path parts: a folder at /data/box matches
    // /data/box and /data/box/a, but not /data/boxes. With several matches, the first alias in map
    // order wins.
    const auto absolute = QDir::cleanPath(path) + QLatin1Char('/');
    for (auto folder : _folders) {
        if (absolute.startsWith(folder->cleanPath() + QLatin1Char('/'), Qt::CaseInsensitive)) {
            return folder;
        }
    }
    return nullptr;
}

bool FolderMan::showInExplorerNavigationPane() const
{
    return ConfigFile().showInExplorerNavigationPane();
}

QString FolderMan::findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &)
{
    auto folder = QDir::cleanPath(basePath);
    // The number is added to the base path, not to the last attempt: if Files and Files2 exist,
    // the result is Files3.
    for (int attempt = 2; QFileInfo::exists(folder); ++attempt) {
        folder = QDir::cleanPath(basePath) + QString::number(attempt);
    }
    return folder;
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto accountIds = settings->childGroups();
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        for (const auto group : folderGroups) {
            settings->beginGroup(QLatin1String(group));
            const auto aliases = settings->childGroups();
            for (const auto &alias : aliases) {
                settings->beginGroup(alias);
                const int version = settings->value(QStringLiteral("version"), 1).toInt();
                // Folder groups newer than this program: version 3 and up are
                // kept for the cloud-files group, anything above that is ignored.
                const int maxVersion = qstrcmp(group, "FoldersWithPlaceholders") == 0 ? 3 : 2;
                // Version 3 passes under FoldersWithPlaceholders but is ignored under the other
                // two groups, whose limit is 2. An entry without a version counts as 1 and passes
                // everywhere.
                if (version > maxVersion) {
                    // group() gives the full nested path, so the key names the account, the group
                    // and the alias.
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
    Q_UNUSED(deleteKeys)
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
}

void FolderMan::slotAccountStateChanged()
{
}

void FolderMan::slotServerVersionChanged(AccountPtr)
{
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    bool anyFolder = false;
    bool allWiped = true;
    // The loop walks a copy because it removes entries from _folders as it goes.
    const auto folders = _folders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        auto folder = it.value();
        if (folder->accountState() != accountState) {
            continue;
        }
        anyFolder = true;
        // Every folder must go: one failure fails the whole wipe.
        allWiped = folder->wipeForRemoval() && allWiped;
        // Runs whether or not the wipe succeeded, and needs the folder object, so it comes before
        // the delete.
        folder->removeFromSettings();
        _folders.remove(it.key());
        delete folder;
    }
    emit folderListChanged(_folders);
    // An account without folders reports false, since nothing was wiped.
    emit wipeDone(accountState, anyFolder && allWiped);
}

// Only unloads: unlike the wipe above, it leaves the folders' settings and their local data alone.
void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    const auto folders = _folders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (it.value()->accountState() == accountState) {
            _folders.remove(it.key());
            delete it.value();
        }
    }
}

}
