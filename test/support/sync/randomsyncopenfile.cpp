#include "randomsyncopenfile.h"

#include "randomsyncsettle.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace VRN::Test::RandomSync {

HeldOpenFile::HeldOpenFile() = default;

HeldOpenFile::~HeldOpenFile()
{
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(5000);
    }
}

bool HeldOpenFile::open(const QString &folder, const QString &path, QString *error)
{
    _process = std::make_unique<QProcess>();
    _process->setWorkingDirectory(folder);
    // The descriptor stays open until a line on standard input asks for
    // what it reads. A plain exec whose redirection fails ends the shell
    // before it can tell a file the run removed from one it cannot open.
    _process->start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("command exec 3< \"$1\" || { [ -e \"$1\" ] && exit 3; echo gone; exit 4; }; echo opened $(stat -L -c %s /dev/fd/3); read line; cat <&3"), QStringLiteral("sh"), path });
    if (!_process->waitForStarted(10000)) {
        *error = QStringLiteral("cannot start sh");
        return false;
    }
    // Events flow meanwhile: a front of this process answers the open.
    const QDeadlineTimer deadline(60000);
    while (!_process->canReadLine() && _process->state() == QProcess::Running && !deadline.hasExpired())
        pause(5);
    const QByteArray line = _process->readLine();
    if (!line.startsWith("opened ")) {
        _gone = line == "gone\n";
        *error = QStringLiteral("%1 could not be opened: %2").arg(path, QString::fromUtf8(_process->readAllStandardError()).trimmed());
        return false;
    }
    // Taken from the descriptor: the path may hold another file by now.
    bool known = false;
    const qint64 size = line.mid(7).trimmed().toLongLong(&known);
    _openedSize = known ? size : -1;
    return true;
}

bool HeldOpenFile::read(QByteArray *bytes, QString *error)
{
    if (!_process || _process->state() != QProcess::Running) {
        *error = QStringLiteral("the program holding the file is gone");
        return false;
    }
    _process->write("\n");
    const QDeadlineTimer deadline(60000);
    while (_process->state() == QProcess::Running && !deadline.hasExpired())
        pause(5);
    *bytes = _process->readAllStandardOutput();
    if (_process->state() != QProcess::NotRunning || _process->exitStatus() != QProcess::NormalExit || _process->exitCode() != 0) {
        *error = QStringLiteral("reading failed: %1").arg(QString::fromUtf8(_process->readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

}
