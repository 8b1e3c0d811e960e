/*
 * Turns inotify events for a folder tree into a list of changes with full paths. open() puts a
 * watch on the root and on each folder below it, and two hashes map watch descriptors to paths and
 * back; waitForChanges() uses them to build paths and keeps them current as folders come and go.
 * An eventfd polled beside the inotify descriptor lets wake() end a wait or cut short a long tree
 * walk. A vanished root or a lost event ends the wait with a result of its own and an empty list.
 */
#include "platform/inotifychangenotifier.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInotify, "brightmere.platform.inotify", QtInfoMsg)

namespace VRN::Platform {

namespace {
    QString watchLimit() { return QStringLiteral("fs.inotify.max_user_watches"); }
    QString instanceLimit() { return QStringLiteral("fs.inotify.max_user_instances"); }

    // IN_ONLYDIR makes the watch fail with ENOTDIR if a file or link has taken the folder's place,
    // a case addWatch() ignores.
    constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

    // How often a wait without events looks whether the root is still there.
    constexpr int rootCheckIntervalMs = 2000;
}

DirectoryChangeNotifier::~DirectoryChangeNotifier() = default;

std::unique_ptr<DirectoryChangeNotifier> DirectoryChangeNotifier::create()
{
    return std::make_unique<InotifyChangeNotifier>();
}

InotifyChangeNotifier::InotifyChangeNotifier()
{
    // Lives as long as the object, not just while a tree is open, so a wake() that comes before or
    // during open() is not lost. Non-blocking, so that reading it cannot hang.
    _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InotifyChangeNotifier::~InotifyChangeNotifier()
{
    close();
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
    }
}

bool InotifyChangeNotifier::open(const QString &rootPath)
{
    close();
    _unwatchedFolders = 0;
    _exhaustedLimit.clear();
    _rootPath = QDir::cleanPath(rootPath);
    if (!QFileInfo(_rootPath).isDir()) {
        _errorString = QStringLiteral("Not a directory: %1").arg(_rootPath);
        return false;
    }
    _inotifyFd = createInstance();
    if (_inotifyFd < 0) {
        if (errno == EMFILE) {
            _exhaustedLimit = instanceLimit();
        }
        _errorString = QString::fromLocal8Bit(strerror(errno));
        _inotifyFd = -1;
        return false;
    }
    if (!addWatch(_rootPath)) {
        // The failed root may have been counted as an unwatched folder, but with no tree open
        // there is nothing to count. The error text and the exhausted limit stay readable.
        _unwatchedFolders = 0;
        close();
        return false;
    }
    _rootWatch = _watchByPath.value(_rootPath, -1);
    struct stat rootStat {};
    if (::stat(QFile::encodeName(_rootPath).constData(), &rootStat) == 0) {
        // Remembered so that rootStillThere() can tell this folder from a later one with the same
        // path.
        _rootDevice = quint64(rootStat.st_dev);
        _rootInode = quint64(rootStat.st_ino);
    }
    QDirIterator it(_rootPath, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    for (int walked = 1; it.hasNext(); ++walked) {
        // A large tree takes a while; a stop must not wait for all of it.
        if (walked % 256 == 0 && wakePending()) {
            close();
            _errorString = QStringLiteral("Woken while starting to watch");
            return false;
        }
        // A subfolder that cannot be watched does not fail the open; addWatch() counts it in
        // _unwatchedFolders instead.
        addWatch(it.next());
    }
    return true;
}

int InotifyChangeNotifier::createInstance()
{
    // IN_NONBLOCK is required: waitForChanges() reads until EAGAIN, and a blocking read would hang
    // once the queue is empty.
    return inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

int InotifyChangeNotifier::addSystemWatch(int instance, const QByteArray &path, uint32_t mask)
{
    return inotify_add_watch(instance, path.constData(), mask);
}

bool InotifyChangeNotifier::rootStillThere() const
{
    struct stat rootStat {};
    // Inode numbers are unique only within one file system, so the device is compared too. A
    // failing stat also counts as gone.
    return ::stat(QFile::encodeName(_rootPath).constData(), &rootStat) == 0 && S_ISDIR(rootStat.st_mode)
        && quint64(rootStat.st_dev) == _rootDevice && quint64(rootStat.st_ino) == _rootInode;
}

bool InotifyChangeNotifier::wakePending() const
{
    // A zero timeout only looks. The counter is not read, so the next wait still returns Woken.
    pollfd fd = { _wakeFd, POLLIN, 0 };
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

// Closing the descriptor drops its watches in the kernel, so only the maps need clearing here. The
// error text and the counters are kept for a caller to read after a failed open(). Calling it
// twice does no harm.
void InotifyChangeNotifier::close()
{
    if (_inotifyFd >= 0) {
        ::close(_inotifyFd);
        _inotifyFd = -1;
    }
    _pathByWatch.clear();
    _watchByPath.clear();
    _rootWatch = -1;
}

bool InotifyChangeNotifier::isOpen() const
{
    return _inotifyFd >= 0;
}

bool InotifyChangeNotifier::addWatch(const QString &dirPath)
{
    const int wd = addSystemWatch(_inotifyFd, QFile::encodeName(dirPath), watchMask);
    if (wd < 0) {
        const int error = errno;
        _errorString = QStringLiteral("Cannot watch %1: %2").arg(dirPath, QString::fromLocal8Bit(strerror(error)));
        // A folder that went away in the meantime needs no watch.
        if (error != ENOENT && error != ENOTDIR) {
            ++_unwatchedFolders;
            // For inotify_add_watch, ENOSPC means that the user's watch limit is reached, not that
            // the disk is full.
            if (error == ENOSPC) {
                _exhaustedLimit = watchLimit();
            }
            qCWarning(lcInotify) << _errorString;
        }
        return false;
    }
    // Both maps must change together: events arrive by descriptor, while removeWatchesBelow()
    // searches by path.
    _pathByWatch.insert(wd, dirPath);
    _watchByPath.insert(dirPath, wd);
    return true;
}

void InotifyChangeNotifier::addTree(const QString &dirPath, QList<Change> *changes)
{
    // The watch comes before the listing, so an entry created in between is not missed. It may be
    // reported twice, once by the walk and once by its own event.
    addWatch(dirPath);
    QDirIterator it(dirPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    for (int walked = 1; it.hasNext(); ++walked) {
        if (walked % 1024 == 0 && wakePending()) {
            // Stopping: the rest of the tree no longer matters.
            return;
        }
        const QString path = it.next();
        changes->append({ Action::Added, path });
        // A link to a folder is reported as an entry but not watched, which keeps the walk inside
        // the tree.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            addWatch(path);
        }
    }
}

void InotifyChangeNotifier::removeWatchesBelow(const QString &dirPath)
{
    // The slash keeps siblings out: removing "/s/ab" must not touch "/s/abc".
    const QString prefix = dirPath + QLatin1Char('/');
    for (auto it = _watchByPath.begin(); it != _watchByPath.end();) {
        if (it.key() == dirPath || it.key().startsWith(prefix)) {
            // Needed for a folder that was moved away: its watch would live on and report events
            // under the old path. For a deleted folder the kernel may have dropped the watch
            // already, and the failure does not matter.
            inotify_rm_watch(_inotifyFd, it.value());
            _pathByWatch.remove(it.value());
            it = _watchByPath.erase(it);
        } else {
            ++it;
        }
    }
}

DirectoryChangeNotifier::WaitResult InotifyChangeNotifier::waitForChanges(QList<Change> *changes, int timeoutMs)
{
    changes->clear();
    if (_inotifyFd < 0) {
        _errorString = QStringLiteral("Not watching");
        return WaitResult::Error;
    }
    // The events are read in place through a cast, so the buffer needs their alignment.
    alignas(struct inotify_event) char buffer[16384];
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    while (true) {
        pollfd fds[2] = { { _inotifyFd, POLLIN, 0 }, { _wakeFd, POLLIN, 0 } };
        const auto remaining = deadline.isForever() ? qint64(rootCheckIntervalMs) : deadline.remainingTime();
        // Sleeps in slices of at most two seconds to look at the root in between: a timeout of
        // 5000 ms becomes polls of about 2000, 2000 and 1000 ms.
        const int ready = ::poll(fds, 2, int(std::min<qint64>(remaining, rootCheckIntervalMs)));
        if (ready == 0) {
            if (!rootStillThere()) {
                _errorString = QStringLiteral("%1 is gone").arg(_rootPath);
                return WaitResult::RootGone;
            }
            if (deadline.hasExpired()) {
                return WaitResult::TimedOut;
            }
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            _errorString = QString::fromLocal8Bit(strerror(errno));
            return WaitResult::Error;
        }
        // A wake goes before waiting events, which stay queued in the kernel for the next call.
        // The read sets the counter back to zero, so several wakes before it end one wait only.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(_wakeFd, &count, sizeof(count));
            return WaitResult::Woken;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        bool overflow = false;
        bool rootGone = false;
        // Empties the queue before returning, so that a burst of events comes back as one list.
        while (true) {
            const ssize_t length = ::read(_inotifyFd, buffer, sizeof(buffer));
            if (length < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    break;
                }
                _errorString = QString::fromLocal8Bit(strerror(errno));
                return WaitResult::Error;
            }
            if (length == 0) {
                // Nothing to walk: treat it as lost, never as "no changes".
                overflow = true;
                break;
            }
            for (ssize_t offset = 0; offset + ssize_t(sizeof(struct inotify_event)) <= length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
                // Records vary in size: a name such as "a.txt" is padded to 16 bytes, which with
                // the 16-byte header makes 32. The offset moves on before any continue below, or
                // the loop would see the same event again.
                offset += sizeof(struct inotify_event) + event->len;
                if (offset > length) {
                    overflow = true;
                    break;
                }
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                // The tree's own folder moved away, was deleted or its file
                // system unmounted: whatever comes now is not the sync folder.
                if (event->wd == _rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
                    rootGone = true;
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    // Also arrives after removeWatchesBelow() has dropped a watch; the descriptor
                    // is then unknown, the path comes out empty and removing it changes nothing.
                    const QString gone = _pathByWatch.take(event->wd);
                    _watchByPath.remove(gone);
                    continue;
                }
                const QString dir = _pathByWatch.value(event->wd);
                // Events queued before their watch was dropped have no path any more and are
                // skipped.
                if (dir.isEmpty()) {
                    continue;
                }
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // The parent's watch reports the entry itself.
                    continue;
                }
                // The name is padded with NULs up to len; never read past it.
                const auto nameLength = event->len > 0 ? strnlen(event->name, event->len) : 0;
                const QString path = nameLength > 0
                    ? dir + QLatin1Char('/') + QFile::decodeName(QByteArray(event->name, qsizetype(nameLength)))
                    : dir;
                const bool isDir = event->mask & IN_ISDIR;
                if (event->mask & IN_CREATE) {
                    changes->append({ Action::Added, path });
                    if (isDir) {
                        addTree(path, changes);
                    }
                } else if (event->mask & IN_MOVED_TO) {
                    // The two halves of a rename are not paired. A folder moved within the tree
                    // gives its old name, its new name, and then an Added for each entry found
                    // below the new one.
                    changes->append({ Action::RenamedNewName, path });
                    if (isDir) {
                        addTree(path, changes);
                    }
                } else if (event->mask & IN_DELETE) {
                    changes->append({ Action::Removed, path });
                    if (isDir) {
                        removeWatchesBelow(path);
                    }
                } else if (event->mask & IN_MOVED_FROM) {
                    changes->append({ Action::RenamedOldName, path });
                    if (isDir) {
                        removeWatchesBelow(path);
                    }
                } else if (event->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
                    // Writing a file sends many IN_MODIFY events and a closing one; repeats in a
                    // row for one path become one change. Modifications of A, B and A again stay
                    // three.
                    if (changes->isEmpty() || changes->last().path != path
                        || changes->last().action != Action::Modified) {
                        changes->append({ Action::Modified, path });
                    }
                }
            }
        }
        // Checked before overflow and changes, and the list is cleared, so that the events of a
        // vanishing root are not handed on as removals of single files.
        if (rootGone || !rootStillThere()) {
            changes->clear();
            _errorString = QStringLiteral("%1 is gone").arg(_rootPath);
            return WaitResult::RootGone;
        }
        if (overflow) {
            // With events lost the list has gaps, so none of it is handed out.
            changes->clear();
            return WaitResult::Overflow;
        }
        // A batch may hold nothing to report, such as IN_IGNORED alone; the wait then goes on with
        // the same deadline.
        if (!changes->isEmpty()) {
            return WaitResult::Changes;
        }
    }
}

void InotifyChangeNotifier::wake()
{
    // Adds one to the eventfd's counter, which stays set until a wait reads it. Nothing but the
    // descriptor is used, so a thread other than the waiting one can call this.
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(_wakeFd, &one, sizeof(one));
}

QString InotifyChangeNotifier::errorString() const
{
    return _errorString;
}

} // namespace VRN::Platform
