#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace VRN {

class Folder;
class FolderWatcherPrivate;

// The system-independent half of local change notification for one sync
// folder: expands a changed directory into its subtree, drops a batch that
// repeats the previous one, turns office lock files into debounced lock and
// unlock notices, and runs the notification and permission self-tests.
// GUI thread only; the platform half delivers paths here queued.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;
    Q_DISABLE_COPY_MOVE(FolderWatcher)

    void init(const QString &root);
    // False once the platform half could not watch all of the tree; runs
    // then read the whole local tree.
    bool isReliable() const { return _isReliable; }
    bool canSetPermissions() const { return _canSetPermissions; }
    void startNotificationTest(const QString &path);
    void performSetPermissionsTest(const QString &path);
    void slotLockFileDetectedExternally(const QString &lockFile);
    bool pathIsIgnored(const QString &path) const { return path.isEmpty(); }
    bool isNotificationTestPending() const { return !_testNotificationPath.isEmpty(); }
    // Whether the platform half watches already.
    bool isReady() const;

    // Waits between a repeated batch, lock changes and the notification test;
    // tests shorten them.
    static void setTimingsForTest(int duplicateWindowMs, int lockDebounceMs, int notificationTimeoutMs, int readinessRetryMs);

signals:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    // The folder itself went away; lostChanges() follows once it is back
    // and watched again.
    void rootGone();
    void becameUnreliable(const QString &message);

protected slots:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();

private slots:
    // The platform half cannot watch all of the tree: `unwatchedFolders`
    // folders are not watched, -1 for the whole tree.
    void watchIncomplete(int unwatchedFolders, const QString &limit, const QString &error);
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();

private:
    friend class FolderWatcherPrivate;
    void appendSubtree(const QString &dirPath, QStringList *paths) const;
    void reportPendingSlice();

    std::unique_ptr<FolderWatcherPrivate> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    Folder *_folder = nullptr;
    bool _isReliable = true;
    bool _canSetPermissions = true;
    bool _shouldWatchForFileUnlocking = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
    // Accepted paths not reported yet, from _pendingStart on.
    QStringList _pendingPaths;
    qsizetype _pendingStart = 0;
    QTimer _sliceTimer;
};

}
