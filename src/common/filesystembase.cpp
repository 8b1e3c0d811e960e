/*
 * Answers questions about local paths: their written forms, existence, type, permissions and
 * locks. The queries that accept a QFileInfo share one route: a name ending in ".lnk" is answered
 * without QFileInfo, other names from the caller's object when it was made for that path, else
 * from a fresh one. The lock checks try to open and lock the file, then take the reason for a
 * failure from the last error, so nothing that changes this error may run between the two steps.
 * Nothing is cached here between calls.
 */
#include "filesystembase.h"

#include "handle.h"
#include "platform/fileattributes.h"
#include "platform/nativefile.h"
#include "platform/systemerror.h"
#include "platform/volumeinfo.h"
#include "utilitywin.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcFileSystem, "brightmere.sync.filesystem", QtInfoMsg)

namespace FileSystem {

namespace {
    using Platform::FileAttributes;

    // Compares the text only, without touching the disk: "/a//b" does not match an object made for
    // "/a/b" and leads to a fresh lookup. The default argument QFileInfo() has an empty path, so
    // it matches no real name.
    bool infoMatches(const QString &path, const QFileInfo &fileInfo)
    {
        return fileInfo.filePath() == path;
    }

    // encodeName() yields the bytes Qt itself hands to the file system, so both libraries reach
    // the same file.
    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    // Runs the given status function and turns whatever it throws into perms::none, so callers
    // need no handler. A missing path does not throw; its status carries perms::unknown.
    template <typename StatusFunction>
    std::filesystem::perms permissionsOf(const QString &filename, StatusFunction statusOf)
    {
        try {
            // filesystem_error derives from system_error, so its handler has to stay first or the
            // two paths would no longer be logged.
            return statusOf(toStdPath(filename)).permissions();
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path1:" << e.path1().c_str()
                                    << "- path2:" << e.path2().c_str();
        } catch (const std::system_error &e) {
            qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path:" << filename;
        } catch (...) {
            qCWarning(lcFileSystem) << "exception when checking permissions of symlink -  path:" << filename;
        }
        return std::filesystem::perms::none;
    }

    // Looks at the owner's bit whoever runs the program: mode 0444 has owner_read but not
    // owner_write. Unreadable permissions arrive as none and give false.
    bool hasOwnerBit(const QString &filename, std::filesystem::perms bit)
    {
        try {
            return (filePermissionsWin(filename) & bit) != std::filesystem::perms::none;
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcFileSystem) << filename << e.what();
        } catch (const std::system_error &e) {
            qCWarning(lcFileSystem) << filename << e.what();
        } catch (...) {
            qCWarning(lcFileSystem) << filename;
        }
        return false;
    }

    // Whether the failure in the last error is another holder's lock; any
    // other failure only tells that nothing can be said, and is logged.
    bool lockRefused(const QString &fileName, LockMode mode)
    {
        // Fetched before any logging, since the log calls may themselves change the last error.
        const long error = Platform::SystemError::lastError();
        if (error == Platform::SystemError::SharingViolation || error == Platform::SystemError::LockViolation) {
            return true;
        }
        qCWarning(lcFileSystem) << "lock file" << fileName << mode;
        qCWarning(lcFileSystem) << "isFileLocked" << Utility::formatWinError(error) << fileName;
        return false;
    }

    // Opens and locks the file as isFileLocked() probes it; an invalid handle
    // leaves the reason in the last error.
    Utility::Handle lockFile(const QString &fileName, LockMode mode, bool *isDirectory)
    {
        using Platform::NativeFile;
        const NativeFile::Access access = mode == LockMode::SharedRead ? NativeFile::Access::Read : NativeFile::Access::ReadWrite;

        // Looked up before opening, because the result also decides whether a lock is tried at
        // all.
        const quint32 attributes = FileAttributes::get(fileName);
        if (attributes == FileAttributes::Invalid) {
            return {};
        }
        Utility::Handle handle(NativeFile::open(fileName, access));
        if (!handle) {
            return {};
        }
        *isDirectory = attributes & FileAttributes::Directory;
        // A folder is only opened, never locked, so the caller must not unlock it; isDirectory
        // tells it so.
        if (*isDirectory) {
            return handle;
        }
        if (!NativeFile::lockWholeFile(handle, access)) {
            // Closing can overwrite the last error, so the error is saved and put back. The close
            // is explicit because the destructor would run only after setLastError().
            const long error = Platform::SystemError::lastError();
            handle.close();
            Platform::SystemError::setLastError(error);
            return {};
        }
        return handle;
    }
}

QString longWinPath(const QString &inpath)
{
    return pathtoUNC(inpath);
}

// "D:/a" gets the prefix "\\?\", while "//server/share" only has its slashes turned. A result
// starts with two backslashes, so converting it again changes nothing.
QString pathtoUNC(const QString &str)
{
    if (str.isEmpty()) {
        return str;
    }
    const QString path = QString(str).replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.startsWith(QLatin1String("\\\\"))) {
        return path;
    }
    // The path brings its own backslash, so the prefix goes without one: "/srv/a" becomes
    // "\\?\srv\a".
    if (path.startsWith(QLatin1Char('\\'))) {
        return QStringLiteral("\\\\?") + path;
    }
    return QStringLiteral("\\\\?\\") + path;
}

QString joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    // Either slash counts as a separator already present. Only the end of path is checked: "a" and
    // "/b" give "a//b".
    const QChar last = path.back();
    if (last == QLatin1Char('/') || last == QLatin1Char('\\')) {
        return QDir::toNativeSeparators(path + file);
    }
    return QDir::toNativeSeparators(path + QDir::separator() + file);
}

QString volumeFileSystemName(const QString &path)
{
    // Network paths in either spelling are answered at once, without asking for the volume.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"))) {
        return {};
    }
    return Platform::VolumeInfo::fileSystemName(path);
}

bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

// QFileInfo follows symbolic links, so a link whose target is gone does not exist here. A matching
// fileInfo may answer from its cache and miss a change made since it was filled.
bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return FileAttributes::get(filename) != FileAttributes::Invalid;
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.exists();
    }
    return QFileInfo::exists(filename);
}

bool isDir(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        const quint32 attributes = FileAttributes::get(filename);
        // Invalid marks a failed lookup and is not a set of flags, so it is ruled out before the
        // bit is tested.
        return attributes != FileAttributes::Invalid && (attributes & FileAttributes::Directory);
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.isDir();
    }
    return QFileInfo(filename).isDir();
}

// For names other than ".lnk", a missing path is neither file nor folder, so this is not the
// opposite of isDir().
bool isFile(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return !isDir(filename);
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.isFile();
    }
    return QFileInfo(filename).isFile();
}

bool isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        // A ".lnk" name counts as a link only when it is a mounted folder.
        return isJunction(filename);
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.isSymLink();
    }
    return QFileInfo(filename).isSymLink();
}

bool isJunction(const QString &filename)
{
    const QByteArray file = QFile::encodeName(filename);
    struct statx info {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link to a mount point is seen as the link itself and
    // fails the folder test below. Relative names start at the working directory.
    if (filename.isEmpty() || ::statx(AT_FDCWD, file.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.stx_mode)) {
        return false;
    }
    // The mask says whether the mount-root bit is reported at all; without it a cleared bit would
    // prove nothing.
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        return info.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    }
    // Older kernels: a folder on another device than its parent.
    struct stat self {};
    // The parent is reached through "/..", which also works for a relative name. A bind mount
    // within one file system has the same device number on both sides and gives false here.
    struct stat parent {};
    const QByteArray parentPath = file + "/..";
    return ::lstat(file.constData(), &self) == 0 && ::stat(parentPath.constData(), &parent) == 0 && self.st_dev != parent.st_dev;
}

bool isFileHidden(const QString &filename)
{
    if (isLnkFile(filename)) {
        const quint32 attributes = FileAttributes::get(filename);
        return attributes != FileAttributes::Invalid && (attributes & FileAttributes::Hidden);
    }
    // The leading dot is enough by itself; the attribute is read only for names without one.
    if (QFileInfo(filename).isHidden()) {
        return true;
    }
    const quint32 attributes = FileAttributes::get(filename);
    return attributes != FileAttributes::Invalid && (attributes & FileAttributes::Hidden);
}

// QFileInfo asks whether the current user may read, whereas the ".lnk" branch looks only at the
// owner's bit.
bool isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return hasOwnerBit(filename, std::filesystem::perms::owner_read);
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.isReadable();
    }
    return QFileInfo(filename).isReadable();
}

bool isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return hasOwnerBit(filename, std::filesystem::perms::owner_write);
    }
    if (infoMatches(filename, fileInfo)) {
        return fileInfo.isWritable();
    }
    return QFileInfo(filename).isWritable();
}

std::filesystem::perms filePermissionsWin(const QString &filename)
{
    // The lambda picks the throwing one-argument overload of status(), whose errors
    // permissionsOf() catches.
    return permissionsOf(filename, [](const std::filesystem::path &p) { return std::filesystem::status(p); });
}

std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename)
{
    // On Linux a symbolic link normally reports 0777, whatever its target allows.
    return permissionsOf(filename, [](const std::filesystem::path &p) { return std::filesystem::symlink_status(p); });
}

bool isExcludeFile(const QString &filePath)
{
    // The whole-name comparisons cover a bare name, the suffixes one inside a folder. The slash in
    // the suffix keeps "myexclude.lst" from matching, while "docs/Exclude.LST" does match.
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

// For a regular file the probe takes the lock itself for a moment and releases it before
// returning.
bool isFileLocked(const QString &fileName, LockMode mode)
{
    bool isDirectory = false;
    Utility::Handle handle = lockFile(fileName, mode, &isDirectory);
    if (!handle) {
        return lockRefused(fileName, mode);
    }
    if (!isDirectory) {
        if (!Platform::NativeFile::unlockWholeFile(handle)) {
            // A failed unlock does not change the answer, since the lock was obtained; the
            // handle's destructor closes the file on return.
            const long error = Platform::SystemError::lastError();
            qCWarning(lcFileSystem) << "unlock file" << fileName << mode;
            qCWarning(lcFileSystem) << Q_FUNC_INFO << Utility::formatWinError(error) << fileName;
        }
    }
    return false;
}

bool isFileLockedAt(int directoryFd, const QByteArray &name, LockMode mode)
{
    const auto access = mode == LockMode::SharedRead ? Platform::NativeFile::Access::Read : Platform::NativeFile::Access::ReadWrite;
    // lockRefused() runs only after a failed probe, while the last error still belongs to it. The
    // name is decoded just for the log; directoryFd stays open and remains the caller's.
    return !Platform::NativeFile::probeLockAt(directoryFd, name.constData(), access) && lockRefused(QFile::decodeName(name), mode);
}

// The file must have its name set and not be open yet. The error text is cleared first, so it is
// empty after success.
bool openAndSeekFileSharedRead(QFile *file, QString *errorOrNull, qint64 seek)
{
    QString localError;
    QString &error = errorOrNull ? *errorOrNull : localError;
    error.clear();

    const int fd = Platform::NativeFile::open(file->fileName(), Platform::NativeFile::Access::Read);
    if (fd < 0) {
        error = qt_error_string(errno);
        return false;
    }
    // AutoCloseHandle passes the descriptor to the file once open() succeeds; until then it
    // belongs to this function, which closes it on failure.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file->errorString();
        ::close(fd);
        return false;
    }
    // From here the file owns the descriptor, so a failed seek must not close it by hand; the file
    // is left open for the caller.
    if (!file->seek(seek)) {
        error = file->errorString();
        return false;
    }
    return true;
}

} // namespace FileSystem

} // namespace VRN
