// Moves on the loopback test server, by runs of quillmoor-syncdriver:
//
//  1. a synced folder of many files renamed locally, beside the same folder
//     removed on the server, in the same run of the benchmark: either run
//     has one step to take on the other side (one MOVE; one local removal of
//     the folder), so the move should cost about what the removal costs;
//     wall time, CPU time and peak memory of each, and the ratios,
//  2. files moved one by one: every file of a synced folder moved, for
//     several numbers of files, up into the folder above it (discovery
//     meets the moved files before their old paths, and asks the server
//     about each) or across into a sibling folder (met after the old
//     paths), into an ordinary folder (each file is moved on the server)
//     or into a folder the server gives no add rights (each file is
//     refused and goes back): the run's CPU and wall time per file, and its
//     peak memory per file above a run with nothing changed over the same
//     tree.
//
// The trees are written straight into the server's data folder and into
// the local folder with the same bytes and times, on a server that stores
// no checksums, so that the first run records them without moving a byte.
//
//  3. a synced folder removed on the server, for several numbers of files:
//     the run's CPU time, wall time and peak memory per file,
//  4. files removed here one by one, for several numbers of files (one
//     DELETE each): the run's wall time beside the time the server was busy
//     answering it, and the share of the run that the propagator's 3 ms
//     scheduling steps take at the least (one step for each request),
//  5. a synced folder of many files moved locally into a folder the server
//     gives no add rights, beside the same folder moved into an ordinary
//     folder: each run's wall time, the requests it sent and the bytes it
//     downloaded, and where the folder is afterwards here and on the server.
//
//   bench_moves [--files N] [--folders N] [--moved N,N,...] [--removed N,N,...]
//               [--deleted N,N,...] [--refused-move N] [--repeat N]
//               [--driver PATH] [--work DIR]
// Defaults: a folder of 10,000 files in 100 sub-folders, 2,000, 10,000 and
// 20,000 files moved one by one, folders of 10,000, 20,000 and 40,000 files
// removed, 10,000 and 20,000 files removed one by one, a folder of 10,000
// files moved into a folder without add rights, one round;
// --files 0, --moved 0, --removed 0, --deleted 0 or --refused-move 0 skips
// a part, --repeat N
// runs the first part N times and the fourth N times each, and prints the
// medians.
// Pin the whole program (taskset -c) to keep other work on a shared machine
// out of the figures.

#include "bestof.h"
#include "syncdriverbench.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <cstdio>

using namespace VRN;
using Bench::out;
using Bench::printSide;
using Bench::Side;

namespace {

// File sizes of the trees.
constexpr qint64 minSize = 1024;
constexpr qint64 maxSize = 4 * 1024;

bool nothingToDo(const Side &side)
{
    return side.run.ok() && side.note == QLatin1String("up=0 down=0 removed=0 conflicts=0 errors=0");
}

class MovesBench : public Bench::SyncDriverBench
{
public:
    using SyncDriverBench::SyncDriverBench;

    // The same tree below `folder` on the server and in `local`, recorded
    // by a first run (after `beforeFirstRun`, when given); false when that
    // run did not find both the same.
    bool syncedTree(const QString &local, const QString &remote, const QString &folder, int files, int folders,
        const std::function<void()> &beforeFirstRun = {})
    {
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 86400;
        Bench::Tree onServer;
        Bench::Tree here;
        if (!QDir().mkpath(local) || !makeTree(serverFile(remote + QLatin1Char('/') + folder), files, folders, minSize, maxSize, onServer, modtime)
            || !makeTree(local + QLatin1Char('/') + folder, files, folders, minSize, maxSize, here, modtime) || server().rescan() < 0) {
            std::fprintf(stderr, "could not write the tree %s\n", qPrintable(folder));
            return false;
        }
        if (beforeFirstRun) {
            beforeFirstRun();
        }
        const auto first = driver(QStringLiteral("first run"), local, remote);
        if (!nothingToDo(first)) {
            printSide(first);
            std::fprintf(stderr, "the first run over %s did not record it as it was\n", qPrintable(local));
            return false;
        }
        return true;
    }

    // A run that may remove files without asking.
    Side run(const QString &label, const QString &local, const QString &remote, bool showErrors = true)
    {
        return driver(label, local, remote, {}, {QStringLiteral("--delete-threshold"), QStringLiteral("0")}, showErrors);
    }

    // A synced folder "a" of `files` files below `remote`, removed on the
    // server, and the run that removes it here; the run's side, or one that
    // failed when the folder is still here.
    Side serverRemoval(const QString &local, const QString &remote, int files, int folders)
    {
        Side removal;
        removal.name = QStringLiteral("server removal");
        if (!QDir().mkpath(serverFile(remote)) || !syncedTree(local, remote, QStringLiteral("a"), files, folders)
            || !QDir(serverFile(remote + QStringLiteral("/a"))).removeRecursively() || server().rescan() < 0) {
            return removal;
        }
        removal = run(QStringLiteral("server removal"), local, remote);
        if (QFileInfo::exists(local + QStringLiteral("/a"))) {
            removal.run.exitCode = -1;
            removal.note += QStringLiteral(" (the folder is still here)");
        }
        return removal;
    }
};

// Part 1: a folder move beside a folder removal of the same size.
bool runFolderMove(MovesBench &bench, int files, int folders, int repeat)
{
    out() << "1. a folder of " << files << " files in " << folders
          << " sub-folders renamed locally, beside the same folder removed on the server\n";
    out().flush();
    const QString moveLocal = bench.path(QStringLiteral("move"));
    const QString removeLocal = bench.path(QStringLiteral("remove"));
    if (!QDir().mkpath(bench.serverFile(QStringLiteral("move")))
        || !bench.syncedTree(moveLocal, QStringLiteral("move"), QStringLiteral("a"), files, folders)) {
        return false;
    }
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    bool ok = true;
    for (int round = 0; round < repeat; ++round) {
        if (repeat > 1) {
            out() << QStringLiteral("  round %1 of %2\n").arg(round + 1).arg(repeat);
        }
        // The folder moves from "a" to "b" and back, a move either way.
        const QString from = round % 2 == 0 ? QStringLiteral("a") : QStringLiteral("b");
        const QString to = round % 2 == 0 ? QStringLiteral("b") : QStringLiteral("a");
        if (!QDir().rename(moveLocal + QLatin1Char('/') + from, moveLocal + QLatin1Char('/') + to)) {
            std::fprintf(stderr, "could not rename the folder\n");
            return false;
        }
        const auto move = bench.run(QStringLiteral("folder move"), moveLocal, QStringLiteral("move"));
        printSide(move);
        out().flush();

        const auto removal = bench.serverRemoval(removeLocal, QStringLiteral("remove"), files, folders);
        printSide(removal);

        const bool converged = QFileInfo(bench.serverFile(QStringLiteral("move/") + to)).isDir()
            && !QFileInfo::exists(bench.serverFile(QStringLiteral("move/") + from));
        ok = ok && move.run.ok() && removal.run.ok() && converged;
        if (!converged) {
            out() << "  the runs did not do what they should\n";
        } else if (move.run.ok() && removal.run.ok()) {
            wallRatios.push_back(move.run.seconds / removal.run.seconds);
            cpuRatios.push_back(move.run.cpuSeconds() / removal.run.cpuSeconds());
            out() << QStringLiteral("  move / removal: time %1x, cpu time %2x, memory %3x\n")
                         .arg(wallRatios.back(), 0, 'f', 2)
                         .arg(cpuRatios.back(), 0, 'f', 2)
                         .arg(double(move.run.peakKiB) / removal.run.peakKiB, 0, 'f', 2);
        }
        out().flush();
    }
    if (repeat > 1 && !wallRatios.empty()) {
        out() << QStringLiteral("  median over %1 rounds, move / removal: time %2x, cpu time %3x\n")
                     .arg(wallRatios.size())
                     .arg(Bench::median(wallRatios), 0, 'f', 2)
                     .arg(Bench::median(cpuRatios), 0, 'f', 2);
    }
    QDir(moveLocal).removeRecursively();
    QDir(removeLocal).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("move"))).removeRecursively();
    QDir(bench.serverFile(QStringLiteral("remove"))).removeRecursively();
    return ok && bench.server().rescan() >= 0;
}

// What one run of files moved one by one cost per file.
struct PerFile
{
    int files = 0;
    double cpuMs = -1;
    // Above the run with nothing changed over the same tree, which costs
    // what any run of that tree costs (start, listings, journal).
    double addedCpuMs = -1;
    double wallMs = -1;
    double memoryKiB = -1;
    // The run's wall time over the time the server was busy answering it.
    double wallOverServer = -1;
};

// The propagator starts at most one request-sending job per 3 ms step.
constexpr double stepSeconds = 0.003;

// The run's wall time beside the server's busy time and the share of the
// run its `requests` scheduling steps take at the least.
QString serverShare(const Side &side, int requests)
{
    if (side.serverSeconds <= 0) {
        return QStringLiteral("server busy time unknown");
    }
    return QStringLiteral("server busy %1 s, wall / server %2x, %3 steps of 3 ms at least %4 s (%5% of the run)")
        .arg(side.serverSeconds, 0, 'f', 2)
        .arg(side.run.seconds / side.serverSeconds, 0, 'f', 2)
        .arg(requests)
        .arg(requests * stepSeconds, 0, 'f', 2)
        .arg(100 * requests * stepSeconds / side.run.seconds, 0, 'f', 0);
}

// One kind of files moved one by one from "tree/dir000": up into "tree"
// itself, whose own entries discovery meets before those of its
// sub-folder, or across into the empty sibling "tree/dir001", met after
// the old paths; into an ordinary folder or one without add rights.
struct MoveKind
{
    bool up = false;
    bool refused = false;

    QString name() const
    {
        return QStringLiteral("%1 into %2").arg(up ? QStringLiteral("up") : QStringLiteral("across"),
            refused ? QStringLiteral("a folder without add rights") : QStringLiteral("an ordinary folder"));
    }
    QString target() const { return up ? QStringLiteral("tree") : QStringLiteral("tree/dir001"); }
};

// Part 2, one case: `files` files moved one by one.
PerFile runMovedOneByOne(MovesBench &bench, int files, const MoveKind &kind)
{
    PerFile result;
    result.files = files;
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(kind.up ? QStringLiteral("up") : QStringLiteral("across"),
                                 kind.refused ? QStringLiteral("refused") : QStringLiteral("moved"))
                             .arg(files);
    const QString local = bench.path(name);
    const QString sibling = QStringLiteral("/tree/dir001");
    // Without add rights in the target from the start, so that the client
    // knows them.
    const auto permissions = [&] {
        if (kind.refused) {
            bench.server().control("POST", QStringLiteral("node"),
                {{QStringLiteral("user"), bench.user().name}, {QStringLiteral("path"), name + QLatin1Char('/') + kind.target()},
                    {QStringLiteral("permissions"), QStringLiteral("RGDNV")}});
        }
    };
    if (!QDir().mkpath(bench.serverFile(name + sibling)) || !QDir().mkpath(local + sibling)
        || !bench.syncedTree(local, name, QStringLiteral("tree"), files, 1, permissions)) {
        return result;
    }
    const QString source = local + QStringLiteral("/tree/dir000");
    const QString target = local + QLatin1Char('/') + kind.target();
    const auto entries = QDir(source).entryList(QDir::Files);
    for (const auto &entry : entries) {
        if (!QFile::rename(source + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry)) {
            std::fprintf(stderr, "could not move %s\n", qPrintable(entry));
            return result;
        }
    }
    // Refused moves are shown as errors: that run fails by design.
    const auto moved = bench.run(kind.name(), local, name, !kind.refused);
    printSide(moved);
    const auto after = bench.run(QStringLiteral("nothing changed after it"), local, name);
    printSide(after);
    // Refused files go back where they were.
    const QString expectedFolder = kind.refused ? QStringLiteral("tree/dir000") : kind.target();
    const int there = int(QDir(bench.serverFile(name + QLatin1Char('/') + expectedFolder)).entryList(QDir::Files).size());
    const int hereNow = int(QDir(local + QLatin1Char('/') + expectedFolder).entryList(QDir::Files).size());
    if (there != files || hereNow != files || !nothingToDo(after) || (!kind.refused && !moved.run.ok())) {
        out() << QStringLiteral("  the run did not converge: %1 files in %2 on the server, %3 here\n").arg(there).arg(expectedFolder).arg(hereNow);
    } else {
        result.cpuMs = moved.run.cpuSeconds() * 1000 / files;
        result.addedCpuMs = (moved.run.cpuSeconds() - after.run.cpuSeconds()) * 1000 / files;
        result.wallMs = moved.run.seconds * 1000 / files;
        result.memoryKiB = double(moved.run.peakKiB - after.run.peakKiB) / files;
        if (moved.serverSeconds > 0) {
            result.wallOverServer = moved.run.seconds / moved.serverSeconds;
        }
        out() << QStringLiteral("  per file: cpu %1 ms (%2 ms above the run with nothing changed), wall %3 ms, memory %4 KiB above that run\n")
                     .arg(result.cpuMs, 0, 'f', 3)
                     .arg(result.addedCpuMs, 0, 'f', 3)
                     .arg(result.wallMs, 0, 'f', 3)
                     .arg(result.memoryKiB, 0, 'f', 2);
        if (!kind.refused) {
            // One MOVE a file.
            out() << "  " << serverShare(moved, files) << "\n";
        }
    }
    out().flush();
    QDir(local).removeRecursively();
    QDir(bench.serverFile(name)).removeRecursively();
    bench.server().rescan();
    return result;
}

// The per-file figures of one kind of move, and how far they spread.
bool printPerFile(const QString &title, const std::vector<PerFile> &results)
{
    out() << "  " << title << ":";
    double lowest = -1;
    double highest = -1;
    for (const auto &result : results) {
        if (result.cpuMs < 0) {
            out() << QStringLiteral(" %1 files FAILED;").arg(result.files);
            continue;
        }
        out() << QStringLiteral(" %1 files %2 ms cpu (%3 ms added), %4 KiB")
                     .arg(result.files)
                     .arg(result.cpuMs, 0, 'f', 3)
                     .arg(result.addedCpuMs, 0, 'f', 3)
                     .arg(result.memoryKiB, 0, 'f', 2);
        if (result.wallOverServer > 0) {
            out() << QStringLiteral(", wall / server %1x").arg(result.wallOverServer, 0, 'f', 2);
        }
        out() << ";";
        lowest = lowest < 0 ? result.addedCpuMs : std::min(lowest, result.addedCpuMs);
        highest = std::max(highest, result.addedCpuMs);
    }
    if (lowest > 0) {
        out() << QStringLiteral(" added cpu per file highest / lowest %1x").arg(highest / lowest, 0, 'f', 2);
    }
    out() << "\n";
    return std::all_of(results.begin(), results.end(), [](const PerFile &result) { return result.cpuMs >= 0; });
}

bool runMovedOneByOne(MovesBench &bench, const std::vector<int> &counts)
{
    out() << "\n2. files moved one by one out of a folder\n";
    out().flush();
    const std::vector<MoveKind> kinds{{true, false}, {true, true}, {false, false}, {false, true}};
    std::vector<std::vector<PerFile>> results(kinds.size());
    for (const int files : counts) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            out() << QStringLiteral("  %1 files moved %2\n").arg(files).arg(kinds.at(k).name());
            results.at(k).push_back(runMovedOneByOne(bench, files, kinds.at(k)));
        }
    }
    out() << "\n  per file (cpu time of the run and its part above the run with nothing changed, peak memory above that run):\n";
    bool ok = true;
    for (size_t k = 0; k < kinds.size(); ++k) {
        ok = printPerFile(kinds.at(k).name(), results.at(k)) && ok;
    }
    return ok;
}

// Part 3: a folder removed on the server, for several numbers of files.
bool runServerRemovals(MovesBench &bench, const std::vector<int> &counts, int folders)
{
    out() << "\n3. a folder removed on the server, in " << folders << " sub-folders\n";
    out().flush();
    std::vector<std::pair<int, Side>> removals;
    bool ok = true;
    for (const int files : counts) {
        out() << QStringLiteral("  %1 files\n").arg(files);
        const QString name = QStringLiteral("removed-%1").arg(files);
        removals.emplace_back(files, bench.serverRemoval(bench.path(name), name, files, folders));
        printSide(removals.back().second);
        out().flush();
        ok = ok && removals.back().second.run.ok();
        QDir(bench.path(name)).removeRecursively();
        QDir(bench.serverFile(name)).removeRecursively();
        bench.server().rescan();
    }
    if (!ok) {
        return false;
    }
    // What each file more costs, from one number of files to the next: the
    // same for every step when the cost grows with the tree and no faster.
    out() << "\n  per file:";
    double lowest = -1;
    double highest = -1;
    for (size_t i = 0; i < removals.size(); ++i) {
        const auto &[files, side] = removals.at(i);
        const double cpuMs = side.run.cpuSeconds() * 1000 / files;
        lowest = lowest < 0 ? cpuMs : std::min(lowest, cpuMs);
        highest = std::max(highest, cpuMs);
        out() << QStringLiteral(" %1 files cpu %2 ms, wall %3 ms").arg(files).arg(cpuMs, 0, 'f', 3).arg(side.run.seconds * 1000 / files, 0, 'f', 3);
        if (i > 0 && files > removals.at(i - 1).first) {
            const auto &[fewer, smaller] = removals.at(i - 1);
            const int more = files - fewer;
            out() << QStringLiteral(" (each file more: cpu %1 ms, memory %2 KiB)")
                         .arg((side.run.cpuSeconds() - smaller.run.cpuSeconds()) * 1000 / more, 0, 'f', 3)
                         .arg(double(side.run.peakKiB - smaller.run.peakKiB) / more, 0, 'f', 2);
        }
        out() << ";";
    }
    out() << QStringLiteral(" cpu per file highest / lowest %1x\n").arg(highest / lowest, 0, 'f', 2);
    return true;
}

// Part 4: synced files removed here one by one, for each number of files
// `repeat` times.
bool runRemovedOneByOne(MovesBench &bench, const std::vector<int> &counts, int repeat)
{
    out() << "\n4. files removed here one by one (one DELETE each)\n";
    out().flush();
    bool ok = true;
    for (const int files : counts) {
        std::vector<double> walls;
        std::vector<double> servers;
        std::vector<double> ratios;
        for (int round = 0; round < repeat; ++round) {
            out() << QStringLiteral("  %1 files%2\n").arg(files).arg(repeat > 1 ? QStringLiteral(" (%1 of %2)").arg(round + 1).arg(repeat) : QString());
            const QString name = QStringLiteral("deleted-%1").arg(files);
            const QString local = bench.path(name);
            if (!QDir().mkpath(bench.serverFile(name)) || !bench.syncedTree(local, name, QStringLiteral("tree"), files, 1)) {
                return false;
            }
            const QString folder = local + QStringLiteral("/tree/dir000");
            for (const auto &entry : QDir(folder).entryList(QDir::Files)) {
                if (!QFile::remove(folder + QLatin1Char('/') + entry)) {
                    std::fprintf(stderr, "could not remove %s\n", qPrintable(entry));
                    return false;
                }
            }
            const auto removal = bench.run(QStringLiteral("files removed here"), local, name);
            printSide(removal);
            const int left = int(QDir(bench.serverFile(name + QStringLiteral("/tree/dir000"))).entryList(QDir::Files).size());
            if (!removal.run.ok() || left != 0) {
                out() << QStringLiteral("  the run did not converge: %1 files left on the server\n").arg(left);
                ok = false;
            } else {
                out() << "  " << serverShare(removal, files) << "\n";
                walls.push_back(removal.run.seconds);
                if (removal.serverSeconds > 0) {
                    servers.push_back(removal.serverSeconds);
                    ratios.push_back(removal.run.seconds / removal.serverSeconds);
                }
            }
            out().flush();
            QDir(local).removeRecursively();
            QDir(bench.serverFile(name)).removeRecursively();
            bench.server().rescan();
        }
        if (repeat > 1 && !ratios.empty()) {
            out() << QStringLiteral("  %1 files, median over %2 rounds: wall %3 s, server busy %4 s, wall / server %5x\n")
                         .arg(files)
                         .arg(ratios.size())
                         .arg(Bench::median(walls), 0, 'f', 2)
                         .arg(Bench::median(servers), 0, 'f', 2)
                         .arg(Bench::median(ratios), 0, 'f', 2);
        }
    }
    return ok;
}

// Files below `folder`, in all its sub-folders.
int filesBelow(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// What the server's log shows of one run: its requests by method and the
// file bytes its GETs were sent.
struct Traffic
{
    QMap<QString, int> methods;
    int fileGets = 0;
    qint64 downloaded = 0;
    // The log keeps only the last 10,000 requests: a longer run's figures
    // are of its end.
    bool whole = true;
};

Traffic trafficSince(MovesBench &bench, int sinceRequest, int requests)
{
    Traffic traffic;
    const QJsonArray entries = bench.server().requestLog(sinceRequest);
    traffic.whole = entries.size() >= requests;
    const QString filesPrefix = QStringLiteral("/files/%1/").arg(bench.user().name);
    for (const auto &value : entries) {
        const auto entry = value.toObject();
        const QString method = entry.value(QStringLiteral("method")).toString();
        ++traffic.methods[method];
        const int status = entry.value(QStringLiteral("status")).toInt();
        if (method != QLatin1String("GET") || (status != 200 && status != 206)) {
            continue;
        }
        // A range reply says its length; a whole one sends the file as the
        // server holds it, which these runs leave alone.
        const auto range = QRegularExpression(QStringLiteral("^bytes (\\d+)-(\\d+)/"))
                               .match(entry.value(QStringLiteral("response_headers")).toObject().value(QStringLiteral("Content-Range")).toString());
        if (status == 206 && range.hasMatch()) {
            ++traffic.fileGets;
            traffic.downloaded += range.captured(2).toLongLong() - range.captured(1).toLongLong() + 1;
            continue;
        }
        const QString path = entry.value(QStringLiteral("path")).toString();
        const auto at = path.indexOf(filesPrefix);
        if (at >= 0) {
            ++traffic.fileGets;
            traffic.downloaded += QFileInfo(bench.serverFile(path.mid(at + filesPrefix.size()))).size();
        }
    }
    return traffic;
}

QString describe(const Traffic &traffic)
{
    QStringList methods;
    for (auto it = traffic.methods.cbegin(); it != traffic.methods.cend(); ++it) {
        methods.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    }
    return QStringLiteral("%1 bytes downloaded in %2 GETs of files; %3%4")
        .arg(traffic.downloaded)
        .arg(traffic.fileGets)
        .arg(methods.isEmpty() ? QStringLiteral("no requests") : methods.join(QStringLiteral(", ")),
            traffic.whole ? QString() : QStringLiteral(" (the log held only the run's last requests)"));
}

// The items the last driver run completed, counted by status, direction
// and instruction, and the first one in full: what the run did.
QString itemsOfLastRun(MovesBench &bench)
{
    QFile output(bench.path(QStringLiteral("driver.out")));
    if (!output.open(QIODevice::ReadOnly)) {
        return QStringLiteral("no driver output");
    }
    QMap<QString, int> kinds;
    QString first;
    for (const auto &line : QString::fromUtf8(output.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Item: "))) {
            continue;
        }
        if (first.isEmpty()) {
            first = line;
        }
        ++kinds[line.mid(6).section(QLatin1Char(' '), 0, 2)];
    }
    QStringList counts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        counts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    return counts.isEmpty() ? QStringLiteral("no items") : counts.join(QStringLiteral(", ")) + QStringLiteral("; first: ") + first.left(300);
}

struct FolderMove
{
    Side side;
    Traffic traffic;
    bool converged = false;
};

// One side of the refused folder move: the synced folder "a" of `files`
// files moved here into "into", which has no add rights on the server when
// `refused`.
FolderMove runFolderMoveInto(MovesBench &bench, int files, int folders, bool refused)
{
    FolderMove result;
    const QString name = refused ? QStringLiteral("into-refused") : QStringLiteral("into-ordinary");
    const QString local = bench.path(name);
    const auto permissions = [&] {
        if (refused) {
            bench.server().control("POST", QStringLiteral("node"),
                {{QStringLiteral("user"), bench.user().name}, {QStringLiteral("path"), name + QStringLiteral("/into")},
                    {QStringLiteral("permissions"), QStringLiteral("RGDNV")}});
        }
    };
    if (!QDir().mkpath(bench.serverFile(name + QStringLiteral("/into"))) || !QDir().mkpath(local + QStringLiteral("/into"))
        || !bench.syncedTree(local, name, QStringLiteral("a"), files, folders, permissions)) {
        return result;
    }
    if (!QDir().rename(local + QStringLiteral("/a"), local + QStringLiteral("/into/a"))) {
        std::fprintf(stderr, "could not move the folder\n");
        return result;
    }
    const auto before = bench.serverCounters();
    // A refused move is shown as an error: that run fails by design.
    result.side = bench.run(refused ? QStringLiteral("into a folder without add rights") : QStringLiteral("into an ordinary folder"),
        local, name, !refused);
    printSide(result.side);
    result.traffic = trafficSince(bench, before.requests, result.side.requests);
    out() << "  " << describe(result.traffic) << "\n  items: " << itemsOfLastRun(bench) << "\n";
    const auto after = bench.run(QStringLiteral("nothing changed after it"), local, name);
    printSide(after);

    const auto where = [&](const QString &root) {
        return QStringLiteral("%1 files in a, %2 in into/a")
            .arg(filesBelow(root + QStringLiteral("/a")))
            .arg(filesBelow(root + QStringLiteral("/into/a")));
    };
    out() << "  afterwards here " << where(local) << "; on the server " << where(bench.serverFile(name)) << "\n";
    // Refused, the folder goes back where it was; else it is in its new
    // place on both sides.
    const QString expected = refused ? QStringLiteral("/a") : QStringLiteral("/into/a");
    result.converged = nothingToDo(after) && filesBelow(local + expected) == files && filesBelow(bench.serverFile(name + expected)) == files
        && (refused || result.side.run.ok());
    if (!result.converged) {
        out() << "  the runs did not do what they should\n";
    }
    out().flush();
    QDir(local).removeRecursively();
    QDir(bench.serverFile(name)).removeRecursively();
    bench.server().rescan();
    return result;
}

// A folder moved into a folder without add rights beside the same move
// into an ordinary folder.
bool runRefusedFolderMove(MovesBench &bench, int files, int folders)
{
    out() << "\n5. a folder of " << files << " files in " << folders
          << " sub-folders moved here into a folder without add rights, beside the same move into an ordinary folder\n";
    out().flush();
    const auto refused = runFolderMoveInto(bench, files, folders, true);
    const auto plain = runFolderMoveInto(bench, files, folders, false);
    if (!refused.converged || !plain.converged || refused.side.requests < 0 || plain.side.requests <= 0) {
        return false;
    }
    out() << QStringLiteral("  refused / ordinary: time %1x (%2 s / %3 s), requests %4x (%5 / %6), bytes downloaded %7 / %8\n")
                 .arg(refused.side.run.seconds / plain.side.run.seconds, 0, 'f', 2)
                 .arg(refused.side.run.seconds, 0, 'f', 2)
                 .arg(plain.side.run.seconds, 0, 'f', 2)
                 .arg(double(refused.side.requests) / plain.side.requests, 0, 'f', 2)
                 .arg(refused.side.requests)
                 .arg(plain.side.requests)
                 .arg(refused.traffic.downloaded)
                 .arg(plain.traffic.downloaded);
    out().flush();
    return true;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const QStringList args = app.arguments();
    const int files = int(Bench::argValue(args, QStringLiteral("--files"), 10000));
    const int folders = int(std::max<qint64>(1, Bench::argValue(args, QStringLiteral("--folders"), 100)));
    const int repeat = int(std::max<qint64>(1, Bench::argValue(args, QStringLiteral("--repeat"), 1)));
    const auto counts = [&args](const QString &option, const QString &fallback) {
        std::vector<int> values;
        for (const auto &count : Bench::argString(args, option, fallback).split(QLatin1Char(','))) {
            if (count.toInt() > 0) {
                values.push_back(count.toInt());
            }
        }
        return values;
    };
    const auto moved = counts(QStringLiteral("--moved"), QStringLiteral("2000,10000,20000"));
    const auto removed = counts(QStringLiteral("--removed"), QStringLiteral("10000,20000,40000"));
    const auto deleted = counts(QStringLiteral("--deleted"), QStringLiteral("10000,20000"));
    const int refusedMove = int(Bench::argValue(args, QStringLiteral("--refused-move"), 10000));
    const QString driver = Bench::argString(args, QStringLiteral("--driver"),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-bin/quillmoor-syncdriver")));
    if (!QFileInfo(driver).isExecutable()) {
        std::fprintf(stderr, "no sync driver at %s (build the tests, or give --driver)\n", qPrintable(driver));
        return 1;
    }

    QTemporaryDir work(Bench::argString(args, QStringLiteral("--work"), QDir::tempPath()) + QStringLiteral("/bench-moves-XXXXXX"));
    // A server that stores no checksums: discovery records identical trees.
    Test::TestServer server;
    Test::TestServer::Options options;
    options.extraArguments = {QStringLiteral("--checksum-types="), QStringLiteral("--no-checksums")};
    if (!work.isValid() || !server.start(options)) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    MovesBench bench(server, work.path(), driver);
    bool ok = true;
    if (files > 0) {
        ok = runFolderMove(bench, files, folders, repeat) && ok;
    }
    if (!moved.empty()) {
        ok = runMovedOneByOne(bench, moved) && ok;
    }
    if (!removed.empty()) {
        ok = runServerRemovals(bench, removed, folders) && ok;
    }
    if (!deleted.empty()) {
        ok = runRemovedOneByOne(bench, deleted, repeat) && ok;
    }
    if (refusedMove > 0) {
        ok = runRefusedFolderMove(bench, refusedMove, folders) && ok;
    }
    out().flush();
    return ok ? 0 : 1;
}
