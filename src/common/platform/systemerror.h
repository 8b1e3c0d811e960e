#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// System error codes as the rest of the program expects them: numbered like
// the Windows error codes, whatever the system below reports. The platform
// services translate errno into these and keep the last one per thread.
namespace SystemError {

    enum Code : long {
        Success = 0,
        InvalidFunction = 1,
        FileNotFound = 2,
        PathNotFound = 3,
        TooManyOpenFiles = 4,
        AccessDenied = 5,
        InvalidHandle = 6,
        NotEnoughMemory = 8,
        WriteProtect = 19,
        NotSameDevice = 17,
        NoMoreFiles = 18,
        GenFailure = 31,
        SharingViolation = 32,
        LockViolation = 33,
        NotSupported = 50,
        BadNetPath = 53,
        FileExists = 80,
        InvalidParameter = 87,
        BrokenPipe = 109,
        DiskFull = 112,
        InsufficientBuffer = 122,
        InvalidName = 123,
        DirNotEmpty = 145,
        Busy = 170,
        AlreadyExists = 183,
        FilenameExcedRange = 206,
        MoreData = 234,
        NoMoreItems = 259,
        Directory = 267,
        NotAReparsePoint = 4390,
        IoDevice = 1117,
        CantResolveFilename = 1921,
        DiskQuotaExceeded = 1295,
        Timeout = 1460,
    };

    // Codes for errno values that have no counterpart above: this base plus
    // the errno value. Their text is the system's own.
    constexpr long ErrnoBase = 0x20000000;

    // The code for an errno value.
    DORV_EXPORT long fromErrno(int errnoValue);

    // The last error a platform service reported on this thread.
    DORV_EXPORT long lastError();
    DORV_EXPORT void setLastError(long code);
    // Sets the last error from errno and returns it.
    DORV_EXPORT long setLastErrorFromErrno();

    // The message for a code, without a trailing line break; empty when the
    // code is unknown.
    DORV_EXPORT QString message(long code);
}

} // namespace VRN::Platform
