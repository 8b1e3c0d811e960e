#include "folderwatcher_linux.h"

#include "filesystem.h"
#include "folderwatcher.h"
#include "platform/directorychangenotifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <utility>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

namespace {
    int retryPauseMs = 2000;
    WatcherThread::NotifierFactory notifierFactory;

    // Threads whose folder watcher is gone but which had not ended yet. They
    // free themselves when they end; whatever is left when the application
    // goes is stopped and waited for then.
    QSet<WatcherThread *> &retiredThreads()
    {
        static QSet<WatcherThread *> threads;
        return threads;
    }

    void endRetiredThreads()
    {
        const auto threads = std::exchange(retiredThreads(), {});
        for (auto *thread : threads) {
            thread->stop();
            thread->wait();
            delete thread;
        }
    }

    void retire(WatcherThread *thread)
    {
        static bool cleanupRegistered = false;
        if (!cleanupRegistered) {
            qAddPostRoutine(endRetiredThreads);
            cleanupRegistered = true;
        }
        retiredThreads().insert(thread);
        QObject::connect(thread, &QObject::destroyed, [thread] { retiredThreads().remove(thread); });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // It may have ended before the connection: then nothing would come.
        if (thread->isFinished()) {
            delete thread;
        }
    }
}

WatcherThread::WatcherThread(const QString &path)
    : _watchedPath(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))
    , _notifier(notifierFactory ? notifierFactory() : Platform::DirectoryChangeNotifier::create())
{
}

WatcherThread::~WatcherThread()
{
    stop();
    wait();
}

void WatcherThread::setNotifierFactoryForTest(NotifierFactory factory)
{
    notifierFactory = std::move(factory);
}

void WatcherThread::setRetryPauseForTest(int msec)
{
    retryPauseMs = msec;
}

void WatcherThread::stop()
{
    _stopRequested = true;
    {
        QMutexLocker lock(&_pauseMutex);
        _pauseCondition.wakeAll();
    }
    _notifier->wake();
}

void WatcherThread::run()
{
    while (!_stopRequested) {
        bool rewatchAtOnce = false;
        watchChanges(&rewatchAtOnce);
        if (!rewatchAtOnce) {
            QMutexLocker lock(&_pauseMutex);
            if (!_stopRequested) {
                _pauseCondition.wait(&_pauseMutex, QDeadlineTimer(retryPauseMs));
            }
        }
    }
}

void WatcherThread::watchChanges(bool *rewatchAtOnce)
{
    using Notifier = Platform::DirectoryChangeNotifier;
    *rewatchAtOnce = false;
    if (!_notifier->open(_watchedPath)) {
        if (_stopRequested) {
            return;
        }
        qCWarning(lcFolderWatcher) << "Failed to create handle for" << _watchedPath << ", error:" << _notifier->errorString();
        _changesMissed = true;
        // A missing folder is waited for; one that is there but cannot be
        // watched leaves its changes unseen.
        if (!_notifier->exhaustedLimit().isEmpty() || QFileInfo(_watchedPath).isDir()) {
            emit cannotWatchAll(-1, _notifier->exhaustedLimit(), _notifier->errorString());
        }
        return;
    }
    int unwatched = _notifier->unwatchedFolderCount();
    if (unwatched > 0) {
        emit cannotWatchAll(unwatched, _notifier->exhaustedLimit(), _notifier->errorString());
    }
    emit ready();
    if (std::exchange(_changesMissed, false)) {
        // Nothing watched the folder for a while.
        emit lostChanges();
        emit changed(_watchedPath);
    }

    QList<Notifier::Change> changes;
    while (!_stopRequested) {
        switch (_notifier->waitForChanges(&changes)) {
        case Notifier::WaitResult::Changes: {
            QStringList paths;
            paths.reserve(changes.size());
            for (const auto &change : std::as_const(changes)) {
                // A folder's own modification only echoes changes inside it,
                // which come by themselves.
                if (change.action == Notifier::Action::Modified && FileSystem::isDir(change.path)) {
                    qCDebug(lcFolderWatcher) << "Skipping syncing of" << change.path;
                    continue;
                }
                paths.append(change.path);
            }
            // A tree that appears comes as one batch; the watcher reports it
            // in slices.
            if (!paths.isEmpty()) {
                emit changedPaths(paths);
            }
            if (_notifier->unwatchedFolderCount() > unwatched) {
                unwatched = _notifier->unwatchedFolderCount();
                emit cannotWatchAll(unwatched, _notifier->exhaustedLimit(), _notifier->errorString());
            }
            break;
        }
        case Notifier::WaitResult::Overflow:
            // New folders among the lost changes have no watch yet: watch the
            // whole tree again, at once.
            qCWarning(lcFolderWatcher) << "Changes were lost for" << _watchedPath
                                       << "! Triggering a generic change and watching again";
            emit lostChanges();
            emit changed(_watchedPath);
            *rewatchAtOnce = true;
            _notifier->close();
            return;
        case Notifier::WaitResult::RootGone:
            // What the old watches see now lies elsewhere; the folder at the
            // path, once there again, is watched anew after the pause.
            qCWarning(lcFolderWatcher) << "The watched folder" << _watchedPath << "was moved away, removed or unmounted";
            emit rootGone();
            _changesMissed = true;
            _notifier->close();
            return;
        case Notifier::WaitResult::Error:
            qCWarning(lcFolderWatcher) << "Watching" << _watchedPath << "failed:" << _notifier->errorString();
            _changesMissed = true;
            _notifier->close();
            return;
        case Notifier::WaitResult::Woken:
        case Notifier::WaitResult::TimedOut:
            break;
        }
    }
    qCDebug(lcFolderWatcher) << "Received stop event, aborting folder watcher thread";
    _notifier->close();
}

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _thread(new WatcherThread(path))
{
    connect(_thread, &WatcherThread::changedPaths, _parent, qOverload<const QStringList &>(&FolderWatcher::changeDetected));
    connect(_thread, &WatcherThread::changed, _parent, qOverload<const QString &>(&FolderWatcher::changeDetected));
    connect(_thread, &WatcherThread::lostChanges, _parent, &FolderWatcher::lostChanges);
    connect(_thread, &WatcherThread::rootGone, _parent, &FolderWatcher::rootGone);
    connect(_thread, &WatcherThread::cannotWatchAll, _parent, &FolderWatcher::watchIncomplete);
    connect(_thread, &WatcherThread::ready, this, [this] { _ready.storeRelease(1); });
    _thread->start();
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    // Nothing more reaches the watcher; the thread may still be walking a
    // large tree, and the GUI does not wait for that.
    QObject::disconnect(_thread, nullptr, _parent, nullptr);
    QObject::disconnect(_thread, nullptr, this, nullptr);
    _thread->stop();
    if (_thread->isFinished()) {
        delete _thread;
    } else {
        retire(_thread);
    }
}

}
