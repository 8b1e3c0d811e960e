#pragma once

#include "dorvlib.h"

#include <QString>

#include <vector>

namespace VRN::Platform {

// Opening files and locking them against other processes.
//
// Windows decides at open time whether others may share a file; this system
// has advisory locks instead. A holder that keeps others from opening a file
// holds a whole-file flock(2) lock (shared: others may only read; exclusive:
// others may not open at all), and byte-range locks are open file description
// locks (F_OFD_SETLK), which also see classic POSIX record locks.
class DORV_EXPORT NativeFile
{
public:
    enum class Access {
        Read,
        ReadWrite,
    };

    // Opens a file, or a directory (always for reading). Returns the
    // descriptor, or -1 with the reason in SystemError::lastError(). The
    // descriptor is not inherited by child processes.
    static int open(const QString &path, Access access);

    // Locks the whole file the way a sharing open and LockFile() would:
    // SharingViolation when another holder keeps this access from sharing the
    // file, LockViolation when another holds a conflicting byte-range lock.
    // Read access takes shared locks, read-write access exclusive ones.
    static bool lockWholeFile(int fd, Access access);
    static bool unlockWholeFile(int fd);

    // The answer lockWholeFile would give for the regular file `name` in the
    // directory open as `directoryFd`, found without keeping a lock: false
    // with SharingViolation or LockViolation in SystemError::lastError() when
    // another holder is in the way, false with the reason when the file
    // cannot be opened, true when `access` would be granted. One open, one
    // non-blocking flock(2) (whose lock goes with the close: flock has no
    // test-only form), one F_OFD_GETLK and one close.
    static bool probeLockAt(int directoryFd, const char *name, Access access);

    // The inode numbers that any process holds (or waits for) a lock or a
    // lease on, read at once from the kernel's lock table, sorted: a file
    // whose inode is not among them has nothing probeLockAt could run into.
    // False when that table cannot answer for the file system of the
    // directory open as `directoryFd`: one whose locks may be held by other
    // machines or by a program serving it (network and user-space file
    // systems), a process in a child PID namespace (whose table leaves out
    // holders it cannot see), or no readable table.
    static bool lockedInodes(int directoryFd, std::vector<quint64> *inodes);
};

} // namespace VRN::Platform
