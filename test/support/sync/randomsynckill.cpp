#include "randomsynckill.h"

#include "randomsyncsettle.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcess>

namespace VRN::Test::RandomSync {

KilledRun runKilled(TestServer &server, const Op &step, const QStringList &arguments)
{
    KilledRun result;
    const int nth = std::max(step.path.toInt(), 1);
    // Held until the kill; then handled (the server did it, the client
    // never heard) or dropped with the connection (it never happened).
    QJsonObject rule { { "path", "/sync(/|$)|/dav/bulk$|/dav/uploads/" }, { "skip", nth - 1 }, { "delay_ms", 120000 } };
    rule.insert(step.target == QLatin1String("dropped") ? "until_client_goes" : "until_removed", true);
    // Connections another client of the round keeps open.
    const int before = server.openConnections();
    const int id = server.addFault(rule);
    if (id < 0)
        return result;
    QProcess process;
    // What it prints is of no use to the round, but to whoever replays it.
    const QString log = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_DRIVER_LOG");
    process.setStandardOutputFile(log.isEmpty() ? QProcess::nullDevice() : log, QIODevice::Append);
    process.setStandardErrorFile(log.isEmpty() ? QProcess::nullDevice() : log, QIODevice::Append);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quillmoor-syncdriver"), arguments);
    result.started = process.waitForStarted(10000);
    const QDeadlineTimer deadline(60000);
    while (result.started && process.state() == QProcess::Running && !deadline.hasExpired() && server.faultHits(id) < 1)
        process.waitForFinished(5);
    if (process.state() == QProcess::Running) {
        process.kill();
        result.killed = true;
    }
    process.waitForFinished(10000);
    server.clearFaults();
    // What the server still handles for the killed run lands before the
    // next run starts.
    const QDeadlineTimer drained(30000);
    while (server.openConnections() > before && !drained.hasExpired())
        pause(5);
    return result;
}

}
