/*
 * Starts, probes and stops server processes for tests, each held in a QProcess that the caller
 * owns. startListeningDaemon() ties the process to the test before launching it and then polls its
 * port; stopDaemon() ends it and may be called with none running.
 */
#include "daemonprocess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace VRN::Test {

void endWithParent(QProcess *process)
{
    // Runs in the child between fork and exec, so it must be set before start(); the setting
    // survives the exec.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

quint16 freeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    // The port is released again when `server` goes out of scope here.
    return server.serverPort();
}

bool startListeningDaemon(std::unique_ptr<QProcess> &process, const QString &program, const QStringList &arguments, quint16 port,
    int timeoutMs, QString *error)
{
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(process.get());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, process->errorString());
        process.reset();
        return false;
    }

    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && process->state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            return true;
        }
        QThread::msleep(20);
    }
    // Lets an exiting process finish, so that its last output can be read.
    process->waitForFinished(1000);
    return false;
}

void stopDaemon(std::unique_ptr<QProcess> &process)
{
    if (!process) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

}
