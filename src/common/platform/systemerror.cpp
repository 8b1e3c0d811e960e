/*
 * Translates errno values into the program's own numbering, keeps the latest code for each thread
 * and turns a code back into text. A failing platform service hands errno over, or stores a code
 * it worked out itself, and a caller on the same thread reads it afterwards. Nothing here resets
 * the stored code on success, so it says something only right after a call that reported failure.
 * Codes without a named counterpart carry the errno value inside them, which lets the text lookup
 * recover it.
 */
#include "platform/systemerror.h"

#include <cerrno>
#include <cstring>

namespace VRN::Platform::SystemError {

namespace {
    // Each thread starts with Success and sees only its own value, so no lock is needed.
    thread_local long threadLastError = Success;

    struct Text
    {
        long code;
        const char *text;
    };

    // message() searches this from the top, so a code must not appear twice. A code added to the
    // enum without a row here gets an empty text.
    constexpr Text texts[] = {
        { Success, "The operation succeeded." },
        { InvalidFunction, "The function is not valid for this object." },
        { FileNotFound, "The file was not found." },
        { PathNotFound, "The path was not found." },
        { TooManyOpenFiles, "Too many files are open." },
        { AccessDenied, "Access is denied." },
        { InvalidHandle, "The handle is not valid." },
        { NotEnoughMemory, "Not enough memory is available for this operation." },
        { NotSameDevice, "The file cannot be moved to a different disk drive." },
        { NoMoreFiles, "There are no more files." },
        { WriteProtect, "The storage is write-protected." },
        { GenFailure, "A device attached to the system is not working." },
        { SharingViolation, "The file is in use by another process." },
        { LockViolation, "Another process has locked a portion of the file." },
        { NotSupported, "The request is not supported." },
        { BadNetPath, "The network path was not found." },
        { FileExists, "The file exists." },
        { InvalidParameter, "A parameter is not valid." },
        { BrokenPipe, "The pipe has been ended." },
        { DiskFull, "There is not enough space on the disk." },
        { InsufficientBuffer, "The data area passed to a system call is too small." },
        { InvalidName, "The file name, directory name, or volume label syntax is not valid." },
        { DirNotEmpty, "The directory is not empty." },
        { Busy, "The resource is in use." },
        { AlreadyExists, "The file already exists and cannot be created again." },
        { FilenameExcedRange, "The file name or extension is too long." },
        { MoreData, "More data is available." },
        { NoMoreItems, "No more data is available." },
        { Directory, "The directory name is not valid." },
        { IoDevice, "The request could not be performed because of an I/O device error." },
        { DiskQuotaExceeded, "The disk quota has been exceeded." },
        { Timeout, "The operation timed out." },
        { CantResolveFilename, "The name of the file cannot be resolved by the system." },
        { NotAReparsePoint, "The file or directory is not a reparse point." },
    };
}

long fromErrno(int e)
{
    switch (e) {
    case 0:
        return Success;
    case ENOENT:
        return FileNotFound;
    case ENOTDIR:
        return PathNotFound;
    case EACCES:
    case EPERM:
        return AccessDenied;
    case EMFILE:
    case ENFILE:
        return TooManyOpenFiles;
    case EBADF:
        return InvalidHandle;
    case ENOMEM:
        return NotEnoughMemory;
    case EROFS:
        return WriteProtect;
    case EXDEV:
        return NotSameDevice;
    case ETXTBSY:
        return SharingViolation;
    case EAGAIN:
        return LockViolation;
    // On Linux EOPNOTSUPP is the same number as ENOTSUP and lands here too; a case of its own
    // would not compile.
    case ENOTSUP:
    case ENOSYS:
        return NotSupported;
    case EEXIST:
        return AlreadyExists;
    case EINVAL:
        return InvalidParameter;
    case EPIPE:
        return BrokenPipe;
    case ENOSPC:
        return DiskFull;
    case ERANGE:
        return InsufficientBuffer;
    case ENOTEMPTY:
        return DirNotEmpty;
    case EBUSY:
        return Busy;
    case ENAMETOOLONG:
        return FilenameExcedRange;
    case EISDIR:
        return Directory;
    case EIO:
        return IoDevice;
    case EDQUOT:
        return DiskQuotaExceeded;
    case ETIMEDOUT:
        return Timeout;
    case ELOOP:
        return CantResolveFilename;
    default:
        // EINTR, 4 on Linux, becomes 0x20000004; the base keeps it from being read as code 4,
        // TooManyOpenFiles.
        return ErrnoBase + e;
    }
}

long lastError()
{
    return threadLastError;
}

void setLastError(long code)
{
    threadLastError = code;
}

// Call it straight after the failing call, before anything else can overwrite errno.
long setLastErrorFromErrno()
{
    threadLastError = fromErrno(errno);
    return threadLastError;
}

QString message(long code)
{
    for (const auto &entry : texts) {
        if (entry.code == code) {
            return QString::fromLatin1(entry.text);
        }
    }
    // Both bounds are exclusive: the base alone would stand for errno 0, which fromErrno() maps to
    // Success. 0x20000004 gives errno 4 again.
    if (code > ErrnoBase && code < ErrnoBase + 4096) {
        char buffer[256];
        // The GNU strerror_r returns the address of the text, which need not lie in the buffer, so
        // its return value is what gets used.
        return QString::fromLocal8Bit(strerror_r(static_cast<int>(code - ErrnoBase), buffer, sizeof(buffer)));
    }
    return {};
}

} // namespace VRN::Platform::SystemError
