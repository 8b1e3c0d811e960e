#include "lockwatcher.h"

#include "filesystem.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLockWatcher, "brightmere.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(20000);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setPollInterval(int msec)
{
    _timer.start(msec);
}

void LockWatcher::checkFiles()
{
    // A file another program only reads from is not in the way: the check
    // opens it for reading with a shared lock, as a sync run reads it.
    QSet<QString> unlocked;
    for (const auto &path : std::as_const(_watchedPaths)) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            emit fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    _watchedPaths.subtract(unlocked);
}

}
