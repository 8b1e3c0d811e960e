#pragma once

#include "folder.h"
#include "integration/navigationpanehelper.h"
#include "result.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace VRN {

class LockWatcher;
class SocketApi;

// The one owner of every sync folder: restores, adds and removes them,
// decides when each runs (one run at a time across all accounts), polls
// their server roots for changes and follows push notifications and
// account events. GUI thread only.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    enum PathValidityResult {
        PathOk = 0,
        PathNotUsable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        PathSyncedWithSameAccount = 4,
    };
    Q_ENUM(PathValidityResult)

    static FolderMan *instance();
    // Null while no folder manager was made.
    static FolderMan *existingInstance();
    ~FolderMan() override;
    Q_DISABLE_COPY_MOVE(FolderMan)

    // Folder list and life cycle.
    const Folder::Map &map() const { return _folderMap; }
    Folder *folder(const QString &alias) const;
    Folder *folderForPath(const QString &path) const;
    SocketApi *socketApi() const { return _socketApi.get(); }
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition);
    void removeFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    static bool ensureJournalGone(const QString &journalDbFile);
    void addFolderToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType list);
    void blacklistFolder(const QString &path);
    void addToSelectiveSyncWhiteList(const QString &path);
    bool showInExplorerNavigationPane() const { return _navigationPaneHelper.showInExplorerNavigationPane(); }
    NavigationPaneHelper &navigationPaneHelper() { return _navigationPaneHelper; }
    LockWatcher *lockWatcher() const { return _lockWatcher.get(); }

    // Restore and migrations.
    int setupFolders();
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    // New local folder paths.
    QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl = QUrl()) const;
    QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl, int existingPathFlag = 0) const;
    static Result<void, QString> unsupportedConfiguration(const QString &path);
    QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const;

    // Shares, wipe, encrypted files.
    // Leaves the share a path was received through; refused, with the
    // reason, for anything the journal does not know as shared with the
    // user, since leaving deletes the item on the server.
    Result<void, QString> leaveShare(const QString &localFile);

    // Scheduling.
    void scheduleFolder(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleAllFolders();
    QList<Folder *> scheduleQueue() const { return _scheduledFolders; }
    Folder *currentSyncFolder() const { return _currentSyncFolder; }
    bool isAnySyncRunning() const;
    // The global switch of the application, the account wizard and the
    // settings; a server's answer never turns it back on.
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }
    bool isFolderPaused(const Folder *folder) const;
    bool isStartTimerActive() const { return _startScheduledSyncTimer.isActive(); }
    int startTimerInterval() const { return _startScheduledSyncTimer.interval(); }
    // Milliseconds before a folder with this many failed runs is queued.
    static int backoffDelayMs(int consecutiveFailingSyncs);
    // The delay before the next start after a run of `lastDurationMs` that
    // ended `sinceEndMs` ago.
    static qint64 nextSyncDelayMs(qint64 lastDurationMs, qint64 sinceEndMs);
    static void setSchedulingTimingsForTest(int backoffUnitMs, int schedulerIntervalMs);
    // Makes the virtual-file objects of added and restored folders instead
    // of the plug-in loader; an empty function restores the loader.
    using VfsFactory = std::function<std::unique_ptr<Vfs>(Vfs::Mode)>;
    static void setVfsFactoryForTest(VfsFactory factory);
    // Replaces the remote poll interval of the settings (timer and checks).
    static void setRemotePollIntervalForTest(int msec);

    // Remote changes.
    bool isFilesPushReady(const AccountPtr &account) const;
    void runEtagJobIfPossible(Folder *folder);
    RequestEtagJob *currentEtagJob() const { return _currentEtagJob.data(); }

    // Overall status and folder-wide settings.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
        ProgressInfo **overallProgressInfo);
    static QString trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused,
        ProgressInfo *progress);
    void registerFolderWithSocketApi(Folder *folder);
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    void setDirtyNetworkLimits(const AccountPtr &account);

signals:
    void folderSyncStateChange(VRN::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const VRN::Folder::Map &folders);
    void wipeDone(VRN::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, VRN::RequestEtagJob *job);
    void slotWipeFolderForAccount(VRN::AccountState *accountState);
    void forceSyncForFolder(VRN::Folder *folder);
    void removeE2eFiles(const VRN::AccountPtr &account) const;
    void slotServerVersionChanged(const VRN::AccountPtr &account);

private slots:
    void slotFolderSyncPaused(VRN::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const VRN::SyncResult &result);
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *);
    void slotStartScheduledFolderSync();
    void slotEtagPollTimerTimeout();
    void slotAccountRemoved(VRN::AccountState *accountState);
    void slotRemoveFoldersForAccount(VRN::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const VRN::Folder::Map &folders);
    void slotProcessFilesPushNotification(VRN::Account *account);
    void slotProcessFileIdsPushNotification(VRN::Account *account, const QList<qint64> &fileIds);
    void slotConnectToPushNotifications(const VRN::AccountPtr &account);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());

private:
    FolderMan();

    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void detachFolder(Folder *folder);
    template <typename Op>
    void wireFolder(Folder *folder, Op op);
    // Takes every occurrence out of the queue; whether there was one.
    bool unqueue(Folder *folder);
    void enqueueFolder(Folder *folder);
    void startScheduledSyncSoon();
    void releaseRemovedFolder(Folder *folder, bool wasSyncing);
    void restartApplication();
    Folder *folderOfSender(const char *slotName) const;
    QList<Folder *> foldersOfAccountState(const AccountState *accountState) const;
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &ignoreKeys,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    int setupFoldersMigration();
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    // The virtual-file object of a restored folder's mode; the object of
    // mode Off, saying so, when the plug-in cannot be loaded.
    std::unique_ptr<Vfs> restoredFolderVfs(const FolderDefinition &definition) const;
    static std::unique_ptr<Vfs> makeVfs(Vfs::Mode mode);
    QString serverPathToLeave(Folder *folder, const QString &localFile) const;
    // Whether a wipe may remove the folder's tree: a registered folder's own
    // root, never the file-system root, and no folder that stays (another
    // account's on the same directory, or one nested in or around it) uses it.
    bool mayRemoveFolderTree(const Folder *folder, const QList<Folder *> &leaving) const;

    QList<QPointer<Folder>> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _additionalBlockedFolderAliases;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _timeScheduler;
    QQueue<Folder *> _scheduledFolders;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncShouldStartImmediately = false;
    std::unique_ptr<SocketApi> _socketApi;
    NavigationPaneHelper _navigationPaneHelper;
    bool _appRestartRequired = false;
};

}
