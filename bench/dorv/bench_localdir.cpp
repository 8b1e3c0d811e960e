// Local directory listing of a tree of 100,000 entries with the local
// directory reader, beside `find -printf` on the same tree.
// Usage: dorv_bench_localdir [folder for the tree]

#include "flattree.h"
#include "vio/dorvviolocal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes a flat tree, lists it recursively through the local reader and lets find print the same
// entries, each five times with the best time kept. An untimed listing goes first so that neither
// side pays for a cold cache. The totals printed at the end come from the reader's last timed
// round.
constexpr int dirCount = 100;
constexpr int filesPerDir = 999; // 100 + 100 * 999 = 100,000 entries

struct Totals
{
    qint64 entries = 0;
    qint64 bytes = 0;
};

// Adds to totals without clearing them. A folder that cannot be opened is skipped and adds nothing
// below it.
void listTree(const QString &dir, Totals &totals)
{
    dorv_vio_handle_t *handle = dorv_vio_local_opendir(dir);
    if (!handle)
        return;
    // Subfolders are visited after the handle is closed, so only one is open at a time, however
    // deep the tree.
    QStringList subdirs;
    while (auto entry = dorv_vio_local_readdir(handle, nullptr)) {
        ++totals.entries;
        totals.bytes += entry->size;
        if (entry->type == DorvEnums::ItemTypeDirectory)
            subdirs << dir + QLatin1Char('/') + QString::fromUtf8(entry->path);
    }
    dorv_vio_local_closedir(handle);
    for (const QString &sub : subdirs)
        listTree(sub, totals);
}

// run has to finish its work before it returns, as the clock stops right after it.
qint64 bestOf(int rounds, const std::function<void()> &run)
{
    qint64 best = -1;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        run();
        const qint64 ns = timer.nsecsElapsed();
        if (best < 0 || ns < best)
            best = ns;
    }
    return best;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir tmp(base + QStringLiteral("/dorv-bench-XXXXXX"));
    const QString root = tmp.path();

    if (!VRN::Bench::writeFlatTree(root, dirCount, filesPerDir)) {
        std::fprintf(stderr, "could not write the tree\n");
        return 1;
    }

    Totals totals;
    listTree(root, totals); // warm the caches
    const qint64 readerNs = bestOf(5, [&] {
        // Without this reset the counts would add up over the warm-up and all five rounds.
        totals = {};
        listTree(root, totals);
    });

    // The time includes starting the process. Output goes to the null device, so no pipe has to be
    // drained.
    const qint64 findNs = bestOf(5, [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        // -mindepth 1 leaves out the root itself, which the reader does not count either.
        find.start(QStringLiteral("find"),
            { root, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                QStringLiteral("%y %s %T@ %i %P\\n") });
        find.waitForFinished(-1);
    });

    std::printf("tree: %s, %lld entries, %lld bytes\n", qPrintable(root), qlonglong(totals.entries), qlonglong(totals.bytes));
    std::printf("local reader:  %.1f ms (%.0f entries/s)\n", readerNs / 1e6, totals.entries / (readerNs / 1e9));
    std::printf("find -printf:  %.1f ms\n", findNs / 1e6);
    // Above 1 the reader is slower than find: 150 ms against 100 ms prints 1.50.
    std::printf("reader / find: %.2f\n", double(readerNs) / double(findNs));
    return 0;
}
