// Discovery's listing of a tree of 100,000 files with its lock probe per
// file, two ways: the probe by path (FileSystem::isFileLocked: attributes,
// open, lock and unlock) beside the probe by name in the open folder
// (FileSystem::isFileLockedAt). Time of each (best of three) and, when
// strace is installed, the system calls per file of each.
//
// Usage: dorv_bench_lockprobe [folder for the tree]

#include "filesystembase.h"
#include "flattree.h"
#include "vio/dorvviolocal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace VRN;

namespace {

constexpr int dirCount = 100;
constexpr int filesPerDir = 1000;

// Lists the tree as discovery does and probes every file; the number of
// files found locked (none here).
int listAndProbe(const QString &root, bool byName)
{
    int locked = 0;
    for (int d = 0; d < dirCount; ++d) {
        const QString dir = root + QStringLiteral("/dir%1").arg(d);
        dorv_vio_handle_t *handle = dorv_vio_local_opendir(dir);
        if (!handle) {
            continue;
        }
        while (auto entry = dorv_vio_local_readdir(handle, nullptr)) {
            if (entry->type != DorvEnums::ItemTypeFile) {
                continue;
            }
            const bool isLocked = byName ? FileSystem::isFileLockedAt(dorv_vio_local_dirfd(handle), entry->path, FileSystem::LockMode::SharedRead)
                                         : FileSystem::isFileLocked(dir + QLatin1Char('/') + QString::fromUtf8(entry->path),
                                             FileSystem::LockMode::SharedRead);
            locked += isLocked ? 1 : 0;
        }
        dorv_vio_local_closedir(handle);
    }
    return locked;
}

double bestSeconds(const QString &root, bool byName)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        listAndProbe(root, byName);
        const double seconds = timer.nsecsElapsed() / 1e9;
        best = best < 0 ? seconds : qMin(best, seconds);
    }
    return best;
}

// System calls per file of one pass, from strace run on this program; -1
// without strace.
double callsPerFile(const QString &root, bool byName)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        return -1;
    }
    QTemporaryDir scratch;
    const QString summary = scratch.filePath(QStringLiteral("calls"));
    QProcess run;
    run.start(strace, { QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), summary, QCoreApplication::applicationFilePath(),
                          QStringLiteral("--pass"), byName ? QStringLiteral("name") : QStringLiteral("path"), root });
    if (!run.waitForFinished(600000) || run.exitCode() != 0) {
        return -1;
    }
    QFile file(summary);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // "100.00  0.123  1  604321  1234  total": the fourth number is the calls.
    const auto match = QRegularExpression(QStringLiteral("^\\s*[\\d.]+\\s+[\\d.]+\\s+\\d+\\s+(\\d+)\\s+(?:\\d+\\s+)?total"),
        QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / (dirCount * filesPerDir) : -1;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--pass")) {
        // One pass, for strace to count.
        listAndProbe(args.at(3), args.at(2) == QLatin1String("name"));
        return 0;
    }
    const QString base = args.size() > 1 ? args.at(1) : QDir::tempPath();
    QTemporaryDir tmp(base + QStringLiteral("/lockprobe-bench-XXXXXX"));
    const QString root = tmp.path();
    if (!Bench::writeFlatTree(root, dirCount, filesPerDir)) {
        std::fprintf(stderr, "could not write the tree\n");
        return 1;
    }

    const double byPath = bestSeconds(root, false);
    const double byName = bestSeconds(root, true);
    const double pathCalls = callsPerFile(root, false);
    const double nameCalls = callsPerFile(root, true);
    std::printf("listing with lock probe of %d files (best of 3):\n", dirCount * filesPerDir);
    std::printf("  probe by path (isFileLocked):   %.3f s", byPath);
    if (pathCalls >= 0) {
        std::printf(", %.2f system calls per file", pathCalls);
    }
    std::printf("\n  probe by name (isFileLockedAt): %.3f s", byName);
    if (nameCalls >= 0) {
        std::printf(", %.2f system calls per file", nameCalls);
    }
    std::printf("\n  by path / by name: time %.2fx\n", byName > 0 ? byPath / byName : 0.0);
    return 0;
}
