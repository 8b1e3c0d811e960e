// The folder watcher against a raw inotify reader of our own (one thread,
// one watch per folder, as inotifywait -r works) on the same deep tree:
//  - delivery latency: a file written at the bottom of the tree until its
//    path reaches the GUI thread, beside until the raw reader reads it;
//  - recovery from lost changes: from the loss until the whole tree was
//    reported again and is watched anew, beside a raw reader that starts
//    over (new instance, a watch per folder, one listing of the tree).
// Prints the median of each side and the ratio.
//
//   folders_bench_watcher [--depth N] [--repeat N] [--files N]

#include "folders/folderwatcher.h"
#include "folders/folderwatcher_linux.h"
#include "limitednotifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace VRN;

namespace {

int argument(const QStringList &arguments, const QString &name, int fallback)
{
    const auto index = arguments.indexOf(name);
    return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x", 1) == 1;
}

// The raw side: one inotify instance, a watch per folder.
class RawReader
{
public:
    ~RawReader() { close(); }

    int watchTree(const QString &root)
    {
        close();
        _fd = inotify_init1(IN_CLOEXEC);
        _folders.clear();
        const uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        _folders.insert(inotify_add_watch(_fd, QFile::encodeName(root).constData(), mask), root);
        for (QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
            const auto dir = it.next();
            _folders.insert(inotify_add_watch(_fd, QFile::encodeName(dir).constData(), mask), dir);
        }
        return int(_folders.size());
    }

    // Reads until the event for `path` arrives.
    bool waitFor(const QString &path)
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            pollfd fd = { _fd, POLLIN, 0 };
            if (::poll(&fd, 1, 10000) <= 0) {
                return false;
            }
            const auto length = ::read(_fd, buffer, sizeof(buffer));
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += sizeof(inotify_event) + event->len;
                if (event->len > 0 && _folders.value(event->wd) + QLatin1Char('/') + QFile::decodeName(event->name) == path) {
                    return true;
                }
            }
        }
    }

    void close()
    {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    int _fd = -1;
    QHash<int, QString> _folders;
};

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto arguments = app.arguments();
    const int depth = argument(arguments, QStringLiteral("--depth"), 100);
    const int repeat = argument(arguments, QStringLiteral("--repeat"), 30);
    const int filesPerLevel = argument(arguments, QStringLiteral("--files"), 100);

    // A chain `depth` folders deep; each level holds a side folder and files.
    QTemporaryDir work;
    const auto root = work.filePath(QStringLiteral("tree"));
    QString bottom = root;
    qint64 entries = 0;
    for (int level = 0; level < depth; ++level) {
        QDir().mkpath(bottom + QStringLiteral("/side"));
        entries += 1;
        for (int f = 0; f < filesPerLevel; ++f) {
            writeFile(bottom + QStringLiteral("/side/f%1").arg(f));
            ++entries;
        }
        bottom += QStringLiteral("/l%1").arg(level);
        QDir().mkpath(bottom);
        ++entries;
    }

    std::atomic_int opens = 0;
    Test::LimitedNotifier *notifier = nullptr;
    WatcherThread::setNotifierFactoryForTest([&] {
        auto made = std::make_unique<Test::LimitedNotifier>();
        made->onOpen = [&] { ++opens; };
        notifier = made.get();
        return made;
    });
    FolderWatcher watcher;
    watcher.init(root);
    QElapsedTimer clock;
    clock.start();
    while (!watcher.isReady() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!watcher.isReady()) {
        std::fprintf(stderr, "the watcher never became ready\n");
        return 1;
    }

    // Delivery latency.
    QList<double> watcherUs;
    QList<double> rawUs;
    RawReader raw;
    const int rawFolders = raw.watchTree(root);
    for (int i = 0; i < repeat; ++i) {
        const auto path = bottom + QStringLiteral("/w%1").arg(i);
        QEventLoop loop;
        QElapsedTimer timer;
        auto connection = QObject::connect(&watcher, &FolderWatcher::pathChanged, &loop, [&](const QString &changed) {
            if (changed == path) {
                watcherUs.append(timer.nsecsElapsed() / 1000.0);
                loop.quit();
            }
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        timer.start();
        writeFile(path);
        loop.exec();
        QObject::disconnect(connection);
        // Past the watcher's window for repeated batches.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();

        const auto rawPath = bottom + QStringLiteral("/r%1").arg(i);
        QElapsedTimer rawTimer;
        rawTimer.start();
        writeFile(rawPath);
        if (raw.waitFor(rawPath)) {
            rawUs.append(rawTimer.nsecsElapsed() / 1000.0);
        }
    }
    raw.close();
    if (watcherUs.size() != repeat || rawUs.size() != repeat) {
        std::fprintf(stderr, "changes went missing (%lld watcher, %lld raw)\n", qlonglong(watcherUs.size()), qlonglong(rawUs.size()));
        return 1;
    }
    std::printf("a tree %d folders deep, %lld entries, %d watched folders\n", depth, entries, rawFolders);
    std::printf("%-52s %10.1f us\n", "folder watcher: write at the bottom until reported", median(watcherUs));
    std::printf("%-52s %10.1f us\n", "raw inotify reader: the same", median(rawUs));
    std::printf("ratio watcher / raw: %.2fx\n\n", median(watcherUs) / std::max(1.0, median(rawUs)));

    // Recovery from lost changes.
    QList<double> recoveryMs;
    QList<double> rawRecoveryMs;
    for (int i = 0; i < std::max(1, repeat / 10); ++i) {
        QSet<QString> reported;
        const int opensBefore = opens;
        QEventLoop loop;
        QElapsedTimer timer;
        auto connection = QObject::connect(&watcher, &FolderWatcher::pathChanged, &loop, [&](const QString &changed) {
            reported.insert(changed);
        });
        notifier->overflows = 1;
        timer.start();
        // Wakes the thread; its next read finds the loss.
        writeFile(root + QStringLiteral("/trigger%1").arg(i));
        while (timer.elapsed() < 60000 && (reported.size() < entries || opens == opensBefore)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        recoveryMs.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
        if (reported.size() < entries) {
            std::fprintf(stderr, "the tree was not reported again (%lld of %lld)\n", qlonglong(reported.size()), entries);
            return 1;
        }
        QTimer::singleShot(1100, &loop, &QEventLoop::quit);
        loop.exec();

        QElapsedTimer rawTimer;
        rawTimer.start();
        RawReader restarted;
        restarted.watchTree(root);
        qint64 listed = 0;
        for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next()) {
            ++listed;
        }
        rawRecoveryMs.append(rawTimer.nsecsElapsed() / 1e6);
    }
    std::printf("%-52s %10.2f ms\n", "folder watcher: lost changes until re-reported, rewatched", median(recoveryMs));
    std::printf("%-52s %10.2f ms\n", "raw reader: new instance, watches and one listing", median(rawRecoveryMs));
    std::printf("ratio watcher / raw: %.2fx\n", median(recoveryMs) / std::max(0.001, median(rawRecoveryMs)));
    WatcherThread::setNotifierFactoryForTest({});
    return 0;
}
