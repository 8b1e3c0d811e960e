/*
 * Opens files as plain descriptors and locks them as a whole without waiting. A lock is taken in
 * two forms, flock and an open file description lock, because on Linux local file systems programs
 * using one form do not notice the other. lockWholeFile() and unlockWholeFile() handle the pair,
 * probeLockAt() tests it for one folder entry, and lockedInodes() reads the kernel's lock table to
 * answer for many files at once. Opening, locking and probing leave their reason in SystemError,
 * while lockedInodes() only returns false.
 */
#include "platform/nativefile.h"

#include "platform/systemerror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {
    struct flock wholeFile(short type)
    {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0; // to the end, however far it grows
        // The open file description lock commands fail with EINVAL unless this is zero.
        lock.l_pid = 0;
        return lock;
    }

    // Whether every lock on the file system's files is taken through this
    // kernel, where its lock table sees it.
    bool locksAreLocal(int fd)
    {
        struct statfs fs {};
        if (::fstatfs(fd, &fs) != 0) {
            return false;
        }
        switch (fs.f_type) {
        case EXT4_SUPER_MAGIC: // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        // An unlisted file system, such as a network one, counts as not local, so lockedInodes()
        // gives no answer for it.
        default:
            return false;
        }
    }

    // The lock table shows only holders this process's PID namespace sees.
    bool seesEveryLockHolder()
    {
        // Looked up once, since a running process does not change its own PID namespace. Without a
        // readable /proc the answer is no.
        static const bool initialNamespace = [] {
            constexpr ino_t initialPidNamespace = 0xEFFFFFFCU;
            struct stat st {};
            return ::stat("/proc/self/ns/pid", &st) == 0 && st.st_ino == initialPidNamespace;
        }();
        return initialNamespace;
    }

    // The inode of one line of the lock table ("1: FLOCK  ADVISORY  WRITE
    // 412 08:01:1234 0 EOF"): the number after the second colon of the
    // device and inode field.
    bool parseLockLine(const char *line, const char *end, quint64 *inode)
    {
        while (line < end) {
            const char *fieldEnd = static_cast<const char *>(std::memchr(line, ' ', size_t(end - line)));
            if (!fieldEnd) {
                fieldEnd = end;
            }
            const char *first = static_cast<const char *>(std::memchr(line, ':', size_t(fieldEnd - line)));
            const char *second = first ? static_cast<const char *>(std::memchr(first + 1, ':', size_t(fieldEnd - first - 1))) : nullptr;
            // In the line above, "1:" has a single colon and is passed over; "08:01:1234" has two,
            // and the digits after the second give 1234.
            if (second) {
                quint64 value = 0;
                const char *digit = second + 1;
                for (; digit < fieldEnd && *digit >= '0' && *digit <= '9'; ++digit) {
                    value = value * 10 + quint64(*digit - '0');
                }
                // The number must fill the rest of the field and have at least one digit, so
                // "08:01:" and "08:01:12x" are both refused.
                if (digit != fieldEnd || digit == second + 1) {
                    return false;
                }
                *inode = value;
                return true;
            }
            line = fieldEnd + 1;
        }
        return false;
    }
}

int NativeFile::open(const QString &path, Access access)
{
    const QByteArray file = QFile::encodeName(path);
    if (path.isEmpty()) {
        SystemError::setLastError(SystemError::PathNotFound);
        return -1;
    }
    int fd = ::open(file.constData(), (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A folder cannot be opened for writing, so it is opened read-only even when ReadWrite was
    // asked for.
    if (fd < 0 && errno == EISDIR) {
        fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    }
    if (fd < 0) {
        SystemError::setLastErrorFromErrno();
        return -1;
    }
    // O_NONBLOCK only keeps a FIFO from blocking the open.
    const int flags = ::fcntl(fd, F_GETFL);
    // Cleared again so that later reads and writes on the descriptor block as usual. The caller
    // owns the descriptor and has to close it.
    if (flags != -1) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool NativeFile::lockWholeFile(int fd, Access access)
{
    if (::flock(fd, (access == Access::ReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        SystemError::setLastError(errno == EWOULDBLOCK ? SystemError::SharingViolation : SystemError::fromErrno(errno));
        return false;
    }
    struct flock lock = wholeFile(access == Access::ReadWrite ? F_WRLCK : F_RDLCK);
    // This lock belongs to the open file description, not to the process, so closing another
    // descriptor of the same file does not drop it.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Both locks or none: the flock lock is given back when the second fails, and errno is
        // saved before that call can change it.
        const int error = errno;
        ::flock(fd, LOCK_UN);
        SystemError::setLastError(error == EAGAIN || error == EACCES ? SystemError::LockViolation : SystemError::fromErrno(error));
        return false;
    }
    return true;
}

bool NativeFile::probeLockAt(int directoryFd, const char *name, Access access)
{
    const bool write = access == Access::ReadWrite;
    // No link is followed: the caller listed a regular file.
    const int fd = ::openat(directoryFd, name, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    long error = SystemError::Success;
    struct flock lock = wholeFile(write ? F_WRLCK : F_RDLCK);
    // Only asks: the kernel sets l_type to F_UNLCK if the lock could be had, or else describes a
    // conflicting one. flock has no such query, so below it is really taken for a moment.
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        error = SystemError::fromErrno(errno);
    } else if (lock.l_type != F_UNLCK) {
        error = SystemError::LockViolation;
    } else if (::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? SystemError::SharingViolation : SystemError::fromErrno(errno);
    }
    // The close drops the flock lock of this open file description.
    ::close(fd);
    // Set on success too, so the last error then reads Success.
    SystemError::setLastError(error);
    return error == SystemError::Success;
}

bool NativeFile::lockedInodes(int directoryFd, std::vector<quint64> *inodes)
{
    inodes->clear();
    // False with an empty list means "not known", while true with an empty list means that no lock
    // is held.
    if (!seesEveryLockHolder() || !locksAreLocal(directoryFd)) {
        return false;
    }
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One read takes the whole table as long as it fits.
    QByteArray table(64 * 1024, Qt::Uninitialized);
    qsizetype filled = 0;
    bool ok = true;
    for (;;) {
        // Grows from 64 to 128 KiB and so on before the read, because a read into no space returns
        // 0 and would pass for the end of the table.
        if (filled == table.size()) {
            table.resize(table.size() * 2);
        }
        const ssize_t got = ::read(fd, table.data() + filled, size_t(table.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        filled += got;
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    const char *line = table.constData();
    const char *const end = line + filled;
    while (line < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd) {
            lineEnd = end;
        }
        quint64 inode = 0;
        if (!parseLockLine(line, lineEnd, &inode)) {
            // A line of unknown form: no answer rather than a wrong one.
            inodes->clear();
            return false;
        }
        // The device is not kept, so a number may belong to a file on another file system. Several
        // locks on one file give the same number more than once.
        inodes->push_back(inode);
        line = lineEnd + 1;
    }
    // Sorted, so that a caller can use a binary search.
    std::sort(inodes->begin(), inodes->end());
    return true;
}

bool NativeFile::unlockWholeFile(int fd)
{
    struct flock lock = wholeFile(F_UNLCK);
    const bool unlocked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    // The error is stored before the flock call can change errno, and the flock lock is released
    // even when the first unlock failed.
    if (!unlocked) {
        SystemError::setLastErrorFromErrno();
    }
    ::flock(fd, LOCK_UN);
    return unlocked;
}

} // namespace VRN::Platform
