#pragma once

#include <QAtomicInt>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace VRN {

namespace Platform {
    class DirectoryChangeNotifier;
}

class FolderWatcher;

// The thread that watches one folder tree through the system's directory
// change notifications and reports every changed path.
class WatcherThread : public QThread
{
    Q_OBJECT
public:
    explicit WatcherThread(const QString &path);
    ~WatcherThread() override;
    Q_DISABLE_COPY_MOVE(WatcherThread)

    // Ends the wait for changes and the thread; returns at once.
    void stop();

signals:
    void changed(const QString &path);
    void lostChanges();
    void ready();

protected:
    void run() override;

private:
    QString _path;
    std::unique_ptr<Platform::DirectoryChangeNotifier> _notifier;
    std::atomic_bool _stop = false;
};

// The platform half of a folder watcher: owns the watcher thread and hands
// its paths to the watcher on the GUI thread.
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
    QString _folder;
    std::unique_ptr<WatcherThread> _thread;
    QAtomicInt _ready = 0;
};

}
