#pragma once

#include "platform/cloudfilesrequests.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

struct fuse_session;
struct fuse_req;

namespace VRN::Platform {

struct FrontNode;
struct FrontWait;
struct FrontFetch;

// One mounted front: a FUSE session of the low-level protocol, the real
// folder beneath the mount and the inodes the kernel was told of.
//
// Thread affinity: the operations run on the threads of the session's loop.
// None of them waits for the provider: an answer that needs a download or a
// listing is sent from the thread that finishes the provider's request (or
// from the session's watchdog when the provider takes too long), so that
// however many programs wait, the loop keeps serving everything else.
// A program interrupted while it waits (killed, mostly) is answered at once,
// and a download that nobody waits for any more is called off.
class FrontSession : public std::enable_shared_from_this<FrontSession>
{
public:
    // A session for `folder` (as programs see it) over the real folder open
    // as `folderFd`, which it owns from now on. Null when FUSE refuses.
    static std::shared_ptr<FrontSession> create(const QString &folder, int folderFd);
    ~FrontSession();
    FrontSession(const FrontSession &) = delete;
    FrontSession &operator=(const FrontSession &) = delete;

    bool mount();
    // Serves until the kernel lets go of the connection.
    void run();

    const QString &folder() const { return _folder; }
    // "/proc/self/fd/N": the real folder beneath the mount.
    const QByteArray &below() const { return _below; }

    // Whether a program other than this one holds `path` open here.
    static bool isHeldOpen(const QString &path);
    // Test hook: how long an answer waits for the provider.
    static void setRequestTimeoutMs(int timeoutMs);

    // The child that ends the connection when the program is killed.
    pid_t watch = -1;
    int watchEnd = -1;

    // The FUSE operations (filefrontsession.cpp).
    struct Operations;

private:
    FrontSession(const QString &folder, int folderFd);

    // The root is node 1; every other node names one entry of a folder node
    // until its name goes (removed, or renamed over).

    // The entry's path relative to the real folder ("." for the root), with
    // `child` appended when given; false when the node has no name any more.
    bool pathOf(quint64 id, std::string *path, const char *child = nullptr);
    // Finds or makes the node of `name` in `parent` for the entry `st` and
    // counts one more look-up of it by the kernel; its id.
    quint64 remember(quint64 parent, const char *name, const struct stat &st);
    void forget(quint64 id, quint64 lookups);
    void dropName(quint64 parent, const char *name);
    void moveName(quint64 parent, const char *name, quint64 newParent, const char *newName, bool exchange);
    void unname(FrontNode *node);
    void dropIfUnused(FrontNode *node);
    // A descriptor open on the node, kept with it until its handle is
    // released; `othersWrite` when another program opened it for writing.
    void holdOpen(quint64 id, int fd, bool othersWrite);
    void letGoOpen(quint64 id, int fd, bool othersWrite);
    // Whether another program has the entry `name` of `parent` open for
    // writing.
    bool isWrittenByOthers(quint64 parent, const char *name);
    // A duplicate of a descriptor open on the node, -1 when it has none.
    int duplicateOpen(quint64 id);
    // Notes the attributes the kernel is given for the node.
    void told(quint64 id, const struct stat &st);
    // Whether the kernel's attributes and cached data of the node still
    // match the real entry `st`; notes `st` as told.
    bool stillAsTold(quint64 id, const struct stat &st);

    // The download of the file `path` (as programs see it) for a program
    // that opens it: the one under way when there is one, so that every
    // program waiting for the file keeps it going. The caller waits for it
    // with waitFor().
    CloudFiles::RequestPtr fetchData(const QString &path, const CloudFiles::Requester &requester);
    // One program stopped waiting for `request`. True when it was the last
    // one for a download still under way (of the file `path`), which the
    // caller then cancels.
    bool leaveFetch(const CloudFiles::RequestPtr &request, QString *path = nullptr);

    // Answers `req` once the provider's `request` ended: `then` gets its
    // result, CloudFiles::TimedOut when it took too long. An interrupted
    // `req` is answered EINTR at once.
    void waitFor(fuse_req *req, const CloudFiles::RequestPtr &request, std::function<void(fuse_req *, CloudFiles::HResult)> then);
    bool takeWait(const std::shared_ptr<FrontWait> &wait);
    // The end of a wait that was taken without the provider's answer.
    void abandon(const std::shared_ptr<FrontWait> &wait);
    static void interrupted(fuse_req *req, void *session);
    void answerInterrupted(fuse_req *req);
    void watchdog();

    QString _folder;
    int _folderFd = -1;
    QByteArray _below;
    fuse_session *_session = nullptr;
    bool _mounted = false;

    std::mutex _nodesMutex;
    std::unordered_map<quint64, std::unique_ptr<FrontNode>> _nodes;
    std::unordered_map<std::string, FrontNode *> _names; // "<parent id>/<name>"
    quint64 _nextId = 2;

    std::mutex _waitsMutex;
    std::condition_variable _waitsChanged;
    std::vector<std::shared_ptr<FrontWait>> _waits;
    bool _stopping = false;
    std::thread _watchdog;

    std::mutex _fetchesMutex;
    std::vector<FrontFetch> _fetches;
};

}
