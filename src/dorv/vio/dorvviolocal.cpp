/*
 * Lists local directories and reads entry metadata, turning what statx reports into
 * dorv_file_stat_s records. A listing is opened, read entry by entry and closed through one
 * handle, which owns the directory stream and its descriptor; entries are examined by name
 * relative to that descriptor. The calls that take a single path need no handle. Failures are told
 * through errno, so its value is saved across logging and cleanup calls that may change it.
 */
#include "vio/dorvviolocal.h"

#include "vio/dorvviovfs.h"

#include "platform/fileattributes.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDorvVioLocal, "brightmere.sync.dorv.vio_local", QtInfoMsg)

struct dorv_vio_handle_t
{
    DIR *dir = nullptr;
    QByteArray directory_path; // the listed directory, ending with '/'
    bool read_hidden_attribute = true;
};

namespace {

DorvEnums::ItemType typeFromMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return DorvEnums::ItemTypeSoftLink;
    if (S_ISDIR(mode))
        return DorvEnums::ItemTypeDirectory;
    if (S_ISREG(mode))
        return DorvEnums::ItemTypeFile;
    // devices, pipes, sockets
    return DorvEnums::ItemTypeSkip;
}

// One call gives what fstatat gives and the birth time, where the file
// system keeps one.
int statEntry(int folderFd, const char *name, struct statx *st)
{
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target, and a relative `name` is
    // looked up in `folderFd`. The birth time is only requested here; whether it was delivered
    // shows in stx_mask.
    return ::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, st);
}

void fillTimesAndSize(dorv_file_stat_s *buf, const struct statx &st)
{
    buf->inode = static_cast<quint64>(st.stx_ino);
    buf->size = static_cast<qint64>(st.stx_size);
    // tv_sec already rounds towards minus infinity (tv_nsec is never negative)
    buf->modtime = static_cast<qint64>(st.stx_mtime.tv_sec);
    // Without the mask bit the birth time was not filled in, so 0 is stored. Seconds 1700000000
    // with 250000000 ns give 1700000000250 ms.
    buf->birthMs = (st.stx_mask & STATX_BTIME) ? qint64(st.stx_btime.tv_sec) * 1000 + st.stx_btime.tv_nsec / 1000000 : 0;
}

}

dorv_vio_handle_t *dorv_vio_local_opendir(const QString &path, bool readHiddenAttribute)
{
    QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns `fd` and closedir() will close it; on failure `fd` still has to
    // be closed here.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // close() may overwrite errno, so the reason is saved first. Reasons other than ENOENT and
        // ENOTDIR, such as EMFILE, become EACCES.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = (error == ENOENT || error == ENOTDIR) ? error : EACCES;
        return nullptr;
    }

    auto *handle = new dorv_vio_handle_t;
    handle->dir = dir;
    handle->read_hidden_attribute = readHiddenAttribute;
    if (!encoded.endsWith('/'))
        encoded.append('/');
    handle->directory_path = std::move(encoded);
    return handle;
}

std::unique_ptr<dorv_file_stat_s> dorv_vio_local_readdir(dorv_vio_handle_t *handle, VRN::Vfs *vfs, bool)
{
    if (!handle || !handle->dir) {
        errno = EBADF;
        return nullptr;
    }

    const struct dirent *entry = nullptr;
    for (;;) {
        // readdir() returns null both at the end and on failure, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        entry = ::readdir(handle->dir);
        if (!entry) {
            if (errno != 0) {
                qCWarning(lcDorvVioLocal, "readdir error %d", errno);
                errno = EACCES;
            }
            return nullptr;
        }
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        break;
    }

    auto file_stat = std::make_unique<dorv_file_stat_s>();
    file_stat->path = QByteArray(entry->d_name);

    // `data.name` points into the stream's own buffer, which the next read or the close may reuse,
    // so it must not be kept; the record's `path` is a copy.
    dorv_vio_entry_data_s data;
    data.name = entry->d_name;
    data.directory_path = handle->directory_path.constData();
    data.hidden = entry->d_name[0] == '.';

    if (statEntry(::dirfd(handle->dir), entry->d_name, &data.st) != 0) {
        // Gone or not accessible since the listing: discovery drops it.
        const int error = errno;
        qCCritical(lcDorvVioLocal) << "statx failed on" << (handle->directory_path + file_stat->path)
                                   << std::strerror(error);
        file_stat->type = DorvEnums::ItemTypeSkip;
        file_stat->hidden = data.hidden ? 1 : 0;
        errno = error;
        return file_stat;
    }

    // Hidden as FileSystem::isFileHidden sees it: the flag the platform layer
    // keeps for the Windows attribute counts as much as a leading dot.
    if (handle->read_hidden_attribute && !data.hidden && !S_ISLNK(data.st.stx_mode)) {
        const QString entryPath = QFile::decodeName(handle->directory_path + file_stat->path);
        data.hidden = VRN::Platform::FileAttributes::storedAttributes(entryPath) & VRN::Platform::FileAttributes::Hidden;
    }

    // Must run before `data.hidden` is copied to the record, since an implementation that types
    // the entry may change it. The mode bits decide only when this returns false.
    if (!dorv_vio_type_by_vfs(vfs, file_stat.get(), &data))
        file_stat->type = typeFromMode(data.st.stx_mode);

    if (data.hidden)
        file_stat->hidden = 1;
    fillTimesAndSize(file_stat.get(), data.st);
    return file_stat;
}

int dorv_vio_local_dirfd(dorv_vio_handle_t *handle)
{
    return handle && handle->dir ? ::dirfd(handle->dir) : -1;
}

int dorv_vio_local_closedir(dorv_vio_handle_t *handle)
{
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    // closedir() also closes the descriptor handed out by dorv_vio_local_dirfd(), so that number
    // must not be used afterwards.
    const int rc = handle->dir ? ::closedir(handle->dir) : -1;
    delete handle;
    if (rc != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int dorv_vio_local_stat(const QString &path, dorv_file_stat_s *buf, bool)
{
    struct statx st {};
    if (statEntry(AT_FDCWD, QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        qCCritical(lcDorvVioLocal) << "statx failed on" << path << std::strerror(error);
        errno = error;
        return -1;
    }
    fillTimesAndSize(buf, st);
    return 0;
}

int c_utimes(const QString &path, qint64 time)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];

    // Flags of 0 follow a symbolic link, so its target gets the times, whereas the stat calls
    // describe the link itself.
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
            break;
        case EPERM:
            errno = EACCES;
            break;
        // EROFS, for instance, is reported as ENOENT.
        default:
            errno = ENOENT;
            break;
        }
        return -1;
    }
    return 0;
}
