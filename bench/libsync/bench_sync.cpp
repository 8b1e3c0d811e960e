// Whole sync runs of quillmoor-syncdriver on the loopback test server,
// beside rclone (WebDAV remote, generic vendor) and curl doing the same work
// on the same trees in the same run: wall time and peak memory of each
// program, and the ratios.
//
//  1. initial upload of many small files in many folders
//     (beside "rclone copy" and "curl -Z --parallel-max 8"),
//  2. initial download of that tree into an empty folder ("rclone copy"),
//  3. a sync with nothing changed ("rclone sync --size-only"),
//  4. a sync after a few files changed ("rclone sync --size-only"),
//  5. the upload of one large file ("curl -T"),
//  6. a large tree written straight into the server's data folder: its
//     first download, a sync with nothing changed and one after a few files
//     changed (each beside "rclone sync --size-only"),
//  7. the first sync of one server folder full of names the client refuses
//     (they cannot be files on Windows): every one is an item of the run,
//  8. the first sync over a local copy identical to the server's tree: no
//     file moves, every one gets its journal record (beside "rclone sync
//     --size-only"), with the number of journal commits, then a sync with
//     nothing changed: both trees are written directly, on the server and
//     locally, so a million files need no download first; on a server of
//     its own that stores no checksums, so that discovery recognises the
//     files (--identical-checksums: on the one with checksums, where
//     propagation compares their contents),
//  9. a sync with nothing changed over many sibling folders, each with one
//     file (beside "rclone sync --size-only").
//
// Each program works on its own copy of the tree and its own server folder,
// so that one program's changes are never the other's work. Every run of
// ours also shows how often it committed the journal.
//
//   bench_sync [--files N] [--folders N] [--changed N] [--big-mib N]
//              [--large-files N] [--large-folders N] [--refused N]
//              [--identical N] [--identical-folders N] [--identical-depth N]
//              [--identical-checksums]
//              [--siblings N]
//              [--repeat N] [--driver PATH] [--before-driver PATH] [--work DIR]
//              [--no-rclone]
// Defaults: 10,000 files of 1-64 KiB in 500 folders, 10 changed, 2048 MiB,
// 100,000 files of 1-4 KiB in 1,000 folders, 200,000 refused names,
// 100,000 identical files in 1,000 folders (--identical-depth N: those
// folders N folders down), 20,000 sibling folders; 0 skips
// a part (--files 0: steps 1-4); --repeat N runs step 6's sync with nothing
// changed and the measured runs of steps 8 and 9 N times each and prints the
// medians; --before-driver PATH runs the driver of another build in turn
// with ours in step 8's syncs with nothing changed. The trees go to a
// temporary folder in DIR (default: the system's
// one) and are removed at the end. Pin the whole program (taskset -c) to
// keep other work on a shared machine out of the figures.
//
// Each side prints its wall time, its CPU time (user + system) and, from the
// server's busy time, its client-side time (the run's time while the
// server was answering none of its requests). rclone pauses 10 ms between
// requests on its own, which its wall time counts: in the runs with
// nothing changed the CPU times compare the work.

#include "bestof.h"
#include "syncdriverbench.h"

#include "filesystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace VRN;

namespace {

using Bench::argString;
using Bench::argValue;
using Bench::mib;
using Bench::out;
using Bench::printSide;
using Bench::Side;
using Bench::Tree;

// Their client-side time over ours, or -1 when either is unknown.
double clientRatio(const Side &ours, const Side &theirs)
{
    const double oursClient = ours.run.seconds - ours.serverSeconds;
    const double theirsClient = theirs.run.seconds - theirs.serverSeconds;
    if (!ours.run.ok() || !theirs.run.ok() || ours.serverSeconds < 0 || theirs.serverSeconds < 0 || oursClient <= 0
        || theirsClient <= 0) {
        return -1;
    }
    return theirsClient / oursClient;
}

// Their time over ours (above 1: we are faster) and their memory over ours.
void printRatio(const Side &ours, const Side &theirs)
{
    if (!ours.run.ok() || !theirs.run.ok()) {
        return;
    }
    out() << QStringLiteral("  %1 / ours: time %2x, memory %3x")
                 .arg(theirs.name.section(QLatin1Char(' '), 0, 0), -10)
                 .arg(theirs.run.seconds / ours.run.seconds, 0, 'f', 2)
                 .arg(double(theirs.run.peakKiB) / ours.run.peakKiB, 0, 'f', 2);
    if (ours.run.cpuSeconds() > 0) {
        // Their CPU time over ours: the work each did, whatever it waited for.
        out() << QStringLiteral(", cpu time %1x (%2 s / %3 s)")
                     .arg(theirs.run.cpuSeconds() / ours.run.cpuSeconds(), 0, 'f', 2)
                     .arg(theirs.run.cpuSeconds(), 0, 'f', 2)
                     .arg(ours.run.cpuSeconds(), 0, 'f', 2);
    }
    const double ratio = clientRatio(ours, theirs);
    if (ratio > 0) {
        // Their client-side time over ours: above 1, ours spends less.
        out() << QStringLiteral(", client-side time %1x (%2 s / %3 s)")
                     .arg(ratio, 0, 'f', 2)
                     .arg(theirs.run.seconds - theirs.serverSeconds, 0, 'f', 2)
                     .arg(ours.run.seconds - ours.serverSeconds, 0, 'f', 2);
    }
    out() << "\n";
}

class SyncBench : public Bench::SyncDriverBench
{
public:
    using SyncDriverBench::SyncDriverBench;

    bool makeServerFolder(const QString &folder)
    {
        return QDir().mkpath(serverFile(folder)) && server().rescan() >= 0;
    }

    // `count` one-byte files in one folder, named "bad:<number>.txt".
    static bool makeRefusedFolder(const QString &root, int count)
    {
        if (!QDir().mkpath(root)) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            QFile f(root + QStringLiteral("/bad:%1.txt").arg(i, 6, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write("x", 1) != 1) {
                return false;
            }
        }
        return true;
    }

    // New contents of another size for `count` files spread over the tree,
    // the same in each of the roots.
    bool changeFiles(const QStringList &roots, int count, const QStringList &files)
    {
        QRandomGenerator gen(4242);
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 3600;
        for (int i = 0; i < count && i < files.size(); ++i) {
            const QString relative = files.at(qint64(i) * files.size() / count);
            QByteArray contents(int(1000 + gen.bounded(60000)), Qt::Uninitialized);
            for (auto &c : contents) {
                c = char(gen.generate());
            }
            for (const auto &root : roots) {
                const QString file = root + QLatin1Char('/') + relative;
                // Another size than before, for the size-only comparison.
                const QByteArray body = QFileInfo(file).size() == contents.size() ? contents + "x" : contents;
                QFile f(file);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size()) {
                    return false;
                }
                f.close();
                FileSystem::setModTime(file, modtime);
            }
        }
        return true;
    }

    bool setUpRclone()
    {
        _rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (_rclone.isEmpty()) {
            return false;
        }
        QProcess obscure;
        obscure.start(_rclone, {QStringLiteral("obscure"), user().password});
        obscure.waitForFinished();
        _rcloneEnv = QProcessEnvironment::systemEnvironment();
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("webdav"));
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG_BENCH_URL"), server().davUrl(user().name).toString());
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR"), QStringLiteral("other"));
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), user().name);
        _rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PASS"), QString::fromUtf8(obscure.readAllStandardOutput().trimmed()));
        return obscure.exitCode() == 0;
    }

    bool hasRclone() const { return !_rclone.isEmpty(); }

    Side rclone(const QString &label, const QStringList &arguments)
    {
        Side side;
        side.name = label;
        const auto before = serverCounters();
        side.run = Bench::runMeasured(_rclone, arguments, _rcloneEnv, QString(), path(QStringLiteral("rclone.err")));
        countRequests(side, before);
        return side;
    }

    QString davUrl(const QString &remotePath) const
    {
        QUrl url = server().davUrl(user().name);
        url.setPath(url.path() + remotePath);
        return QString::fromUtf8(url.toEncoded());
    }

    // The tree's folders made with MKCOL and its files sent with PUT, each
    // in one curl process with up to eight transfers at a time.
    Side curlTree(const QString &label, const QString &root, const QString &remoteFolder, const QStringList &files)
    {
        Side side;
        side.name = label;
        QSet<QString> folders;
        QString mkcol;
        QString put;
        for (const auto &relative : files) {
            const QString folder = relative.section(QLatin1Char('/'), 0, 0);
            if (!folders.contains(folder)) {
                folders.insert(folder);
                mkcol += QStringLiteral("url = \"%1\"\n").arg(davUrl(remoteFolder + QLatin1Char('/') + folder));
            }
            put += QStringLiteral("upload-file = \"%1\"\nurl = \"%2\"\n")
                       .arg(root + QLatin1Char('/') + relative, davUrl(remoteFolder + QLatin1Char('/') + relative));
        }
        const QString mkcolConfig = path(QStringLiteral("curl-mkcol.cfg"));
        const QString putConfig = path(QStringLiteral("curl-put.cfg"));
        for (const auto &[file, text] : {std::pair{mkcolConfig, mkcol}, std::pair{putConfig, put}}) {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
                return side;
            }
        }
        const QStringList common{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), user().name + QLatin1Char(':') + user().password};
        const QStringList parallel{QStringLiteral("-Z"), QStringLiteral("--parallel-max"), QStringLiteral("8")};
        const auto before = serverCounters();
        const auto root_ = Bench::runMeasured(QStringLiteral("curl"), common + QStringList{QStringLiteral("-X"), QStringLiteral("MKCOL"), davUrl(remoteFolder)});
        const auto dirs = Bench::runMeasured(QStringLiteral("curl"),
            common + parallel + QStringList{QStringLiteral("-X"), QStringLiteral("MKCOL"), QStringLiteral("-K"), mkcolConfig});
        const auto puts = Bench::runMeasured(QStringLiteral("curl"), common + parallel + QStringList{QStringLiteral("-K"), putConfig});
        countRequests(side, before);
        side.run.exitCode = !root_.ok() ? root_.exitCode : !dirs.ok() ? dirs.exitCode : puts.exitCode;
        side.run.seconds = root_.seconds + dirs.seconds + puts.seconds;
        side.run.userSeconds = root_.userSeconds + dirs.userSeconds + puts.userSeconds;
        side.run.systemSeconds = root_.systemSeconds + dirs.systemSeconds + puts.systemSeconds;
        side.run.peakKiB = std::max({root_.peakKiB, dirs.peakKiB, puts.peakKiB});
        side.note = QStringLiteral("MKCOL %1 s, PUT %2 s").arg(root_.seconds + dirs.seconds, 0, 'f', 2).arg(puts.seconds, 0, 'f', 2);
        return side;
    }

    Side curlFile(const QString &label, const QString &file, const QString &remotePath)
    {
        Side side;
        side.name = label;
        const auto before = serverCounters();
        side.run = Bench::runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"),
                                                                 user().name + QLatin1Char(':') + user().password, QStringLiteral("-T"), file,
                                                                 davUrl(remotePath)});
        countRequests(side, before);
        return side;
    }

private:
    QString _rclone;
    QProcessEnvironment _rcloneEnv;
};

// Steps 1-4: the small tree up, down, unchanged and changed.
bool runSmallTree(SyncBench &bench, bool withRclone, int files, int folders, int changed)
{
    // Each program uploads from the same tree; ours last, as its journal
    // goes into the folder it syncs.
    const QString source = bench.path(QStringLiteral("source"));
    Tree tree;
    if (!bench.makeTree(source, files, folders, 1024, 64 * 1024, tree)) {
        std::fprintf(stderr, "could not write the tree\n");
        return false;
    }
    out() << "tree: " << files << " files of 1-64 KiB in " << folders << " folders, " << mib(tree.bytes / 1024) << "\n";
    out().flush();

    out() << "\n1. initial upload\n";
    const auto curlUp = bench.curlTree(QStringLiteral("curl -Z --parallel-max 8"), source, QStringLiteral("curl"), tree.files);
    printSide(curlUp);
    out().flush();
    Side rcloneUp;
    if (withRclone) {
        rcloneUp = bench.rclone(QStringLiteral("rclone copy"), {QStringLiteral("copy"), source, QStringLiteral("bench:rclone")});
        printSide(rcloneUp);
        out().flush();
    }
    bench.makeServerFolder(QStringLiteral("quill"));
    const auto oursUp = bench.driver(QStringLiteral("quillmoor"), source, QStringLiteral("quill"));
    printSide(oursUp);
    printRatio(oursUp, curlUp);
    if (withRclone) {
        printRatio(oursUp, rcloneUp);
    }
    out().flush();

    out() << "\n2. initial download\n";
    const QString oursTree = bench.path(QStringLiteral("ours"));
    const QString rcloneTree = bench.path(QStringLiteral("rclone"));
    QDir().mkpath(oursTree);
    const auto oursDown = bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("quill"));
    printSide(oursDown);
    out().flush();
    Side rcloneDown;
    if (withRclone) {
        rcloneDown = bench.rclone(QStringLiteral("rclone copy"), {QStringLiteral("copy"), QStringLiteral("bench:quill"), rcloneTree});
        printSide(rcloneDown);
        printRatio(oursDown, rcloneDown);
    }
    out().flush();

    // rclone compares its downloaded tree with the tree it uploaded itself:
    // the same files, and our changes never reach it.
    out() << "\n3. sync with nothing changed\n";
    const auto oursSame = bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("quill"));
    printSide(oursSame);
    out().flush();
    Side rcloneSame;
    if (withRclone) {
        rcloneSame = bench.rclone(QStringLiteral("rclone sync --size-only"),
            {QStringLiteral("sync"), QStringLiteral("--size-only"), rcloneTree, QStringLiteral("bench:rclone")});
        printSide(rcloneSame);
        printRatio(oursSame, rcloneSame);
    }
    out().flush();

    out() << "\n4. sync after " << changed << " files changed\n";
    if (!bench.changeFiles(withRclone ? QStringList{oursTree, rcloneTree} : QStringList{oursTree}, changed, tree.files)) {
        std::fprintf(stderr, "could not change the files\n");
        return false;
    }
    const auto oursChanged = bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("quill"));
    printSide(oursChanged);
    out().flush();
    Side rcloneChanged;
    if (withRclone) {
        rcloneChanged = bench.rclone(QStringLiteral("rclone sync --size-only"),
            {QStringLiteral("sync"), QStringLiteral("--size-only"), rcloneTree, QStringLiteral("bench:rclone")});
        printSide(rcloneChanged);
        printRatio(oursChanged, rcloneChanged);
    }
    out().flush();

    // The trees are not needed any more: make room for what follows.
    QDir(source).removeRecursively();
    QDir(oursTree).removeRecursively();
    QDir(rcloneTree).removeRecursively();

    return oursUp.run.ok() && oursDown.run.ok() && oursSame.run.ok() && oursChanged.run.ok() && curlUp.run.ok()
        && (!withRclone || (rcloneUp.run.ok() && rcloneDown.run.ok() && rcloneSame.run.ok() && rcloneChanged.run.ok()));
}

// Step 5: one large file up.
bool runBigFile(SyncBench &bench, qint64 bigMib)
{
    out() << "\n5. upload of one " << bigMib << " MiB file\n";
    out().flush();
    const QString bigTree = bench.path(QStringLiteral("big"));
    const QString bigFile = bigTree + QStringLiteral("/big.bin");
    const qint64 bigSize = bigMib << 20;
    if (!Bench::writeRandomFile(bigFile, bigSize, 9)) {
        std::fprintf(stderr, "could not write the large file\n");
        return false;
    }
    FileSystem::setModTime(bigFile, QDateTime::currentSecsSinceEpoch() - 86400);
    ::sync();
    const auto curlBig = bench.curlFile(QStringLiteral("curl -T"), bigFile, QStringLiteral("curl-big.bin"));
    printSide(curlBig);
    out().flush();
    QFile::remove(bench.serverFile(QStringLiteral("curl-big.bin")));
    bench.makeServerFolder(QStringLiteral("quillbig"));
    ::sync();
    auto oursBig = bench.driver(QStringLiteral("quillmoor"), bigTree, QStringLiteral("quillbig"));
    if (!oursBig.run.ok()) {
        // An engine without chunked uploads refuses files above the
        // chunk size: send it whole instead.
        printSide(oursBig);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HARROWFIELD_CHUNK_SIZE"), QString::number(bigSize + 1));
        ::sync();
        oursBig = bench.driver(QStringLiteral("quillmoor (HARROWFIELD_CHUNK_SIZE)"), bigTree, QStringLiteral("quillbig"), env);
    }
    printSide(oursBig);
    printRatio(oursBig, curlBig);
    out().flush();
    QFile::remove(bench.serverFile(QStringLiteral("quillbig/big.bin")));
    QDir(bigTree).removeRecursively();
    return oursBig.run.ok() && curlBig.run.ok();
}

// Step 6: a large tree made on the server, down, unchanged and changed.
bool runLargeTree(SyncBench &bench, bool withRclone, int files, int folders, int changed, int repeat)
{
    // The same tree twice on the server: one for each program.
    Tree tree;
    Tree rcloneCopy;
    if (!bench.makeTree(bench.serverFile(QStringLiteral("large")), files, folders, 1024, 4 * 1024, tree)
        || (withRclone && !bench.makeTree(bench.serverFile(QStringLiteral("large-rclone")), files, folders, 1024, 4 * 1024, rcloneCopy))) {
        std::fprintf(stderr, "could not write the large tree\n");
        return false;
    }
    const double rescan = bench.rescanSeconds();
    out() << "\n6. " << files << " files of 1-4 KiB in " << folders << " folders on the server, " << mib(tree.bytes / 1024)
          << " (the server's rescan of them took " << QString::number(rescan, 'f', 1) << " s)\n";
    out().flush();
    if (rescan < 0) {
        std::fprintf(stderr, "the server's rescan failed\n");
        return false;
    }

    const QString oursTree = bench.path(QStringLiteral("large-ours"));
    const QString rcloneTree = bench.path(QStringLiteral("large-rclone"));
    QDir().mkpath(oursTree);
    const QStringList rcloneUp{QStringLiteral("sync"), QStringLiteral("--size-only"), rcloneTree, QStringLiteral("bench:large-rclone")};
    bool ok = true;
    // Their client-side time and CPU time over ours, -1 when unknown.
    const auto compare = [&](const QString &title, const QStringList &rcloneArguments) -> std::pair<double, double> {
        out() << "  " << title << "\n";
        const auto ours = bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("large"));
        printSide(ours);
        out().flush();
        ok = ok && ours.run.ok();
        std::pair<double, double> ratios{-1, -1};
        if (withRclone) {
            const auto theirs = bench.rclone(QStringLiteral("rclone sync --size-only"), rcloneArguments);
            printSide(theirs);
            printRatio(ours, theirs);
            ok = ok && theirs.run.ok();
            ratios.first = clientRatio(ours, theirs);
            if (ours.run.ok() && theirs.run.ok() && ours.run.cpuSeconds() > 0) {
                ratios.second = theirs.run.cpuSeconds() / ours.run.cpuSeconds();
            }
        }
        out().flush();
        return ratios;
    };
    compare(QStringLiteral("first download"),
        {QStringLiteral("sync"), QStringLiteral("--size-only"), QStringLiteral("bench:large-rclone"), rcloneTree});
    // The run with nothing changed takes a second or two: several runs and
    // their median say more on a shared machine.
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    for (int i = 0; i < repeat; ++i) {
        const auto [ratio, cpuRatio] = compare(repeat > 1 ? QStringLiteral("sync with nothing changed (%1 of %2)").arg(i + 1).arg(repeat)
                                                          : QStringLiteral("sync with nothing changed"),
            rcloneUp);
        if (ratio > 0) {
            ratios.push_back(ratio);
        }
        if (cpuRatio > 0) {
            cpuRatios.push_back(cpuRatio);
        }
    }
    if (repeat > 1 && !ratios.empty()) {
        out() << QStringLiteral("  nothing changed, median client-side time rclone / ours over %1 runs: %2x\n")
                     .arg(ratios.size())
                     .arg(Bench::median(ratios), 0, 'f', 2);
    }
    if (repeat > 1 && !cpuRatios.empty()) {
        out() << QStringLiteral("  nothing changed, median cpu time rclone / ours over %1 runs: %2x\n")
                     .arg(cpuRatios.size())
                     .arg(Bench::median(cpuRatios), 0, 'f', 2);
    }
    if (!bench.changeFiles(withRclone ? QStringList{oursTree, rcloneTree} : QStringList{oursTree}, changed, tree.files)) {
        std::fprintf(stderr, "could not change the files\n");
        return false;
    }
    compare(QStringLiteral("sync after %1 files changed").arg(changed), rcloneUp);

    QDir(oursTree).removeRecursively();
    QDir(rcloneTree).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("large"))).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("large-rclone"))).removeRecursively();
    return ok && bench.rescanSeconds() >= 0;
}

// Step 7: the first sync of a server folder whose every name is refused.
bool runRefusedNames(SyncBench &bench, int count)
{
    if (!SyncBench::makeRefusedFolder(bench.serverFile(QStringLiteral("refused")), count)) {
        std::fprintf(stderr, "could not write the folder of refused names\n");
        return false;
    }
    const double rescan = bench.rescanSeconds();
    out() << "\n7. first sync of one server folder of " << count << " names the client refuses (\"bad:N.txt\")\n";
    out().flush();
    if (rescan < 0) {
        std::fprintf(stderr, "the server's rescan failed\n");
        return false;
    }
    const QString local = bench.path(QStringLiteral("refused"));
    QDir().mkpath(local);
    const auto ours = bench.driver(QStringLiteral("quillmoor"), local, QStringLiteral("refused"));
    printSide(ours);
    out().flush();
    QDir(local).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("refused"))).removeRecursively();
    return ours.run.ok() && bench.rescanSeconds() >= 0;
}

// The journal of a folder synced by the driver: gone, its next run is a
// first sync.
bool removeJournal(const QString &root)
{
    const auto files = QDir(root).entryList({QStringLiteral(".sync_*")}, QDir::Files | QDir::Hidden);
    return std::all_of(files.begin(), files.end(), [&](const QString &name) { return QFile::remove(root + QLatin1Char('/') + name); });
}

// Runs ours, the other build's driver (when given) and theirs `repeat`
// times, one after the other, and prints each round, and with more than one
// round the medians.
bool compareRounds(int repeat, const QString &title, const std::function<Side()> &ours, const std::function<Side()> &theirs,
    const std::function<Side()> &before = {})
{
    std::vector<double> oursSeconds;
    std::vector<double> oursCpu;
    std::vector<double> beforeSeconds;
    std::vector<double> beforeCpu;
    std::vector<double> theirSeconds;
    std::vector<double> theirCpu;
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    bool ok = true;
    // One side's run, printed and counted.
    const auto measure = [&ok](const std::function<Side()> &side, std::vector<double> &seconds, std::vector<double> &cpu) {
        const auto measured = side();
        printSide(measured);
        out().flush();
        ok = ok && measured.run.ok();
        seconds.push_back(measured.run.seconds);
        cpu.push_back(measured.run.cpuSeconds());
        return measured;
    };
    for (int i = 0; i < repeat; ++i) {
        out() << "  " << title;
        if (repeat > 1) {
            out() << QStringLiteral(" (%1 of %2)").arg(i + 1).arg(repeat);
        }
        out() << "\n";
        out().flush();
        const auto oursSide = measure(ours, oursSeconds, oursCpu);
        if (before) {
            measure(before, beforeSeconds, beforeCpu);
        }
        if (theirs) {
            const auto theirSide = measure(theirs, theirSeconds, theirCpu);
            printRatio(oursSide, theirSide);
            out().flush();
            if (oursSide.run.ok() && theirSide.run.ok()) {
                ratios.push_back(theirSide.run.seconds / oursSide.run.seconds);
                if (oursSide.run.cpuSeconds() > 0) {
                    cpuRatios.push_back(theirSide.run.cpuSeconds() / oursSide.run.cpuSeconds());
                }
            }
        }
    }
    if (repeat > 1) {
        out() << QStringLiteral("  median over %1 rounds: ours %2 s, cpu %3 s")
                     .arg(repeat)
                     .arg(Bench::median(oursSeconds), 0, 'f', 2)
                     .arg(Bench::median(oursCpu), 0, 'f', 2);
        if (!beforeSeconds.empty()) {
            out() << QStringLiteral(", before %1 s, cpu %2 s")
                         .arg(Bench::median(beforeSeconds), 0, 'f', 2)
                         .arg(Bench::median(beforeCpu), 0, 'f', 2);
        }
        if (!ratios.empty()) {
            out() << QStringLiteral(", rclone %1 s, cpu %2 s, rclone / ours: time %3x")
                         .arg(Bench::median(theirSeconds), 0, 'f', 2)
                         .arg(Bench::median(theirCpu), 0, 'f', 2)
                         .arg(Bench::median(ratios), 0, 'f', 2);
            if (!cpuRatios.empty()) {
                out() << QStringLiteral(", cpu time %1x").arg(Bench::median(cpuRatios), 0, 'f', 2);
            }
        }
        out() << "\n";
    }
    out().flush();
    return ok;
}

// Step 8: the first sync over a local copy identical to the server's tree.
bool runIdenticalCopy(SyncBench &bench, bool withRclone, int files, int folders, int depth, int repeat, const QString &beforeDriver)
{
    // Both copies of a tree have the same bytes and times.
    const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 86400;
    const QString oursTree = bench.path(QStringLiteral("identical-ours"));
    const QString rcloneTree = bench.path(QStringLiteral("identical-rclone"));
    Tree tree;
    Tree copy;
    if (!bench.makeTree(bench.serverFile(QStringLiteral("identical")), files, folders, 1024, 4 * 1024, tree, modtime, depth)
        || !bench.makeTree(oursTree, files, folders, 1024, 4 * 1024, copy, modtime, depth)
        || (withRclone
            && (!bench.makeTree(bench.serverFile(QStringLiteral("identical-rclone")), files, folders, 1024, 4 * 1024, copy, modtime, depth)
                || !bench.makeTree(rcloneTree, files, folders, 1024, 4 * 1024, copy, modtime, depth)))) {
        std::fprintf(stderr, "could not write the identical trees\n");
        return false;
    }
    const double rescan = bench.rescanSeconds();
    out() << "\n8. first sync over a local copy identical to the server's " << files << " files of 1-4 KiB in " << folders
          << " folders" << (depth > 0 ? QStringLiteral(" %1 folders down").arg(depth) : QString()) << ", " << mib(tree.bytes / 1024)
          << " (the server's rescan took " << QString::number(rescan, 'f', 1) << " s)\n";
    out().flush();
    if (rescan < 0) {
        std::fprintf(stderr, "the server's rescan failed\n");
        return false;
    }
    const auto theirs = withRclone ? std::function<Side()>([&] {
        return bench.rclone(QStringLiteral("rclone sync --size-only"),
            {QStringLiteral("sync"), QStringLiteral("--size-only"), rcloneTree, QStringLiteral("bench:identical-rclone")});
    })
                                   : std::function<Side()>();
    bool ok = compareRounds(repeat, QStringLiteral("first sync"),
        [&] {
            removeJournal(oursTree);
            return bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("identical"));
        },
        theirs);
    // The journal of the last first sync is in place: the tree never had
    // to come down for a run with nothing changed.
    // The other build's driver takes turns with ours over the same journal.
    const auto before = beforeDriver.isEmpty() ? std::function<Side()>() : std::function<Side()>([&] {
        const QString own = bench.driverProgram();
        bench.setDriverProgram(beforeDriver);
        const auto side = bench.driver(QStringLiteral("quillmoor, other build"), oursTree, QStringLiteral("identical"));
        bench.setDriverProgram(own);
        return side;
    });
    ok = compareRounds(repeat, QStringLiteral("sync with nothing changed"),
             [&] { return bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("identical")); }, theirs, before)
        && ok;
    QDir(oursTree).removeRecursively();
    QDir(rcloneTree).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("identical"))).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("identical-rclone"))).removeRecursively();
    return ok && bench.rescanSeconds() >= 0;
}

// Step 9: nothing changed in a folder of many sibling folders.
bool runSiblingFolders(SyncBench &bench, bool withRclone, int folders, int repeat)
{
    Tree tree;
    Tree copy;
    if (!bench.makeTree(bench.serverFile(QStringLiteral("siblings")), folders, folders, 1024, 4 * 1024, tree)
        || (withRclone && !bench.makeTree(bench.serverFile(QStringLiteral("siblings-rclone")), folders, folders, 1024, 4 * 1024, copy))) {
        std::fprintf(stderr, "could not write the sibling folders\n");
        return false;
    }
    const double rescan = bench.rescanSeconds();
    out() << "\n9. " << folders << " sibling folders of one file each on the server (the server's rescan took "
          << QString::number(rescan, 'f', 1) << " s)\n";
    out().flush();
    if (rescan < 0) {
        std::fprintf(stderr, "the server's rescan failed\n");
        return false;
    }
    const QString oursTree = bench.path(QStringLiteral("siblings-ours"));
    const QString rcloneTree = bench.path(QStringLiteral("siblings-rclone"));
    QDir().mkpath(oursTree);
    const QStringList rcloneUp{QStringLiteral("sync"), QStringLiteral("--size-only"), rcloneTree, QStringLiteral("bench:siblings-rclone")};
    const auto ours = [&] { return bench.driver(QStringLiteral("quillmoor"), oursTree, QStringLiteral("siblings")); };
    const auto theirs = withRclone ? std::function<Side()>([&] { return bench.rclone(QStringLiteral("rclone sync --size-only"), rcloneUp); })
                                   : std::function<Side()>();
    bool ok = compareRounds(1, QStringLiteral("first download"), ours,
        withRclone ? std::function<Side()>([&] {
            return bench.rclone(QStringLiteral("rclone sync --size-only"),
                {QStringLiteral("sync"), QStringLiteral("--size-only"), QStringLiteral("bench:siblings-rclone"), rcloneTree});
        })
                   : std::function<Side()>());
    ok = compareRounds(repeat, QStringLiteral("sync with nothing changed"), ours, theirs) && ok;
    QDir(oursTree).removeRecursively();
    QDir(rcloneTree).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("siblings"))).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("siblings-rclone"))).removeRecursively();
    return ok && bench.rescanSeconds() >= 0;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const QStringList args = app.arguments();
    const int files = int(argValue(args, QStringLiteral("--files"), 10000));
    const int folders = int(argValue(args, QStringLiteral("--folders"), 500));
    const int changed = int(argValue(args, QStringLiteral("--changed"), 10));
    const qint64 bigMib = argValue(args, QStringLiteral("--big-mib"), 2048);
    const int largeFiles = int(argValue(args, QStringLiteral("--large-files"), 100000));
    const int largeFolders = int(argValue(args, QStringLiteral("--large-folders"), 1000));
    const int refused = int(argValue(args, QStringLiteral("--refused"), 200000));
    const int identical = int(argValue(args, QStringLiteral("--identical"), 100000));
    const int identicalFolders = int(argValue(args, QStringLiteral("--identical-folders"), 1000));
    const int identicalDepth = int(argValue(args, QStringLiteral("--identical-depth"), 0));
    const QString beforeDriver = argString(args, QStringLiteral("--before-driver"), QString());
    const int siblings = int(argValue(args, QStringLiteral("--siblings"), 20000));
    const int repeat = int(argValue(args, QStringLiteral("--repeat"), 1));
    const QString driver = argString(args, QStringLiteral("--driver"),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-bin/quillmoor-syncdriver")));
    if (!QFileInfo(driver).isExecutable()) {
        std::fprintf(stderr, "no sync driver at %s (build the tests, or give --driver)\n", qPrintable(driver));
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }

    QTemporaryDir work(argString(args, QStringLiteral("--work"), QDir::tempPath()) + QStringLiteral("/bench-sync-XXXXXX"));
    Test::TestServer server;
    if (!work.isValid() || !server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    SyncBench bench(server, work.path(), driver);
    const bool withRclone = !args.contains(QStringLiteral("--no-rclone")) && bench.setUpRclone();
    if (!withRclone) {
        out() << "without rclone\n";
    }

    bool ok = true;
    if (files > 0) {
        ok = runSmallTree(bench, withRclone, files, folders, changed) && ok;
    }
    if (bigMib > 0) {
        ok = runBigFile(bench, bigMib) && ok;
    }
    if (largeFiles > 0) {
        ok = runLargeTree(bench, withRclone, largeFiles, std::max(1, largeFolders), changed, std::max(1, repeat)) && ok;
    }
    if (refused > 0) {
        ok = runRefusedNames(bench, refused) && ok;
    }
    if (identical > 0) {
        // A server that stores no checksums leaves discovery to recognise
        // the identical files by size and time; with checksums
        // (--identical-checksums) propagation compares the contents.
        Test::TestServer plain;
        Test::TestServer::Options options;
        options.extraArguments = {QStringLiteral("--checksum-types="), QStringLiteral("--no-checksums")};
        const bool withChecksums = args.contains(QStringLiteral("--identical-checksums"));
        if (!withChecksums && !plain.start(options)) {
            std::fprintf(stderr, "test server without checksums: %s\n", qPrintable(plain.errorString()));
            return 1;
        }
        SyncBench identicalBench(withChecksums ? server : plain, work.path(), driver);
        const bool identicalWithRclone = withRclone && identicalBench.setUpRclone();
        out() << "\n(step 8 on a server " << (withChecksums ? "with" : "without") << " checksums)";
        ok = runIdenticalCopy(identicalBench, identicalWithRclone, identical, std::max(1, identicalFolders), std::max(0, identicalDepth),
                 std::max(1, repeat), beforeDriver) && ok;
    }
    if (siblings > 0) {
        ok = runSiblingFolders(bench, withRclone, siblings, std::max(1, repeat)) && ok;
    }
    out().flush();
    return ok ? 0 : 1;
}
