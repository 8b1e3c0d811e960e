#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace VRN::Test {

// Makes the process end with the test process, also when the test crashes
// (a left-over server would keep the test runner waiting on its output).
void endWithParent(QProcess *process);

// A free TCP port on 127.0.0.1 (0 when none could be had).
quint16 freeLocalPort();

// Starts `program` in `process` (output merged) and waits until it accepts
// connections on `port` of 127.0.0.1. When it cannot be run, the process is
// reset and *error says why; when it exits or the time runs out, the process
// is left for the caller to read and stop.
bool startListeningDaemon(std::unique_ptr<QProcess> &process, const QString &program, const QStringList &arguments, quint16 port,
    int timeoutMs, QString *error);

// Terminates the process (killing it if it does not end) and resets it.
void stopDaemon(std::unique_ptr<QProcess> &process);

}
