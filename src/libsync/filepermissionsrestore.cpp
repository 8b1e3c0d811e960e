/*
 * Changes a path's permissions for the lifetime of an object. The constructor records what it
 * found and sets the rollback flag only if a change was needed; the destructor acts on that flag
 * alone. A nested guard asking for the same permissions therefore changes nothing and leaves the
 * restoring to the outer one.
 */
#include "filepermissionsrestore.h"

#include "filesystem.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace VRN::FileSystem {

namespace {
    QString toQString(const std::filesystem::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }
}

FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    try {
        const std::filesystem::path stdPath(QFile::encodeName(_path).toStdString());
        _initialPermissions = isFolderReadOnly(stdPath) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
        if (temporaryPermissions != _initialPermissions) {
            // Even a change that failed halfway is put back.
            setFolderPermissions(path, temporaryPermissions);
            _rollbackNeeded = true;
        }
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions" << e.what() << "- path1:" << toQString(e.path1())
                                << "- path2:" << toQString(e.path2());
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions" << e.what() << "- path:" << path;
    } catch (...) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions -  path:" << path;
    }
}

FilePermissionsRestore::~FilePermissionsRestore()
{
    if (_rollbackNeeded) {
        setFolderPermissions(_path, _initialPermissions);
    }
}

} // namespace VRN::FileSystem
