#define FUSE_USE_VERSION 312

#include "platform/filefront.h"

#include "platform/cloudfilesrequests.h"
#include "platform/cloudfilesstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace VRN::Platform {

Q_LOGGING_CATEGORY(lcFileFront, "brightmere.platform.filefront", QtInfoMsg)

namespace CF = CloudFiles;

namespace {
    std::atomic<int> frontRequestTimeoutMs { 0 };

    int requestTimeoutMs()
    {
        if (const int set = frontRequestTimeoutMs.load(); set > 0) {
            return set;
        }
        // A little longer than the provider's own time-outs, so that its
        // answer, not ours, ends a slow request.
        bool ok = false;
        const int seconds = qEnvironmentVariableIntValue("HARROWFIELD_HYDRATION_TIMEOUT", &ok);
        return ((ok && seconds > 0 ? seconds : 60) * 2 + 10) * 1000;
    }

    // Paths held open by other programs, with their counts.
    std::mutex openMutex;
    std::map<QString, int> openPaths;

    // Mounted folders and the paths of the real folders under them.
    std::mutex mountedMutex;
    std::map<QString, QByteArray> mountedFolders;
    // Folders that need a front but have none, with the reason.
    std::map<QString, QString> unservedFolders;

    struct Served
    {
        QString folder; // the mount point as programs see it
        QByteArray below; // "/proc/self/fd/N": the folder under the mount
        int folderFd = -1;
    };

    Served *served()
    {
        return static_cast<Served *>(fuse_get_context()->private_data);
    }

    QByteArray below(const char *path)
    {
        // "/." so that calls which do not follow links still reach the
        // folder, not the descriptor's link.
        const QByteArray base = served()->below;
        return path[0] == '/' && path[1] == 0 ? base + "/." : base + path;
    }

    QString seen(const char *path)
    {
        const QString folder = served()->folder;
        return path[0] == '/' && path[1] == 0 ? folder : folder + QFile::decodeName(path);
    }

    // Whether the caller is this process (any of its threads).
    bool fromThisProcess()
    {
        const pid_t caller = fuse_get_context()->pid;
        if (caller == ::getpid()) {
            return true;
        }
        const QByteArray task = "/proc/self/task/" + QByteArray::number(caller);
        return ::access(task.constData(), F_OK) == 0;
    }

    CF::Requester requester()
    {
        CF::Requester result;
        result.processId = quint32(fuse_get_context()->pid);
        result.imagePath = QFile::decodeName(
            QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(result.processId)).toLocal8Bit());
        result.implicit = true;
        return result;
    }

    bool finished(const CF::RequestPtr &request)
    {
        return request->wait(requestTimeoutMs()) && request->result() == CF::Success;
    }

    // Makes sure the content of a placeholder file is on disk before another
    // program opens it; a negative errno when it cannot be.
    int hydrateForProgram(const char *path)
    {
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(QFile::decodeName(below(path)), &state, &found) != CF::Success) {
            qCWarning(lcFileFront) << "Refusing to serve a file whose placeholder state is damaged" << seen(path);
            return -EIO;
        }
        if (!found || !state.has(CF::Internal::PlaceholderState::Dehydrated)) {
            return 0;
        }
        const auto request = CF::requestData(seen(path), requester());
        if (!finished(request)) {
            qCWarning(lcFileFront) << "The content of" << seen(path) << "could not be fetched:" << CF::errorMessage(request->result());
            return -EIO;
        }
        if (CF::Internal::readState(QFile::decodeName(below(path)), &state, &found) != CF::Success
            || (found && state.has(CF::Internal::PlaceholderState::Dehydrated))) {
            return -EIO;
        }
        return 0;
    }

    int populateForProgram(const char *path)
    {
        if (path[0] == '/' && path[1] == 0) {
            // The sync engine fills the folder itself.
            return 0;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(QFile::decodeName(below(path)), &state, &found) != CF::Success) {
            qCWarning(lcFileFront) << "Refusing to list a folder whose placeholder state is damaged" << seen(path);
            return -EIO;
        }
        if (!found || state.has(CF::Internal::PlaceholderState::PopulationDisabled)) {
            return 0;
        }
        const auto request = CF::requestPlaceholders(seen(path), requester());
        if (!finished(request)) {
            qCWarning(lcFileFront) << "The entries of" << seen(path) << "could not be listed:" << CF::errorMessage(request->result());
            return -EIO;
        }
        return 0;
    }

    int fail()
    {
        return -errno;
    }

    // A dehydrated file keeps no read permission on disk; programs see the
    // permissions it will have, since their open fetches the content first.
    void showHiddenRead(const QByteArray &file, struct stat *st)
    {
        if (!S_ISREG(st->st_mode) || (st->st_mode & S_IRUSR)) {
            return;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(QFile::decodeName(file), &state, &found) == CF::Success && found
            && state.has(CF::Internal::PlaceholderState::Dehydrated)) {
            st->st_mode |= CF::Internal::hiddenReadBits(state);
        }
    }

    // --- operations -------------------------------------------------------

    void *frontInit(fuse_conn_info *connection, fuse_config *config)
    {
        // Data moves between the real files and the kernel with splice.
        connection->want |= connection->capable & (FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
        // The real inode numbers, so that the journal's stay valid; a removed
        // file that is still open is not kept as a hidden file in the folder.
        config->use_ino = 1;
        config->readdir_ino = 1;
        config->hard_remove = 1;
        config->nullpath_ok = 1;
        // A name missing a moment ago may come with a folder's population.
        config->negative_timeout = 0;
        return fuse_get_context()->private_data;
    }

    int frontGetattr(const char *path, struct stat *st, fuse_file_info *fi)
    {
        if (fi) {
            return ::fstat(int(fi->fh), st) == 0 ? 0 : fail();
        }
        const QByteArray file = below(path);
        if (::lstat(file.constData(), st) == 0) {
            showHiddenRead(file, st);
            return 0;
        }
        if (errno != ENOENT || fromThisProcess()) {
            return fail();
        }
        // A name in an online-only folder a program looks up directly: the
        // folder's entries come first.
        const QByteArray parent = QByteArray(path).left(qMax(1, int(QByteArray(path).lastIndexOf('/'))));
        if (populateForProgram(parent.constData()) != 0) {
            return -ENOENT;
        }
        if (::lstat(file.constData(), st) != 0) {
            return fail();
        }
        showHiddenRead(file, st);
        return 0;
    }

    int frontReadlink(const char *path, char *buffer, size_t size)
    {
        const ssize_t length = ::readlink(below(path).constData(), buffer, size - 1);
        if (length < 0) {
            return fail();
        }
        buffer[length] = 0;
        return 0;
    }

    int frontMknod(const char *path, mode_t mode, dev_t device)
    {
        if (S_ISFIFO(mode)) {
            return ::mkfifo(below(path).constData(), mode) == 0 ? 0 : fail();
        }
        return ::mknod(below(path).constData(), mode, device) == 0 ? 0 : fail();
    }

    int frontMkdir(const char *path, mode_t mode)
    {
        return ::mkdir(below(path).constData(), mode) == 0 ? 0 : fail();
    }

    int frontUnlink(const char *path)
    {
        return ::unlink(below(path).constData()) == 0 ? 0 : fail();
    }

    int frontRmdir(const char *path)
    {
        return ::rmdir(below(path).constData()) == 0 ? 0 : fail();
    }

    int frontSymlink(const char *target, const char *path)
    {
        return ::symlink(target, below(path).constData()) == 0 ? 0 : fail();
    }

    int frontRename(const char *from, const char *to, unsigned int flags)
    {
        return ::renameat2(AT_FDCWD, below(from).constData(), AT_FDCWD, below(to).constData(), flags) == 0 ? 0 : fail();
    }

    int frontLink(const char *from, const char *to)
    {
        return ::link(below(from).constData(), below(to).constData()) == 0 ? 0 : fail();
    }

    int frontChmod(const char *path, mode_t mode, fuse_file_info *fi)
    {
        if (fi) {
            return ::fchmod(int(fi->fh), mode) == 0 ? 0 : fail();
        }
        return ::chmod(below(path).constData(), mode) == 0 ? 0 : fail();
    }

    int frontChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
    {
        if (fi) {
            return ::fchown(int(fi->fh), uid, gid) == 0 ? 0 : fail();
        }
        return ::lchown(below(path).constData(), uid, gid) == 0 ? 0 : fail();
    }

    int frontTruncate(const char *path, off_t size, fuse_file_info *fi)
    {
        if (fi) {
            return ::ftruncate(int(fi->fh), size) == 0 ? 0 : fail();
        }
        if (!fromThisProcess() && size > 0) {
            // Keeping a part of the file needs its content.
            if (const int hydrated = hydrateForProgram(path); hydrated != 0) {
                return hydrated;
            }
        }
        return ::truncate(below(path).constData(), size) == 0 ? 0 : fail();
    }

    void noteOpen(const char *path, fuse_file_info *fi, bool own)
    {
        // The kernel's cache stays valid: every change to the file passes
        // through here, and a changed size or time drops it.
        fi->keep_cache = 1;
        if (own) {
            // Closing our own files sends nothing: a program killed with
            // files open (the journal) would otherwise wait at its end for
            // its own front, which died with it.
            fi->noflush = 1;
            return;
        }
        std::lock_guard lock(openMutex);
        ++openPaths[seen(path)];
    }

    int frontOpen(const char *path, fuse_file_info *fi)
    {
        const bool own = fromThisProcess();
        if (!own) {
            if (const int hydrated = hydrateForProgram(path); hydrated != 0) {
                return hydrated;
            }
        }
        const int fd = ::open(below(path).constData(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
        if (fd < 0) {
            return fail();
        }
        fi->fh = quint64(fd);
        noteOpen(path, fi, own);
        return 0;
    }

    int frontCreate(const char *path, mode_t mode, fuse_file_info *fi)
    {
        const int fd = ::open(below(path).constData(), fi->flags | O_CREAT | O_CLOEXEC, mode);
        if (fd < 0) {
            return fail();
        }
        fi->fh = quint64(fd);
        noteOpen(path, fi, fromThisProcess());
        return 0;
    }

    // The real file's descriptor as a buffer: the library moves its data to
    // and from the kernel with splice, without copying it through ours.
    fuse_bufvec fileBuffer(fuse_file_info *fi, size_t size, off_t offset)
    {
        fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = int(fi->fh);
        buffer.buf[0].pos = offset;
        return buffer;
    }

    int frontReadBuf(const char *, fuse_bufvec **result, size_t size, off_t offset, fuse_file_info *fi)
    {
        // The library frees it.
        auto *buffer = static_cast<fuse_bufvec *>(std::malloc(sizeof(fuse_bufvec)));
        if (!buffer) {
            return -ENOMEM;
        }
        *buffer = fileBuffer(fi, size, offset);
        *result = buffer;
        return 0;
    }

    int frontWriteBuf(const char *, fuse_bufvec *data, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec target = fileBuffer(fi, fuse_buf_size(data), offset);
        return int(fuse_buf_copy(&target, data, FUSE_BUF_SPLICE_NONBLOCK));
    }

    int frontStatfs(const char *, struct statvfs *st)
    {
        return ::fstatvfs(served()->folderFd, st) == 0 ? 0 : fail();
    }

    int frontFlush(const char *, fuse_file_info *fi)
    {
        // Closing a duplicate reports the errors of a close without ending
        // the handle.
        const int duplicate = ::dup(int(fi->fh));
        if (duplicate < 0) {
            return fail();
        }
        return ::close(duplicate) == 0 ? 0 : fail();
    }

    int frontRelease(const char *path, fuse_file_info *fi)
    {
        ::close(int(fi->fh));
        if (path) {
            std::lock_guard lock(openMutex);
            const auto found = openPaths.find(seen(path));
            if (found != openPaths.end() && --found->second <= 0) {
                openPaths.erase(found);
            }
        }
        return 0;
    }

    int frontFsync(const char *, int dataOnly, fuse_file_info *fi)
    {
        return (dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh))) == 0 ? 0 : fail();
    }

    int frontSetxattr(const char *path, const char *name, const char *value, size_t size, int flags)
    {
        return ::lsetxattr(below(path).constData(), name, value, size, flags) == 0 ? 0 : fail();
    }

    int frontGetxattr(const char *path, const char *name, char *value, size_t size)
    {
        const ssize_t length = ::lgetxattr(below(path).constData(), name, value, size);
        if (length >= 0) {
            return int(length);
        }
        if (errno != EACCES || std::strcmp(name, CF::Internal::stateAttributeName()) != 0) {
            return fail();
        }
        // A dehydrated file that hides its content: its state is still read.
        bool present = false;
        bool ok = false;
        const QByteArray raw = CF::Internal::readStateAttribute(QFile::decodeName(below(path)), &present, &ok);
        if (!ok) {
            return -EACCES;
        }
        if (!present) {
            return -ENODATA;
        }
        if (size == 0) {
            return int(raw.size());
        }
        if (size < size_t(raw.size())) {
            return -ERANGE;
        }
        std::memcpy(value, raw.constData(), size_t(raw.size()));
        return int(raw.size());
    }

    int frontListxattr(const char *path, char *list, size_t size)
    {
        const ssize_t length = ::llistxattr(below(path).constData(), list, size);
        return length < 0 ? fail() : int(length);
    }

    int frontRemovexattr(const char *path, const char *name)
    {
        return ::lremovexattr(below(path).constData(), name) == 0 ? 0 : fail();
    }

    int frontOpendir(const char *path, fuse_file_info *fi)
    {
        if (!fromThisProcess()) {
            if (const int populated = populateForProgram(path); populated != 0) {
                return populated;
            }
        }
        DIR *dir = ::opendir(below(path).constData());
        if (!dir) {
            return fail();
        }
        fi->fh = quint64(reinterpret_cast<quintptr>(dir));
        return 0;
    }

    int frontReaddir(const char *, void *buffer, fuse_fill_dir_t filler, off_t offset, fuse_file_info *fi, fuse_readdir_flags flags)
    {
        // With full attributes a listing needs no look-up per entry.
        const bool plus = flags & FUSE_READDIR_PLUS;
        DIR *dir = reinterpret_cast<DIR *>(quintptr(fi->fh));
        if (offset != 0) {
            ::seekdir(dir, offset);
        } else {
            ::rewinddir(dir);
        }
        while (true) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                return errno == 0 ? 0 : fail();
            }
            struct stat st {};
            st.st_ino = entry->d_ino;
            st.st_mode = mode_t(DTTOIF(entry->d_type));
            const bool full = plus && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (full && S_ISREG(st.st_mode) && !(st.st_mode & S_IRUSR)) {
                showHiddenRead("/proc/self/fd/" + QByteArray::number(::dirfd(dir)) + '/' + entry->d_name, &st);
            }
            if (filler(buffer, entry->d_name, &st, ::telldir(dir), full ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags(0)) != 0) {
                return 0;
            }
        }
    }

    int frontReleasedir(const char *, fuse_file_info *fi)
    {
        ::closedir(reinterpret_cast<DIR *>(quintptr(fi->fh)));
        return 0;
    }

    int frontAccess(const char *path, int mask)
    {
        return ::faccessat(AT_FDCWD, below(path).constData(), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
    }

    int frontUtimens(const char *path, const struct timespec times[2], fuse_file_info *fi)
    {
        if (fi) {
            return ::futimens(int(fi->fh), times) == 0 ? 0 : fail();
        }
        return ::utimensat(AT_FDCWD, below(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
    }

    int frontFallocate(const char *, int mode, off_t offset, off_t length, fuse_file_info *fi)
    {
        return ::fallocate(int(fi->fh), mode, offset, length) == 0 ? 0 : fail();
    }

    off_t frontLseek(const char *, off_t offset, int whence, fuse_file_info *fi)
    {
        const off_t result = ::lseek(int(fi->fh), offset, whence);
        return result < 0 ? -errno : result;
    }

    fuse_operations makeOperations()
    {
        fuse_operations operations {};
        operations.init = frontInit;
        operations.getattr = frontGetattr;
        operations.readlink = frontReadlink;
        operations.mknod = frontMknod;
        operations.mkdir = frontMkdir;
        operations.unlink = frontUnlink;
        operations.rmdir = frontRmdir;
        operations.symlink = frontSymlink;
        operations.rename = frontRename;
        operations.link = frontLink;
        operations.chmod = frontChmod;
        operations.chown = frontChown;
        operations.truncate = frontTruncate;
        operations.open = frontOpen;
        operations.create = frontCreate;
        operations.read_buf = frontReadBuf;
        operations.write_buf = frontWriteBuf;
        operations.statfs = frontStatfs;
        operations.flush = frontFlush;
        operations.release = frontRelease;
        operations.fsync = frontFsync;
        operations.setxattr = frontSetxattr;
        operations.getxattr = frontGetxattr;
        operations.listxattr = frontListxattr;
        operations.removexattr = frontRemovexattr;
        operations.opendir = frontOpendir;
        operations.readdir = frontReaddir;
        operations.releasedir = frontReleasedir;
        operations.access = frontAccess;
        operations.utimens = frontUtimens;
        operations.fallocate = frontFallocate;
        operations.lseek = frontLseek;
        return operations;
    }


    // --- the watch over a killed program ----------------------------------

    // Whether the program `pid` is being torn down: its main thread is gone
    // or a kill is pending. Raw calls only: this runs in a forked child.
    bool isDying(const char *statusPath)
    {
        const int fd = ::open(statusPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return true;
        }
        char text[4096];
        const ssize_t length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (length <= 0) {
            return true;
        }
        text[length] = 0;
        if (const char *state = std::strstr(text, "State:\t"); state && state[7] == 'Z') {
            return true;
        }
        // SIGKILL (bit 8) in the thread's or the process's pending set.
        for (const char *name : { "SigPnd:\t", "ShdPnd:\t" }) {
            const char *line = std::strstr(text, name);
            const char *end = line ? std::strchr(line, '\n') : nullptr;
            if (end && end - line > 11) {
                const char digit = end[-3];
                const int value = digit >= 'a' ? digit - 'a' + 10 : digit - '0';
                if (value & 1) {
                    return true;
                }
            }
        }
        return false;
    }

    // Ends the connection of a front whose program was killed. A thread of
    // the program may wait in the kernel for an answer from the front's own
    // threads, which died first; the program then never ends and the folder
    // hangs until the connection is aborted.
    void abortConnection(const char *abortPath)
    {
        int fd = ::open(abortPath, O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr) == 0) {
            fd = ::open(abortPath, O_WRONLY | O_CLOEXEC);
        }
        if (fd >= 0) {
            (void)!::write(fd, "1", 1);
            ::close(fd);
        }
    }

    // A child that watches this program and aborts the front's connection
    // when the program is killed; it ends when `ended` closes. The child's
    // pid, or -1.
    pid_t startWatch(unsigned connection, int *ended)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return -1;
        }
        // Everything the child needs is made before it exists.
        char statusPath[64];
        std::snprintf(statusPath, sizeof statusPath, "/proc/%d/status", int(::getpid()));
        char abortPath[96];
        std::snprintf(abortPath, sizeof abortPath, "/sys/fs/fuse/connections/%u/abort", connection);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            // Nothing of the program stays open here, the front's device
            // least of all: the connection must end with the program.
            if (pipeEnds[0] != 3) {
                ::dup2(pipeEnds[0], 3);
            }
            ::close_range(4, ~0U, 0);
            (void)!::chdir("/");
            for (;;) {
                pollfd wait { 3, POLLIN, 0 };
                if (::poll(&wait, 1, 100) != 0) {
                    // Unmounted, or the program ended: its end is closed.
                    if (::getppid() == parent && !isDying(statusPath)) {
                        ::_exit(0);
                    }
                    abortConnection(abortPath);
                    ::_exit(0);
                }
                if (::getppid() != parent || isDying(statusPath)) {
                    abortConnection(abortPath);
                    ::_exit(0);
                }
            }
        }
        ::close(pipeEnds[0]);
        if (child < 0) {
            ::close(pipeEnds[1]);
            return -1;
        }
        *ended = pipeEnds[1];
        return child;
    }

    // The file system type of the mount at `folder` exactly, or empty.
    QByteArray mountTypeAt(const QString &folder)
    {
        QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
        if (!mountInfo.open(QIODevice::ReadOnly)) {
            return {};
        }
        QByteArray type;
        // Later lines are mounts on top of earlier ones.
        const QByteArray wanted = QFile::encodeName(folder);
        for (const QByteArray &line : mountInfo.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const int separator = fields.indexOf("-");
            if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size()) {
                continue;
            }
            // Spaces and the like are escaped as octal in the file.
            QByteArray point = fields.at(4);
            point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
            if (point == wanted) {
                type = fields.at(separator + 1);
            }
        }
        return type;
    }

    // The number of the FUSE connection mounted at `folder` (its device's
    // minor number), from the mount table; -1 when there is none.
    int mountConnectionAt(const QString &folder)
    {
        QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
        if (!mountInfo.open(QIODevice::ReadOnly)) {
            return -1;
        }
        int connection = -1;
        const QByteArray wanted = QFile::encodeName(folder);
        for (const QByteArray &line : mountInfo.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const int separator = fields.indexOf("-");
            if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size() || !fields.at(separator + 1).startsWith("fuse")) {
                continue;
            }
            QByteArray point = fields.at(4);
            point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
            if (point == wanted) {
                bool ok = false;
                const int minorNumber = fields.at(2).mid(fields.at(2).indexOf(':') + 1).toInt(&ok);
                connection = ok ? minorNumber : -1;
            }
        }
        return connection;
    }

    bool detach(const QString &folder, bool lazy)
    {
        const QByteArray path = QFile::encodeName(folder);
        if (::geteuid() == 0) {
            return ::umount2(path.constData(), lazy ? MNT_DETACH : 0) == 0;
        }
        QStringList arguments { QStringLiteral("-u"), QStringLiteral("-q") };
        if (lazy) {
            arguments.append(QStringLiteral("-z"));
        }
        arguments.append(folder);
        QProcess helper;
        helper.start(QStringLiteral("fusermount3"), arguments);
        return helper.waitForFinished(10000) && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
    }
}

// What the loop serves. Owned by the front, or by the loop itself once a
// front was detached with files still open: it ends when they close.
struct FrontSession
{
    Served served;
    fuse_operations operations = makeOperations();
    struct fuse *fuse = nullptr;
    pid_t watch = -1;
    int watchEnd = -1;

    ~FrontSession()
    {
        if (fuse) {
            fuse_unmount(fuse);
            fuse_destroy(fuse);
        }
        if (watch > 0) {
            ::close(watchEnd);
            ::waitpid(watch, nullptr, 0);
        }
        if (served.folderFd >= 0) {
            ::close(served.folderFd);
        }
    }
};

struct FileFront::Private
{
    std::shared_ptr<FrontSession> session;
    std::thread loop;
    bool mounted = false;
};

FileFront::FileFront()
    : d(std::make_unique<Private>())
{
}

FileFront::~FileFront()
{
    unmount();
}

bool FileFront::isAvailable(QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason) {
            *reason = why;
        }
        return false;
    };
    // Tests name a device that is missing to see the fallback.
    const QByteArray devicePath = qEnvironmentVariableIsSet("HARROWFIELD_FUSE_DEVICE") ? qgetenv("HARROWFIELD_FUSE_DEVICE")
                                                                                       : QByteArray("/dev/fuse");
    const int device = ::open(devicePath.constData(), O_RDWR | O_CLOEXEC);
    if (device < 0) {
        return refuse(QStringLiteral("%1 cannot be opened (%2); install fuse3 and load the fuse module")
                          .arg(QFile::decodeName(devicePath), QString::fromLocal8Bit(::strerror(errno))));
    }
    ::close(device);
    if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        return refuse(QStringLiteral("fusermount3 is missing; install fuse3"));
    }
    return true;
}

bool FileFront::isEnabled()
{
    return qEnvironmentVariable("HARROWFIELD_FILE_FRONT") != QLatin1String("off");
}

void FileFront::setRequestTimeoutMs(int timeoutMs)
{
    frontRequestTimeoutMs = timeoutMs;
}

bool FileFront::isHeldOpen(const QString &path)
{
    std::lock_guard lock(openMutex);
    return openPaths.count(QDir::cleanPath(path)) > 0;
}

QString FileFront::pathBelow(const QString &path)
{
    std::lock_guard lock(mountedMutex);
    for (const auto &[folder, below] : mountedFolders) {
        if (path == folder) {
            return QFile::decodeName(below) + QStringLiteral("/.");
        }
        if (path.startsWith(folder + QLatin1Char('/'))) {
            return QFile::decodeName(below) + path.mid(folder.size());
        }
    }
    return path;
}

QString FileFront::unservedReason(const QString &folder)
{
    std::lock_guard lock(mountedMutex);
    const auto found = unservedFolders.find(QDir::cleanPath(folder));
    return found == unservedFolders.end() ? QString() : found->second;
}

void FileFront::setUnservedReason(const QString &folder, const QString &reason)
{
    std::lock_guard lock(mountedMutex);
    if (reason.isEmpty()) {
        unservedFolders.erase(QDir::cleanPath(folder));
    } else {
        unservedFolders[QDir::cleanPath(folder)] = reason;
    }
}

bool FileFront::removeStaleMount(const QString &folder)
{
    // statfs always asks the file system: the attributes of the folder may
    // still be cached for a moment after its program died.
    struct statfs st {};
    if (::statfs(QFile::encodeName(folder).constData(), &st) == 0 || errno != ENOTCONN) {
        return false;
    }
    qCWarning(lcFileFront) << "Removing the front a stopped program left at" << folder;
    return detach(folder, true);
}

std::unique_ptr<FileFront> FileFront::mount(const QString &folder, QString *error)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const auto refuse = [&](const QString &why) -> std::unique_ptr<FileFront> {
        qCWarning(lcFileFront) << "No front for" << path << ":" << why;
        if (error) {
            *error = why;
        }
        return {};
    };
    QString reason;
    if (!isAvailable(&reason)) {
        return refuse(reason);
    }
    removeStaleMount(path);
    if (mountTypeAt(path).startsWith("fuse")) {
        return refuse(QStringLiteral("%1 is already served by another program").arg(path));
    }

    std::unique_ptr<FileFront> front(new FileFront);
    auto session = std::make_shared<FrontSession>();
    session->served.folder = path;
    session->served.folderFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (session->served.folderFd < 0) {
        return refuse(QStringLiteral("%1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(::strerror(errno))));
    }
    // The descriptor names the folder itself, under whatever covers it later.
    session->served.below = "/proc/self/fd/" + QByteArray::number(session->served.folderFd);

    const QByteArray options = "fsname=quillmoor,subtype=quillmoor,default_permissions";
    const char *argv[] = { "quillmoor", "-o", options.constData() };
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    session->fuse = fuse_new(&args, &session->operations, sizeof(session->operations), &session->served);
    fuse_opt_free_args(&args);
    if (!session->fuse) {
        return refuse(QStringLiteral("the file system could not be set up"));
    }
    if (fuse_mount(session->fuse, QFile::encodeName(path).constData()) != 0) {
        fuse_destroy(session->fuse);
        session->fuse = nullptr;
        return refuse(QStringLiteral("the mount was refused"));
    }
    front->d->session = session;
    front->d->mounted = true;
    {
        std::lock_guard lock(mountedMutex);
        mountedFolders[path] = session->served.below;
    }
    // A killed program's connection is ended by a watch of its own.
    if (const int connection = mountConnectionAt(path); connection >= 0) {
        session->watch = startWatch(unsigned(connection), &session->watchEnd);
    }
    front->d->loop = std::thread([session] {
        fuse_loop_config *config = fuse_loop_cfg_create();
        // Opens wait for downloads: many may wait at once.
        fuse_loop_cfg_set_max_threads(config, 64);
        fuse_loop_cfg_set_idle_threads(config, 4);
        fuse_loop_mt(session->fuse, config);
        fuse_loop_cfg_destroy(config);
    });
    qCInfo(lcFileFront) << "Serving" << path << "for every program";
    return front;
}

QString FileFront::folder() const
{
    return d->session ? d->session->served.folder : QString();
}

void FileFront::unmount(int waitMs)
{
    if (!d->mounted) {
        return;
    }
    d->mounted = false;
    const QString path = d->session->served.folder;
    {
        std::lock_guard lock(mountedMutex);
        mountedFolders.erase(path);
    }
    QElapsedTimer waited;
    waited.start();
    bool gone = detach(path, false);
    while (!gone && errno == EBUSY && !waited.hasExpired(waitMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = detach(path, false);
    }
    if (!gone) {
        // The mount leaves the folder now; programs keep their open files
        // until they close them, and the loop ends after the last one.
        qCInfo(lcFileFront) << "Files of" << path << "are still open: detaching the front";
        detach(path, true);
        d->loop.detach();
        d->session.reset();
        return;
    }
    // The loop ends once the kernel lets go of the connection.
    d->loop.join();
    d->session.reset();
    qCInfo(lcFileFront) << "No longer serving" << path;
}

}
