/*
 * Renames a file over another and falls back to copying when the two lie on different file
 * systems. moveReplace() tries rename first, which swaps the destination in one step, and only
 * EXDEV leads to copyOver(). The copy goes through QSaveFile, so until its commit the old
 * destination stays whole and a failed read or write leaves it untouched.
 */
#include "platform/filereplace.h"

#include "platform/systemerror.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {

    // Makes a finished rename durable.
    void syncParentFolder(const QString &path)
    {
        // The new name lives in the folder, so the folder itself is synced. This is best effort: a
        // folder that cannot be opened does not turn a finished move into a failure.
        const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    bool copyOver(const QString &source, const QString &destination)
    {
        const QFileInfo info(source);
        if (info.isDir() && !info.isSymLink()) {
            SystemError::setLastError(SystemError::NotSameDevice);
            return false;
        }
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            SystemError::setLastError(in.error() == QFileDevice::OpenError && !in.exists() ? SystemError::FileNotFound
                                                                                            : SystemError::AccessDenied);
            return false;
        }
        QSaveFile out(destination);
        if (!out.open(QIODevice::WriteOnly)) {
            SystemError::setLastError(SystemError::AccessDenied);
            return false;
        }
        while (!in.atEnd()) {
            // Reads at most 1 MiB at a time, so a file of 2.5 MiB takes chunks of 1, 1 and 0.5
            // MiB. An empty chunk is an error only if the file reports one.
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                SystemError::setLastError(SystemError::GenFailure);
                return false;
            }
            if (out.write(chunk) != chunk.size()) {
                out.cancelWriting();
                SystemError::setLastError(SystemError::DiskFull);
                return false;
            }
        }
        // The saved file is flushed to disk when it takes the destination's place.
        if (!out.commit()) {
            SystemError::setLastError(SystemError::GenFailure);
            return false;
        }
        QFile::setPermissions(destination, in.permissions());
        in.close();
        // The source goes only after the commit. If it cannot be removed the result is false
        // although the destination already has the new content.
        if (::unlink(QFile::encodeName(source).constData()) != 0) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
        syncParentFolder(source);
        return true;
    }

} // namespace

bool FileReplace::moveReplace(const QString &source, const QString &destination)
{
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0) {
        syncParentFolder(destination);
        return true;
    }
    if (errno == EXDEV) {
        return copyOver(source, destination);
    }
    SystemError::setLastErrorFromErrno();
    return false;
}

} // namespace VRN::Platform
