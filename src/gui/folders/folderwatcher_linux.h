#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

namespace VRN {

namespace Platform {
    class DirectoryChangeNotifier;
}

class FolderWatcher;

// The thread that watches one folder tree through the system's directory
// change notifications and reports every changed path. A pass opens the
// tree and reads changes until an error, lost changes or a stop; after lost
// changes the next pass starts at once, after a failure it starts after a
// pause.
class WatcherThread : public QThread
{
    Q_OBJECT
public:
    using NotifierFactory = std::function<std::unique_ptr<Platform::DirectoryChangeNotifier>()>;

    explicit WatcherThread(const QString &path);
    ~WatcherThread() override;
    Q_DISABLE_COPY_MOVE(WatcherThread)

    // Ends the wait for changes, the pause and the thread; returns at once.
    void stop();

    // Tests watch through a notifier of their own and shorten the pause.
    static void setNotifierFactoryForTest(NotifierFactory factory);
    static void setRetryPauseForTest(int msec);

signals:
    // A batch of changed paths; a new folder comes with its whole subtree.
    void changedPaths(const QStringList &paths);
    // A generic change: the watched folder path itself, after lost changes.
    void changed(const QString &path);
    void lostChanges();
    // The watched folder itself was moved away, deleted or unmounted; the
    // thread watches again once a folder is back at its path.
    void rootGone();
    void ready();
    // Part of the tree (or all of it) cannot be watched. `limit` names the
    // system setting to raise when a limit was hit.
    void cannotWatchAll(int unwatchedFolders, const QString &limit, const QString &error);

protected:
    void run() override;

private:
    // One pass; tells through `rewatchAtOnce` whether the next pass should
    // start without the pause.
    void watchChanges(bool *rewatchAtOnce);
    void reportShortfall(int unwatchedFolders, const QString &limit, const QString &error);

    QString _watchedPath;
    std::unique_ptr<Platform::DirectoryChangeNotifier> _notifier;
    std::atomic_bool _stopRequested = false;
    // Changes may have been missed since the last pass that watched.
    bool _changesMissed = false;
    bool _shortfallReported = false;
    QMutex _pauseMutex;
    QWaitCondition _pauseCondition;
};

// The platform half of a folder watcher: owns the watcher thread and hands
// its paths to the watcher on the GUI thread. Destroying it never waits for
// the thread: a thread that is still busy ends on its own and frees itself.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate() override;
    Q_DISABLE_COPY_MOVE(FolderWatcherPrivate)

    bool isReady() const { return _ready.loadAcquire() == 1; }

private:
    FolderWatcher *_parent;
    WatcherThread *_thread;
    QAtomicInt _ready = 0;
};

}
