#pragma once

#include "quillmoorsynclib.h"

#include "filepermissionsrestore.h"
#include "filesystembase.h"
#include "lockfiledetection.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>

namespace VRN {

// The sync library's own operations on single local files and folders.
namespace FileSystem {

    // True when the path's access-control list holds an access-denied entry.
    QUILLMOORSYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;

    // Sets the read-only state and the access-control list of the path. True
    // when the access-control list took the change.
    QUILLMOORSYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions,
        bool *permissionsChanged = nullptr) noexcept;

    // Modification time in seconds since the epoch.
    QUILLMOORSYNC_EXPORT qint64 getModTime(const QString &filename);
    QUILLMOORSYNC_EXPORT bool setModTime(const QString &filename, qint64 modTime);
    QUILLMOORSYNC_EXPORT qint64 getSize(const QString &filename);
    QUILLMOORSYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

    // True when the size, or else the modification time, differs.
    QUILLMOORSYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);
    // False (with an info message) when the file changed; times of zero or
    // less never count as a difference.
    QUILLMOORSYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);

    // Whether both files can be read and hold the same bytes.
    QUILLMOORSYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

    // Moves `originFileName` onto `destinationFileName`, replacing it.
    QUILLMOORSYNC_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName,
        QString *errorString);

    // Removes a folder with everything in it, reporting every entry on the
    // way. Symbolic links and mount points are removed, never entered. Goes
    // on after failures; false when anything stayed.
    QUILLMOORSYNC_EXPORT bool removeRecursively(const QString &path,
        const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr,
        QStringList *errors = nullptr,
        const std::function<void(const QString &path, bool isDir)> &onError = nullptr,
        const std::function<bool(const QString &path, QString *errorString)> &removeFunction = nullptr);

} // namespace FileSystem
} // namespace VRN
