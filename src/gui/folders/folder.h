#pragma once

#include "app/accountstate.h"
#include "errorcategory.h"
#include "folderdefinition.h"
#include "pinstate.h"
#include "progressinfo.h"
#include "requestetagjob.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncresult.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace VRN {

class FolderWatcher;
class LocalDiscoveryTracker;
class SyncEngine;
class SyncOptions;
class SyncRunFileLog;
class Vfs;

// One sync folder at run time: a local directory paired with a server path
// of one account, with its journal, sync engine, virtual-file object,
// change watcher and the result of its last run. Owned by the folder
// manager. GUI thread only.
class Folder : public QObject
{
    Q_OBJECT
public:
    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    using Map = QMap<QString, Folder *>;

    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent = nullptr);
    ~Folder() override;
    Q_DISABLE_COPY_MOVE(Folder)

    AccountState *accountState() const { return _accountState.data(); }
    QString alias() const { return _definition.alias; }
    // Canonical local directory with a trailing "/".
    QString path() const { return _canonicalLocalPath; }
    QString cleanPath() const;
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString shortGuiLocalPath() const;
    QString shortGuiRemotePathOrAppName() const;
    QString sidebarDisplayName() const;
    QString filePath(const QString &fileName) const;
    bool isFileExcludedAbsolute(const QString &fullPath) const;
    bool isFileExcludedRelative(const QString &relativePath) const;
    const FolderDefinition &definition() const { return _definition; }

    bool syncPaused() const { return _definition.paused; }
    void setSyncPaused(bool paused);
    bool canSync() const;
    bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }
    QUuid navigationPaneClsid() const { return _definition.navigationPaneClsid; }
    void setNavigationPaneClsid(const QUuid &clsid) { _definition.navigationPaneClsid = clsid; }

    SyncJournalDb *journalDb() { return &_journal; }
    SyncEngine &syncEngine() { return *_engine; }
    Vfs &vfs() { return *_vfs; }
    FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }

    void saveToSettings() const;
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }
    void saveIfSwitchedToVirtualFiles();
    // Journal files and virtual-file registration go; the folder is unusable afterwards.
    virtual void wipeForRemoval();
    virtual bool isBusy() const;

    // Virtual files.
    bool virtualFilesEnabled() const;
    bool supportsSelectiveSync() const;
    void setVirtualFilesEnabled(bool enabled);
    void switchToVirtualFiles();
    void setRootPinState(PinState state);
    // The plug-in of the stored mode could not be loaded: the folder keeps
    // its settings and cannot sync.
    bool isVfsPluginMissing() const { return _vfsPluginMissing; }
    bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }

    // Runs.
    // The last run's result; while rows of earlier runs stay on show until
    // their items settle (a file moved back, taken to the trash, a change
    // held), the result has item warnings even when the run had none.
    SyncResult syncResult() const;
    // How many rows of the folder's items stay on show until settled; the
    // tray sets it as its rows come and go.
    void setStayingRowCount(int count);
    int stayingRowCount() const { return _stayingRowCount; }
    // Why local changes are not all seen, shown with the folder's state;
    // empty while its watcher sees the whole tree.
    QString watcherWarning() const { return _watcherWarning; }
    // Why other programs cannot open online-only files of the folder now.
    QString contentWarning() const;
    void resetSyncResult();
    void setSyncResultStatus(SyncResult::Status status);
    bool isSyncRunning() const;
    SyncOptions buildSyncOptions() const;
    void setDirtyNetworkLimits();
    bool reloadExcludeRules();
    qint64 msecSinceLastSync() const { return _timeSinceLastSyncDone.elapsed(); }
    qint64 msecLastSyncDuration() const { return _lastSyncDuration; }
    int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    bool hasPendingEtagJob() const { return !_requestEtagJob.isNull(); }
    RequestEtagJob *etagJob() const { return _requestEtagJob.data(); }

    // Changes.
    void registerFolderWatcher();
    void scheduleThisFolderSoon();
    bool pathIsIgnored(const QString &path) const;
    bool containsFileIds(const QList<qint64> &fileIds);
    qint64 rootFileId() const { return _rootFileId; }
    QByteArray lastEtag() const { return _lastEtag; }

    // Locks, prompts and selective sync.
    void acceptCaseClashConflictFileName(const QString &path);
    void acceptInvalidFileName(const QString &filePath);
    QString folderRelativePath(const QString &fullPath) const;
    void addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type);
    void markPathExcluded(const QString &path);
    void markPathConfirmed(const QString &path);
    void migrateLegacyExcludedEntry(const QString &path);
    void notifyFolderOverSizeLimit(const QString &path);
    static void logFolderOverSizeLimit(const QString &path);
    void showSyncResultPopup();

    // How often, process-wide, a run is forced to read the whole local tree.
    static qint64 fullLocalDiscoveryIntervalMs();
    static void resetFullLocalDiscoveryIntervalForTest();

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const VRN::SyncResult &result);
    void progressInfo(const VRN::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(VRN::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public slots:
    void slotTerminateSync();
    void slotAboutToRemoveAllFiles(VRN::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void startSync(const QStringList &pathList = QStringList());
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(QStringView path, VRN::Folder::ChangeReason reason);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void implicitlyHydrateFile(const QString &relativePath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void setSilenceErrorsUntilNextSync(bool silenceErrors);
    void removeLocalE2eFiles();

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void disconnectFolderWatcher();
    void slotSyncError(const QString &message, VRN::ErrorCategory category);
    void slotAddErrorToGui(VRN::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        VRN::ErrorCategory category);
    void slotTransmissionProgress(const VRN::ProgressInfo &pi);
    void slotItemCompleted(const VRN::SyncFileItemPtr &item, VRN::ErrorCategory errorCategory);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &tp);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);
    void slotEmitFinishedDelayed();
    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);
    void slotLogPropagationStart();
    void slotScheduleThisFolder();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void warnOnNewExcludedItem(const VRN::SyncJournalFileRecord &record, QStringView path);
    void slotWatcherUnreliable(const QString &message);
    void slotWatcherLostChanges();
    void slotWatcherRootGone();
    void slotRecheckEchoedPaths();
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);
    void slotCapabilitiesChanged();

private:
    bool checkLocalPath();
    void startVfs();
    void correctPlaceholderFiles();
    void connectWatcherLockSignals();
    void reportActivitySummary(const QString &fileName, bool conflict, int count) const;
    void armBlacklistRetry();
    bool pinStateShowsSpurious(const QString &relativePath, const SyncJournalFileRecord &record) const;
    QString chooseSettingsGroup() const;
    QString vfsPluginMissingText() const;
    QStringList selectiveSyncList(SyncJournalDb::SelectiveSyncListType type, bool *ok);
    bool addToPendingList(const QString &folderPath);
    void connectLockRequest(const QString &remoteFilePath, bool lock);

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    // The result of the run that ended last, for its delayed report.
    SyncResult _finishedResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    QElapsedTimer _timeSinceLastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    qint64 _lastSyncDuration = 0;
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    mutable SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    // Changes taken for the engine's own writes, looked at again later.
    QSet<QString> _echoedPaths;
    QTimer _echoRecheckTimer;
    // Ends with the earliest wait of the error blacklist: a run follows.
    QTimer _blacklistRetryTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
    bool _vfsPluginMissing = false;
    // The watcher saw the folder itself go; it has not been seen back yet.
    bool _localRootGone = false;
    bool _closeJournalAfterRun = false;
    // Set once the folder is being removed: it never saves itself again.
    bool _removed = false;
    bool _silenceErrorsUntilNextSync = false;
    // Errors of the current run were dropped because of the flag above.
    bool _errorsSilencedInRun = false;
    int _stayingRowCount = 0;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    QString _watcherWarning;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    QMetaObject::Connection _officeFileLockReleaseUnlockSuccess;
    QMetaObject::Connection _officeFileLockReleaseUnlockFailure;
    QMetaObject::Connection _fileLockSuccess;
    QMetaObject::Connection _fileLockFailure;
    qint64 _rootFileId = 0;
};

}
