#include "platform/filefront.h"

#include "platform/filefrontsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VRN::Platform {

Q_LOGGING_CATEGORY(lcFileFront, "brightmere.platform.filefront", QtInfoMsg)

namespace {
    // Mounted folders and the paths of the real folders under them.
    std::mutex mountedMutex;
    std::map<QString, QByteArray> mountedFolders;
    // Folders that need a front but have none, with the reason.
    std::map<QString, QString> unservedFolders;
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

    // Whether the mount table still holds `entry` (the device, root and
    // mount point fields of the front's line). Raw calls only: this runs in
    // a forked child.
    bool stillMounted(const char *entry, size_t entryLength)
    {
        const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        char buffer[16384];
        size_t kept = 0;
        bool found = false;
        while (!found && entryLength > 0 && entryLength < sizeof buffer / 2) {
            const ssize_t length = ::read(fd, buffer + kept, sizeof buffer - kept);
            if (length <= 0) {
                break;
            }
            const size_t filled = kept + size_t(length);
            found = ::memmem(buffer, filled, entry, entryLength) != nullptr;
            // The entry may begin at the end of this piece.
            kept = std::min(filled, entryLength - 1);
            std::memmove(buffer, buffer + filled - kept, kept);
        }
        ::close(fd);
        return found;
    }

    // A child that watches this program and aborts the front's connection
    // when the program is killed; it ends when `ended` closes. `entry` is
    // the front's line in the mount table (see mountEntryAt()). The
    // child's pid, or -1.
    //
    // Only a program that is still there is helped: one that has ended
    // took its connection with it, and the number may already be another
    // mount's, of another program.
    pid_t startWatch(unsigned connection, const QByteArray &entry, int *ended)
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
        const char *entryText = entry.constData();
        const size_t entryLength = size_t(entry.size());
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
                const bool closed = ::poll(&wait, 1, 100) != 0;
                if (::getppid() != parent) {
                    ::_exit(0);
                }
                if (isDying(statusPath)) {
                    // Unmounted already when it closed our end: then only
                    // a front of its own at the folder is its to end.
                    if (!closed || stillMounted(entryText, entryLength)) {
                        abortConnection(abortPath);
                    }
                    ::_exit(0);
                }
                if (closed) {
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

    // A mount point as the mount table writes it, with spaces and the like
    // escaped as octal, as a path.
    QByteArray mountPointOf(QByteArray field)
    {
        return field.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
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
            const QByteArray point = mountPointOf(fields.at(4));
            if (point == wanted) {
                type = fields.at(separator + 1);
            }
        }
        return type;
    }

    // The number of the FUSE connection mounted at `folder` (its device's
    // minor number), from the mount table, with the mount's device, root
    // and mount point fields as the table writes them (" 0:N / /path ");
    // -1 when there is none.
    int mountEntryAt(const QString &folder, QByteArray *entry)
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
            const QByteArray point = mountPointOf(fields.at(4));
            if (point == wanted) {
                bool ok = false;
                const int minorNumber = fields.at(2).mid(fields.at(2).indexOf(':') + 1).toInt(&ok);
                connection = ok ? minorNumber : -1;
                *entry = ' ' + fields.at(2) + ' ' + fields.at(3) + ' ' + fields.at(4) + ' ';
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
    FrontSession::setRequestTimeoutMs(timeoutMs);
}

bool FileFront::isHeldOpen(const QString &path)
{
    return FrontSession::isHeldOpen(QDir::cleanPath(path));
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
    // still be cached for a moment after its program died. A request that
    // was under way while the connection went ends in ECONNABORTED.
    struct statfs st {};
    if (::statfs(QFile::encodeName(folder).constData(), &st) == 0 || (errno != ENOTCONN && errno != ECONNABORTED)) {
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

    const int folderFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return refuse(QStringLiteral("%1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(::strerror(errno))));
    }
    // The session owns the descriptor from here on.
    auto session = FrontSession::create(path, folderFd);
    if (!session) {
        return refuse(QStringLiteral("the file system could not be set up"));
    }
    if (!session->mount()) {
        return refuse(QStringLiteral("the mount was refused"));
    }
    std::unique_ptr<FileFront> front(new FileFront);
    front->d->session = session;
    front->d->mounted = true;
    {
        std::lock_guard lock(mountedMutex);
        mountedFolders[path] = session->below();
    }
    // A killed program's connection is ended by a watch of its own.
    QByteArray entry;
    if (const int connection = mountEntryAt(path, &entry); connection >= 0) {
        session->watch = startWatch(unsigned(connection), entry, &session->watchEnd);
    }
    front->d->loop = std::thread([session] { session->run(); });
    qCInfo(lcFileFront) << "Serving" << path << "for every program";
    return front;
}

QString FileFront::folder() const
{
    return d->session ? d->session->folder() : QString();
}

void FileFront::unmount(int waitMs)
{
    if (!d->mounted) {
        return;
    }
    d->mounted = false;
    const QString path = d->session->folder();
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
