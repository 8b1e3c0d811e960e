/*
 * Resolves the given path to a canonical one, then walks the numeric folders under the process
 * root and keeps each process with a matching descriptor and a readable executable link. The root
 * path is the only shared state; a mutex guards it and the scan works on a copy. A failure on the
 * way yields an empty list or leaves out a process, with no error reported.
 */
#include "platform/openfiles.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {
    QMutex procRootMutex;
    QString procRootPath = QStringLiteral("/proc");

    QString procRoot()
    {
        QMutexLocker lock(&procRootMutex);
        return procRootPath;
    }

    // Returns an empty string on failure and also when the text fills the whole buffer, since
    // readlink() cuts long text without saying so. It adds no terminating zero either, so the
    // length it returns sets the size.
    QString readLink(const QByteArray &path)
    {
        QByteArray buffer(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), buffer.data(), buffer.size());
        if (length <= 0 || length >= buffer.size()) {
            return {};
        }
        buffer.truncate(length);
        return QFile::decodeName(buffer);
    }
}

void OpenFiles::setProcRoot(const QString &path)
{
    QMutexLocker lock(&procRootMutex);
    procRootPath = path;
}

QList<OpenFiles::Process> OpenFiles::processesKeepingFileOpen(const QString &filePath)
{
    QList<Process> result;
    if (filePath.isEmpty()) {
        return result;
    }
    // Descriptors are matched by their link text first: stat() on a descriptor
    // follows it into whatever file system it lives on, and a hung mount would
    // block us there. Only a descriptor naming our file is stat()ed.
    const QByteArray encoded = QFile::encodeName(filePath);
    char *resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved) {
        return result;
    }
    const QString canonicalPath = QFile::decodeName(QByteArray(resolved));
    ::free(resolved);
    struct stat target {};
    if (::stat(QFile::encodeName(canonicalPath).constData(), &target) != 0) {
        return result;
    }

    // Copied once, so a setProcRoot() call during the scan affects only later scans.
    const QString root = procRoot();
    QList<quint32> pids;
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const quint32 pid = entry.toUInt(&ok);
        if (ok) {
            pids.append(pid);
        }
    }
    // The folder names come sorted as text, where "100" precedes "99"; callers are promised
    // numeric order.
    std::sort(pids.begin(), pids.end());

    for (const quint32 pid : std::as_const(pids)) {
        const QByteArray processDir = QFile::encodeName(root) + '/' + QByteArray::number(pid);
        QDir fdDir(QFile::decodeName(processDir + "/fd"));
        const QStringList fds = fdDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        bool holdsFile = false;
        for (const QString &fd : fds) {
            const QByteArray fdPath = processDir + "/fd/" + QFile::encodeName(fd);
            if (readLink(fdPath) != canonicalPath) {
                continue;
            }
            // Equal link text is not enough: in a process with its own mount namespace the same
            // path can name another file, so device and inode must match too.
            struct stat opened {};
            if (::stat(fdPath.constData(), &opened) == 0 && opened.st_dev == target.st_dev && opened.st_ino == target.st_ino) {
                holdsFile = true;
                break;
            }
        }
        if (!holdsFile) {
            continue;
        }
        const QString executable = readLink(processDir + "/exe");
        if (executable.isEmpty()) {
            continue;
        }
        result.append({ pid, executable });
    }
    return result;
}

} // namespace VRN::Platform
