#pragma once

#include "dorvlib.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <filesystem>

class QFile;

namespace VRN {

DORV_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

// Free functions through which the program touches local files.
namespace FileSystem {
    Q_NAMESPACE_EXPORT(DORV_EXPORT)

    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    // --- Paths -----------------------------------------------------------

    // The long-path form of a Windows path ("\\?\D:\a"); network paths and
    // paths that already carry a device prefix keep their form. A text
    // transformation only: files on this system are reached by their plain path.
    DORV_EXPORT QString longWinPath(const QString &inpath);
    DORV_EXPORT QString pathtoUNC(const QString &str);

    // `path` and `file` joined by one separator, in native separators.
    DORV_EXPORT QString joinPath(const QString &path, const QString &file);

    // The name of the file system that holds `path` ("NTFS", "FAT32", ...);
    // empty for relative and network paths and when it cannot be told.
    DORV_EXPORT QString volumeFileSystemName(const QString &path);

    // --- Queries -----------------------------------------------------------
    // A file information is used only when it was made for exactly `path`.

    // The path ends in ".lnk" (case-sensitive).
    DORV_EXPORT bool isLnkFile(const QString &filename);
    DORV_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    DORV_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    DORV_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    DORV_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    // The path is a mount point: the root of another mounted file system, the
    // counterpart of a Windows junction.
    DORV_EXPORT bool isJunction(const QString &filename);
    // Hidden by a leading dot in its name or by its hidden attribute.
    DORV_EXPORT bool isFileHidden(const QString &filename);
    DORV_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    DORV_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    // Permission bits of the path (following a symbolic link), unknown (0xFFFF)
    // when it does not exist, none (0) when they cannot be read.
    DORV_EXPORT std::filesystem::perms filePermissionsWin(const QString &filename);
    // The same for the path itself, not following a symbolic link.
    DORV_EXPORT std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename);

    // The path names an exclude-list file (".sync-exclude.lst", "exclude.lst").
    DORV_EXPORT bool isExcludeFile(const QString &filePath);

    // Whether another process keeps the file from being opened in `mode` or
    // holds a byte-range lock on it. False when that cannot be told.
    DORV_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);
    // The same answer for the regular file `name` of the directory open as
    // `directoryFd`, for a caller that listed the directory and knows the
    // entry's type: a few calls on the file itself, no lock kept.
    DORV_EXPORT bool isFileLockedAt(int directoryFd, const QByteArray &name, LockMode mode);

    // Opens `file` read-only, sharing it with readers and writers, at `seek`.
    DORV_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

    // --- Attributes and permissions ----------------------------------------

    enum class FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    DORV_EXPORT void setFileHidden(const QString &filename, bool hidden);

    // Read-only: the read-only attribute together with an access-control
    // entry that keeps the users from writing and deleting.
    DORV_EXPORT void setFileReadOnly(const QString &filename, bool readonly);

    // Like setFileReadOnly, but read-write is only applied to a file its owner
    // cannot write yet. Whether setFileReadOnly was called.
    DORV_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);

    DORV_EXPORT void setFilePermissionsWin(const QString &filename, const std::filesystem::perms &perms);

    // Read-only adds the deny entry in front of the list; read-write removes
    // it. Other entries are left as they are. Whether the list was applied.
    DORV_EXPORT bool setAclPermission(const QString &path, FolderPermissions permissions);

    DORV_EXPORT void setFolderMinimumPermissions(const QString &filename);

    // --- Operations ------------------------------------------------------------

    // Moves a file; never replaces an existing destination.
    DORV_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);

    // Removes a file, read-only or not; true when it is gone, also when it was
    // gone already.
    DORV_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);

    // Moves a file or folder into the user's home trash (see
    // Platform::Trash); true only once it is there for good.
    DORV_EXPORT bool moveToTrash(const QString &filename, QString *errorString = nullptr);
    // The same for an entry of the sync folder `syncRoot`: refused when the
    // trash lies at or below that folder. `trashedPath` gets its place there.
    DORV_EXPORT bool moveToTrash(const QString &path, const QString &syncRoot, QString *trashedPath, QString *errorString);
}

} // namespace VRN
