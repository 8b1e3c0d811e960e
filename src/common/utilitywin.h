#pragma once

#include "dorvlib.h"
#include "handle.h"
#include "registryutility.h"

#include <QList>
#include <QRect>
#include <QString>

namespace VRN::Utility {

// "WindowsError: <code in hex>: <message>" for a system error code
// (see Platform::SystemError).
DORV_EXPORT QString formatWinError(long errorCode);

// The name of the user the process runs as; empty on failure.
DORV_EXPORT QString getCurrentUserName();

// The taskbar's rectangle; null where the desktop does not report one.
DORV_EXPORT QRect getTaskbarDimensions();

// Whether a file can be created in the folder `path`.
DORV_EXPORT bool canCreateFileInPath(const QString &path);

struct ProcessInfosForOpenFile
{
    quint32 processId = 0;
    QString processName; // file name of the executable, without folder
};

// The processes that keep `filePath` open.
DORV_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

// While an object exists, file information reports real access rights.
// This system always does, so the objects only count themselves.
class DORV_EXPORT NtfsPermissionLookupRAII
{
public:
    NtfsPermissionLookupRAII();
    ~NtfsPermissionLookupRAII();
    NtfsPermissionLookupRAII(const NtfsPermissionLookupRAII &) = delete;
    NtfsPermissionLookupRAII &operator=(const NtfsPermissionLookupRAII &) = delete;

    // Number of objects alive.
    static int activeCount();
};

} // namespace VRN::Utility
