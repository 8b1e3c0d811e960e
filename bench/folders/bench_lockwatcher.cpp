// One poll of the lock watcher over 10,000 files, once while another
// descriptor holds each locked and once after all were released, beside a
// plain loop that probes each file the same way (open, shared lock on the
// whole file, unlock, close). Prints both sides and the ratio.
//
//   folders_bench_lockwatcher [--files N]

#include "folders/lockwatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace VRN;

namespace {

// Locked means another descriptor holds the file exclusively.
int probe(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be opened counts as not locked.
        return 0;
    }
    int locked = 0;
    // flock() locks belong to the open file description, so this fresh open conflicts with a
    // holder in the same process too. LOCK_NB makes the call fail at once instead of waiting for
    // the holder.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        locked = 1;
    } else {
        // Zeroed, l_start and l_len cover the whole file from its first byte, and l_pid is 0, as
        // the F_OFD_ commands require.
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            locked = 1;
        } else {
            lock.l_type = F_UNLCK;
            ::fcntl(fd, F_OFD_SETLK, &lock);
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return locked;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto arguments = app.arguments();
    const auto index = arguments.indexOf(QStringLiteral("--files"));
    // Index 0 is the program's own name, hence "> 0"; a trailing --files without a value falls
    // back to 10000.
    int files = index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : 10000;

    // The holders need a descriptor per file.
    rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    // Keeps 200 descriptors back for everything but the holders: with a limit of 4096, a request
    // for 10000 files becomes 3896, and a limit of 200 or less leaves none.
    files = int(std::min<rlim_t>(files, limit.rlim_cur > 200 ? limit.rlim_cur - 200 : 0));

    QTemporaryDir dir;
    QStringList paths;
    QList<QByteArray> encoded;
    QList<int> holders;
    for (int i = 0; i < files; ++i) {
        const auto path = dir.filePath(QStringLiteral("locked%1.odt").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("content");
        file.close();
        paths.append(path);
        encoded.append(QFile::encodeName(path));
        // Stays open until the release loop below, since the lock lasts only as long as its
        // descriptor.
        const int fd = ::open(encoded.last().constData(), O_RDWR | O_CLOEXEC);
        ::flock(fd, LOCK_EX | LOCK_NB);
        holders.append(fd);
    }

    LockWatcher watcher;
    qint64 announced = 0;
    // Without a context object the lambda runs directly inside the emit, so a signal sent during
    // checkFiles() is already counted when that call returns; no event loop runs here.
    QObject::connect(&watcher, &LockWatcher::fileUnlocked, [&announced] { ++announced; });
    for (const auto &path : std::as_const(paths)) {
        watcher.addFile(path);
    }

    QElapsedTimer timer;
    timer.start();
    watcher.checkFiles();
    const double lockedPollMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    int rawLocked = 0;
    for (const auto &path : std::as_const(encoded)) {
        rawLocked += probe(path);
    }
    const double rawLockedMs = timer.nsecsElapsed() / 1e6;
    // Checks that both sides saw every file as locked, otherwise the two times would not measure
    // the same work.
    if (announced != 0 || rawLocked != files) {
        std::fprintf(stderr, "locked files counted as free (%lld, %d)\n", announced, files - rawLocked);
        return 1;
    }

    // Closing the sole descriptor of each lock releases it.
    for (const int fd : std::as_const(holders)) {
        ::close(fd);
    }
    // The probes go first this time; each drops its locks again, so the watcher still finds the
    // files free.
    timer.restart();
    int rawStillLocked = 0;
    for (const auto &path : std::as_const(encoded)) {
        rawStillLocked += probe(path);
    }
    const double rawFreeMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    watcher.checkFiles();
    const double freePollMs = timer.nsecsElapsed() / 1e6;
    // Exactly one announcement per file is expected over both polls.
    if (announced != files || rawStillLocked != 0) {
        std::fprintf(stderr, "released files missed (%lld of %d)\n", announced, files);
        return 1;
    }

    std::printf("lock watcher, one poll over %d files\n", files);
    std::printf("%-40s %10.2f ms   raw probe loop %10.2f ms   ratio %.2fx\n", "all still locked", lockedPollMs, rawLockedMs,
        lockedPollMs / std::max(0.001, rawLockedMs));
    std::printf("%-40s %10.2f ms   raw probe loop %10.2f ms   ratio %.2fx\n", "all released (announced, dropped)", freePollMs, rawFreeMs,
        freePollMs / std::max(0.001, rawFreeMs));
    return 0;
}
