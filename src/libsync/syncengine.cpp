/*
 * Prepares a sync run and starts the discovery that compares the local folder with the server.
 * startSync() first deals with leftovers of earlier runs (upload polls, entries moved aside,
 * encrypted folders still locked), then claims the run, checks the preconditions and calls
 * startDiscovery(), which fills a new DiscoveryPhase, connects its signals and starts its first
 * job. A process-wide flag allows one run at a time, and the journal carries state from one run to
 * the next. Once a run is claimed, an early return in either method goes through failStart().
 */
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "discoveryphase.h"
#include "encryptionhelper.h"
#include "encryptionstatusmapping.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "pinstate.h"
#include "processdirectoryjob.h"
#include "propagateuploadfilecommon.h"
#include "progressinfo.h"
#include "recoverlocalmovedaside.h"
#include "syncenginelogging.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QSslSocket>

#include <utility>

Q_LOGGING_CATEGORY(lcEngine, "brightmere.sync.engine", QtInfoMsg)

namespace VRN {

// Shared by all engines of the process: while one has a run going, startSync() of the others
// returns without an error.
bool SyncEngine::s_anySyncRunning = false;
// Binds to the value the upload code owns instead of copying it, so a change through either name
// is seen by both.
std::chrono::milliseconds &SyncEngine::minimumFileAgeForUpload = PropagateUploadFileCommon::minimumFileAgeForUpload;

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
    SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
{
    // Registered so that these types can travel as arguments of queued signals, which Qt looks up
    // by type name at run time.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");
    qRegisterMetaType<ErrorCategory>();

    // File names are appended to this path as they are: from /data/sync without the slash,
    // .sync-exclude.lst would become /data/sync.sync-exclude.lst.
    ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // Fires once, 30 seconds after it is started; startSync() stops it so that the touched files
    // are not cleared in the middle of a run.
    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(30 * 1000);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // The stamp is in seconds and is written whatever the argument says; startDiscovery() reads it
    // back as lastSync. The direct connection writes it before the emit returns.
    connect(
        this, &SyncEngine::finished, this,
        [this](bool /*finished*/) { _journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch()); },
        Qt::DirectConnection);
}

SyncEngine::~SyncEngine()
{
    // A discovery cut off here goes at once, not later: its queued jobs read
    // the journal, which may be deleted right after the engine.
    const auto discoveryPhase = _discoveryPhase.get();
    abort();
    // abort() may empty _discoveryPhase without destroying the phase, which is why the raw pointer
    // was taken before it. If the phase is still owned here, the smart pointer deletes it, and
    // deleting it by hand would free it twice.
    if (discoveryPhase && !_discoveryPhase) {
        delete discoveryPhase;
    }
    // A run cut off by the engine's end must not keep every other folder of
    // the process from syncing.
    if (_syncRunning) {
        s_anySyncRunning = false;
        _syncRunning = false;
    }
    delete _massDeletionPromptGuard.data();
    _excludedFiles.reset();
}

// A file and its folder are both needed. The folder must come with an item that names it, except
// for the root path /, which is accepted without one.
bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    return !filePath.isEmpty() && !directoryPath.isEmpty()
        && ((directoryItem && !directoryItem->_file.isEmpty()) || directoryPath == QLatin1String("/"));
}

// Reports the error and then ends the run as unsuccessful; it does not stop the caller, which has
// to return right after.
void SyncEngine::failStart(const QString &message)
{
    emit syncError(message, ErrorCategory::General);
    finalize(false);
}

// Starts an unlock for each folder the journal still lists as locked and whose token can be
// decrypted, and returns false when at least one cannot. Failures are collected instead of
// reported, as no run has been claimed yet; reportUnlockFailures() emits them later.
bool SyncEngine::unlockLeftoverEncryptedFolders()
{
    _unlockFailures.clear();
    const auto lockedFolders = _journal->e2EeLockedFolders();
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        auto *e2e = _account->e2e();
        const auto token = e2e ? EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e,
                                     encryptedToken)
                               : std::optional<QByteArray>();
        if (!token) {
            qCWarning(lcEngine) << "decrypt failed";
            // The folder stays locked on the server; the run reports it
            // instead of never syncing the folder again.
            _unlockFailures.append(folderId);
            continue;
        }
        startUnlockEncryptedFolder(folderId, QByteArray::fromBase64(*token));
    }
    return _unlockFailures.isEmpty();
}

void SyncEngine::reportUnlockFailures()
{
    for (const auto &folderId : std::as_const(_unlockFailures)) {
        emit syncError(tr("The lock of an encrypted folder (id %1) left by an earlier run could not be decrypted; the folder stays "
                          "locked on the server.")
                           .arg(QString::fromUtf8(folderId)),
            ErrorCategory::General);
    }
    _unlockFailures.clear();
}

// Returning does not mean that a run has started: the call may have launched clean-up work instead
// or found another run active.
void SyncEngine::startSync()
{
    if (_journal->exists()) {
        const auto pollInfos = _journal->getPollInfos();
        // Reads and resets the flag in one step, so a finished clean-up excuses pending polls for
        // this call only; the next start with polls pending cleans up again.
        const bool cleanedUp = std::exchange(_pollsCleanedUp, false);
        if (!pollInfos.isEmpty()) {
            if (!cleanedUp) {
                qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
                startCleanupPolls();
                return;
            }
            // Polls the clean-up kept (the server could not answer them) wait
            // for the next request instead of holding this one forever.
            qCWarning(lcEngine) << pollInfos.size() << "upload polls stay pending";
        }
        // Never while a run of this folder moves entries aside itself.
        if (_recoverMovedAsideJob || _syncRunning) {
            return;
        }
        // Consumed like the poll flag, so that entries which could not be put back do not send
        // this start into the same recovery again.
        const bool recovered = std::exchange(_movedAsideRecovered, false);
        if (!recovered && !_journal->movedAsideInfos().isEmpty()) {
            qCInfo(lcEngine) << "Put back what an earlier run moved aside before starting a sync";
            startRecoverMovedAside();
            return;
        }
        unlockLeftoverEncryptedFolders();
    }

    if (s_anySyncRunning || _syncRunning) {
        return;
    }

    // The journal's failed writes of this run are checked at its end.
    _journal->clearLastError();

    // The status that matches the server's encryption version is the threshold: folders stored
    // with a lower one are scheduled for remote discovery.
    const auto requiredStatus = EncryptionStatusEnums::toDbEncryptionStatus(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion()));
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(static_cast<int>(requiredStatus),
        [this](const SyncJournalFileRecord &record) { _journal->schedulePathForRemoteDiscovery(record.path()); });

    // The run is claimed here, after the silent returns above. From this point an early exit has
    // to pass through finalize(), which failStart() calls.
    s_anySyncRunning = true;
    _syncRunning = true;
    _anotherSyncNeeded = NoFollowUp;
    _clearTouchedFilesTimer.stop();
    _sawUnchangedItem = false;
    _sawRemoval = false;
    _planDifferences = 0;
    _plannedRun = {};
    _conflictFilesSeen.clear();
    _progressInfo->reset();

    reportUnlockFailures();

    if (!QDir(_localPath).exists()) {
        _anotherSyncNeeded = FollowUpLater;
        failStart(QStringLiteral("Unable to find local sync folder."));
        return;
    }

    {
        const qint64 minFree = criticalFreeSpaceLimit();
        const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
        // A negative value means that the space is unknown, and the run goes on; only a known
        // value below the limit stops it. A value equal to the limit is enough.
        if (freeBytes < 0) {
            qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
        } else if (freeBytes < minFree) {
            qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes << "bytes and require at least"
                                << minFree << "bytes";
            _anotherSyncNeeded = FollowUpLater;
            //: Placeholders are postfixed with file sizes using Utility::octetsToString()
            failStart(tr("Only %1 are available, need at least %2 to start")
                          .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
            return;
        } else {
            qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
        }
    }

    _runItems.clear();
    _hasItemsToPropagate = false;

    // Has to be asked before open(), which creates a missing journal.
    if (_journal->exists()) {
        qCInfo(lcEngine) << "Sync with existing sync journal";
    } else {
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    }

    qCInfo(lcEngine).noquote() << QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" SSL library ")
            + QSslSocket::sslLibraryVersionString() + QStringLiteral(" on ") + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        failStart(tr("Unable to open or create the local sync database. Make sure you have write access in the sync folder."));
        return;
    }

    _journal->clearEtagStorageFilter();
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failStart(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    // ok separates an empty list from a failed read. Going on after a failure would treat the
    // excluded folders as wanted.
    bool ok = false;
    const auto selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failStart(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    // What an earlier run cut off left under a temporary name here goes back
    // before discovery could take it for new.
    RecoverLocalMovedAside recovery(_journal, _localPath);
    const bool putBack = recovery.run();
    // Recorded even when the recovery failed, because it may have moved some entries before it
    // stopped.
    for (const auto &path : recovery.touchedFiles()) {
        slotAddTouchedFile(path);
    }
    if (!putBack) {
        failStart(recovery.errorString());
        return;
    }

    processCaseClashConflictsBeforeDiscovery();

    startDiscovery(selectiveSyncBlackList);
}

// Needs an open journal and a claimed run, both set up by startSync(). Results arrive through the
// signals connected below, not through a return value.
void SyncEngine::startDiscovery(const QStringList &selectiveSyncBlackList)
{
    _stopWatch.start();
    _progressInfo->_runStatus = ProgressInfo::Preparing;
    emit transmissionProgress(*_progressInfo);

    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progressInfo->_runStatus = ProgressInfo::Discovering;
    emit transmissionProgress(*_progressInfo);

    _remnantReadOnlyFolders.clear();
    _discoveryPhase = std::make_unique<DiscoveryPhase>();
    auto *phase = _discoveryPhase.get();
    phase->_filesystemPermissionsReliable = _filesystemPermissionsReliable;
    phase->_blankNameExceptions = _acceptedInvalidFileNames;
    // Handed over and then cleared, so that what is gathered from now on belongs to this walk
    // alone.
    phase->_foldersRemovedUnderForgottenPlaceholders = _foldersRemovedInLastWalk;
    _foldersRemovedInLastWalk.clear();
    phase->_account = _account;
    phase->_excludeRules = _excludedFiles.get();

    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    // Checked for each discovery, so a list added between runs is picked up by the next one.
    if (FileSystem::fileExists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }

    phase->_journal = _journal;
    const auto waiting = _journal->localMovedAsidePaths();
    phase->_localAsidesWaiting = QSet<QString>(waiting.cbegin(), waiting.cend());
    phase->_localRootPath = Utility::trailingSlashPath(_localPath);
    phase->_remoteRootPath = Utility::trailingSlashPath(_remotePath);
    phase->_options = _syncOptions;
    // The lambda holds this, so the phase must not outlive the engine; the destructor sees to
    // that.
    phase->_localDiscoveryFilter = [this](const QString &path) { return shouldDiscoverLocally(path); };
    phase->setSelectiveSyncBlackList(selectiveSyncBlackList);
    bool ok = false;
    const auto whiteList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok);
    phase->setSelectiveSyncWhiteList(whiteList);
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failStart(tr("Unable to read from the sync journal."));
        return;
    }

    const auto &capabilities = _account->capabilities();
    phase->_forbiddenFileNames = capabilities.forbiddenFilenames();
    phase->_forbiddenBaseNames = capabilities.forbiddenFilenameBasenames();
    phase->_forbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    phase->_forbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    phase->_enforceWindowsNameRules = true;
    _localDiscoveryEnforceWindowsFileNameCompatibility = true;

    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    // Null and empty differ here. Null on a server before 8.1.0 gets the fallback, which matches a
    // name such as a:b; an empty pattern is left as it is and sets no check on any version.
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0)) {
        invalidFilenamePattern = QStringLiteral(R"([\\:?*"<>|])");
    }
    if (!invalidFilenamePattern.isEmpty()) {
        phase->_invalidNamePattern = QRegularExpression(invalidFilenamePattern);
    }

    phase->_serverRefusedNames = capabilities.blacklistedFiles();
    phase->_skipHiddenFiles = _ignoreHiddenFiles;

    connect(phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // Ends the run as failStart() does, but keeps the category that discovery gave the error.
    connect(phase, &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory errorCategory) {
        emit syncError(errorString, errorCategory);
        finalize(false);
    });
    connect(phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(phase, &DiscoveryPhase::silentlyExcluded, _syncFileStatusTracker.get(), &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(phase, &DiscoveryPhase::seenLockedFile, this, &SyncEngine::seenLockedFile);

    const bool singleItem = _singleItemDiscoveryOptions.isValid();
    // This can hold without a directory item, namely for the root path /. The file filter then
    // applies, but the walk still starts at the root.
    if (singleItem) {
        phase->_listExclusiveFiles.clear();
        phase->_listExclusiveFiles.append(_singleItemDiscoveryOptions.filePath);
    }

    // The default of 0 stands for a journal in which no finished sync has been stamped.
    const qint64 lastSync = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    phase->_lastRecordedMs = _journal->keyValueStoreGetInt(QStringLiteral("last_recorded_ms"), 0);
    ProcessDirectoryJob *discoveryJob = nullptr;
    if (singleItem && _singleItemDiscoveryOptions.directoryItem) {
        phase->_serverDataFingerprint = _journal->dataFingerprint();
        const auto &dirItem = _singleItemDiscoveryOptions.directoryItem;
        const QString &dirPath = _singleItemDiscoveryOptions.directoryPath;
        SyncJournalFileRecord record;
        const bool hasRecord = _journal->getFileRecord(dirItem->_file, &record) && record.isValid();
        // Without virtual files the folder is AlwaysLocal. With them, a folder unknown to the
        // journal starts as OnlineOnly, and a known one takes its stored state or, if there is
        // none, Unspecified.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            if (!hasRecord) {
                pinState = PinState::OnlineOnly;
            } else {
                const auto stored = _journal->internalPinStates().rawForPath(dirItem->_file.toUtf8());
                pinState = stored ? *stored : PinState::Unspecified;
            }
        }
        ProcessDirectoryJob::PathTuple path;
        path.originalPath = dirPath;
        path.targetPath = dirPath;
        path.serverPath = dirPath;
        path.localPath = dirPath;
        discoveryJob = new ProcessDirectoryJob(phase, pinState, path, dirItem, SyncFileItemPtr(),
            hasRecord ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist, lastSync, phase);
    } else {
        discoveryJob = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, lastSync, phase);
    }

    // What discovery writes to the journal goes in batches (see
    // discoveryJournalWritten()); the run commits at its end, whichever way
    // it ends.
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Discovery start"));
    // Reset with the new transaction, so that the counts cover this discovery only. This has to
    // come before startJob(), as the job may write to the journal at once.
    _discoveryWritesSinceCommit = 0;
    _discoveryWritesCommitted = 0;
    phase->startJob(discoveryJob);
    connect(discoveryJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(discoveryJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(), &Account::rootFolderQuotaChanged);
    connect(discoveryJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

}
