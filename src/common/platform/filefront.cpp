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
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

    void *frontInit(fuse_conn_info *, fuse_config *config)
    {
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

    int frontRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
    {
        const ssize_t read = ::pread(int(fi->fh), buffer, size, offset);
        return read < 0 ? fail() : int(read);
    }

    int frontWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
    {
        const ssize_t written = ::pwrite(int(fi->fh), buffer, size, offset);
        return written < 0 ? fail() : int(written);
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
        return length < 0 ? fail() : int(length);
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
        operations.read = frontRead;
        operations.write = frontWrite;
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

    ~FrontSession()
    {
        if (fuse) {
            fuse_unmount(fuse);
            fuse_destroy(fuse);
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
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 || errno != ENOTCONN) {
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
