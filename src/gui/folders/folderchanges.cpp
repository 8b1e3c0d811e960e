// How a sync folder notices changes: local ones from its watcher, remote
// ones from the ETag of its root on the server.

#include "folder.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "requestetagjob.h"
#include "syncengine.h"
#include "theme.h"
#include "utility.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QDir>

#include <QLoggingCategory>

namespace VRN {

// Local and remote changes both end in a request to FolderMan for a run. A watcher event enters
// slotWatchedPathChanged(), is recorded in the local discovery tracker and, unless it proves to be
// an echo or spurious, starts _scheduleSelfTimer. Echoes of the engine's own writes are parked in
// _echoedPaths and compared with the journal later. On the remote side slotRunEtagJob() queues a
// request whose answer is compared with _lastEtag, a value that runs update as well. When the
// watcher loses track, the partial record no longer suffices and a full read of the tree is
// requested.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::registerFolderWatcher()
{
    // A second call does nothing while a watcher exists. With no directory at the path none is
    // created, so a later call can still succeed.
    if (_folderWatcher || !QFileInfo(path()).isDir()) {
        return;
    }
    _folderWatcher = std::make_unique<FolderWatcher>(this);
    // Connections are made before init(), so a signal sent during start-up already has its
    // receiver. This one goes to a lambda, which Qt::UniqueConnection cannot guard; the early
    // return above is what prevents a double connection.
    connect(_folderWatcher.get(), &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotWatcherLostChanges);
    connect(_folderWatcher.get(), &FolderWatcher::rootGone, this, &Folder::slotWatcherRootGone);
    connect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connectWatcherLockSignals();
    }
    connect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    _folderWatcher->init(path());
    _folderWatcher->startNotificationTest(path() + QStringLiteral(".brightmeresync.log"));
    _folderWatcher->performSetPermissionsTest(path() + QStringLiteral(".brightmerepermissions.log"));
    connect(_engine.get(), &SyncEngine::lockFileDetected, _folderWatcher.get(), &FolderWatcher::slotLockFileDetectedExternally);
}

// Qt::UniqueConnection makes a repeated call harmless: without it each released lock would be
// handled once per connection.
void Folder::connectWatcherLockSignals()
{
    connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased, Qt::UniqueConnection);
    connect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound, Qt::UniqueConnection);
}

// Cuts the signals but keeps the watcher object, so registerFolderWatcher() will not connect them
// again while that object exists.
void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher) {
        return;
    }
    // A lambda receiver cannot be named in disconnect(), so this drops every receiver of
    // pathChanged, not only this folder.
    disconnect(_folderWatcher.get(), &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotWatcherLostChanges);
    disconnect(_folderWatcher.get(), &FolderWatcher::rootGone, this, &Folder::slotWatcherRootGone);
    disconnect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        disconnect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        disconnect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
    disconnect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed);
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // Only forgets when the tree was last read in full; no run is requested here. A caller that
    // needs one soon must also schedule it.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

// Changes went by unseen: only a run that reads the whole tree finds them,
// and it must come without waiting for another change.
void Folder::slotWatcherLostChanges()
{
    // This signal is also how a vanished root is noticed again: until the directory exists,
    // reports are dropped, since a run would find nothing to read.
    if (_localRootGone) {
        if (!FileSystem::isDir(path())) {
            return;
        }
        qCInfo(lcFolder) << "Local folder" << path() << "is back";
        _localRootGone = false;
        // Only the setup error is lifted. With the virtual-file plug-in missing the folder still
        // cannot sync, so that error has to stay.
        if (_syncResult.status() == SyncResult::SetupError && !_vfsPluginMissing) {
            _syncResult.clearErrors();
            setSyncResultStatus(SyncResult::NotYetStarted);
            emit syncStateChange();
            emit canSyncChanged();
        }
    }
    slotNextSyncFullLocalDiscovery();
    scheduleThisFolderSoon();
}

// The folder was moved away, deleted or its disk unmounted. A run now would
// take the missing tree for deleted files: the folder cannot sync, with the
// error of a missing folder, until it is back at its path.
void Folder::slotWatcherRootGone()
{
    qCWarning(lcFolder) << "Local folder" << path() << "was moved away, removed or unmounted";
    _localRootGone = true;
    // The open journal went with the old folder. Closed, it opens again at
    // the path, so a folder put there later starts afresh instead of
    // taking every recorded file for deleted.
    if (isSyncRunning()) {
        slotTerminateSync();
        _closeJournalAfterRun = true;
    } else {
        _journal.close();
    }
    _syncResult.clearErrors();
    if (!checkLocalPath()) {
        emit syncStateChange();
        emit canSyncChanged();
    }
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

void Folder::scheduleThisFolderSoon()
{
    // Starting an active QTimer restarts its interval, so a burst of changes is gathered into one
    // request after the last of them.
    _scheduleSelfTimer.start();
}

void Folder::slotScheduleThisFolder()
{
    FolderMan::instance()->scheduleFolder(this);
}

// Expects an absolute path; an empty one counts as ignored. Conflict files are let through even
// when an exclude rule matches them, so changes to them are still handled.
bool Folder::pathIsIgnored(const QString &path) const
{
    if (path.isEmpty()) {
        return true;
    }
    if (isFileExcludedAbsolute(path) && !Utility::isConflictFile(path)) {
        qCDebug(lcFolder) << "* Ignoring file" << path;
        return true;
    }
    return false;
}

// True means the item already agrees with its pin state, so a notification about it brings no
// work. Without a definite pin the answer is false, and the change is processed.
bool Folder::pinStateShowsSpurious(const QString &relativePath, const SyncJournalFileRecord &record) const
{
    if (!_vfs) {
        return false;
    }
    const auto pin = _vfs->pinState(relativePath);
    if (!pin) {
        return false;
    }
    qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pin;
    if (*pin == PinState::Unspecified) {
        return false;
    }
    // The pin asks for local content but the journal still records a virtual file: a run has to
    // act on it. The next test is the reverse case, content recorded for an item pinned
    // online-only.
    if (*pin == PinState::AlwaysLocal && record.isVirtualFile()) {
        return false;
    }
    if (*pin == PinState::OnlineOnly && record.isFile()) {
        return false;
    }
    return _vfs->isPlaceHolderInSync(filePath(relativePath));
}

void Folder::slotWatchedPathChanged(QStringView pathView, ChangeReason reason)
{
    const auto changedPath = pathView.toString();
    // path() ends in a slash, which keeps siblings out: with "/home/sync/", the path
    // "/home/sync-old/a.txt" is rejected, while "/home/sync/docs/a.txt" becomes "docs/a.txt".
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    const auto relativePath = changedPath.mid(path().size());

    if (_vfs) {
        if (pathIsIgnored(changedPath)) {
            // A placeholder the last run found under such a name (in the
            // desktop trash, say) kept its server file: gone, that file's
            // removal waits for a run, which nothing else may bring.
            if (!FileSystem::fileExists(changedPath)) {
                const auto kept = _engine->serverFilesKeptByPlaceholdersAt(relativePath);
                for (const auto &journalPath : kept) {
                    qCInfo(lcFolder) << "The placeholder at" << relativePath << "that kept" << journalPath << "is gone";
                    // The journal path is recorded, not the placeholder's own, because discovery
                    // must look where the server file belongs.
                    _localDiscoveryTracker->addTouchedPath(journalPath);
                }
                if (!kept.isEmpty()) {
                    scheduleThisFolderSoon();
                }
            }
            const auto pin = _vfs->pinState(relativePath);
            // Written only when the item exists and is not yet marked, so repeated events for an
            // ignored file do not set the state again.
            if ((!pin || *pin != PinState::Excluded) && FileSystem::fileExists(changedPath)
                && !_vfs->setPinState(relativePath, PinState::Excluded)) {
                qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
            return;
        }
        const auto pin = _vfs->pinState(relativePath);
        // An item that is no longer ignored, for instance after a rename, must lose the excluded
        // mark; inherited lets the parent's pin apply again.
        if (pin && *pin == PinState::Excluded && !_vfs->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pin << "to inherited";
        }
    }

    // Recorded before any test below, so a later partial discovery never misses it.
    _localDiscoveryTracker->addTouchedPath(relativePath);

    if (_engine->wasFileTouched(changedPath)) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << changedPath;
        // A person's edit right after our own write would be lost with the
        // echo: look again once the engine no longer counts it as its own.
        _echoedPaths.insert(changedPath);
        // Unlike scheduleThisFolderSoon(), an active timer is left running, so a steady stream of
        // echoes cannot keep postponing the recheck.
        if (!_echoRecheckTimer.isActive()) {
            _echoRecheckTimer.start();
        }
        return;
    }

    qCDebug(lcFolder) << "Detected changes in paths:" << changedPath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        // After a failed read the record is reset to invalid, so the spurious test below cannot
        // drop the change and it leads to a run.
        record = SyncJournalFileRecord();
    }

    // An unlock may leave size and time untouched, so it skips this filter. Otherwise all
    // conditions must hold: with 120 bytes recorded, a file of 121 bytes goes on to sync, while
    // one with equal size and time is ignored only if its pin state agrees too.
    if (reason != ChangeReason::UnLock && record.isValid()
        && !FileSystem::fileChanged(changedPath, record._fileSize, record._modtime) && pinStateShowsSpurious(relativePath, record)) {
        qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
        return;
    }

    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(changedPath);
    scheduleThisFolderSoon();
}

// Paths whose change read as the engine's own write: a file that now
// differs from its journal record (or appeared, or went) was changed by
// someone else meanwhile and is synced.
void Folder::slotRecheckEchoedPaths()
{
    // The set is emptied first, so paths that must wait longer can be put back without altering
    // the container being looped over.
    const auto paths = std::exchange(_echoedPaths, {});
    bool changed = false;
    for (const auto &changedPath : paths) {
        if (_engine->wasFileTouched(changedPath)) {
            _echoedPaths.insert(changedPath);
            continue;
        }
        const QFileInfo info(changedPath);
        if (info.isDir()) {
            continue;
        }
        SyncJournalFileRecord record;
        // A failed journal read counts as a change: a needless run costs less than a missed edit.
        if (!_journal.getFileRecord(changedPath.mid(path().size()).toUtf8(), &record)) {
            changed = true;
            continue;
        }
        // exists() follows symbolic links, so a link with a missing target would look deleted
        // without the second test.
        const bool exists = info.exists() || info.isSymLink();
        // With a record, a missing or differing file counts as changed; without one, any existing
        // file does. Neither record nor file means it came and went, and nothing is left to sync.
        if (record.isValid() ? (!exists || FileSystem::fileChanged(changedPath, record._fileSize, record._modtime)) : exists) {
            qCInfo(lcFolder) << "Changed after our own write:" << changedPath;
            changed = true;
        }
    }
    if (!_echoedPaths.isEmpty()) {
        _echoRecheckTimer.start();
    }
    if (changed) {
        scheduleThisFolderSoon();
    }
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    if (record.isValid()) {
        return;
    }
    const auto fullPath = QDir(path()).filePath(relativePath.toString());
    if (!FileSystem::fileExists(fullPath)) {
        return;
    }
    bool ok = false;
    const auto blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
    // The list is searched with a trailing slash, so "photos" is looked up as "photos/", even when
    // the new item is a plain file.
    if (!ok || !blacklist.contains(relativePath.toString() + QLatin1Char('/'))) {
        return;
    }
    const auto message = FileSystem::isDir(fullPath)
        ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will not be synchronized.")
        : tr("The file %1 was created but was excluded from synchronization previously. It will not be synchronized.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message.arg(fullPath));
}

void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    // The lasting warning is kept only if the watcher itself reports being unreliable; the message
    // below is posted in either case.
    if (_folderWatcher && !_folderWatcher->isReliable()) {
        _watcherWarning = message;
        emit syncStateChange();
    }
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization client might not "
           "upload local changes immediately and will instead only scan for local changes and upload them occasionally (every "
           "two hours by default).\n\n%1")
            .arg(message));
}

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString() << "for changes via ETag check. (time since last sync:"
                     << (_timeSinceLastSyncDone.elapsed() / 1000) << "s)";
    // The QPointer becomes null when the job object is deleted, so at most one check per folder is
    // pending and the next becomes possible by itself.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << _definition.paused
                         << AccountState::stateString(_accountState->state());
        return;
    }
    auto job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    job->setTimeout(60 * 1000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    _requestEtagJob = job;
    // The job is not started here but handed to FolderMan, which schedules it.
    FolderMan::instance()->slotScheduleETagJob(alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &tp)
{
    // The answer leaves the global switch alone: syncing switched off by the
    // account wizard or the settings stays off.
    if (_lastEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag << "-> CHANGED";
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    _accountState->tagLastSuccessfulEtagRequest(tp);
}

// Adopts the ETag seen during a run without scheduling another. If the run reports "b2", a later
// check answering "b2" finds no difference; without this the folder would sync again for a state
// it has already seen.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfulEtagRequest(time);
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder).nospace() << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

bool Folder::containsFileIds(const QList<qint64> &fileIds)
{
    // The root's id is held in _rootFileId and tested apart from the journal, so a list naming
    // only the root still matches.
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

}
