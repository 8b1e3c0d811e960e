/*
 * Takes raw change paths from the platform half and turns them into one pathChanged signal per
 * path and grouped lock notices. A batch enters through changeDetected(), is dropped if it repeats
 * the last one, and waits in _pendingPaths until reportPendingSlice() works through it. That step
 * also recognises the self-test's own file and sorts lock files into two sets, which a debounce
 * timer later announces. init() has to come first: it creates the platform half and starts the
 * clock that the repeat check reads.
 */
#include "folderwatcher.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folder.h"
#include "folderwatcher_linux.h"
#include "lockfiledetection.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolderWatcher, "brightmere.gui.folderwatcher", QtInfoMsg)

namespace {
    // Shared by all watchers in the process, so changing them for a test affects each one. All
    // values are milliseconds.
    int duplicateWindowMs = 1000;
    int lockDebounceMs = 500;
    int notificationTimeoutMs = 5000;
    int readinessRetryMs = 1000;
}

void FolderWatcher::setTimingsForTest(int duplicateWindow, int lockDebounce, int notificationTimeout, int readinessRetry)
{
    duplicateWindowMs = duplicateWindow;
    lockDebounceMs = lockDebounce;
    notificationTimeoutMs = notificationTimeout;
    readinessRetryMs = readinessRetry;
}

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
    _sliceTimer.setSingleShot(true);
    // An interval of 0 fires on the next turn of the event loop, so other events get handled
    // between two slices.
    _sliceTimer.setInterval(0);
    connect(&_sliceTimer, &QTimer::timeout, this, &FolderWatcher::reportPendingSlice);
    // The slot reads the folder's account without checks of its own, so it is connected and called
    // only when both exist. A watcher without them keeps unlock detection off.
    if (_folder && _folder->accountState() && _folder->accountState()->account()) {
        connect(_folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
        folderAccountCapabilitiesChanged();
    }
}

// Defined here and not in the header because unique_ptr needs the complete FolderWatcherPrivate to
// delete it.
FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    _d = std::make_unique<FolderWatcherPrivate>(this, root);
    _timer.start();
}

bool FolderWatcher::isReady() const
{
    return _d && _d->isReady();
}

void FolderWatcher::watchIncomplete(int unwatchedFolders, const QString &limit, const QString &error)
{
    qCWarning(lcFolderWatcher) << "Cannot watch all of the folder:" << unwatchedFolders << "folders unwatched, limit" << limit << error;
    // Only the first report reaches the user; later ones are just logged. Nothing here sets the
    // flag back, so runs scan the whole folder for as long as this watcher exists.
    if (!_isReliable) {
        return;
    }
    _isReliable = false;
    // A negative count means nothing is watched, and the text then gives the error instead of a
    // number.
    auto message = unwatchedFolders < 0
        ? tr("Changes in this folder cannot be watched (%1).").arg(error)
        : tr("Changes in %n folder(s) of this folder cannot be watched.", nullptr, unwatchedFolders);
    if (!limit.isEmpty()) {
        message += QLatin1Char(' ') + tr("The system limit %1 was reached; raise it to watch the whole folder.").arg(limit);
    }
    message += QLatin1Char(' ') + tr("Until then every sync scans the whole folder for local changes.");
    emit becameUnreliable(message);
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    _shouldWatchForFileUnlocking = _folder->accountState()->account()->capabilities().filesLockAvailable();
}

// Depth first. Symbolic links are listed but never followed: a link to a
// folder above would loop, and one elsewhere leads outside the sync folder.
void FolderWatcher::appendSubtree(const QString &dirPath, QStringList *paths) const
{
    // Each directory is added before its contents, so a path never precedes its parent.
    const auto entries = QDir(dirPath).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The generic change of a whole folder comes with a trailing "/".
    const auto prefix = dirPath.endsWith(QLatin1Char('/')) ? dirPath : dirPath + QLatin1Char('/');
    for (const auto &entry : entries) {
        const auto entryPath = prefix + entry.fileName();
        paths->append(entryPath);
        if (entry.isDir() && !entry.isSymLink()) {
            appendSubtree(entryPath, paths);
        }
    }
}

// A directory that appears may be reported by a single path, so its contents are looked up here.
// The path itself stays first in the list; a plain file or a link is passed on alone.
void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths(path);
    const QFileInfo info(path);
    if (FileSystem::isDir(path, info) && !info.isSymLink()) {
        appendSubtree(path, &paths);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Compared as sets, so order and duplicates do not matter. Only an accepted batch restarts the
    // clock: of equal batches at 0, 400, 900 and 1100 ms, the first and last pass and the two
    // between are dropped.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    if (pathSet == _lastPaths && _timer.elapsed() < duplicateWindowMs) {
        return;
    }
    _lastPaths = pathSet;
    _timer.start();

    // A large batch (a tree that appeared) is reported in slices, one per
    // turn of the event loop, so the GUI stays responsive; later batches
    // queue behind it.
    _pendingPaths.append(paths);
    // With no slice waiting, the first is reported at once, so small batches suffer no delay. An
    // active timer means older paths are still queued, and it will reach the new ones in turn.
    if (!_sliceTimer.isActive()) {
        reportPendingSlice();
    }
}

void FolderWatcher::reportPendingSlice()
{
    constexpr qsizetype sliceSize = 256;
    // 600 paths are handled as 0 to 255, 256 to 511 and 512 to 599.
    const auto end = std::min(_pendingPaths.size(), _pendingStart + sliceSize);
    const auto testFileName = _testNotificationPath.mid(_testNotificationPath.lastIndexOf(QLatin1Char('/')) + 1);
    QSet<QString> changedPaths;
    for (auto index = _pendingStart; index < end; ++index) {
        const auto &path = _pendingPaths.at(index);
        // Names are compared cheaply first: the full check resolves both paths.
        if (!_testNotificationPath.isEmpty() && path.endsWith(testFileName, Qt::CaseInsensitive)
            && Utility::fileNamesEqual(path, _testNotificationPath)) {
            // An empty path is the sign that the test passed: the timeout in
            // startNotificationTestWhenReady() complains only if it is still set.
            _testNotificationPath.clear();
        }

        const auto pattern = FileSystem::filePathLockFilePatternMatch(path);
        const auto lockInfo = FileSystem::lockFileTargetFilePath(path, pattern);
        // Unlocks are collected only if the server offers file locking, while locks are collected
        // regardless. Moving the file from one set to the other lets the latest event win within
        // the debounce time.
        if (_shouldWatchForFileUnlocking && lockInfo.type == FileSystem::FileLockingInfo::Type::Unlocked && !lockInfo.path.isEmpty()) {
            _lockedFiles.remove(lockInfo.path);
            _unlockedFiles.insert(lockInfo.path);
        }
        if (lockInfo.type == FileSystem::FileLockingInfo::Type::Locked && !lockInfo.path.isEmpty()) {
            _unlockedFiles.remove(lockInfo.path);
            _lockedFiles.insert(lockInfo.path);
        }

        if (!pathIsIgnored(path)) {
            changedPaths.insert(path);
        }
    }
    // The queue is brought up to date before the signals below, so a slot that reports further
    // changes finds it consistent. Moving an index avoids shifting the list for each slice.
    if (end < _pendingPaths.size()) {
        _pendingStart = end;
        _sliceTimer.start();
    } else {
        _pendingPaths.clear();
        _pendingStart = 0;
    }

    // Each slice restarts the wait while notices are pending, even if it holds no lock file
    // itself. The connection is requested every time, and UniqueConnection keeps the slot from
    // running more than once per timeout.
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty()) {
        _lockChangeDebouncingTimer.stop();
        _lockChangeDebouncingTimer.setSingleShot(true);
        _lockChangeDebouncingTimer.start(lockDebounceMs);
        connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
            Qt::UniqueConnection);
    }

    for (const auto &path : std::as_const(changedPaths)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        emit pathChanged(path);
    }
}

// Releases are announced before new locks, and each set is emptied once its signals are out so
// that nothing is announced twice.
void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        const auto files = _unlockedFiles;
        emit filesLockReleased(files);
        _unlockedFiles.clear();
    }
    if (!_lockedFiles.isEmpty()) {
        const auto files = _lockedFiles;
        emit filesLockImposed(files);
        emit lockedFilesFound(files);
        _lockedFiles.clear();
    }
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &lockFile)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << lockFile;
    // Takes the same way as a change seen on disk, including the repeat check and the lock file
    // match.
    changeDetected(lockFile);
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    // A change made before the platform half watches would go unnoticed and fail the test wrongly,
    // so this tries again until it is ready.
    if (!isReady()) {
        QTimer::singleShot(readinessRetryMs, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }
    const auto path = _testNotificationPath;
    // The test needs a real change: an existing file gets its time moved on by one second, a
    // missing one is created.
    if (QFile::exists(path)) {
        const auto mtime = FileSystem::getModTime(path);
        qCDebug(lcFolderWatcher) << "setModTime" << path << (mtime + 1);
        FileSystem::setModTime(path, mtime + 1);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    // The wait starts only after the file was touched. Passing this as context drops the callback
    // if the watcher is destroyed first.
    QTimer::singleShot(notificationTimeoutMs, this, [this] {
        if (!_testNotificationPath.isEmpty()) {
            emit becameUnreliable(tr("The watcher did not receive a test notification."));
        }
        _testNotificationPath.clear();
    });
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    // Assumed to work until an attempt to change the permission fails. Folder::startSync() hands
    // the outcome to the engine.
    _canSetPermissions = true;
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
    }

    // The file is made writable before removal, since some systems refuse to delete a read-only
    // file.
    const auto finish = [&path] {
        FileSystem::setFileReadOnly(path, false);
        QFile::remove(path);
    };
    // A file left over as read-only has to become writable first, or the check below could not
    // tell whether setting read-only had any effect.
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
        if (!FileSystem::isWritable(path)) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            _canSetPermissions = false;
            QFile::remove(path);
            return;
        }
    }
    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _canSetPermissions = false;
    }
    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path << (_canSetPermissions ? "works as expected" : "are not reliable");
    finish();
}

}
