#pragma once

#include "quillmoorsynclib.h"

#include "errorcategory.h"
#include "localdestructioncheck.h"
#include "localdiscoveryenums.h"
#include "stopwatch.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "trashorder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

class ExcludedFiles;

namespace VRN {

class ContentKeeper;
class DiscoveryPhase;
class HarrowfieldPropagator;
class ProgressInfo;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

// What the folder should do after a run.
enum AnotherSyncNeeded {
    NoFollowUp = 0,
    // Run again at once.
    FollowUpNow = 1,
    // Run again at the folder's normal retry.
    FollowUpLater = 2,
};

// Performs the sync runs of one sync folder: journal checks, discovery, the
// safety checks, propagation and the journal upkeep around them. One run at
// a time in the whole process. Lives on the thread that owns it and never
// starts threads of its own.
class QUILLMOORSYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    // Narrows the next run to one file.
    struct QUILLMOORSYNC_EXPORT SingleItemDiscoveryOptions
    {
        // Relative to the folder; "/" for the folder root.
        QString directoryPath;
        QString filePath;
        // The item of that directory; may be null for "/".
        SyncFileItemPtr directoryItem;

        bool isValid() const;
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
        SyncJournalDb *journal);
    ~SyncEngine() override;

    // The delay between a local change and a run, and how old a file must be
    // before it is uploaded (one value with the uploads' own).
    static std::chrono::milliseconds &minimumFileAgeForUpload;

    bool isSyncRunning() const { return _syncRunning; }
    ProgressInfo *progressInfo() const { return _progressInfo.get(); }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }
    SyncOptions syncOptions() const { return _syncOptions; }
    SyncFileStatusTracker &syncFileStatusTracker() { return *_syncFileStatusTracker; }
    ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    SyncJournalDb *journal() const { return _journal; }
    AccountPtr account() const { return _account; }
    QString localPath() const { return _localPath; }
    // Null outside propagation.
    QSharedPointer<HarrowfieldPropagator> getPropagator() const { return _propagator; }
    AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    // The journal's paths of the server files that placeholders at or below
    // `relativePath`, under names no run syncs, kept in the last run: the
    // next run removes them there once those placeholders are gone.
    QStringList serverFilesKeptByPlaceholdersAt(const QString &relativePath) const;
    // The last run ended after its discovery, which may have been cut short
    // (online-only removals): the next run makes it again.
    bool endedForAnotherDiscovery() const { return _restartedAfterDiscovery; }
    // How many contents the last run's content plan ends elsewhere than the
    // items the content keeper left (logged as "brightmere.sync.contentplan").
    int planDifferences() const { return _planDifferences; }
    const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }

    // Whether the run lists the directory (relative path, "" for the root)
    // from the disk.
    bool shouldDiscoverLocally(const QString &path) const;
    // Whether the engine itself changed the local path (absolute, cleaned)
    // within the last 3 seconds.
    bool wasFileTouched(const QString &fn) const;

    // Turns every file the journal knows into a placeholder of `vfs`.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    // Drops the virtual entries of `vfs` from the journal and dehydrated
    // placeholders from the disk; the next run lists the whole server tree.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

public slots:
    void setSingleItemDiscoveryOptions(const VRN::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);
    void startSync();
    // Ends the current run as soon as possible.
    void abort();
    // Bytes per second, 0 for no limit; for this and every later run.
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const VRN::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(VRN::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = {});
    void addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value)
    {
        _localDiscoveryEnforceWindowsFileNameCompatibility = value;
    }

signals:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    // The run's items, before propagation; receivers may change them.
    void aboutToPropagate(VRN::SyncFileItemVector &items);
    void itemCompleted(const VRN::SyncFileItemPtr &item, VRN::ErrorCategory category);
    void transmissionProgress(const VRN::ProgressInfo &progress);
    void itemDiscovered(const VRN::SyncFileItemPtr &item);
    void syncError(const QString &message, VRN::ErrorCategory category = VRN::ErrorCategory::General);
    void addErrorToGui(VRN::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        VRN::ErrorCategory category);
    void finished(bool success);
    void started();
    // Asks before a mass deletion; call `f` with true to cancel the run, with
    // false to go on.
    void aboutToRemoveAllFiles(VRN::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private slots:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId);
    void slotItemDiscovered(const VRN::SyncFileItemPtr &item);
    void slotNewItem(const VRN::SyncFileItemPtr &item);
    void slotItemCompleted(const VRN::SyncFileItemPtr &item, VRN::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(VRN::SyncFileItem::Status status);
    void slotProgress(const VRN::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, VRN::ErrorCategory category);
    void detectFileLock(const VRN::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const VRN::SyncFileItemPtr &item);

private:
    // A single-shot timer of a delayed run with the paths it is for.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> _pendingFiles;
    };

    // Files that want a delayed run at about the same time.
    struct ScheduledSyncBucket
    {
        qint64 delaySecs = 0;
        QStringList filePaths;
    };

    // Start of a run.
    // Finishes the uploads that wait for the server; the run begins again
    // when that is done.
    void startCleanupPolls();
    // Puts back on the server what an earlier run moved aside and did not
    // rename; the run begins again when that is done.
    void startRecoverMovedAside();
    bool unlockLeftoverEncryptedFolders();
    void startUnlockEncryptedFolder(const QByteArray &folderId, const QByteArray &token);
    void reportUnlockFailures();
    void failStart(const QString &message);
    void startDiscovery(const QStringList &selectiveSyncBlackList);

    // Discovered items.
    void updateMetadataDownFromServer(const SyncFileItemPtr &item);
    void updateLocalMetadata(const SyncFileItemPtr &item);
    // Counts a journal write of discovery and commits every so many.
    void discoveryJournalWritten();
    void insertRunItem(const SyncFileItemPtr &item);

    // Safety checks.
    bool shouldRestartSync() const;
    bool handleMassDeletion();
    template <typename T>
    void promptUserBeforePropagation(T &&f);
    void cancelSyncOrContinue(bool cancel);
    // Once the question of a mass deletion, if any, is answered: the first
    // changes of the run, then propagation.
    void continueAfterDiscovery();
    // The content keeper with what discovery found for it.
    void setUpKeeper(ContentKeeper &keeper) const;
    // Before anything is removed or replaced: what the run keeps, puts
    // back, holds or takes to the trash (see ContentKeeper).
    void keepContent();
    // The content plan decides instead of the keeper.
    void decideByPlan();
    // The plan's items, rows, trash orders and records to forget, made
    // once per run and applied by decideByPlan(): pure, so the question of
    // a mass deletion can count its removals before anything is applied.
    void makePlannedRun();
    // What is on disk now where the run removes or replaces local entries.
    void noteWhatTheRunDestroys();
    // The rows of what waits or was put back.
    void reportKeptContent();
    // Records of held entries whose folder moved on the server, at the
    // folder's new place (after propagation).
    void carryHeldRecords();

    // Propagation and the end of a run.
    void finishSync();
    void finalize(bool success);
    void releaseDiscoveryPhase();

    // Blacklist.
    bool checkErrorBlacklisting(SyncFileItem &item);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);

    // Journal upkeep.
    void processCaseClashConflictsBeforeDiscovery();
    void restoreOldFiles(SyncFileItemVector &syncItems);
    void deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();

    // Delayed runs.
    QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 windowSecs) const;
    QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 wantedDelaySecs, qint64 windowSecs) const;
    void slotScheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer);

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _syncRunning = false;
    QString _localPath;
    QString _remotePath;
    QByteArray _rootEtag;
    bool _haveRootFileId = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discoveryPhase;
    QSharedPointer<HarrowfieldPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _conflictFilesSeen;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;
    Utility::StopWatch _stopWatch;
    bool _sawUnchangedItem = false;
    bool _sawRemoval = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUp;
    bool _restartedAfterDiscovery = false;
    // What the last discovery decided from journal records it changed, or
    // left to the next run: the next discovery reads them changed.
    QSet<QString> _foldersRemovedInLastWalk;
    // The engine's own changes of the last seconds, oldest first, by a hash
    // of their path: a run that moves thousands back keeps no copy of
    // every path for the watcher's echoes.
    struct TouchedFile
    {
        qint64 atMs;
        size_t pathHash;
    };
    std::deque<TouchedFile> _touchedFiles;
    QElapsedTimer _lastFolderProgressUpdate;
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _reportedSummaryErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _localDiscoveryEnforceWindowsFileNameCompatibility = false;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimerForFile;
    QList<QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    SyncFileItemVector _keptRows;
    QHash<QString, TrashOrder> _trashOrders;
    // What was where the run removes or replaces local entries when it
    // decided.
    LocalDestructionCheck::Snapshot _seenWhenDecided;
    // See serverFilesKeptByPlaceholdersAt(): placeholder -> journal path.
    QHash<QString, QString> _serverFilesKeptByPlaceholders;
    QHash<QString, SyncJournalFileRecord> _carriedRecords;
    bool _filesystemPermissionsReliable = true;
    int _planDifferences = 0;
    struct PlannedRun
    {
        bool made = false;
        SyncFileItemVector items;
        SyncFileItemVector rows;
        QHash<QString, TrashOrder> trashOrders;
        QStringList forgotten;
        // Folders to list again: a change below them waits.
        QStringList waiting;
        bool needsFollowUp = false;
    };
    PlannedRun _plannedRun;

    // The open mass-deletion question of the current run; deleted when the
    // run ends, which makes a late answer do nothing.
    QPointer<QObject> _massDeletionPromptGuard;
    // Encrypted folders whose leftover lock could not be lifted before this
    // run: reported as errors of the run.
    QList<QByteArray> _unlockFailures;
    // The clean-up of upload polls has just run for this request.
    bool _pollsCleanedUp = false;
    // The same for the entries moved aside.
    bool _movedAsideRecovered = false;
    QPointer<QObject> _recoverMovedAsideJob;
    // Journal writes of discovery since its transaction's last commit, and
    // before it in this run.
    qint64 _discoveryWritesSinceCommit = 0;
    qint64 _discoveryWritesCommitted = 0;

    static bool s_anySyncRunning;

    friend class SyncEngineTestAccess;
};

}

Q_DECLARE_METATYPE(VRN::SyncEngine::SingleItemDiscoveryOptions)
