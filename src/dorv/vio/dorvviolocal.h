#pragma once

#include "dorvlib.h"
#include "vio/dorvfilestat.h"

#include <QString>

#include <memory>

#include <sys/stat.h>

namespace VRN {
class Vfs;
}

// One open listing of a local directory; opaque to callers.
struct dorv_vio_handle_t;

// What the reader knows of one entry before it is typed. It is handed to
// VRN::Vfs::statTypeVirtualFile as the platform data of the entry; an
// implementation that types the entry itself may change `hidden`.
struct dorv_vio_entry_data_s
{
    const char *name = nullptr; // the entry's name, zero-terminated
    const char *directory_path = nullptr; // the listed directory, ending with '/'
    struct statx st = {}; // the entry itself, links not followed
    bool hidden = false; // a leading dot, or the platform's hidden attribute
};

// Opens a listing of the directory `path` (no trailing separator). Returns
// null with errno ENOENT (missing), ENOTDIR (not a directory) or EACCES.
// Without `readHiddenAttribute` an entry is hidden by its name (or its
// virtual-file type) only, and the caller asks the platform's hidden
// attribute itself where it needs it: that costs a call per entry.
DORV_EXPORT dorv_vio_handle_t *dorv_vio_local_opendir(const QString &path, bool readHiddenAttribute = true);

// The next entry, never "." or "..". Null at the end of the listing (errno 0)
// or on failure (errno EACCES). An entry that cannot be examined comes back
// with type ItemTypeSkip and errno set to the reason.
DORV_EXPORT std::unique_ptr<dorv_file_stat_s> dorv_vio_local_readdir(
    dorv_vio_handle_t *handle, VRN::Vfs *vfs, bool unused = false);

// The descriptor of the listed directory, for calls on its entries by name;
// it belongs to the listing. -1 for no handle.
DORV_EXPORT int dorv_vio_local_dirfd(dorv_vio_handle_t *handle);

// Ends a listing and frees the handle; -1 with errno EBADF when the
// directory could not be closed (the handle is freed anyway).
DORV_EXPORT int dorv_vio_local_closedir(dorv_vio_handle_t *handle);

// Fills inode, size, modtime and birth time of `buf` from the entry at `path`
// (links are not followed); nothing else is touched. Returns 0, or -1 with errno set.
DORV_EXPORT int dorv_vio_local_stat(const QString &path, dorv_file_stat_s *buf, bool unused = false);

// Sets the access and modification time of a file or directory to `time`
// (seconds since 1970-01-01 UTC). Returns 0, or -1 with errno ENOENT,
// ENOTDIR or EACCES.
DORV_EXPORT int c_utimes(const QString &path, qint64 time);
