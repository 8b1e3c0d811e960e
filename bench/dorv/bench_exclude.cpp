// Exclude checks per second: a walk over 100,000 file paths in 110
// directories against 50 patterns, 30 in the folder's root list and 20 in
// four nested lists.

#include "excludedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Writes exclude lists into a temporary folder, builds a set of relative paths in memory and times
// how fast they are matched. The first pass visits directories before their files, so nested lists
// get loaded on the way and their cost is included. The later passes check files alone and rely on
// that first pass having loaded the lists. The number of excluded files is taken from the first
// pass.
const char *const rootList[] = {
    "*~", "~$*", ".~lock.*", "~*.tmp", "]*.~*", "]Icon\\r*", ".DS_Store", "._*", "Thumbs.db",
    "System Volume Information", ".*.sw?", ".*.*sw?", "]$Recycle.Bin", "*.part", "*.filepart",
    ".Trash-*", ".fuse_hidden*", "*.kate-swp", "*.gnucash.tmp-*", ".synkron.*", ".sync.ffs_db",
    ".symform", ".symform-store", ".fuse_hidden*", "*.unison", ".nfs*", "My Saved Places.",
    "\\#*#", "*.sb-*", "build/",
};

// In each row the first string is the directory that gets the list, the other five are its
// patterns.
const char *const nestedLists[][6] = {
    { "d0", "*.o", "*.obj", "tmp/", "cache/*.bin", "]*.bak" },
    { "d3", "*.log", "out/*", "s2/*.pdf", "x?y*", "[ab]*.dat" },
    { "d5/s5", "*.pdf", "*.tmp", "draft*", "notes/", "]*.old" },
    { "d9/s1", "secret*", "*.key", "keys/*.pem", "*.swp", "f1??.txt" },
};

// Handed out by file number modulo 8, so file10 ends in ".o" (10 % 8 = 2) and each directory of
// 1000 files has 125 of each ending.
const char *const extensions[] = { ".txt", ".tmp", ".o", ".pdf", ".log", ".dat", ".jpg", "~" };

// Creates the parent folder first, since a nested list such as the one in d5/s5 is written before
// the directory loop below runs. One pattern goes on each line.
bool writeList(const QString &path, const QList<QByteArray> &lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray &line : lines)
        f.write(line + '\n');
    return true;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QLatin1Char('/');

    QList<QByteArray> rootLines;
    for (const char *p : rootList)
        rootLines << p;
    writeList(root + QStringLiteral(".sync-exclude.lst"), rootLines);
    // Starts at 30 and grows by 5 for each of the four nested lists, to 50.
    int patternCount = rootLines.size();
    for (const auto &nested : nestedLists) {
        QList<QByteArray> lines;
        for (int i = 1; i < 6; ++i)
            lines << nested[i];
        patternCount += lines.size();
        writeList(root + QLatin1String(nested[0]) + QStringLiteral("/.sync-exclude.lst"), lines);
    }

    // 10 x 10 directories of 1000 files each
    QStringList dirs;
    // Runs parallel to dirs: the same index gives a directory and its files.
    QList<QStringList> filesByDir;
    for (int d = 0; d < 10; ++d) {
        dirs << QStringLiteral("d%1").arg(d);
        // The top directories hold no files of their own, but need an empty entry to keep both
        // lists in step.
        filesByDir << QStringList();
        for (int s = 0; s < 10; ++s) {
            const QString dir = QStringLiteral("d%1/s%2").arg(d).arg(s);
            // Only the directories exist on disk; the files are mere names, so the matching is
            // timed without creating 100,000 files.
            QDir().mkpath(root + dir);
            dirs << dir;
            QStringList files;
            for (int f = 0; f < 1000; ++f)
                files << dir + QStringLiteral("/file%1%2").arg(f).arg(QLatin1String(extensions[f % 8]));
            filesByDir << files;
        }
    }
    qsizetype fileCount = 0;
    for (const QStringList &files : filesByDir)
        fileCount += files.size();

    // The root list is registered and loaded before the clock starts, so only the nested lists are
    // read during the walk.
    ExcludedFiles excludes(root);
    excludes.addExcludeFilePath(root + QStringLiteral(".sync-exclude.lst"));
    excludes.reloadExcludeFiles();

    // A walk: every directory (which may load its nested list), then its files.
    QElapsedTimer timer;
    timer.start();
    qsizetype excluded = 0;
    for (qsizetype i = 0; i < dirs.size(); ++i) {
        // The result is dropped: files are checked even below a directory that matches, which
        // keeps the number of checks fixed, and the excluded count covers files only.
        excludes.traversalPatternMatch(dirs.at(i), DorvEnums::ItemTypeDirectory);
        for (const QString &file : filesByDir.at(i))
            excluded += excludes.traversalPatternMatch(file, DorvEnums::ItemTypeFile) != DORV_EXCLUDE_NONE;
    }
    const qint64 walkNs = timer.nsecsElapsed();
    // 110 directories and 100,000 files make 100,110 checks; a walk of 500 ms would be 200,220
    // checks/s.
    const qsizetype walkChecks = dirs.size() + fileCount;

    // Files only, with every list loaded; best of three.
    qint64 bestNs = -1;
    for (int round = 0; round < 3; ++round) {
        timer.restart();
        for (const QStringList &files : filesByDir) {
            for (const QString &file : files)
                excludes.traversalPatternMatch(file, DorvEnums::ItemTypeFile);
        }
        const qint64 ns = timer.nsecsElapsed();
        // The initial -1 means no round has finished yet, so the first time is taken as it is.
        if (bestNs < 0 || ns < bestNs)
            bestNs = ns;
    }

    std::printf("patterns: %d (%d nested lists), paths: %lld files in %lld directories, excluded: %lld\n",
        patternCount, int(std::size(nestedLists)), qlonglong(fileCount), qlonglong(dirs.size()), qlonglong(excluded));
    std::printf("walk with nested list loading: %.1f ms, %.0f checks/s\n", walkNs / 1e6, walkChecks / (walkNs / 1e9));
    std::printf("file checks, lists loaded:     %.1f ms, %.0f checks/s\n", bestNs / 1e6, fileCount / (bestNs / 1e9));
    return 0;
}
