/*
 * Watches one folder tree on a separate thread and passes what it sees to the FolderWatcher. run()
 * opens the notifier once and then loops over its results until a stop or an error; after either
 * the thread ends and does not start again by itself. FolderWatcherPrivate wires the signals,
 * starts the thread and waits for its end on destruction.
 */
#include "folderwatcher_linux.h"

#include "folderwatcher.h"
#include "platform/directorychangenotifier.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

WatcherThread::WatcherThread(const QString &path)
    : _path(path)
    , _notifier(Platform::DirectoryChangeNotifier::create())
{
}

WatcherThread::~WatcherThread()
{
    // stop() has to come first, or wait() could block for good; a QThread must not be destroyed
    // while it runs.
    stop();
    wait();
}

void WatcherThread::stop()
{
    // Set before the wake: a thread woken earlier could still read false and go back to waiting.
    _stop = true;
    _notifier->wake();
}

void WatcherThread::run()
{
    if (!_notifier->open(_path)) {
        qCWarning(lcFolderWatcher) << "Could not watch" << _path << _notifier->errorString();
        return;
    }
    emit ready();
    QList<Platform::DirectoryChangeNotifier::Change> changes;
    while (!_stop) {
        changes.clear();
        switch (_notifier->waitForChanges(&changes)) {
        case Platform::DirectoryChangeNotifier::WaitResult::Changes:
            for (const auto &change : std::as_const(changes)) {
                emit changed(change.path);
            }
            break;
        case Platform::DirectoryChangeNotifier::WaitResult::Overflow:
            qCWarning(lcFolderWatcher) << "Change notifications were lost for" << _path;
            emit lostChanges();
            break;
        case Platform::DirectoryChangeNotifier::WaitResult::Error:
            qCWarning(lcFolderWatcher) << "Watching" << _path << "failed:" << _notifier->errorString();
            _notifier->close();
            emit lostChanges();
            return;
        case Platform::DirectoryChangeNotifier::WaitResult::Woken:
        case Platform::DirectoryChangeNotifier::WaitResult::TimedOut:
            break;
        }
    }
    _notifier->close();
}

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _folder(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))
    , _thread(std::make_unique<WatcherThread>(_folder))
{
    // The signals are emitted on the watcher thread, so they arrive queued on the receiver's
    // thread.
    connect(_thread.get(), &WatcherThread::changed, _parent, qOverload<const QString &>(&FolderWatcher::changeDetected));
    connect(_thread.get(), &WatcherThread::lostChanges, _parent, &FolderWatcher::lostChanges);
    connect(_thread.get(), &WatcherThread::ready, this, [this] { _ready.storeRelease(1); });
    _thread->start();
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _thread->stop();
    _thread->wait();
}

}
