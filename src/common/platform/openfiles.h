#pragma once

#include "dorvlib.h"

#include <QList>
#include <QString>

namespace VRN::Platform {

// Finds the processes that keep a file open, by scanning every process's
// open file descriptors under /proc.
class DORV_EXPORT OpenFiles
{
public:
    struct Process
    {
        quint32 processId = 0;
        QString executablePath; // full path of the process's executable
    };

    // The processes with a descriptor open on `filePath` (a descriptor whose
    // link names the file's canonical path, and same device and inode), in ascending process id order. Processes whose descriptors or
    // executable cannot be read (another user's) are left out. Empty when the
    // file does not exist. Descriptors naming other paths are never followed,
    // so a hung mount elsewhere cannot block the scan; a descriptor opened
    // through another hard link of the file is not found.
    static QList<Process> processesKeepingFileOpen(const QString &filePath);

    // Where process information is read from; tests may point it elsewhere.
    static void setProcRoot(const QString &path);
};

} // namespace VRN::Platform
