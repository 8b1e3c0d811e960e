#define FUSE_USE_VERSION 312

#include "platform/filefrontsession.h"

#include "platform/cloudfilesstate.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace VRN::Platform {

Q_LOGGING_CATEGORY(lcFrontSession, "brightmere.platform.filefront.session", QtInfoMsg)

namespace CF = CloudFiles;

// One entry the kernel knows as an inode.
struct FrontNode
{
    quint64 id = 0;
    // The folder node that holds the entry; 0 when the name is gone (the
    // root has none either).
    quint64 parent = 0;
    std::string name;
    quint64 lookups = 0;
    // Nodes named in this one: it stays while they do.
    int children = 0;
    ino_t realInode = 0;
    mode_t type = 0;
    // Descriptors programs have open on the entry: its attributes come
    // from them once its name is gone (removed, or renamed over by a run),
    // since programs still ask for them (fstat) through their handles.
    std::vector<int> openFds;
    // Handles other programs have open for writing: what they write after
    // the entry was replaced or removed would be lost, so this process
    // (the sync engine) may do neither meanwhile, as on Windows, where a
    // file open for writing shares no deletion.
    int othersWriting = 0;
    // What the kernel was last told of the entry.
    bool toldAny = false;
    struct timespec toldModified {};
    struct timespec toldChanged {};
    off_t toldSize = 0;

    void noteTold(const struct stat &st)
    {
        toldAny = true;
        toldModified = st.st_mtim;
        toldChanged = st.st_ctim;
        toldSize = st.st_size;
    }
};

// An answer that waits for the provider.
struct FrontWait
{
    fuse_req *req = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(fuse_req *, CF::HResult)> then;
    std::weak_ptr<CF::Request> request;
    bool answered = false;
};

// A download that programs wait for.
struct FrontFetch
{
    QString path;
    CF::RequestPtr request;
    int waiting = 0;
    bool cancelled = false;
};

namespace {
    // Entries and attributes stay in the kernel's cache this long. Changes
    // made through the front update the cache as they happen; what changes
    // beneath it (a folder's population, a hydration, the journal) is
    // caught at the next open, which compares the real entry with what the
    // kernel was told.
    constexpr double cacheSeconds = 600;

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

    void countOpen(const QString &path, int delta)
    {
        std::lock_guard lock(openMutex);
        int &count = openPaths[path];
        count += delta;
        if (count <= 0) {
            openPaths.erase(path);
        }
    }

    // A file open here.
    struct OpenFile
    {
        int fd = -1;
        QString countedPath; // the path counted as held open by another program
        bool othersWrite = false; // open for writing by another program
    };

    // A folder open here.
    struct OpenFolder
    {
        DIR *dir = nullptr;
        off_t offset = 0;
    };

    OpenFile *openFile(const fuse_file_info *fi)
    {
        return reinterpret_cast<OpenFile *>(quintptr(fi->fh));
    }

    OpenFolder *openFolder(const fuse_file_info *fi)
    {
        return reinterpret_cast<OpenFolder *>(quintptr(fi->fh));
    }

    bool sameTime(const struct timespec &a, const struct timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    std::string nameKey(quint64 parent, const char *name)
    {
        return std::to_string(parent) + '/' + name;
    }

    bool isDotOrDotDot(const char *name)
    {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    }

    // Whether the caller is this process (any of its threads).
    bool fromThisProcess(fuse_req_t req)
    {
        const pid_t caller = fuse_req_ctx(req)->pid;
        if (caller == ::getpid()) {
            return true;
        }
        const QByteArray task = "/proc/self/task/" + QByteArray::number(caller);
        return ::access(task.constData(), F_OK) == 0;
    }

    CF::Requester requester(fuse_req_t req)
    {
        CF::Requester result;
        result.processId = quint32(fuse_req_ctx(req)->pid);
        result.imagePath = QFile::decodeName(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(result.processId)).toLocal8Bit());
        result.implicit = true;
        return result;
    }
}

struct FrontSession::Operations
{
    static FrontSession *session(fuse_req_t req) { return static_cast<FrontSession *>(fuse_req_userdata(req)); }

    // --- paths ------------------------------------------------------------

    // The path of `ino` (with `child` appended); answers ENOENT when the
    // entry has no name any more.
    static bool pathOrNoEntry(fuse_req_t req, fuse_ino_t ino, std::string *path, const char *child = nullptr)
    {
        if (!session(req)->pathOf(ino, path, child)) {
            fuse_reply_err(req, ENOENT);
            return false;
        }
        return true;
    }

    // The entry beneath the mount as a path this process can use.
    static QString belowPath(FrontSession *self, const std::string &path)
    {
        return QFile::decodeName(self->_below + '/' + QByteArray::fromStdString(path));
    }

    // The entry as programs see it.
    static QString seenPath(FrontSession *self, const std::string &path)
    {
        return path == "." ? self->_folder : self->_folder + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(path));
    }

    // A dehydrated file keeps no read permission on disk; programs see the
    // permissions it will have, since their open fetches the content first.
    static void showHiddenRead(FrontSession *self, const std::string &path, struct stat *st)
    {
        if (!S_ISREG(st->st_mode) || (st->st_mode & S_IRUSR)) {
            return;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(belowPath(self, path), &state, &found) == CF::Success && found
            && state.has(CF::Internal::PlaceholderState::Dehydrated)) {
            st->st_mode |= CF::Internal::hiddenReadBits(state);
        }
    }

    // --- waits for the provider ------------------------------------------

    // The download a program's use of `path` needs first: none (null with
    // 0), a refusal (a negative errno) or the provider's request.
    static int hydration(FrontSession *self, fuse_req_t req, const std::string &path, CF::RequestPtr *request)
    {
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(belowPath(self, path), &state, &found) != CF::Success) {
            qCWarning(lcFrontSession) << "Refusing to serve a file whose placeholder state is damaged" << seenPath(self, path);
            return -EIO;
        }
        if (found && state.has(CF::Internal::PlaceholderState::Dehydrated)) {
            *request = self->fetchData(seenPath(self, path), requester(req));
        }
        return 0;
    }

    // Whether the provider's request for `path` ended well; says why not.
    static bool succeeded(FrontSession *self, const std::string &path, CF::HResult result, const char *what, const char *failed)
    {
        if (result != CF::Success) {
            qCWarning(lcFrontSession) << what << seenPath(self, path) << failed << CF::errorMessage(result);
            return false;
        }
        return true;
    }

    // Whether the download of `path` ended with its content on disk.
    static bool hydrated(FrontSession *self, const std::string &path, CF::HResult result)
    {
        if (!succeeded(self, path, result, "The content of", "could not be fetched:")) {
            return false;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        return CF::Internal::readState(belowPath(self, path), &state, &found) == CF::Success
            && !(found && state.has(CF::Internal::PlaceholderState::Dehydrated));
    }

    // The listing a program's use of the folder `path` needs first, as
    // hydration() for a file.
    static int population(FrontSession *self, fuse_req_t req, const std::string &path, CF::RequestPtr *request)
    {
        if (path == ".") {
            // The sync engine fills the folder itself.
            return 0;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(belowPath(self, path), &state, &found) != CF::Success) {
            qCWarning(lcFrontSession) << "Refusing to list a folder whose placeholder state is damaged" << seenPath(self, path);
            return -EIO;
        }
        if (found && !state.has(CF::Internal::PlaceholderState::PopulationDisabled)) {
            *request = CF::requestPlaceholders(seenPath(self, path), requester(req));
        }
        return 0;
    }

    static bool populated(FrontSession *self, const std::string &path, CF::HResult result)
    {
        return succeeded(self, path, result, "The entries of", "could not be listed:");
    }

    using AskProvider = int (*)(FrontSession *, fuse_req_t, const std::string &, CF::RequestPtr *);
    using ProviderAnswered = bool (*)(FrontSession *, const std::string &, CF::HResult);

    // A use of `ino` by another program first asks the provider for what the
    // entry lacks (`ask`) and goes on with `then` once that request ended
    // well (`answered`), holding no thread meanwhile. False when nothing was
    // to be waited for.
    template <typename Then>
    static bool afterProvider(fuse_req_t req, fuse_ino_t ino, AskProvider ask, ProviderAnswered answered, Then then, bool mayAskAgain = true)
    {
        auto *self = session(req);
        std::string path;
        CF::RequestPtr request;
        if (!pathOrNoEntry(req, ino, &path)) {
            return true;
        }
        if (const int refused = ask(self, req, path, &request); refused != 0) {
            fuse_reply_err(req, -refused);
            return true;
        }
        if (!request) {
            return false;
        }
        self->waitFor(req, request, [self, ino, path, ask, answered, then, mayAskAgain](fuse_req_t req, CF::HResult result) {
            // Joined a download just called off for a program that had
            // gone: this one still wants the file.
            if (result == CF::RequestCanceled && mayAskAgain) {
                if (!afterProvider(req, ino, ask, answered, then, false)) {
                    then(req);
                }
                return;
            }
            if (!answered(self, path, result)) {
                fuse_reply_err(req, EIO);
                return;
            }
            then(req);
        });
        return true;
    }

    // --- replies ------------------------------------------------------------

    // The entry `name` in `parent` as the kernel is told of it, counted as
    // one more look-up.
    static fuse_entry_param entryOf(FrontSession *self, quint64 parent, const char *name, const struct stat &st)
    {
        fuse_entry_param entry {};
        entry.ino = self->remember(parent, name, st);
        entry.attr = st;
        entry.attr_timeout = cacheSeconds;
        entry.entry_timeout = cacheSeconds;
        return entry;
    }

    // Answers with the entry `path`, found as `st`.
    static void replyEntry(FrontSession *self, fuse_req_t req, quint64 parent, const char *name, const std::string &path, struct stat st)
    {
        showHiddenRead(self, path, &st);
        const fuse_entry_param entry = entryOf(self, parent, name, st);
        if (fuse_reply_entry(req, &entry) == -ENOENT) {
            // The caller is gone: the kernel never counted this look-up.
            self->forget(entry.ino, 1);
        }
    }

    static void replyAttributes(FrontSession *self, fuse_req_t req, fuse_ino_t ino, const struct stat &st)
    {
        self->told(ino, st);
        fuse_reply_attr(req, &st, cacheSeconds);
    }

    static void replyResult(fuse_req_t req, int result)
    {
        fuse_reply_err(req, result == 0 ? 0 : errno);
    }

    // --- operations -----------------------------------------------------

    static void init(void *, fuse_conn_info *connection)
    {
        // Data read from the real files goes to the kernel with splice.
        // Requests are received into memory: most are small, and receiving
        // them through a pipe would cost a call each.
        connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
        connection->want &= ~FUSE_CAP_SPLICE_READ;
        // Look-ups of different names in one folder run side by side: one
        // that waits for the folder's listing must not hold up the others
        // (the program's own, which the listing may wait for).
        connection->want |= connection->capable & FUSE_CAP_PARALLEL_DIROPS;
        // Large writes and reads: fewer round trips for big files.
        connection->max_write = 1024 * 1024;
    }

    static void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        lookupName(req, parent, name, true);
    }

    static void lookupName(fuse_req_t req, fuse_ino_t parent, const char *name, bool mayPopulate)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, parent, &path, name)) {
            return;
        }
        struct stat st {};
        if (::fstatat(self->_folderFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            replyEntry(self, req, parent, name, path, st);
            return;
        }
        const int error = errno;
        std::string folder;
        CF::RequestPtr request;
        // A name in an online-only folder a program looks up directly: the
        // folder's entries come first.
        if (error != ENOENT || !mayPopulate || fromThisProcess(req) || !self->pathOf(parent, &folder)
            || population(self, req, folder, &request) != 0 || !request) {
            fuse_reply_err(req, error);
            return;
        }
        const std::string entryName = name;
        self->waitFor(req, request, [self, parent, entryName, folder](fuse_req_t req, CF::HResult result) {
            if (!populated(self, folder, result)) {
                fuse_reply_err(req, ENOENT);
                return;
            }
            lookupName(req, parent, entryName.c_str(), false);
        });
    }

    static void forget(fuse_req_t req, fuse_ino_t ino, uint64_t lookups)
    {
        session(req)->forget(ino, lookups);
        fuse_reply_none(req);
    }

    static void forgetMulti(fuse_req_t req, size_t count, fuse_forget_data *forgets)
    {
        auto *self = session(req);
        for (size_t i = 0; i < count; ++i) {
            self->forget(forgets[i].ino, forgets[i].nlookup);
        }
        fuse_reply_none(req);
    }

    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        auto *self = session(req);
        std::string path;
        const bool named = self->pathOf(ino, &path);
        if (!fi && !named) {
            // A file a program still holds open after its name went.
            replyAttributesOfOpen(req, ino);
            return;
        }
        struct stat st {};
        if (fi ? ::fstat(openFile(fi)->fd, &st) != 0 : ::fstatat(self->_folderFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        if (named) {
            showHiddenRead(self, path, &st);
        }
        replyAttributes(self, req, ino, st);
    }

    static void replyAttributesOfOpen(fuse_req_t req, fuse_ino_t ino)
    {
        auto *self = session(req);
        const int held = self->duplicateOpen(ino);
        struct stat st {};
        if (held < 0 || ::fstat(held, &st) != 0) {
            fuse_reply_err(req, held < 0 ? ENOENT : errno);
        } else {
            replyAttributes(self, req, ino, st);
        }
        if (held >= 0) {
            ::close(held);
        }
    }

    static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int toSet, fuse_file_info *fi)
    {
        const struct stat wanted = *attr;
        // Keeping a part of the file needs its content.
        if (!fi && (toSet & FUSE_SET_ATTR_SIZE) && attr->st_size > 0 && !fromThisProcess(req)
            && afterProvider(req, ino, hydration, hydrated,
                [ino, wanted, toSet](fuse_req_t req) { applyAttributes(req, ino, wanted, toSet, -1); })) {
            return;
        }
        applyAttributes(req, ino, *attr, toSet, fi ? openFile(fi)->fd : -1);
    }

    static void applyAttributes(fuse_req_t req, fuse_ino_t ino, const struct stat &attr, int toSet, int fd)
    {
        auto *self = session(req);
        std::string path;
        const bool named = self->pathOf(ino, &path);
        // The kernel hands no handle with fchmod, fchown or futimens: a file
        // a program still holds open after its name went is changed through
        // the descriptor the front keeps for it.
        const int held = fd < 0 && !named ? self->duplicateOpen(ino) : -1;
        const auto closeHeld = qScopeGuard([held] {
            if (held >= 0) {
                ::close(held);
            }
        });
        if (held >= 0) {
            fd = held;
        }
        if (fd < 0 && !named) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        const char *name = path.c_str();
        if (toSet & FUSE_SET_ATTR_MODE) {
            const int result = fd >= 0 ? ::fchmod(fd, attr.st_mode) : ::fchmodat(self->_folderFd, name, attr.st_mode, 0);
            if (result != 0) {
                fuse_reply_err(req, errno);
                return;
            }
        }
        if (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
            const uid_t uid = (toSet & FUSE_SET_ATTR_UID) ? attr.st_uid : uid_t(-1);
            const gid_t gid = (toSet & FUSE_SET_ATTR_GID) ? attr.st_gid : gid_t(-1);
            const int result = fd >= 0 ? ::fchown(fd, uid, gid) : ::fchownat(self->_folderFd, name, uid, gid, AT_SYMLINK_NOFOLLOW);
            if (result != 0) {
                fuse_reply_err(req, errno);
                return;
            }
        }
        if (toSet & FUSE_SET_ATTR_SIZE) {
            const int result = fd >= 0 ? ::ftruncate(fd, attr.st_size)
                                       : ::truncate((self->_below + '/' + QByteArray::fromStdString(path)).constData(), attr.st_size);
            if (result != 0) {
                fuse_reply_err(req, errno);
                return;
            }
        }
        if (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
            struct timespec times[2];
            times[0] = (toSet & FUSE_SET_ATTR_ATIME_NOW) ? timespec { 0, UTIME_NOW }
                : (toSet & FUSE_SET_ATTR_ATIME)          ? attr.st_atim
                                                         : timespec { 0, UTIME_OMIT };
            times[1] = (toSet & FUSE_SET_ATTR_MTIME_NOW) ? timespec { 0, UTIME_NOW }
                : (toSet & FUSE_SET_ATTR_MTIME)          ? attr.st_mtim
                                                         : timespec { 0, UTIME_OMIT };
            const int result = fd >= 0 ? ::futimens(fd, times) : ::utimensat(self->_folderFd, name, times, AT_SYMLINK_NOFOLLOW);
            if (result != 0) {
                fuse_reply_err(req, errno);
                return;
            }
        }
        struct stat st {};
        if ((fd >= 0 ? ::fstat(fd, &st) : ::fstatat(self->_folderFd, name, &st, AT_SYMLINK_NOFOLLOW)) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        // Whatever the kernel keeps of the entry shows the permissions the
        // content will have, also when asked through an open file.
        if (named) {
            showHiddenRead(self, path, &st);
        }
        replyAttributes(self, req, ino, st);
    }

    static void readlink(fuse_req_t req, fuse_ino_t ino)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, ino, &path)) {
            return;
        }
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlinkat(self->_folderFd, path.c_str(), target, sizeof target - 1);
        if (length < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        target[length] = 0;
        fuse_reply_readlink(req, target);
    }

    // Makes an entry with `make` and answers with it.
    template <typename Make>
    static void makeEntry(fuse_req_t req, fuse_ino_t parent, const char *name, Make make)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, parent, &path, name)) {
            return;
        }
        struct stat st {};
        if (make(self->_folderFd, path.c_str()) != 0 || ::fstatat(self->_folderFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyEntry(self, req, parent, name, path, st);
    }

    static void mknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t device)
    {
        makeEntry(req, parent, name, [mode, device](int folder, const char *path) {
            return S_ISFIFO(mode) ? ::mkfifoat(folder, path, mode) : ::mknodat(folder, path, mode, device);
        });
    }

    static void mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
    {
        makeEntry(req, parent, name, [mode](int folder, const char *path) { return ::mkdirat(folder, path, mode); });
    }

    static void symlink(fuse_req_t req, const char *target, fuse_ino_t parent, const char *name)
    {
        makeEntry(req, parent, name, [target](int folder, const char *path) { return ::symlinkat(target, folder, path); });
    }

    static void link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char *newName)
    {
        std::string from;
        if (!pathOrNoEntry(req, ino, &from)) {
            return;
        }
        makeEntry(req, newParent, newName, [&from](int folder, const char *path) { return ::linkat(folder, from.c_str(), folder, path, 0); });
    }

    // Whether this process may remove or replace the entry `name` now:
    // not while another program writes to it.
    static bool mayTakeAway(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        auto *self = session(req);
        if (!fromThisProcess(req) || !self->isWrittenByOthers(parent, name)) {
            return true;
        }
        std::string path;
        self->pathOf(parent, &path, name);
        qCInfo(lcFrontSession) << "Keeping" << seenPath(self, path) << "where it is: another program has it open for writing";
        fuse_reply_err(req, EBUSY);
        return false;
    }

    static void removeEntry(fuse_req_t req, fuse_ino_t parent, const char *name, int flags)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, parent, &path, name) || !mayTakeAway(req, parent, name)) {
            return;
        }
        if (::unlinkat(self->_folderFd, path.c_str(), flags) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        self->dropName(parent, name);
        fuse_reply_err(req, 0);
    }

    static void unlink(fuse_req_t req, fuse_ino_t parent, const char *name) { removeEntry(req, parent, name, 0); }
    static void rmdir(fuse_req_t req, fuse_ino_t parent, const char *name) { removeEntry(req, parent, name, AT_REMOVEDIR); }

    static void rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName, unsigned int flags)
    {
        auto *self = session(req);
        std::string from;
        std::string to;
        if (!pathOrNoEntry(req, parent, &from, name) || !pathOrNoEntry(req, newParent, &to, newName)) {
            return;
        }
        // An exchange keeps both entries; a rename over one takes it away.
        if (!(flags & RENAME_EXCHANGE) && !mayTakeAway(req, newParent, newName)) {
            return;
        }
        if (::renameat2(self->_folderFd, from.c_str(), self->_folderFd, to.c_str(), flags) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        self->moveName(parent, name, newParent, newName, flags & RENAME_EXCHANGE);
        fuse_reply_err(req, 0);
    }

    // Opens the entry for `req` with the open flags of `fi` and answers.
    static void openEntry(fuse_req_t req, fuse_ino_t ino, fuse_file_info fi, bool own, int createMode = -1, const char *name = nullptr)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, ino, &path, name)) {
            return;
        }
        const int fd = createMode >= 0 ? ::openat(self->_folderFd, path.c_str(), fi.flags | O_CREAT | O_CLOEXEC, mode_t(createMode))
                                       : ::openat(self->_folderFd, path.c_str(), (fi.flags & ~O_NOFOLLOW) | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            fuse_reply_err(req, error);
            return;
        }
        auto *file = new OpenFile;
        file->fd = fd;
        fi.fh = quint64(reinterpret_cast<quintptr>(file));
        quint64 node = ino;
        if (own) {
            // Closing our own files sends nothing: a program killed with
            // files open (the journal) would otherwise wait at its end for
            // its own front, which died with it.
            fi.noflush = 1;
        } else {
            file->countedPath = seenPath(self, path);
            countOpen(file->countedPath, 1);
            file->othersWrite = (fi.flags & O_ACCMODE) != O_RDONLY;
        }
        int replied = 0;
        if (createMode >= 0) {
            const fuse_entry_param entry = entryOf(self, ino, name, st);
            node = entry.ino;
            self->holdOpen(node, fd, file->othersWrite);
            replied = fuse_reply_create(req, &entry, &fi);
            if (replied == -ENOENT) {
                self->forget(entry.ino, 1);
            }
        } else {
            self->holdOpen(node, fd, file->othersWrite);
            // The kernel keeps the data it has while the file is as it was
            // told; a file changed beneath the front (a hydration, the
            // journal) loses its cached data and attributes.
            fi.keep_cache = self->stillAsTold(ino, st);
            if (!fi.keep_cache) {
                fuse_lowlevel_notify_inval_inode(self->_session, ino, -1, 0);
            }
            replied = fuse_reply_open(req, &fi);
        }
        if (replied == -ENOENT) {
            // The program that asked is gone.
            self->letGoOpen(node, fd, file->othersWrite);
            if (!file->countedPath.isEmpty()) {
                countOpen(file->countedPath, -1);
            }
            ::close(fd);
            delete file;
        }
    }

    // A program that writes a dehydrated file anew needs none of its old
    // content: the file is emptied instead of fetched (an empty placeholder
    // is whole), so the write works whatever the server did with the file.
    static void dropContentForRewrite(FrontSession *self, fuse_ino_t ino, int flags)
    {
        std::string path;
        if (!(flags & O_TRUNC) || (flags & O_ACCMODE) == O_RDONLY || !self->pathOf(ino, &path)) {
            return;
        }
        CF::Internal::PlaceholderState state;
        bool found = false;
        if (CF::Internal::readState(belowPath(self, path), &state, &found) == CF::Success && found
            && state.has(CF::Internal::PlaceholderState::Dehydrated)) {
            if (::truncate((self->_below + '/' + QByteArray::fromStdString(path)).constData(), 0) != 0) {
                qCInfo(lcFrontSession) << "Cannot empty" << seenPath(self, path) << "for a program that writes it anew:" << ::strerror(errno);
            }
        }
    }

    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        const bool own = fromThisProcess(req);
        const fuse_file_info wanted = *fi;
        if (!own) {
            dropContentForRewrite(session(req), ino, fi->flags);
        }
        if (!own && afterProvider(req, ino, hydration, hydrated, [ino, wanted](fuse_req_t req) { openEntry(req, ino, wanted, false); })) {
            return;
        }
        openEntry(req, ino, *fi, own);
    }

    static void create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *fi)
    {
        openEntry(req, parent, *fi, fromThisProcess(req), int(mode), name);
    }

    // The real file's descriptor as a buffer: the library moves its data to
    // the kernel with splice, without copying it through ours.
    static fuse_bufvec fileBuffer(const fuse_file_info *fi, size_t size, off_t offset)
    {
        fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = openFile(fi)->fd;
        buffer.buf[0].pos = offset;
        return buffer;
    }

    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec buffer = fileBuffer(fi, size, offset);
        fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
    }

    static void writeBuf(fuse_req_t req, fuse_ino_t, fuse_bufvec *data, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec target = fileBuffer(fi, fuse_buf_size(data), offset);
        const ssize_t written = fuse_buf_copy(&target, data, fuse_buf_copy_flags(0));
        if (written < 0) {
            fuse_reply_err(req, int(-written));
            return;
        }
        fuse_reply_write(req, size_t(written));
    }

    static void flush(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        // Closing a duplicate reports the errors of a close without ending
        // the handle.
        const int duplicate = ::dup(openFile(fi)->fd);
        if (duplicate < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyResult(req, ::close(duplicate));
    }

    static void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        auto *file = openFile(fi);
        session(req)->letGoOpen(ino, file->fd, file->othersWrite);
        ::close(file->fd);
        if (!file->countedPath.isEmpty()) {
            countOpen(file->countedPath, -1);
        }
        delete file;
        fuse_reply_err(req, 0);
    }

    static void fsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info *fi)
    {
        const int fd = openFile(fi)->fd;
        replyResult(req, dataOnly ? ::fdatasync(fd) : ::fsync(fd));
    }

    static void openFolderEntry(fuse_req_t req, fuse_ino_t ino, fuse_file_info fi)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, ino, &path)) {
            return;
        }
        const int fd = ::openat(self->_folderFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        struct stat st {};
        if (!dir || ::fstat(fd, &st) != 0) {
            const int error = errno;
            if (dir) {
                ::closedir(dir);
            } else if (fd >= 0) {
                ::close(fd);
            }
            fuse_reply_err(req, error);
            return;
        }
        auto *folder = new OpenFolder;
        folder->dir = dir;
        fi.fh = quint64(reinterpret_cast<quintptr>(folder));
        // The kernel keeps listings; one it has stays while the folder is
        // as it was told (a population beneath the front changes it).
        fi.cache_readdir = 1;
        fi.keep_cache = self->stillAsTold(ino, st);
        if (!fi.keep_cache) {
            fuse_lowlevel_notify_inval_inode(self->_session, ino, -1, 0);
        }
        if (fuse_reply_open(req, &fi) == -ENOENT) {
            ::closedir(dir);
            delete folder;
        }
    }

    static void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        const fuse_file_info wanted = *fi;
        if (!fromThisProcess(req)
            && afterProvider(req, ino, population, populated, [ino, wanted](fuse_req_t req) { openFolderEntry(req, ino, wanted); })) {
            return;
        }
        openFolderEntry(req, ino, *fi);
    }

    static void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi, bool plus)
    {
        auto *self = session(req);
        auto *folder = openFolder(fi);
        std::string folderPath;
        if (plus && !pathOrNoEntry(req, ino, &folderPath)) {
            return;
        }
        if (offset != folder->offset) {
            if (offset == 0) {
                ::rewinddir(folder->dir);
            } else {
                ::seekdir(folder->dir, offset);
            }
            folder->offset = offset;
        }
        std::vector<char> buffer(size);
        size_t used = 0;
        while (true) {
            errno = 0;
            const dirent *entry = ::readdir(folder->dir);
            if (!entry) {
                if (errno != 0 && used == 0) {
                    fuse_reply_err(req, errno);
                    return;
                }
                break;
            }
            const off_t next = ::telldir(folder->dir);
            size_t length = 0;
            if (plus && !isDotOrDotDot(entry->d_name)) {
                // With full attributes a listing needs no look-up per entry.
                struct stat st {};
                if (::fstatat(::dirfd(folder->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    folder->offset = next;
                    continue; // gone since the listing
                }
                const std::string path = folderPath == "." ? std::string(entry->d_name) : folderPath + '/' + entry->d_name;
                showHiddenRead(self, path, &st);
                const fuse_entry_param param = entryOf(self, ino, entry->d_name, st);
                length = fuse_add_direntry_plus(req, buffer.data() + used, size - used, entry->d_name, &param, next);
                if (length > size - used) {
                    self->forget(param.ino, 1);
                }
            } else {
                struct stat st {};
                st.st_ino = entry->d_ino;
                st.st_mode = mode_t(DTTOIF(entry->d_type));
                if (plus) {
                    fuse_entry_param param {};
                    param.attr = st;
                    length = fuse_add_direntry_plus(req, buffer.data() + used, size - used, entry->d_name, &param, next);
                } else {
                    length = fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name, &st, next);
                }
            }
            if (length > size - used) {
                // The next call starts with this entry.
                ::seekdir(folder->dir, folder->offset);
                break;
            }
            used += length;
            folder->offset = next;
        }
        fuse_reply_buf(req, buffer.data(), used);
    }

    static void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
    {
        list(req, ino, size, offset, fi, false);
    }

    static void readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi)
    {
        list(req, ino, size, offset, fi, true);
    }

    static void releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        auto *folder = openFolder(fi);
        ::closedir(folder->dir);
        delete folder;
        fuse_reply_err(req, 0);
    }

    static void statfs(fuse_req_t req, fuse_ino_t)
    {
        struct statvfs st {};
        if (::fstatvfs(session(req)->_folderFd, &st) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        fuse_reply_statfs(req, &st);
    }

    // The entry as a path for the calls that take no folder descriptor.
    static bool belowBytes(fuse_req_t req, fuse_ino_t ino, QByteArray *below, std::string *path = nullptr)
    {
        auto *self = session(req);
        std::string relative;
        if (!pathOrNoEntry(req, ino, &relative)) {
            return false;
        }
        *below = self->_below + '/' + QByteArray::fromStdString(relative);
        if (path) {
            *path = relative;
        }
        return true;
    }

    static void setxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags)
    {
        QByteArray below;
        if (belowBytes(req, ino, &below)) {
            replyResult(req, ::lsetxattr(below.constData(), name, value, size, flags));
        }
    }

    // Answers an attribute query: its length when `size` is 0, else the value.
    static void replyValue(fuse_req_t req, const char *value, ssize_t length, size_t size)
    {
        if (size == 0) {
            fuse_reply_xattr(req, size_t(length));
        } else if (size < size_t(length)) {
            fuse_reply_err(req, ERANGE);
        } else {
            fuse_reply_buf(req, value, size_t(length));
        }
    }

    static void getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
    {
        auto *self = session(req);
        QByteArray below;
        std::string path;
        if (!belowBytes(req, ino, &below, &path)) {
            return;
        }
        std::vector<char> value(size);
        const ssize_t length = ::lgetxattr(below.constData(), name, size ? value.data() : nullptr, size);
        if (length >= 0) {
            replyValue(req, value.data(), length, size);
            return;
        }
        if (errno != EACCES || std::strcmp(name, CF::Internal::stateAttributeName()) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        // A dehydrated file that hides its content: its state is still read.
        bool present = false;
        bool ok = false;
        const QByteArray raw = CF::Internal::readStateAttribute(belowPath(self, path), &present, &ok);
        if (!ok) {
            fuse_reply_err(req, EACCES);
        } else if (!present) {
            fuse_reply_err(req, ENODATA);
        } else {
            replyValue(req, raw.constData(), raw.size(), size);
        }
    }

    static void listxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
    {
        QByteArray below;
        if (!belowBytes(req, ino, &below)) {
            return;
        }
        std::vector<char> list(size);
        const ssize_t length = ::llistxattr(below.constData(), size ? list.data() : nullptr, size);
        if (length < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyValue(req, list.data(), length, size);
    }

    static void removexattr(fuse_req_t req, fuse_ino_t ino, const char *name)
    {
        QByteArray below;
        if (belowBytes(req, ino, &below)) {
            replyResult(req, ::lremovexattr(below.constData(), name));
        }
    }

    static void access(fuse_req_t req, fuse_ino_t ino, int mask)
    {
        auto *self = session(req);
        std::string path;
        if (!pathOrNoEntry(req, ino, &path)) {
            return;
        }
        replyResult(req, ::faccessat(self->_folderFd, path.c_str(), mask, AT_SYMLINK_NOFOLLOW));
    }

    static void fallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length, fuse_file_info *fi)
    {
        replyResult(req, ::fallocate(openFile(fi)->fd, mode, offset, length));
    }

    static void lseek(fuse_req_t req, fuse_ino_t, off_t offset, int whence, fuse_file_info *fi)
    {
        const off_t result = ::lseek(openFile(fi)->fd, offset, whence);
        if (result < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        fuse_reply_lseek(req, result);
    }

    static fuse_lowlevel_ops table()
    {
        fuse_lowlevel_ops operations {};
        operations.init = init;
        operations.lookup = lookup;
        operations.forget = forget;
        operations.forget_multi = forgetMulti;
        operations.getattr = getattr;
        operations.setattr = setattr;
        operations.readlink = readlink;
        operations.mknod = mknod;
        operations.mkdir = mkdir;
        operations.unlink = unlink;
        operations.rmdir = rmdir;
        operations.symlink = symlink;
        operations.rename = rename;
        operations.link = link;
        operations.open = open;
        operations.create = create;
        operations.read = read;
        operations.write_buf = writeBuf;
        operations.flush = flush;
        operations.release = release;
        operations.fsync = fsync;
        operations.opendir = opendir;
        operations.readdir = readdir;
        operations.readdirplus = readdirplus;
        operations.releasedir = releasedir;
        operations.statfs = statfs;
        operations.setxattr = setxattr;
        operations.getxattr = getxattr;
        operations.listxattr = listxattr;
        operations.removexattr = removexattr;
        operations.access = access;
        operations.fallocate = fallocate;
        operations.lseek = lseek;
        return operations;
    }
};

// --- the session --------------------------------------------------------

FrontSession::FrontSession(const QString &folder, int folderFd)
    : _folder(folder)
    , _folderFd(folderFd)
    // The descriptor names the folder itself, under whatever covers it later.
    , _below("/proc/self/fd/" + QByteArray::number(folderFd))
{
    auto root = std::make_unique<FrontNode>();
    root->id = FUSE_ROOT_ID;
    root->lookups = 1;
    _nodes.emplace(FUSE_ROOT_ID, std::move(root));
}

std::shared_ptr<FrontSession> FrontSession::create(const QString &folder, int folderFd)
{
    std::shared_ptr<FrontSession> session(new FrontSession(folder, folderFd));
    static const fuse_lowlevel_ops operations = Operations::table();
    const QByteArray options = "fsname=quillmoor,subtype=quillmoor,default_permissions";
    const char *argv[] = { "quillmoor", "-o", options.constData() };
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    session->_session = fuse_session_new(&args, &operations, sizeof(operations), session.get());
    fuse_opt_free_args(&args);
    if (!session->_session) {
        return {};
    }
    session->_watchdog = std::thread([raw = session.get()] { raw->watchdog(); });
    return session;
}

FrontSession::~FrontSession()
{
    {
        std::lock_guard lock(_waitsMutex);
        _stopping = true;
    }
    _waitsChanged.notify_all();
    if (_watchdog.joinable()) {
        _watchdog.join();
    }
    // Programs still waiting get an error, not silence.
    std::vector<std::shared_ptr<FrontWait>> left;
    {
        std::lock_guard lock(_waitsMutex);
        left.swap(_waits);
    }
    for (const auto &wait : left) {
        if (!wait->answered) {
            wait->answered = true;
            fuse_reply_err(wait->req, EIO);
        }
    }
    if (_session) {
        if (_mounted) {
            fuse_session_unmount(_session);
        }
        fuse_session_destroy(_session);
    }
    if (watch > 0) {
        ::close(watchEnd);
        ::waitpid(watch, nullptr, 0);
    }
    if (_folderFd >= 0) {
        ::close(_folderFd);
    }
}

bool FrontSession::mount()
{
    _mounted = fuse_session_mount(_session, QFile::encodeName(_folder).constData()) == 0;
    return _mounted;
}

void FrontSession::run()
{
    fuse_loop_config *config = fuse_loop_cfg_create();
    // No operation waits for the provider, so a few threads serve all.
    fuse_loop_cfg_set_max_threads(config, 16);
    fuse_loop_cfg_set_idle_threads(config, 4);
    fuse_session_loop_mt(_session, config);
    fuse_loop_cfg_destroy(config);
}

bool FrontSession::isHeldOpen(const QString &path)
{
    std::lock_guard lock(openMutex);
    return openPaths.count(path) > 0;
}

void FrontSession::setRequestTimeoutMs(int timeoutMs)
{
    frontRequestTimeoutMs = timeoutMs;
}

bool FrontSession::pathOf(quint64 id, std::string *path, const char *child)
{
    std::vector<const std::string *> names;
    {
        std::lock_guard lock(_nodesMutex);
        for (quint64 at = id; at != FUSE_ROOT_ID;) {
            const auto found = _nodes.find(at);
            if (found == _nodes.end() || found->second->parent == 0) {
                return false;
            }
            names.push_back(&found->second->name);
            at = found->second->parent;
        }
        path->clear();
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!path->empty()) {
                path->push_back('/');
            }
            path->append(**it);
        }
    }
    if (child) {
        if (!path->empty()) {
            path->push_back('/');
        }
        path->append(child);
    }
    if (path->empty()) {
        *path = ".";
    }
    return true;
}

quint64 FrontSession::remember(quint64 parent, const char *name, const struct stat &st)
{
    std::lock_guard lock(_nodesMutex);
    const std::string key = nameKey(parent, name);
    FrontNode *node = nullptr;
    if (const auto found = _names.find(key); found != _names.end()) {
        node = found->second;
        if (node->realInode != st.st_ino || node->type != (st.st_mode & S_IFMT)) {
            // Another entry took the name: the kernel gets a new inode.
            unname(node);
            dropIfUnused(node);
            node = nullptr;
        }
    }
    if (!node) {
        auto made = std::make_unique<FrontNode>();
        node = made.get();
        node->id = _nextId++;
        node->parent = parent;
        node->name = name;
        node->realInode = st.st_ino;
        node->type = st.st_mode & S_IFMT;
        _nodes.emplace(node->id, std::move(made));
        _names.emplace(key, node);
        if (const auto holder = _nodes.find(parent); holder != _nodes.end()) {
            ++holder->second->children;
        }
    }
    ++node->lookups;
    node->noteTold(st);
    return node->id;
}

void FrontSession::unname(FrontNode *node)
{
    if (node->parent == 0) {
        return;
    }
    _names.erase(nameKey(node->parent, node->name.c_str()));
    const quint64 parent = node->parent;
    node->parent = 0;
    if (const auto holder = _nodes.find(parent); holder != _nodes.end()) {
        --holder->second->children;
        dropIfUnused(holder->second.get());
    }
}

void FrontSession::dropIfUnused(FrontNode *node)
{
    if (node->id == FUSE_ROOT_ID || node->lookups > 0 || node->children > 0 || !node->openFds.empty()) {
        return;
    }
    unname(node);
    _nodes.erase(node->id);
}

void FrontSession::forget(quint64 id, quint64 lookups)
{
    std::lock_guard lock(_nodesMutex);
    const auto found = _nodes.find(id);
    if (found == _nodes.end()) {
        return;
    }
    FrontNode *node = found->second.get();
    node->lookups -= std::min(node->lookups, lookups);
    dropIfUnused(node);
}

void FrontSession::dropName(quint64 parent, const char *name)
{
    std::lock_guard lock(_nodesMutex);
    if (const auto found = _names.find(nameKey(parent, name)); found != _names.end()) {
        FrontNode *node = found->second;
        unname(node);
        dropIfUnused(node);
    }
}

void FrontSession::moveName(quint64 parent, const char *name, quint64 newParent, const char *newName, bool exchange)
{
    std::lock_guard lock(_nodesMutex);
    const auto fromFound = _names.find(nameKey(parent, name));
    FrontNode *from = fromFound == _names.end() ? nullptr : fromFound->second;
    const auto toFound = _names.find(nameKey(newParent, newName));
    FrontNode *to = toFound == _names.end() ? nullptr : toFound->second;
    // Gives a node without a name its new one. Taking a name away never
    // drops the node itself, only folders left unused.
    const auto rename = [this](FrontNode *node, quint64 holder, const std::string &newName) {
        node->parent = holder;
        node->name = newName;
        _names.emplace(nameKey(holder, newName.c_str()), node);
        if (const auto found = _nodes.find(holder); found != _nodes.end()) {
            ++found->second->children;
        }
    };
    const std::string fromName = name;
    const std::string toName = newName;
    // Keeps a folder alive while names move out of it.
    const auto hold = [this](quint64 id, int delta) {
        if (const auto found = _nodes.find(id); found != _nodes.end()) {
            found->second->children += delta;
            dropIfUnused(found->second.get());
        }
    };
    if (exchange) {
        hold(parent, 1);
        hold(newParent, 1);
        if (from) {
            unname(from);
        }
        if (to) {
            unname(to);
        }
        if (from) {
            rename(from, newParent, toName);
        }
        if (to) {
            rename(to, parent, fromName);
        }
        hold(parent, -1);
        hold(newParent, -1);
        return;
    }
    if (to && to != from) {
        unname(to);
        dropIfUnused(to);
    }
    if (from && from != to) {
        hold(newParent, 1);
        unname(from);
        rename(from, newParent, toName);
        hold(newParent, -1);
    }
}

void FrontSession::holdOpen(quint64 id, int fd, bool othersWrite)
{
    std::lock_guard lock(_nodesMutex);
    if (const auto found = _nodes.find(id); found != _nodes.end()) {
        found->second->openFds.push_back(fd);
        found->second->othersWriting += othersWrite ? 1 : 0;
    }
}

void FrontSession::letGoOpen(quint64 id, int fd, bool othersWrite)
{
    std::lock_guard lock(_nodesMutex);
    if (const auto found = _nodes.find(id); found != _nodes.end()) {
        FrontNode *node = found->second.get();
        node->openFds.erase(std::remove(node->openFds.begin(), node->openFds.end(), fd), node->openFds.end());
        node->othersWriting -= othersWrite ? 1 : 0;
        dropIfUnused(node);
    }
}

bool FrontSession::isWrittenByOthers(quint64 parent, const char *name)
{
    std::lock_guard lock(_nodesMutex);
    const auto found = _names.find(nameKey(parent, name));
    return found != _names.end() && found->second->othersWriting > 0;
}

int FrontSession::duplicateOpen(quint64 id)
{
    std::lock_guard lock(_nodesMutex);
    const auto found = _nodes.find(id);
    if (found == _nodes.end() || found->second->openFds.empty()) {
        return -1;
    }
    // A duplicate: the handle may be released while the caller uses it.
    return ::fcntl(found->second->openFds.front(), F_DUPFD_CLOEXEC, 0);
}

void FrontSession::told(quint64 id, const struct stat &st)
{
    std::lock_guard lock(_nodesMutex);
    if (const auto found = _nodes.find(id); found != _nodes.end()) {
        found->second->noteTold(st);
    }
}

bool FrontSession::stillAsTold(quint64 id, const struct stat &st)
{
    std::lock_guard lock(_nodesMutex);
    const auto found = _nodes.find(id);
    if (found == _nodes.end()) {
        return false;
    }
    FrontNode *node = found->second.get();
    const bool same = node->toldAny && sameTime(node->toldModified, st.st_mtim) && sameTime(node->toldChanged, st.st_ctim)
        && node->toldSize == st.st_size;
    node->noteTold(st);
    return same;
}

CF::RequestPtr FrontSession::fetchData(const QString &path, const CF::Requester &requester)
{
    std::lock_guard lock(_fetchesMutex);
    _fetches.erase(std::remove_if(_fetches.begin(), _fetches.end(),
                       [](const FrontFetch &fetch) { return fetch.waiting == 0 && fetch.request->isDone(); }),
        _fetches.end());
    for (auto &fetch : _fetches) {
        // One called off still counts until it has ended: the provider
        // takes no second download of the file meanwhile.
        if (fetch.path == path && !fetch.request->isDone()) {
            ++fetch.waiting;
            return fetch.request;
        }
    }
    auto request = CF::requestData(path, requester);
    if (!request->isDone()) {
        _fetches.push_back({ path, request, 1, false });
    }
    return request;
}

bool FrontSession::leaveFetch(const CF::RequestPtr &request, QString *path)
{
    std::lock_guard lock(_fetchesMutex);
    const auto found = std::find_if(_fetches.begin(), _fetches.end(), [&](const FrontFetch &fetch) { return fetch.request == request; });
    if (found == _fetches.end() || --found->waiting > 0) {
        return false;
    }
    if (found->request->isDone()) {
        _fetches.erase(found);
        return false;
    }
    if (path) {
        *path = found->path;
    }
    const bool first = !found->cancelled;
    found->cancelled = true;
    return first;
}

void FrontSession::waitFor(fuse_req *req, const CF::RequestPtr &request, std::function<void(fuse_req *, CF::HResult)> then)
{
    auto wait = std::make_shared<FrontWait>();
    wait->req = req;
    wait->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(requestTimeoutMs());
    wait->then = std::move(then);
    wait->request = request;
    // Registered before the wait is listed: libfuse calls the handler at
    // once, under the request's lock, when the interrupt came first, and an
    // answer from there would free the request under that lock. Such an
    // interrupt is caught right after.
    fuse_req_interrupt_func(req, &FrontSession::interrupted, this);
    {
        std::lock_guard lock(_waitsMutex);
        _waits.push_back(wait);
    }
    _waitsChanged.notify_all();
    if (fuse_req_interrupted(req)) {
        answerInterrupted(req);
        return;
    }
    request->whenDone([weak = weak_from_this(), wait](CF::HResult result) {
        const auto self = weak.lock();
        if (self && self->takeWait(wait)) {
            if (const auto request = wait->request.lock()) {
                self->leaveFetch(request);
            }
            wait->then(wait->req, result);
        }
    });
}

void FrontSession::abandon(const std::shared_ptr<FrontWait> &wait)
{
    const auto request = wait->request.lock();
    QString path;
    if (request && leaveFetch(request, &path)) {
        qCInfo(lcFrontSession) << "No program waits for the download of" << path << "any more, cancelling it";
        CF::cancelRequest(request->transferKey(), CF::Requester());
    }
}

void FrontSession::interrupted(fuse_req *req, void *session)
{
    // A listed wait is only found from libfuse's handling of the interrupt,
    // which holds the request until this returns: answering it is safe.
    static_cast<FrontSession *>(session)->answerInterrupted(req);
}

void FrontSession::answerInterrupted(fuse_req *req)
{
    std::shared_ptr<FrontWait> wait;
    {
        std::lock_guard lock(_waitsMutex);
        const auto found = std::find_if(_waits.begin(), _waits.end(), [req](const auto &listed) { return listed->req == req; });
        if (found == _waits.end() || (*found)->answered) {
            return;
        }
        wait = *found;
        wait->answered = true;
        _waits.erase(found);
    }
    fuse_reply_err(req, EINTR);
    abandon(wait);
}

bool FrontSession::takeWait(const std::shared_ptr<FrontWait> &wait)
{
    std::lock_guard lock(_waitsMutex);
    if (wait->answered) {
        return false;
    }
    wait->answered = true;
    _waits.erase(std::remove(_waits.begin(), _waits.end(), wait), _waits.end());
    return true;
}

void FrontSession::watchdog()
{
    std::unique_lock lock(_waitsMutex);
    while (!_stopping) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        std::vector<std::shared_ptr<FrontWait>> expired;
        for (const auto &wait : _waits) {
            if (wait->deadline <= now) {
                expired.push_back(wait);
            } else {
                next = std::min(next, wait->deadline);
            }
        }
        if (!expired.empty()) {
            lock.unlock();
            for (const auto &wait : expired) {
                if (!takeWait(wait)) {
                    continue;
                }
                // Not left to run on for nobody.
                abandon(wait);
                wait->then(wait->req, CF::TimedOut);
            }
            lock.lock();
            continue;
        }
        _waitsChanged.wait_until(lock, next);
    }
}

}
