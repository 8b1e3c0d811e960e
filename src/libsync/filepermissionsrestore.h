#pragma once

#include "quillmoorsynclib.h"

#include "filesystembase.h"

#include <QString>

namespace VRN::FileSystem {

// Scoped guard: gives a folder (or file) the requested permissions for the
// length of one local operation and puts the ones it found back at its end,
// also when the operation failed.
class QUILLMOORSYNC_EXPORT FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
    ~FilePermissionsRestore();

    FilePermissionsRestore(const FilePermissionsRestore &) = delete;
    FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

private:
    QString _path;
    FolderPermissions _initialPermissions = FolderPermissions::ReadWrite;
    bool _rollbackNeeded = false;
};

} // namespace VRN::FileSystem
