/*
 * Keeps the application's one set of sync folders and governs how each comes into being and goes
 * away. A folder enters through addFolder, which settles its journal and file mode before the
 * folder is put in the map, wired to the manager and the socket API, and saved. Leaving runs the
 * other way: it is detached from the map, the paused list and the queue, and deleted only after
 * that, or once its running sync has ended. Timers started in the constructor drive the regular
 * polling, and the remaining methods look folders up or pass selective-sync choices on to them.
 */
#include "folderman.h"

#include "account.h"
#include "app/accountmanager.h"
#include "asserts.h"
#include "configfile.h"
#include "lockwatcher.h"
#include "requestetagjob.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolderMan, "brightmere.gui.folder.manager", QtInfoMsg)

namespace {
    std::unique_ptr<FolderMan> folderManInstance;
    // While set, this replaces plugin loading in makeVfs for the whole process; an empty function
    // brings plugin loading back.
    FolderMan::VfsFactory vfsFactoryForTest;

    // The tokens contain none of the escaped characters, so the order of the rows does not matter
    // and no replacement is escaped a second time. Escaping turns a/b:c into
    // a__SLASH__b__COLON__c, and the same table read backwards restores it.
    const std::pair<QLatin1String, QLatin1String> aliasEscapes[] = {
        { QLatin1String("/"), QLatin1String("__SLASH__") },
        { QLatin1String("\\"), QLatin1String("__BSLASH__") },
        { QLatin1String("?"), QLatin1String("__QMARK__") },
        { QLatin1String("%"), QLatin1String("__PERCENT__") },
        { QLatin1String("*"), QLatin1String("__STAR__") },
        { QLatin1String(":"), QLatin1String("__COLON__") },
        { QLatin1String("|"), QLatin1String("__PIPE__") },
        { QLatin1String("\""), QLatin1String("__QUOTE__") },
        { QLatin1String("<"), QLatin1String("__LESS_THAN__") },
        { QLatin1String(">"), QLatin1String("__GREATER_THAN__") },
        { QLatin1String("["), QLatin1String("__PAR_OPEN__") },
        { QLatin1String("]"), QLatin1String("__PAR_CLOSE__") },
    };
}

void FolderMan::setVfsFactoryForTest(VfsFactory factory)
{
    vfsFactoryForTest = std::move(factory);
}

std::unique_ptr<Vfs> FolderMan::makeVfs(Vfs::Mode mode)
{
    return vfsFactoryForTest ? vfsFactoryForTest(mode) : createVfsFromPlugin(mode);
}

FolderMan *FolderMan::instance()
{
    if (!folderManInstance) {
        folderManInstance.reset(new FolderMan);
    }
    return folderManInstance.get();
}

// Null until instance() has created the manager; unlike instance(), a call here does not bring it
// into being.
FolderMan *FolderMan::existingInstance()
{
    return folderManInstance.get();
}

FolderMan::FolderMan()
    : _lockWatcher(std::make_unique<LockWatcher>())
    , _socketApi(std::make_unique<SocketApi>())
    , _navigationPaneHelper(this)
{
    connect(this, &FolderMan::folderSyncStateChange, _socketApi.get(), &SocketApi::slotUpdateFolderView);

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler.setInterval(5000);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);

    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // Members are destroyed after this body, so the folders go while the socket API and the lock
    // watcher still exist.
    qDeleteAll(_folderMap);
}

QString FolderMan::escapeAlias(const QString &alias)
{
    auto escaped = alias;
    for (const auto &[character, token] : aliasEscapes) {
        escaped.replace(character, token);
    }
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    auto unescaped = alias;
    for (const auto &[character, token] : aliasEscapes) {
        unescaped.replace(token, character);
    }
    return unescaped;
}

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty()) {
        return nullptr;
    }
    return _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    // The trailing "/" on both sides keeps /data2/x out of a folder at /data;
    // letter case counts where the file system tells names apart by it.
    const auto absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    const auto cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (auto folder : _folderMap) {
        if (absolutePath.startsWith(folder->cleanPath() + QLatin1Char('/'), cs)) {
            return folder;
        }
    }
    return nullptr;
}

QList<Folder *> FolderMan::foldersOfAccountState(const AccountState *accountState) const
{
    QList<Folder *> folders;
    for (auto folder : _folderMap) {
        if (folder->accountState() == accountState) {
            folders.append(folder);
        }
    }
    return folders;
}

// Creates and stores a new folder. The journal and plugin checks come first, while nothing is
// registered yet, so a null result leaves no half-added folder behind.
Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    auto definition = folderDefinition;
    definition.journalPath = definition.defaultJournalPath(accountState->account());

    // The journal name is derived from the account and the paths, so an earlier pairing of the
    // same ones may have left a file there. Starting with its records would make files look
    // already synced.
    if (!ensureJournalGone(definition.absoluteJournalPath())) {
        return nullptr;
    }

    auto vfs = makeVfs(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }

    auto folder = addFolderInternal(definition, accountState, std::move(vfs));

    // Another folder may share the local directory, for example when two accounts sync the same
    // one. The new folder is in the map by now and must not count as its own double, and the flag
    // has to be set before saving.
    bool oneAccountOnly = true;
    for (auto other : std::as_const(_folderMap)) {
        if (other != folder && other->cleanPath() == folder->cleanPath()) {
            oneAccountOnly = false;
            break;
        }
    }
    folder->setSaveBackwardsCompatible(oneAccountOnly);

    folder->saveToSettings();
    emit folderSyncStateChange(folder);
    emit folderListChanged(_folderMap);
    _navigationPaneHelper.scheduleRegistryUpdate();
    return folder;
}

Folder *FolderMan::addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    const auto alias = folderDefinition.alias;
    const int base = alias.toInt();
    int count = 0;
    // Picks a free alias by counting up from the wanted one. An alias that is no number counts as
    // 0, so an empty one gives 1, then 2; a taken 5 gives 6. Blocked aliases are passed over like
    // taken ones.
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
        || _additionalBlockedFolderAliases.contains(folderDefinition.alias)) {
        ++count;
        folderDefinition.alias = QString::number(base + count);
    }

    auto folder = new Folder(folderDefinition, accountState, std::move(vfs), this);

    if (_navigationPaneHelper.showInExplorerNavigationPane() && folderDefinition.navigationPaneClsid.isNull()) {
        folder->setNavigationPaneClsid(QUuid::createUuid());
        folder->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap[folder->alias()] = folder;
    if (folder->syncPaused()) {
        _disabledFolders.append(folder);
    }

    wireFolder(folder, [](auto... args) { QObject::connect(args...); });

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

// The connections between a folder and the manager, made when the folder is
// added and undone when it leaves; `op` connects or disconnects one pair.
template <typename Op>
void FolderMan::wireFolder(Folder *folder, Op op)
{
    // The tracker is reached through the folder's engine, so disconnecting needs a folder that is
    // still alive.
    auto tracker = &folder->syncEngine().syncFileStatusTracker();
    op(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    op(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    op(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    op(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    op(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    op(tracker, &SyncFileStatusTracker::fileStatusChanged, _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    op(folder, &Folder::watchedFileChangedExternally, tracker, &SyncFileStatusTracker::slotPathTouched);
}

// Takes the folder out of the manager's records but does not delete it, clear the current-sync
// pointer or announce the change; callers see to that afterwards.
void FolderMan::detachFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    // Nothing may refer to it once it is out of the map: neither the
    // paused list nor the queue.
    _disabledFolders.removeAll(folder);
    unqueue(folder);

    wireFolder(folder, [](auto... args) { QObject::disconnect(args...); });
}

// Tells whether the folder was queued at all, so that removeFolder announces only a real change.
bool FolderMan::unqueue(Folder *folder)
{
    return _scheduledFolders.removeAll(folder) > 0;
}

// A folder whose run was terminated lives until that run reports its end,
// which then also lets the scheduler go on.
void FolderMan::releaseRemovedFolder(Folder *folder, bool wasSyncing)
{
    if (wasSyncing) {
        // detachFolder has cut this connection, so it is made anew for the one report still to
        // come. Deletion is deferred with deleteLater because the folder itself is emitting the
        // signal at that time.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
    } else {
        // The pointer must not outlive the folder.
        if (_currentSyncFolder == folder) {
            _currentSyncFolder = nullptr;
        }
        delete folder;
    }
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Read before terminating, because the answer decides at the end whether the folder may be
    // deleted at once.
    const bool currentlyRunning = folder->isSyncRunning();
    if (currentlyRunning) {
        folder->slotTerminateSync();
    }
    if (unqueue(folder)) {
        emit scheduleQueueChanged();
    }

    folder->setSyncPaused(true);
    folder->wipeForRemoval();
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());

    detachFolder(folder);
    releaseRemovedFolder(folder, currentlyRunning);

    _navigationPaneHelper.scheduleRegistryUpdate();
    emit folderListChanged(_folderMap);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    // A copy is walked because detachFolder takes entries out of the map. Unlike removeFolder,
    // this does not call removeFromSettings, so the folders stay configured.
    const auto folders = _folderMap;
    int count = 0;
    for (auto folder : folders) {
        detachFolder(folder);
        delete folder;
        ++count;
    }
    ASSERT(_folderMap.isEmpty());
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return count;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // A missing file ends the loop without a prompt. If removal fails, the user may free the file
    // and retry as often as needed; only Abort gives false, which makes addFolder give up.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        const auto answer = QMessageBox::warning(nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        if (answer == QMessageBox::Abort) {
            return false;
        }
    }
    return true;
}

void FolderMan::addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list)
{
    const auto folder = folderForPath(path);
    if (!folder) {
        return;
    }
    // Turns the absolute path into one relative to the folder: below /data/sync,
    // /data/sync/Photos/ becomes Photos/. The length is counted on the path as given, so it has to
    // be in clean form already.
    const auto relativePath = path.mid(folder->cleanPath().length() + 1);
    if (list == SyncJournalDb::SelectiveSyncExcludedList) {
        folder->markPathExcluded(relativePath);
    } else {
        folder->markPathConfirmed(relativePath);
    }
}

void FolderMan::blacklistFolder(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncExcludedList);
}

void FolderMan::addToSelectiveSyncWhiteList(const QString &path)
{
    addFolderToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncConfirmedList);
}

}
