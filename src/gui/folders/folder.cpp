/*
 * Ties one local folder to one remote folder: it owns the sync engine, the journal and the
 * virtual-file object, and passes the engine's signals on to its own slots. The constructor checks
 * the local path, builds the engine, settles which virtual-file mode applies and then starts it
 * through startVfs. A failure on the way sets the status to SetupError, which canSync reads. The
 * definition holds what is stored in the settings, so methods change it first and call
 * saveToSettings afterwards. The engine, the virtual-file object and the journal depend on each
 * other, so start, switch and removal keep a fixed order.
 */
#include "folder.h"

#include "account.h"
#include "app/accountmanager.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "guiconstants.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "platform/filefront.h"
#include "progressdispatcher.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournalfilerecord.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

// The QtInfoMsg threshold keeps the qCDebug lines of this category out of the log unless logging
// rules enable them.
Q_LOGGING_CATEGORY(lcFolder, "brightmere.gui.folder", QtInfoMsg)

namespace {
}

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(_definition.absoluteJournalPath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    _timeSinceLastSyncStart.start();
    _timeSinceLastSyncDone.start();

    // Set before checkLocalPath, which may replace it with SetupError; set later, it would hide
    // that error.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    // The front of a killed run of the program leaves the folder unreachable
    // (ENOTCONN) until it is taken away.
    if (_definition.virtualFilesMode == Vfs::WindowsCfApi) {
        Platform::FileFront::removeStaleMount(QDir::cleanPath(_definition.localPath));
    }
    // Checked only after a stale mount is gone, because an unreachable folder would fail the check
    // and end in a setup error.
    const bool localPathOk = checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    const auto account = _accountState->account();
    _engine = std::make_unique<SyncEngine>(account, path(), buildSyncOptions(), remotePath(), &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);

    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludeRules()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, [this] {
        setSyncPaused(_accountState->state() == AccountState::NeedToSignTermsOfService);
    });
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Start and end are queued, so their slots run in a later turn of the event loop, after the
    // engine has returned from emitting. The other engine signals use the default connection and,
    // within one thread, call their slots at once.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(_engine.get(), &SyncEngine::seenLockedFile, FolderMan::instance(), &FolderMan::slotSyncOnceFileUnlocks);
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    _scheduleSelfTimer.setSingleShot(true);
    // The wait equals the engine's minimum file age for uploads, so a file changed when the timer
    // starts has reached that age when it fires.
    _scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    // Just past the 3 s the engine remembers its own writes.
    _echoRecheckTimer.setSingleShot(true);
    _echoRecheckTimer.setInterval(3100);
    connect(&_echoRecheckTimer, &QTimer::timeout, this, &Folder::slotRecheckEchoedPaths);
    // A skipped item's row promises a retry at a second: never early.
    _blacklistRetryTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which on a wait of 60 s means up to 3 s
    // early.
    _blacklistRetryTimer.setTimerType(Qt::PreciseTimer);
    connect(&_blacklistRetryTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcFolder) << "The error blacklist's wait has ended for folder" << alias() << ", scheduling it";
        FolderMan::instance()->scheduleFolder(this);
    });

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // A run that leaves work for the next one (moves held back, a folder
    // whose content goes up next) has that run look at the same paths again.
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), [this](bool success) {
        // Not queued, so within one thread the tracker takes in the result before slotSyncFinished
        // runs. A successful run that needs a follow-up is passed on as not successful, which
        // makes the tracker keep its paths.
        _localDiscoveryTracker->slotSyncFinished(success && _engine->isAnotherSyncNeeded() == NoFollowUp);
    });
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotItemCompleted);
    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        // This starts the engine directly and does not ask canSync, so the missing plug-in has to
        // be checked here. The flag is read when the signal arrives, not when the constructor
        // connects it.
        if (_vfsPluginMissing) {
            return;
        }
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly, {});
        QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    });

    // A folder stored with the legacy placeholder switch moves from suffix
    // placeholders to cloud files once, where that plug-in exists.
    // Only the suffix object itself can find the placeholders to remove.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeVfsMode && _vfs->mode() == Vfs::WithSuffix) {
        // If the plug-in is absent or fails to load, the folder stays with suffix placeholders and
        // nothing is wiped.
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto cfapi = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
                _vfs.reset(cfapi.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
        saveToSettings();
    }

    // Restored without the plug-in of its stored mode: with the stand-in
    // object a run would upload placeholders and download online-only files,
    // so the folder waits, unable to sync, until the plug-in is back.
    _vfsPluginMissing = _vfs->mode() != _definition.virtualFilesMode;
    // Decided after the upgrade above, so a folder that has just moved to cloud files is compared
    // with its new mode.
    if (_vfsPluginMissing) {
        qCWarning(lcFolder) << "Folder" << _definition.alias << "cannot sync: no virtual-file plug-in for mode"
                            << Vfs::modeToString(_definition.virtualFilesMode);
        _syncResult.appendErrorString(vfsPluginMissingText());
        _syncResult.setStatus(SyncResult::SetupError);
    } else if (localPathOk) {
        startVfs();
    }
}

QString Folder::vfsPluginMissingText() const
{
    return tr("The virtual files support (\"%1\") of this folder is not available. The folder cannot sync until it is installed again.")
        .arg(Vfs::modeToString(_definition.virtualFilesMode));
}

Folder::~Folder()
{
    // The engine reports the end of a run cut off by its deletion; this
    // folder, half gone already, must not hear it.
    if (_engine) {
        _engine->disconnect(this);
    }
    // Null once wipeForRemoval has released it.
    if (_vfs) {
        _vfs->stop();
    }
    // The engine was given a pointer to _journal, so it is destroyed here, while the journal
    // surely still exists.
    _engine.reset();
}

// Sets _canonicalLocalPath in any case, always ending in a slash, and returns whether the folder
// can be used. On failure the reason and SetupError go into _syncResult.
bool Folder::checkLocalPath()
{
    const QFileInfo info(_definition.localPath);
    _canonicalLocalPath = info.canonicalFilePath();
    // canonicalFilePath is empty for a missing path as well as for a broken link. The configured
    // path then stands in, so later code has a path to work with.
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    if (!_canonicalLocalPath.endsWith(QLatin1Char('/'))) {
        _canonicalLocalPath.append(QLatin1Char('/'));
    }

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString error;
    if (!FileSystem::fileExists(_definition.localPath)) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    } else if (!FileSystem::isDir(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    } else if (!FileSystem::isReadable(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    }
    // Reached without an error when the folder became usable between the first check and the ones
    // above; that counts as success.
    if (error.isEmpty()) {
        return true;
    }
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

QString Folder::cleanPath() const
{
    auto cleaned = QDir::cleanPath(_canonicalLocalPath);
    // A drive root loses its slash as well: "C:/" has length 3 and becomes "C:". Callers can then
    // append a slash to any drive or folder path without doubling it.
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/"))) {
        cleaned.chop(1);
    }
    return cleaned;
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

// Shortens the path for display: with the home directory /home/user, /home/user/Files/ is shown as
// Files. A path outside the home directory keeps its full form, and the length check keeps a lone
// "/" from becoming empty.
QString Folder::shortGuiLocalPath() const
{
    auto p = _definition.localPath;
    const auto home = QDir::homePath() + QLatin1Char('/');
    if (p.startsWith(home)) {
        p = p.mid(home.length());
    }
    if (p.length() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    return QDir::toNativeSeparators(p);
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    // "/Photos" gives "Photos"; an empty path or "/" is the whole remote root, which has no name
    // of its own and gets the application's name.
    if (remotePath().length() > 0 && remotePath() != QLatin1String("/")) {
        return remotePath().startsWith(QLatin1Char('/')) ? remotePath().mid(1) : remotePath();
    }
    return Theme::instance()->appNameGUI();
}

QString Folder::sidebarDisplayName() const
{
    const auto name = shortGuiRemotePathOrAppName();
    // With several accounts, two folders could show the same name, so the account's short name is
    // added, as in "Photos - " and that name.
    if (AccountManager::instance()->accounts().size() > 1) {
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    }
    return name;
}

QString Folder::filePath(const QString &fileName) const
{
    // The directory rule would read "C:..." as an absolute drive path.
    if (fileName.length() >= 2 && fileName.at(1) == QLatin1Char(':')) {
        // Plain joining, here and in isFileExcludedRelative, relies on path() ending in a slash.
        return path() + fileName;
    }
    return QDir(path()).filePath(fileName);
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(path() + relativePath);
}

bool Folder::canSync() const
{
    // SetupError blocks syncing until something sets another status; being connected again does
    // not lift it.
    return !syncPaused() && !_vfsPluginMissing && _accountState->isConnected() && _syncResult.status() != SyncResult::SetupError;
}

void Folder::setSyncPaused(bool paused)
{
    // Repeated calls with the same value neither write settings nor emit signals, which matters
    // for the terms-of-service handler that calls this on each change.
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    // The status is set before the signals, so listeners that ask for the folder's state see the
    // new one.
    setSyncResultStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

// Picks the settings group by priority: virtual files first, then the backwards-compatible choice,
// then whether another folder uses the same local path. The answer can change during the folder's
// life, which is why saving first removes the old entry.
QString Folder::chooseSettingsGroup() const
{
    if (virtualFilesEnabled() || _saveInFoldersWithPlaceholders) {
        return foldersWithPlaceholdersSettingsGroup;
    }
    if (_saveBackwardsCompatible) {
        return foldersSettingsGroup;
    }
    const auto folders = FolderMan::instance()->map();
    for (auto other : folders) {
        if (other != this && other->cleanPath() == cleanPath()) {
            return multifoldersSettingsGroup;
        }
    }
    return foldersSettingsGroup;
}

void Folder::saveToSettings() const
{
    // A removed folder may live on until its run ends; it never comes back.
    if (_removed) {
        qCInfo(lcFolder) << "Not saving removed folder" << _definition.alias;
        return;
    }
    // Without this, a folder whose group changed, say from Folders to FoldersWithPlaceholders,
    // would be stored twice under one alias.
    removeFromSettings();
    auto settings = _accountState->settings();
    settings->beginGroup(chooseSettingsGroup());
    settings->beginGroup(FolderMan::escapeAlias(_definition.alias));
    FolderDefinition::save(*settings, _definition);
    // Writes the changes out now, so the status logged next covers the actual write.
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _definition.alias << "to settings, status" << settings->status();
}

void Folder::removeFromSettings() const
{
    auto settings = _accountState->settings();
    // The group of the last save is not remembered, so the alias is removed from each of the
    // three.
    for (const auto &group : { foldersSettingsGroup, multifoldersSettingsGroup, foldersWithPlaceholdersSettingsGroup }) {
        settings->beginGroup(group);
        settings->remove(FolderMan::escapeAlias(_definition.alias));
        settings->endGroup();
    }
}

void Folder::saveIfSwitchedToVirtualFiles()
{
    // Cleared before saving, so one switch leads to one save, however often this is called.
    if (_hasSwitchedToVfs) {
        _hasSwitchedToVfs = false;
        saveToSettings();
    }
}

void Folder::wipeForRemoval()
{
    // Set first: from here on saveToSettings does nothing, so no later step or late signal can
    // bring the entry back.
    _removed = true;
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    FolderMan::instance()->socketApi()->slotUnregisterPath(alias());
    // The database must be closed before its files are removed; Windows refuses to delete a file
    // that is open.
    _journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }

    const auto stateDbFile = _journal.databaseFilePath();
    if (!QFileInfo::exists(stateDbFile)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(stateDbFile)) {
        qCInfo(lcFolder) << "wipe: Removed dorv StateDB " << stateDbFile;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing dorv StateDB " << stateDbFile;
    }
    // SQLite keeps its write-ahead log and rollback journal beside the database. Left behind, they
    // could be applied to a new database of the same name. Those that do not exist are skipped, so
    // the result is not checked.
    for (const auto suffix : { ".ctmp", "-shm", "-wal", "-journal" }) {
        QFile::remove(stateDbFile + QLatin1String(suffix));
    }

    _vfs->stop();
    _vfs->unregisterFolder();
    // _vfs is null from here on. virtualFilesEnabled and the destructor check for that, but
    // setRootPinState and others use it unchecked and must not be called any more.
    _vfs.reset();
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

// --- virtual files ---------------------------------------------------------

void Folder::startVfs()
{
    // Needs _vfs to be set. If the mode cannot work at this path, the reason is recorded and the
    // method ends before the object is started or the journal opened.
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    qCDebug(lcFolder) << "Display name for VFS folder will be:" << sidebarDisplayName();
    VfsSetupParams params;
    params.localPath = path();
    params.displayName = sidebarDisplayName();
    params.alias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString(QUuid::WithBraces);
    params.targetPath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.multipleAccounts = AccountManager::instance()->accounts().size() > 1;

    // Connected before start, so signals sent while starting are heard. Each call connects afresh,
    // so setVirtualFilesEnabled cuts the connections of the old object before it comes back here.
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(), &Vfs::fileStatusChanged);

    _vfs->start(params);
    if (const auto warning = contentWarning(); !warning.isEmpty()) {
        qCWarning(lcFolder) << "Folder" << path() << ":" << warning;
        Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), warning);
    }

    const auto dbPath = _journal.databaseFilePath();
    const auto walPath = dbPath + QStringLiteral("-wal");
    const auto shmPath = dbPath + QStringLiteral("-shm");
    for (const auto &file : { dbPath, walPath, shmPath }) {
        // SQLite must be able to write these files, so a read-only mark is lifted before the
        // journal is opened.
        FileSystem::setFileReadOnly(file, false);
    }
    bool changed = false;
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite, &changed);

    _journal.open();

    // The log files change with database writes and are not user data, so they are reported as
    // ignored.
    _vfs->fileStatusChanged(walPath, SyncFileStatus::StatusIgnored);
    _vfs->fileStatusChanged(shmPath, SyncFileStatus::StatusIgnored);
}

QString Folder::contentWarning() const
{
    return _vfs && _vfs->mode() == Vfs::WindowsCfApi ? Platform::FileFront::unservedReason(path()) : QString();
}

bool Folder::virtualFilesEnabled() const
{
    // While a switch is pending this is false, and supportsSelectiveSync is false as well: neither
    // feature may be used until the mode is settled.
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    auto newMode = _definition.virtualFilesMode;
    if (!enabled) {
        newMode = Vfs::Off;
    } else if (newMode == Vfs::Off) {
        // An already active mode is kept, so enabling twice changes nothing. If the best mode
        // available is Off, the comparison below ends the call.
        newMode = bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        return;
    }
    if (_vfsPluginMissing) {
        // The stand-in object cannot tell placeholders from files: a wipe
        // with it would leave them to be uploaded.
        qCWarning(lcFolder) << "Not switching virtual files of" << alias() << "while its plug-in is missing";
        return;
    }

    // The new object is loaded before the old one is touched, so a failure leaves the folder as it
    // was. Switching to Off loads an object too, which keeps _vfs set in that mode.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        // The loader just said the mode is there; keep the folder working
        // with what it has rather than without any virtual-file object.
        qCWarning(lcFolder) << "Could not load plugin for mode" << newMode << "keeping" << _definition.virtualFilesMode;
        return;
    }

    // The old object must remove its own placeholders while it is still running; stopping,
    // unregistering and disconnecting follow, and only then is it replaced.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    QObject::disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    _vfs.reset(newVfs.release());
    _definition.virtualFilesMode = newMode;
    startVfs();
    _saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        // Runs after startVfs, because converting the files needs the new object started and the
        // journal open.
        switchToVirtualFiles();
    }
    saveToSettings();
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    // Remembers that the settings are due for a save, which saveIfSwitchedToVirtualFiles carries
    // out.
    _hasSwitchedToVfs = true;
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off) {
        return;
    }
    static const auto placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
    // The mark lives in the journal, so the conversion runs once per database and again after the
    // database was made anew.
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0) {
        return;
    }
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    // Set after the conversion, so one that was cut off is repeated at the next call.
    _journal.keyValueStoreSet(placeholdersCorrectedKey, true);
}

void Folder::setRootPinState(PinState state)
{
    // The empty path stands for the folder's root.
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    }
    // A new root pin can affect files anywhere below, so the next run looks at the whole local
    // tree, not just at changed paths.
    slotNextSyncFullLocalDiscovery();
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    // Nothing is downloaded here: the record is only marked in the journal, and the next sync run
    // acts on the mark. A record that is missing or not virtual has returned above.
    record._type = DorvEnums::ItemTypeVirtualFileDownload;
    const auto written = _journal.setFileRecord(record);
    if (!written) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record._path << written.error();
        return;
    }

    const auto pin = _vfs->pinState(relativePath);
    // An online-only pin would contradict the download, so it is reset; other pin states stay. A
    // failure is only logged, and the download is still scheduled.
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativePath, PinState::Unspecified)) {
        qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
    }

    // The path is registered before the run is scheduled, so that a run limited to known changed
    // paths includes this file.
    schedulePathForLocalDiscovery(relativePath);
    slotScheduleThisFolder();
}

}
