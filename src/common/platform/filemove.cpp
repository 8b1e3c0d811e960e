/*
 * Renames a path with a flag that makes the kernel refuse an existing destination, and falls back
 * step by step where that cannot work. moveNoReplace() tries renameat2 first; a file system
 * without the flag gets a check and a plain rename, and EXDEV leads to moveAcrossDevices(), which
 * copies and then unlinks. A failure reaches the caller as false plus a code stored through
 * failWith() or failWithErrno(), so errno has to be read before another call can change it.
 */
#include "platform/filemove.h"

#include "platform/filedata.h"
#include "platform/systemerror.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {
    bool failWith(long code)
    {
        SystemError::setLastError(code);
        return false;
    }

    bool failWithErrno(int error)
    {
        return failWith(SystemError::fromErrno(error));
    }

    // Copies a file or link to another file system, never replacing the
    // destination, then removes the source.
    bool moveAcrossDevices(const QByteArray &source, const QByteArray &destination)
    {
        struct stat st {};
        if (::lstat(source.constData(), &st) != 0) {
            return failWithErrno(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            return failWith(SystemError::NotSameDevice);
        }
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(source.constData(), target.data(), size_t(target.size()));
            if (length < 0) {
                return failWithErrno(errno);
            }
            // readlink adds no terminating NUL; cutting the array to the returned length supplies
            // the one symlink needs.
            target.truncate(length);
            if (::symlink(target.constData(), destination.constData()) != 0) {
                return failWithErrno(errno);
            }
            if (::unlink(source.constData()) != 0) {
                // Kept because removing the new link again may overwrite errno.
                const int error = errno;
                ::unlink(destination.constData());
                return failWithErrno(error);
            }
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            return failWith(SystemError::NotSameDevice);
        }

        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            return failWithErrno(errno);
        }
        // O_EXCL makes the open fail with EEXIST for an existing entry, even a dangling link, so
        // nothing is overwritten.
        const int out = ::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        if (out < 0) {
            const int error = errno;
            ::close(in);
            return failWithErrno(error);
        }
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        // The umask may have cut the mode given to open: 0666 under umask 022 creates 0644, and
        // fchmod restores 0666. The times are set after the copy because writing changes the
        // modification time, and fsync comes last so that the data is on disk before the source is
        // unlinked.
        bool ok = FileData::copy(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0;
        int error = ok ? 0 : errno;
        ::close(in);
        // A delayed write error may surface only at close; it is taken only when no earlier error
        // is being reported.
        if (::close(out) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok && ::unlink(source.constData()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            ::unlink(destination.constData());
            return failWithErrno(error);
        }
        return true;
    }

    // Compares the entries themselves by device and inode, so a link does not equal its target;
    // false when either is missing.
    bool sameFile(const QByteArray &a, const QByteArray &b)
    {
        struct stat sa {};
        struct stat sb {};
        return ::lstat(a.constData(), &sa) == 0 && ::lstat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
}

bool FileMove::moveNoReplace(const QString &source, const QString &destination)
{
    if (source.isEmpty() || destination.isEmpty()) {
        return failWith(SystemError::PathNotFound);
    }
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);

    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int error = errno;

    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot refuse to replace; look first.
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0 && !sameFile(from, to)) {
            return failWith(SystemError::AlreadyExists);
        }
        if (::rename(from.constData(), to.constData()) == 0) {
            return true;
        }
        // The plain rename can fail with EXDEV as well, so its error goes on to the switch below.
        error = errno;
    }

    if (error == EEXIST && source.compare(destination, Qt::CaseInsensitive) == 0 && source != destination && sameFile(from, to)) {
        // Only the letter case changes, on a file system that ignores it.
        if (::rename(from.constData(), to.constData()) == 0) {
            return true;
        }
        error = errno;
    }

    switch (error) {
    case EXDEV:
        return moveAcrossDevices(from, to);
    case ENOENT: {
        struct stat st {};
        // ENOENT does not tell which path is missing: if the source is there, it is the
        // destination's folder that is absent.
        return failWith(::lstat(from.constData(), &st) == 0 ? SystemError::PathNotFound : SystemError::FileNotFound);
    }
    default:
        return failWithErrno(error);
    }
}

} // namespace VRN::Platform
