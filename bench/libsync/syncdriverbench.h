#pragma once

// Whole sync runs of quillmoor-syncdriver on the loopback test server, for
// the benchmarks that time them: trees written straight into the server's
// data folder and locally, one driver run measured (wall time, CPU time,
// peak memory, the server's requests and busy time), and the printing of
// one measured side.

#include "benchprocess.h"
#include "testserver.h"

#include "filesystem.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace VRN::Bench {

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

inline qint64 argValue(const QStringList &args, const QString &name, qint64 fallback)
{
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toLongLong() : fallback;
}

inline QString argString(const QStringList &args, const QString &name, const QString &fallback)
{
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

inline QString mib(qint64 kib)
{
    return QString::number(double(kib) / 1024, 'f', 0) + QStringLiteral(" MiB");
}

// One measured side of a comparison.
struct Side
{
    QString name;
    ProcessRun run;
    QString note; // what the program reported, e.g. the driver's summary
    qint64 commits = -1; // the driver's journal commits
    int requests = -1; // requests the server answered
    // The time during which the server was answering at least one of them
    // (the union of their intervals, long-lived connections left out); -1
    // when the server could not tell.
    double serverSeconds = -1;
};

inline QString cpu(const ProcessRun &run)
{
    return QStringLiteral("cpu %1 s (user %2, sys %3)")
        .arg(run.cpuSeconds(), 0, 'f', 2)
        .arg(run.userSeconds, 0, 'f', 2)
        .arg(run.systemSeconds, 0, 'f', 2);
}

inline void printSide(const Side &side)
{
    out() << QStringLiteral("  %1 %2 s, %3, peak %4")
                 .arg(side.name, -34)
                 .arg(side.run.seconds, 7, 'f', 2)
                 .arg(cpu(side.run))
                 .arg(mib(side.run.peakKiB), 8);
    if (side.requests >= 0) {
        out() << QStringLiteral(", %1 requests").arg(side.requests);
    }
    if (side.serverSeconds >= 0) {
        // The client's own share: the run's time while no request was open.
        out() << QStringLiteral(" (server %1 s, client %2 s)")
                     .arg(side.serverSeconds, 0, 'f', 2)
                     .arg(std::max(0.0, side.run.seconds - side.serverSeconds), 0, 'f', 2);
    }
    if (!side.run.ok()) {
        out() << QStringLiteral(", FAILED (exit %1)").arg(side.run.exitCode);
    }
    if (!side.note.isEmpty()) {
        out() << "  [" << side.note << "]";
    }
    if (side.commits >= 0) {
        out() << QStringLiteral(", %1 journal commits").arg(side.commits);
    }
    out() << "\n";
}

// The files of one generated tree, relative to its root.
struct Tree
{
    QStringList files;
    qint64 bytes = 0;
};

class SyncDriverBench
{
public:
    SyncDriverBench(Test::TestServer &server, const QString &work, const QString &driver)
        : _server(server)
        , _work(work)
        , _driver(driver)
        , _user(server.user())
        , _env(QProcessEnvironment::systemEnvironment())
    {
    }

    QString path(const QString &relative) const { return _work + QLatin1Char('/') + relative; }
    // The driver the runs start, for a side of another build.
    const QString &driverProgram() const { return _driver; }
    void setDriverProgram(const QString &driver) { _driver = driver; }
    QString serverFile(const QString &relative) const { return _server.filesPath(_user.name, relative); }
    Test::TestServer &server() const { return _server; }
    const Test::TestServerUser &user() const { return _user; }

    // The server's count of requests and of the time it was answering any,
    // read without its log (which keeps only the last 10,000 requests).
    struct ServerCounters
    {
        int requests = -1;
        double busySeconds = -1;
    };
    ServerCounters serverCounters()
    {
        const auto reply = _server.control("GET", QStringLiteral("log?since=2147483647"));
        return {reply.value(QStringLiteral("last")).toInt(-1), reply.value(QStringLiteral("busy_seconds")).toDouble(-1)};
    }

    // The requests since `before` and the time during which the server was
    // answering any of them.
    void countRequests(Side &side, const ServerCounters &before)
    {
        const auto after = serverCounters();
        if (before.requests >= 0 && after.requests >= 0) {
            side.requests = after.requests - before.requests;
        }
        if (before.busySeconds >= 0 && after.busySeconds >= 0) {
            side.serverSeconds = after.busySeconds - before.busySeconds;
        }
    }

    // The server takes up what was written into its data folder; -1 on failure.
    double rescanSeconds()
    {
        QElapsedTimer timer;
        timer.start();
        return _server.rescan() >= 0 ? timer.elapsed() / 1000.0 : -1;
    }

    // Files of random content and size in [minSize, maxSize], spread over
    // `folders` folders, all last modified at `modtime` (default: a day ago),
    // those folders `depth` folders down ("deep1/deep2/..."). The same
    // arguments make the same tree.
    bool makeTree(const QString &root, int files, int folders, qint64 minSize, qint64 maxSize, Tree &tree, qint64 modtime = -1, int depth = 0)
    {
        QRandomGenerator gen(42);
        if (modtime < 0) {
            modtime = QDateTime::currentSecsSinceEpoch() - 86400;
        }
        QString above;
        for (int level = 1; level <= depth; ++level) {
            above += QStringLiteral("deep%1/").arg(level);
        }
        QByteArray buffer;
        for (int i = 0; i < files; ++i) {
            const QString relative =
                above + QStringLiteral("dir%1/file%2.bin").arg(i % folders, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
            const qint64 size = minSize + qint64(gen.bounded(quint32(maxSize - minSize + 1)));
            buffer.resize((size + 3) / 4 * 4);
            gen.fillRange(reinterpret_cast<quint32 *>(buffer.data()), buffer.size() / 4);
            const QString file = root + QLatin1Char('/') + relative;
            QDir().mkpath(QFileInfo(file).path());
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(buffer.constData(), size) != size) {
                return false;
            }
            f.close();
            FileSystem::setModTime(file, modtime);
            tree.files.append(relative);
            tree.bytes += size;
        }
        return true;
    }

    // One run of the driver over `localFolder` and the server's
    // `remoteFolder`, with the driver's summary and journal commits; the
    // end of its error output is shown when it fails, unless a failure is
    // expected.
    Side driver(const QString &label, const QString &localFolder, const QString &remoteFolder,
        const QProcessEnvironment &environment = QProcessEnvironment(), const QStringList &extraArguments = {}, bool showErrors = true)
    {
        Side side;
        side.name = label;
        const QString output = path(QStringLiteral("driver.out"));
        const QString errors = path(QStringLiteral("driver.err"));
        QDir().mkpath(path(QStringLiteral("conf")));
        const auto before = serverCounters();
        side.run = runMeasured(_driver,
            QStringList{QStringLiteral("--server"), _server.url().toString(), QStringLiteral("--user"), _user.name, QStringLiteral("--password"),
                _user.password, QStringLiteral("--remote-folder"), remoteFolder, QStringLiteral("--local-folder"), localFolder,
                QStringLiteral("--confdir"), path(QStringLiteral("conf")), QStringLiteral("--timeout"), QStringLiteral("7200")}
                + extraArguments,
            environment.isEmpty() ? _env : environment, output, errors);
        countRequests(side, before);
        QFile file(output);
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            side.note = QRegularExpression(QStringLiteral("^Summary: (.*)$"), QRegularExpression::MultilineOption).match(text).captured(1);
            const auto commits = QRegularExpression(QStringLiteral("^Journal commits: (\\d+)$"), QRegularExpression::MultilineOption).match(text);
            if (commits.hasMatch()) {
                side.commits = commits.captured(1).toLongLong();
            }
        }
        if (!side.run.ok() && showErrors) {
            QFile err(errors);
            if (err.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "driver: %s\n", err.readAll().right(2000).constData());
            }
        }
        return side;
    }

private:
    Test::TestServer &_server;
    QString _work;
    QString _driver;
    Test::TestServerUser _user;
    QProcessEnvironment _env;
};

}
