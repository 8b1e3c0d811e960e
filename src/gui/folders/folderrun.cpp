// The run side of a sync folder: starting a run, following the engine and
// settling the run's result.

#include "folder.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "syncengine.h"
#include "syncoptions.h"
#include "syncfileitem.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "vfs.h"
#include "folderdialogs/vfsdownloaderrordialog.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSslSocket>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    // One cached value serves every Folder, because the interval is not a member; empty means it
    // has not been read yet.
    std::optional<qint64> fullLocalDiscoveryInterval;

    // Problem counts as good: the run went through, though some items may not have synced. The
    // failure count, the full-discovery timer and the ETag job after a run all rest on this test.
    bool isGoodStatus(SyncResult::Status status)
    {
        return status == SyncResult::Success || status == SyncResult::Problem;
    }
}

// Returns milliseconds. A negative value turns the periodic full discovery off, since startSync()
// only finds it due when the interval is at least 0.
qint64 Folder::fullLocalDiscoveryIntervalMs()
{
    if (!fullLocalDiscoveryInterval) {
        qint64 interval = ConfigFile().fullLocalDiscoveryInterval().count();
        // The environment wins over the configured value whenever the variable is set and not
        // empty. Both are read once, so later changes to either go unseen until the cache is
        // reset.
        const auto env = qgetenv("HARROWFIELD_FULL_LOCAL_DISCOVERY_INTERVAL");
        if (!env.isEmpty()) {
            interval = env.toLongLong();
        }
        fullLocalDiscoveryInterval = interval;
    }
    return *fullLocalDiscoveryInterval;
}

void Folder::resetFullLocalDiscoveryIntervalForTest()
{
    // Emptying the cache makes the next call read the configuration and the environment again.
    fullLocalDiscoveryInterval.reset();
}

void Folder::resetSyncResult()
{
    _syncResult.reset();
    _syncResult.setStatus(SyncResult::NotYetStarted);
    // A missing plug-in outlives any single run, so the fresh result starts with its text and
    // SetupError instead of NotYetStarted.
    if (_vfsPluginMissing) {
        _syncResult.appendErrorString(vfsPluginMissingText());
        _syncResult.setStatus(SyncResult::SetupError);
    }
}

// Filters the wanted status through the folder's lasting conditions before storing it. Code that
// writes to _syncResult directly bypasses these rules and has to handle them itself, as
// slotSyncFinished() does for the missing root.
void Folder::setSyncResultStatus(SyncResult::Status status)
{
    // Pausing and resuming must not hide that the folder cannot sync.
    if (_vfsPluginMissing || (_localRootGone && !FileSystem::isDir(path()))) {
        status = SyncResult::SetupError;
    }
    // Silenced errors are not shown, but the run did not succeed either.
    if (status == SyncResult::Error && _silenceErrorsUntilNextSync) {
        status = SyncResult::Problem;
    }
    _syncResult.setStatus(status);
}

// Gives the stored result, or a copy with one added soft error when rows stay from before and the
// last run has no warnings of its own. The stored result is left alone, so counting failed runs in
// slotSyncFinished() is not affected by such rows.
SyncResult Folder::syncResult() const
{
    if (_stayingRowCount == 0 || _syncResult.hasItemWarnings()) {
        return _syncResult;
    }
    // As the rows' own items made their run's result.
    auto result = _syncResult;
    auto staying = SyncFileItemPtr::create();
    staying->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    staying->_status = SyncFileItem::SoftError;
    result.processCompletedItem(staying);
    return result;
}

void Folder::setStayingRowCount(int count)
{
    if (count == _stayingRowCount) {
        return;
    }
    // syncResult() only asks whether the count is zero, so listeners need to hear only of a change
    // to or from zero. Going from 0 to 3 emits, 3 to 5 does not, and 5 to 0 emits again.
    const bool changes = (count == 0) != (_stayingRowCount == 0);
    _stayingRowCount = count;
    if (changes) {
        emit syncStateChange();
    }
}

bool Folder::isSyncRunning() const
{
    // A download of a virtual file counts as running too, although the engine is idle then.
    // Without a _vfs only the engine is asked.
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

// Gathers the options for one run from the configuration, the server's capabilities and the
// environment. startSync() builds them anew each time, so changed settings take effect with the
// next run.
SyncOptions Folder::buildSyncOptions() const
{
    ConfigFile cfg;
    const auto account = _accountState->account();
    const auto &caps = account->capabilities();
    SyncOptions opt;

    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    // The setting is in megabytes and the option in bytes: 500 becomes 500,000,000. The LL factors
    // keep the product in 64 bits, and -1 stands for a limit that is switched off.
    opt._newBigFolderSizeLimit = newFolderLimit.first ? newFolderLimit.second * 1000LL * 1000LL : -1;
    opt._confirmExternalStorage = cfg.confirmExternalStorage();
    opt._moveFilesToTrash = cfg.moveToTrash();
    opt._vfs = _vfs;
    // A server that states how many chunk uploads it takes at once decides the number of jobs.
    // Otherwise it is 20 with HTTP/2, which carries many requests over one connection, and 6
    // without.
    opt._parallelNetworkJobs = caps.maxConcurrentChunkUploads() >= 1 ? caps.maxConcurrentChunkUploads()
                                                                      : (account->isHttp2Supported() ? 20 : 6);

    opt.setMinChunkSize(cfg.minChunkSize());
    // A maximum of 0 means the server names none, and the configured one applies. A server maximum
    // also becomes the initial size below, so the configured chunk size is then not used.
    opt.setMaxChunkSize(caps.maxChunkSize() != 0 ? caps.maxChunkSize() : cfg.maxChunkSize());
    if (caps.maxChunkSize() != 0) {
        opt._initialChunkSize = caps.maxChunkSize();
    } else {
        // The minimum wins when the two bounds cross.
        opt._initialChunkSize = std::max(cfg.minChunkSize(), std::min(cfg.chunkSize(), cfg.maxChunkSize()));
    }

    // Read after the configured values so that the environment can override them; the chunk sizes
    // are verified last so that overridden ones are covered as well.
    opt.fillFromEnvironmentVariables();
    opt.verifyChunkSizes();
    return opt;
}

void Folder::setDirtyNetworkLimits()
{
    const auto account = _accountState->account();
    // Settings that order below ManualLimit give 0, whatever value is stored with them. From
    // ManualLimit on, the stored value is multiplied by 1000, so 50 is passed as 50000.
    const auto limit = [](Account::AccountNetworkTransferLimitSetting setting, unsigned int value) {
        return static_cast<int>(setting) >= static_cast<int>(Account::AccountNetworkTransferLimitSetting::ManualLimit)
            ? static_cast<int>(value * 1000)
            : 0;
    };
    _engine->setNetworkLimits(limit(account->uploadLimitSetting(), account->uploadLimit()),
        limit(account->downloadLimitSetting(), account->downloadLimit()));
}

bool Folder::reloadExcludeRules()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

// Prepares a run and queues the engine's start; the run's end arrives in slotSyncFinished(). The
// result, the exclude rules, the options and the discovery mode all have to be in place before the
// engine begins.
void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    _silenceErrorsUntilNextSync = false;
    _errorsSilencedInRun = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.directoryItem && singleItem.directoryItem->_type != DorvEnums::ItemTypeDirectory
        && singleItem.directoryItem->_type != DorvEnums::ItemTypeVirtualDirectory) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }

    // Checked before the result is reset and the start time taken, because both still belong to
    // the run in progress.
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR dorv is still running and new sync requested.";
        return;
    }
    if (_vfsPluginMissing) {
        qCWarning(lcFolder) << "Not syncing" << alias() << "without its virtual-file plug-in";
        return;
    }

    // slotSyncFinished() takes the run's duration from this timer, and armBlacklistRetry() works
    // back from that duration to the moment the run started.
    _timeSinceLastSyncStart.start();
    // Queued while the last run was still going, or started directly: the
    // last run's result is not this one's.
    resetSyncResult();
    _syncResult.setStatus(SyncResult::SyncPrepare);
    emit syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -"
                     << "Quillmoor"
                     << "client version" << Theme::instance()->version();

    // Opened before the first step that can fail, since slotSyncFinished() closes the log on the
    // failure path too.
    _fileLog->start(path());

    if (!reloadExcludeRules()) {
        // The recorded error string is what makes slotSyncFinished() settle on Error. That call is
        // queued, so the run is wound up after startSync() has returned, as with a run that did
        // reach the engine.
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::General);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setDirtyNetworkLimits();
    _engine->setSyncOptions(buildSyncOptions());

    const auto interval = fullLocalDiscoveryIntervalMs();
    // hasExpired() is true once more than the interval has passed: with 3,600,000 ms, a full
    // discovery 61 minutes ago makes a new one due. The timer is invalid until a full run has
    // succeeded, and the branch below then picks a full discovery by itself.
    const bool fullDiscoveryDue = interval >= 0 && _timeSinceLastFullLocalDiscovery.isValid()
        && _timeSinceLastFullLocalDiscovery.hasExpired(interval);
    // A valid single item narrows local discovery to its directory. The root path "/" is left to
    // the general choice below, as it would narrow nothing.
    if (singleItem.isValid() && singleItem.directoryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { singleItem.directoryPath });
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (_folderWatcher && _folderWatcher->isReliable() && _timeSinceLastFullLocalDiscovery.isValid() && !fullDiscoveryDue) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        // slotSyncFinished() looks for this style to decide whether the full-discovery timer may
        // start again.
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // Without a watcher no permission test has been made, so permissions count as unreliable.
    _engine->setFilesystemPermissionsReliable(_folderWatcher ? _folderWatcher->canSetPermissions() : false);

    correctPlaceholderFiles();

    // Queued, so the engine's run begins from the event loop and is not nested inside this call.
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    emit syncStarted();
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory errorCategory)
{
    // Items with nothing to do, or only metadata to update, are not counted, logged or announced,
    // so they cannot make a run look as if it had changed files.
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE || item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    // The item is shared: the local discovery tracker, connected after us,
    // sees the softened status too.
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
        // Remembered apart from the item, so that slotSyncFinished() reports Problem instead of
        // Success for a run whose errors were hidden.
        _errorsSilencedInRun = true;
    }
    _syncResult.processCompletedItem(item);
    _fileLog->logItem(*item);
    emit ProgressDispatcher::instance()->itemCompleted(alias(), item, errorCategory);
}

void Folder::slotTransmissionProgress(const ProgressInfo &pi)
{
    emit progressInfo(pi);
    ProgressDispatcher::instance()->setProgressInfo(alias(), pi);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // The message is dropped altogether. The list of error strings stays empty, which would read
    // as success at the end of the run if the flag did not record it.
    if (_silenceErrorsUntilNextSync) {
        _errorsSilencedInRun = true;
        return;
    }
    _syncResult.appendErrorString(message);
    emit ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    // Only shows the error: the folder's result is not touched, so such an error does not fail the
    // run by itself.
    emit ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotLogPropagationStart()
{
    _fileLog->logStep(QStringLiteral("Propagation starts"));
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    if (folder != alias()) {
        return;
    }
    auto &r = _syncResult;
    // The old count is only ever raised, to cover conflicts the run did not report itself. With 5
    // paths, 2 new and 1 old, 5 exceeds 3 and the old count becomes 3; with 3 paths or fewer
    // nothing changes.
    if (conflictPaths.size() > r.numNewConflictItems() + r.numOldConflictItems()) {
        r.setNumOldConflictItems(conflictPaths.size() - r.numNewConflictItems());
    }
}

// Settles the run: closes the log, derives the final status, tells listeners, and plans what comes
// next. Status must be final before it is copied for the delayed signal, and the duration known
// before the retry timer is armed.
void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    // The recorded error strings decide between error and no error; the success argument only
    // matters for the full-discovery timer.
    const bool syncError = !_syncResult.errorStrings().isEmpty();
    if (syncError) {
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    }
    _fileLog->finish();
    // The flag is cleared as it is read, so one request closes the journal after one run.
    if (std::exchange(_closeJournalAfterRun, false)) {
        _journal.close();
    }
    showSyncResultPopup();

    const auto anotherSyncNeeded = _engine->isAnotherSyncNeeded();

    // The order ranks the outcomes: errors hide unsynced files, and those hide the paused state.
    // Error goes through setSyncResultStatus() because silencing may have been switched on after
    // an error was recorded, which turns it into Problem.
    if (syncError) {
        setSyncResultStatus(SyncResult::Error);
    } else if (_syncResult.foundFilesNotSynced() || _errorsSilencedInRun) {
        _syncResult.setStatus(SyncResult::Problem);
    } else if (_definition.paused) {
        _syncResult.setStatus(SyncResult::Paused);
    } else {
        _syncResult.setStatus(SyncResult::Success);
    }
    // A run cut off because its folder went away leaves the folder unable
    // to sync until it is back.
    if (_localRootGone && !FileSystem::isDir(path())) {
        _syncResult.setStatus(SyncResult::SetupError);
    }
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result:" << _syncResult.status();

    if (isGoodStatus(_syncResult.status())) {
        _consecutiveFailingSyncs = 0;
    } else {
        _consecutiveFailingSyncs++;
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    // Only a good run that read the whole disk restarts the timer. Until then startSync() keeps
    // asking for a full discovery; a partial run must not postpone the next full one.
    if (isGoodStatus(_syncResult.status()) && success && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly) {
        _timeSinceLastFullLocalDiscovery.start();
    }

    emit syncStateChange();

    // The folder may be queued again before the delayed signal: it reports
    // this run's result, not the reset one.
    _finishedResult = _syncResult;
    QTimer::singleShot(200, this, &Folder::slotEmitFinishedDelayed);

    _lastSyncDuration = _timeSinceLastSyncStart.elapsed();
    _timeSinceLastSyncDone.start();
    armBlacklistRetry();

    // At most three follow-ups in a row are scheduled: requests 1 to 3 are honoured, the fourth is
    // only counted. A run that asks for none sets the count back, so a folder that never settles
    // does not sync in an endless loop.
    if (anotherSyncNeeded == FollowUpNow) {
        _consecutiveFollowUpSyncs++;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
        if (_consecutiveFollowUpSyncs <= 3) {
            scheduleThisFolderSoon();
        }
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
}

void Folder::armBlacklistRetry()
{
    // Items skipped for an earlier error say when they are tried again; no
    // other change need come to bring the run that does it. Each run arms
    // the timer afresh, for the waits that end after it started: a wait
    // that ended before was over when the run looked at its item.
    const auto now = QDateTime::currentMSecsSinceEpoch();
    // The journal works in seconds and the clock here in milliseconds. With now at 1,000,000 ms
    // and a run of 20,000 ms, the time passed is 980, the second the run started.
    const auto retry = _journal.errorBlacklistNextRetryTime((now - _lastSyncDuration) / 1000);
    if (!retry) {
        _blacklistRetryTimer.stop();
        return;
    }
    // A retry at second 1060 then gives 60,000 ms, and one at 990, which ended during the run, is
    // raised from -10,000 to 0 and fires at once. The upper bound is what an int can hold, about
    // 24.8 days.
    const auto waitMs = std::clamp<qint64>(*retry * 1000 - now, 0, std::numeric_limits<int>::max());
    qCInfo(lcFolder) << "The error blacklist's earliest wait ends in" << waitMs << "ms";
    _blacklistRetryTimer.start(int(waitMs));
}

void Folder::slotEmitFinishedDelayed()
{
    emit syncFinished(_finishedResult);
    const auto &r = _finishedResult;
    // Checks the server's ETag again only after a good run that deleted, added, renamed or updated
    // something or made a new conflict; an uneventful run needs no such look.
    if (isGoodStatus(r.status())
        && (r.firstItemDeleted() || r.firstItemNew() || r.firstItemRenamed() || r.firstItemUpdated() || r.firstNewConflictItem())) {
        slotRunEtagJob();
    }
}

// Conflicts and errors are reported independently, so one run can post two messages. Each names
// the first item concerned and counts the rest.
void Folder::showSyncResultPopup()
{
    if (const auto &conflict = _syncResult.firstNewConflictItem()) {
        reportActivitySummary(conflict->destination(), true, _syncResult.numNewConflictItems());
    }
    if (const int errorCount = _syncResult.numErrorItems()) {
        const auto &first = _syncResult.firstItemError();
        reportActivitySummary(first ? first->_file : QString(), false, errorCount);
    }
}

// Posts one line to the GUI log. The count includes the named file, so a count of 5 reads as that
// file and 4 others; a count of zero or less posts nothing.
void Folder::reportActivitySummary(const QString &fileName, bool conflict, int count) const
{
    if (count <= 0) {
        return;
    }
    const auto file = QDir::toNativeSeparators(fileName);
    QString text;
    // The English texts carry their own plural: no translation supplies it.
    if (count == 1) {
        text = conflict ? tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                        : tr("%1 could not be synced due to an error. See the log for details.").arg(file);
    } else if (count == 2) {
        text = conflict ? tr("%1 and one other file have sync conflicts.").arg(file)
                        : tr("%1 and one other file could not be synced due to errors. See the log for details.").arg(file);
    } else {
        text = conflict ? tr("%1 and %n other files have sync conflicts.", "", count - 1).arg(file)
                        : tr("%1 and %n other files could not be synced due to errors. See the log for details.", "", count - 1).arg(file);
    }
    Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // The engine is asked directly, not isSyncRunning(), which is also true for a virtual file's
    // download that has no engine run to abort.
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncResultStatus(SyncResult::SyncAbortRequested);
    }
}

void Folder::setSilenceErrorsUntilNextSync(bool silenceErrors)
{
    // Holds until startSync() clears it. Errors already recorded stay in the result; only those
    // that arrive afterwards are softened or dropped.
    _silenceErrorsUntilNextSync = silenceErrors;
}

void Folder::slotHydrationStarts()
{
}

void Folder::slotHydrationDone()
{
    // A download of a virtual file is not an engine run, so it bypasses slotSyncFinished(): the
    // counters and timers kept there do not change, and syncFinished goes out at once.
    _syncResult.setStatus(SyncResult::Success);
    emit syncFinished(_syncResult);
    emit syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    const auto details = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                             .arg(errorCode)
                             .arg(statusCode)
                             .arg(errorString);
    _syncResult.appendErrorString(details);
    // A row of its own, and the run that brings what the server has now:
    // a file it replaced, moved or gave another id may show no new ETag.
    // Reads that keep failing do not put that run off.
    slotAddErrorToGui(SyncFileItem::SoftError, errorString, fileName, ErrorCategory::General);
    if (!_scheduleSelfTimer.isActive()) {
        scheduleThisFolderSoon();
    }
    // The dialog has no parent and is not kept anywhere, so WA_DeleteOnClose is what frees it.
    auto dialog = new VfsDownloadErrorDialog(fileName, details);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

int Folder::slotDiscardDownloadProgress()
{
    // The journal entries go first, then the temporary files they name, whose paths are relative
    // to the local folder. The result counts the entries, not the files removed.
    const auto deleted = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : deleted) {
        const auto tmpPath = QDir(_definition.localPath).filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    return deleted.size();
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

}
