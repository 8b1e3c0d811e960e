#include "platform/nativefile.h"

#include "platform/systemerror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
        lock.l_pid = 0;
        return lock;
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
    if (fd < 0 && errno == EISDIR) {
        fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    }
    if (fd < 0) {
        SystemError::setLastErrorFromErrno();
        return -1;
    }
    // O_NONBLOCK only keeps a FIFO from blocking the open.
    const int flags = ::fcntl(fd, F_GETFL);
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
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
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
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        error = SystemError::fromErrno(errno);
    } else if (lock.l_type != F_UNLCK) {
        error = SystemError::LockViolation;
    } else if (::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? SystemError::SharingViolation : SystemError::fromErrno(errno);
    }
    // The close drops the flock lock of this open file description.
    ::close(fd);
    SystemError::setLastError(error);
    return error == SystemError::Success;
}

bool NativeFile::unlockWholeFile(int fd)
{
    struct flock lock = wholeFile(F_UNLCK);
    const bool unlocked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    if (!unlocked) {
        SystemError::setLastErrorFromErrno();
    }
    ::flock(fd, LOCK_UN);
    return unlocked;
}

} // namespace VRN::Platform
