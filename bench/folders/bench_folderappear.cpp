// A folder tree with 100,000 entries appears inside a watched sync folder
// (moved in from beside it, as an unpacked archive or a copy finished
// elsewhere would). Measures, on the GUI thread, the longest stall of the
// event loop (the largest gap between ticks of a 1 ms timer) and the time
// until the folder has recorded the last entry, beside one plain listing of
// the same tree with QDirIterator. Prints both and the ratios.
//
//   folders_bench_folderappear [--entries N]

#include "app/accountmanager.h"
#include "bestof.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "account.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "stallwatch.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace VRN;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int entries = Bench::intArgument(app.arguments(), QStringLiteral("--entries"), 100000);

    QTemporaryDir config;
    QTemporaryDir work;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);

    // 100 folders of entries / 100 files each, made beside the sync folder.
    const auto staging = work.filePath(QStringLiteral("staging/tree"));
    const int perDir = 100;
    const int dirs = std::max(1, entries / perDir);
    for (int d = 0; d < dirs; ++d) {
        const auto dir = staging + QStringLiteral("/d%1").arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < perDir - 1; ++f) {
            QFile(dir + QStringLiteral("/f%1.txt").arg(f)).open(QIODevice::WriteOnly);
        }
    }
    const auto syncDir = work.filePath(QStringLiteral("sync"));
    QDir().mkpath(syncDir);

    QElapsedTimer listing;
    listing.start();
    qint64 listed = 0;
    for (QDirIterator it(staging, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next()) {
        ++listed;
    }
    const auto listMs = listing.elapsed();

    auto state = Test::offlineAccount();
    FolderMan::instance()->setSyncEnabled(false);
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(syncDir);
    auto folder = FolderMan::instance()->addFolder(state, definition);
    if (!folder || !QTest::qWaitFor([folder] { return folder->folderWatcher()->isReady(); }, 10000)) {
        return 1;
    }

    const auto lastEntry = syncDir + QStringLiteral("/tree/d%1/f%2.txt").arg(dirs - 1).arg(perDir - 2);
    qint64 seen = 0;
    bool lastSeen = false;
    QObject::connect(folder, &Folder::watchedFileChangedExternally, folder, [&](const QString &path) {
        ++seen;
        lastSeen = lastSeen || path == lastEntry;
    });

    QElapsedTimer wall;
    wall.start();
    Bench::StallWatch stalls;
    stalls.start();
    if (!QFile::rename(staging, syncDir + QStringLiteral("/tree"))) {
        return 1;
    }
    // Done when the last entry was recorded and nothing came for a while.
    qint64 lastCount = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (wall.elapsed() < 600000) {
        QTest::qWait(50);
        if (seen != lastCount) {
            lastCount = seen;
            quiet.restart();
        } else if (lastSeen && quiet.elapsed() > 1000) {
            break;
        }
    }
    const auto doneMs = wall.elapsed() - quiet.elapsed();
    const auto longestStall = stalls.longestStallMs();
    if (!lastSeen) {
        std::fprintf(stderr, "the last entry never arrived (%lld seen)\n", qlonglong(seen));
        return 1;
    }
    std::printf("a tree of %lld entries appears in a watched folder\n", qlonglong(listed));
    std::printf("%-44s %9.1f ms\n", "longest event-loop stall", longestStall);
    std::printf("%-44s %9lld ms  (%lld changes recorded)\n", "until the last entry was recorded", qlonglong(doneMs), qlonglong(seen));
    std::printf("%-44s %9lld ms\n", "QDirIterator listing of the tree", qlonglong(listMs));
    std::printf("ratios: stall / listing %.2fx, recorded / listing %.2fx\n", longestStall / double(std::max<qint64>(1, listMs)),
        double(doneMs) / std::max<qint64>(1, listMs));
    FolderMan::instance()->unloadAndDeleteAllFolders();
    return 0;
}
