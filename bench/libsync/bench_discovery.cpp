// Discovery of a large tree on the loopback test server: a first run (empty
// local folder) and a run with nothing changed, wall time, CPU time (user +
// system) and peak memory, beside "rclone lsjson -R" listing the same tree
// over WebDAV. rclone's wall time holds its own pauses between requests;
// the CPU times compare the work.
//
//   bench_discovery [--folders N] [--files N] [--parallel N]

#include "discoveryharness.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

#include <sys/resource.h>

using namespace VRN;
using namespace VRN::Test;

namespace {

// Peak resident memory of this process in KiB, reset by resetPeak().
qint64 peakKiB()
{
    // Works through Linux's /proc. Where that is missing, the result is -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto &line : status.readAll().split('\n')) {
        // The line reads like "VmHWM:    5120 kB". Cutting the label and the blanks leaves "5120
        // kB", and the part before the space is the number.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    // Writing 5 to this file makes the Linux kernel set the peak back to the present resident
    // size. If it can't be opened, the peak still counts from an earlier point.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The server's totals: the number of its last request, the time during
// which it was answering any and, summed over the requests, the time they
// waited for its store (behind a rescan, say). Read without the log, which
// keeps only the last 10,000 requests.
struct ServerTime
{
    // Running totals since the server started, so a single reading says little. Two readings are
    // subtracted in describe().
    int requests = 0;
    double busyMs = 0;
    double waitMs = 0;
};

ServerTime serverTotals(TestServer &server)
{
    // The starting point is the largest 32-bit signed integer, which no request number exceeds, so
    // the reply brings the totals without log entries.
    const auto reply = server.control("GET", QStringLiteral("log?since=2147483647"));
    return {reply.value(QStringLiteral("last")).toInt(), reply.value(QStringLiteral("busy_seconds")).toDouble() * 1000,
        reply.value(QStringLiteral("lock_wait_seconds")).toDouble() * 1000};
}

QString describe(const ServerTime &before, const ServerTime &after)
{
    return QStringLiteral("  of which the server answered %1 request(s) for %2 ms (waiting for its store %3 ms)\n")
        .arg(after.requests - before.requests)
        .arg(qint64(after.busyMs - before.busyMs))
        .arg(qint64(after.waitMs - before.waitMs));
}

// User and system CPU time in seconds, of this process or of its children
// that have ended.
struct CpuTime
{
    // Also running totals, used as a pair taken before and after the work.
    double user = 0;
    double system = 0;
};

// `who` is RUSAGE_SELF or RUSAGE_CHILDREN. Seconds and microseconds are joined into one number: 2
// s and 500,000 us become 2.5.
CpuTime cpuTime(int who)
{
    struct rusage usage = {};
    getrusage(who, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
        double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

QString describe(const CpuTime &before, const CpuTime &after)
{
    const double user = after.user - before.user;
    const double system = after.system - before.system;
    return QStringLiteral("cpu %1 ms (user %2, sys %3)").arg(qint64((user + system) * 1000)).arg(qint64(user * 1000)).arg(qint64(system * 1000));
}

// The fallback applies when the name is absent or stands last without a value. A value that isn't
// a number gives 0, not the fallback.
int argValue(const QStringList &args, const QString &name, int fallback)
{
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Log lines would be measured along with the work.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const auto args = app.arguments();
    const int folders = argValue(args, QStringLiteral("--folders"), 1000);
    const int files = argValue(args, QStringLiteral("--files"), 100);
    const int parallel = argValue(args, QStringLiteral("--parallel"), 6);
    QTextStream out(stdout);

    TestServer server;
    TestServer::Options serverOptions;
    if (!server.start(serverOptions)) {
        fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const auto user = server.user(0);

    QElapsedTimer timer;
    timer.start();
    for (int d = 0; d < folders; ++d) {
        // Numbers are padded with zeros, so folder 7 is "d0007" and its file 7 is "f007.txt".
        const QString folder = server.filesPath(user.name, QStringLiteral("d%1").arg(d, 4, 10, QLatin1Char('0')));
        QDir().mkpath(folder);
        for (int f = 0; f < files; ++f) {
            QFile file(folder + QStringLiteral("/f%1.txt").arg(f, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            // One byte per file is enough, as discovery compares entries and doesn't transfer
            // content.
            file.write("x");
        }
    }
    // restart() returns the time spent writing and sets the clock to zero, so the elapsed() in the
    // output below covers the rescan alone.
    const qint64 writeMs = timer.restart();
    // The tree was written straight into the server's storage, past its WebDAV interface. The
    // rescan has to come before discovery, or the server wouldn't know the files.
    if (server.rescan() < 0) {
        fprintf(stderr, "rescan failed: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    out << "tree: " << folders << " folders x " << files << " files, made in " << writeMs << " ms, taken up by the server in "
        << timer.elapsed() << " ms\n";

    DiscoveryHarness harness;
    harness.useServer(server.url(), user.name, user.password);
    // The same number goes to rclone as --checkers, so both sides may work equally wide.
    harness.options._parallelNetworkJobs = parallel;

    // The peak is reset and the CPU time read before the clock starts, and the clock is read first
    // afterwards. The bookkeeping thus stays out of the wall time.
    resetPeak();
    const auto firstCpuBefore = cpuTime(RUSAGE_SELF);
    timer.restart();
    const auto first = harness.run(30 * 60 * 1000);
    const qint64 firstMs = timer.elapsed();
    const auto firstCpuAfter = cpuTime(RUSAGE_SELF);
    const qint64 firstPeak = peakKiB();
    if (!first.finished) {
        fprintf(stderr, "first run failed: %s\n", qPrintable(first.fatalError));
        return 1;
    }
    out << "discovery, first run:     " << firstMs << " ms, " << describe(firstCpuBefore, firstCpuAfter) << ", " << first.items.size()
        << " items, peak " << firstPeak / 1024 << " MiB\n";
    // Shows the first result at once, as the next run can take long or end the program.
    out.flush();

    // Brings the local side up to what the first run found. Without it, the second run would
    // report the same items as new again.
    harness.applyDownloads(first);

    const auto serverBefore = serverTotals(server);
    resetPeak();
    const auto cpuBefore = cpuTime(RUSAGE_SELF);
    timer.restart();
    const auto second = harness.run(30 * 60 * 1000);
    const qint64 secondMs = timer.elapsed();
    const auto cpuAfter = cpuTime(RUSAGE_SELF);
    const qint64 secondPeak = peakKiB();
    // A run that finds changes is refused as well, because its time wouldn't be that of an
    // unchanged tree.
    if (!second.finished || !second.changes().isEmpty()) {
        fprintf(stderr, "no-change run failed: %s\n", qPrintable(second.fatalError));
        return 1;
    }
    out << "discovery, no-change run: " << secondMs << " ms, " << describe(cpuBefore, cpuAfter) << ", " << second.changes().size()
        << " changes, peak " << secondPeak / 1024 << " MiB\n";
    out << describe(serverBefore, serverTotals(server));
    out.flush();

    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    // rclone is only the yardstick, so its absence ends the program with success.
    if (rclone.isEmpty()) {
        out << "rclone: not installed\n";
        return 0;
    }
    QProcess obscure;
    // rclone expects passwords in its configuration in its own obscured form, which this command
    // prints. The line break at the end of the output is trimmed off further down.
    obscure.start(rclone, {QStringLiteral("obscure"), user.password});
    obscure.waitForFinished();
    auto env = QProcessEnvironment::systemEnvironment();
    // With an empty configuration file, the user's own remotes and settings play no part. The
    // RCLONE_CONFIG_BENCH_ variables alone define the remote that is addressed as "bench:" below.
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("webdav"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_URL"), server.davUrl(user.name).toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR"), QStringLiteral("other"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), user.name);
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PASS"), QString::fromUtf8(obscure.readAllStandardOutput().trimmed()));
    QProcess lsjson;
    lsjson.setProcessEnvironment(env);
    // The listing is thrown away, so this process spends no time or memory on collecting it.
    lsjson.setStandardOutputFile(QProcess::nullDevice());
    const auto rcloneServerBefore = serverTotals(server);
    // The "obscure" process has already ended and is part of this reading, so the subtraction
    // leaves only the CPU time of the listing.
    const auto rcloneCpuBefore = cpuTime(RUSAGE_CHILDREN);
    timer.restart();
    lsjson.start(rclone, {QStringLiteral("lsjson"), QStringLiteral("-R"), QStringLiteral("--checkers"), QString::number(parallel),
                             QStringLiteral("bench:")});
    lsjson.waitForFinished(30 * 60 * 1000);
    const qint64 rcloneMs = timer.elapsed();
    const auto rcloneCpuAfter = cpuTime(RUSAGE_CHILDREN);
    struct rusage usage = {};
    // Unlike CPU time, the peak of the children isn't a sum but the largest single one among those
    // that have ended, so it is printed as it is, with no earlier reading taken off. Linux gives
    // it in KiB.
    getrusage(RUSAGE_CHILDREN, &usage);
    if (lsjson.exitCode() != 0) {
        out << "rclone lsjson -R failed: " << lsjson.readAllStandardError() << "\n";
        return 1;
    }
    out << "rclone lsjson -R:         " << rcloneMs << " ms, " << describe(rcloneCpuBefore, rcloneCpuAfter) << ", peak "
        << usage.ru_maxrss / 1024 << " MiB\n";
    out << describe(rcloneServerBefore, serverTotals(server));
    return 0;
}
