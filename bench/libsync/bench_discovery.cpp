// Discovery of a large tree on the loopback test server: a first run (empty
// local folder) and a run with nothing changed, wall time and peak memory,
// beside "rclone lsjson -R" listing the same tree over WebDAV.
//
//   bench_discovery [--folders N] [--files N] [--parallel N]

#include "discoveryharness.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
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
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The last request number of the server's log.
int lastSeq(TestServer &server)
{
    const auto log = server.requestLog(0);
    return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
}

// Requests since `since`, the time the server spent answering them and, of
// that, the time they waited for its store (behind a rescan, say).
struct ServerTime
{
    int requests = 0;
    double ms = 0;
    double waitMs = 0;
};

ServerTime serverTime(TestServer &server, int since)
{
    const auto log = server.requestLog(since);
    ServerTime time;
    time.requests = static_cast<int>(log.size());
    for (const auto &entry : log) {
        time.ms += entry.toObject().value(QStringLiteral("duration_ms")).toDouble();
        time.waitMs += entry.toObject().value(QStringLiteral("lock_wait_ms")).toDouble();
    }
    return time;
}

QString describe(const ServerTime &time)
{
    return QStringLiteral("  of which the server answered %1 request(s) in %2 ms (waiting for its store %3 ms)\n")
        .arg(time.requests)
        .arg(qint64(time.ms))
        .arg(qint64(time.waitMs));
}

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
        const QString folder = server.filesPath(user.name, QStringLiteral("d%1").arg(d, 4, 10, QLatin1Char('0')));
        QDir().mkpath(folder);
        for (int f = 0; f < files; ++f) {
            QFile file(folder + QStringLiteral("/f%1.txt").arg(f, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            file.write("x");
        }
    }
    const qint64 writeMs = timer.restart();
    if (server.rescan() < 0) {
        fprintf(stderr, "rescan failed: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    out << "tree: " << folders << " folders x " << files << " files, made in " << writeMs << " ms, taken up by the server in "
        << timer.elapsed() << " ms\n";

    DiscoveryHarness harness;
    harness.useServer(server.url(), user.name, user.password);
    harness.options._parallelNetworkJobs = parallel;

    resetPeak();
    timer.restart();
    const auto first = harness.run(30 * 60 * 1000);
    const qint64 firstMs = timer.elapsed();
    const qint64 firstPeak = peakKiB();
    if (!first.finished) {
        fprintf(stderr, "first run failed: %s\n", qPrintable(first.fatalError));
        return 1;
    }
    out << "discovery, first run:     " << firstMs << " ms, " << first.items.size() << " items, peak " << firstPeak / 1024 << " MiB\n";
    out.flush();

    harness.applyDownloads(first);

    const int since = lastSeq(server);
    resetPeak();
    timer.restart();
    const auto second = harness.run(30 * 60 * 1000);
    const qint64 secondMs = timer.elapsed();
    const qint64 secondPeak = peakKiB();
    if (!second.finished || !second.changes().isEmpty()) {
        fprintf(stderr, "no-change run failed: %s\n", qPrintable(second.fatalError));
        return 1;
    }
    out << "discovery, no-change run: " << secondMs << " ms, " << second.changes().size() << " changes, peak " << secondPeak / 1024
        << " MiB\n";
    out << describe(serverTime(server, since));
    out.flush();

    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        out << "rclone: not installed\n";
        return 0;
    }
    QProcess obscure;
    obscure.start(rclone, {QStringLiteral("obscure"), user.password});
    obscure.waitForFinished();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("webdav"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_URL"), server.davUrl(user.name).toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR"), QStringLiteral("other"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), user.name);
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PASS"), QString::fromUtf8(obscure.readAllStandardOutput().trimmed()));
    QProcess lsjson;
    lsjson.setProcessEnvironment(env);
    lsjson.setStandardOutputFile(QProcess::nullDevice());
    const int rcloneSince = lastSeq(server);
    timer.restart();
    lsjson.start(rclone, {QStringLiteral("lsjson"), QStringLiteral("-R"), QStringLiteral("--checkers"), QString::number(parallel),
                             QStringLiteral("bench:")});
    lsjson.waitForFinished(30 * 60 * 1000);
    const qint64 rcloneMs = timer.elapsed();
    struct rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (lsjson.exitCode() != 0) {
        out << "rclone lsjson -R failed: " << lsjson.readAllStandardError() << "\n";
        return 1;
    }
    out << "rclone lsjson -R:         " << rcloneMs << " ms, peak " << usage.ru_maxrss / 1024 << " MiB\n";
    out << describe(serverTime(server, rcloneSince));
    return 0;
}
