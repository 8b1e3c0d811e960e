/*
 * Runs outside programs against a folder and reads file trees for the sync tests. runShell goes
 * through runProgram, which keeps this thread's events going while the child works, and
 * listThroughTools parses the lines such a shell prints. listDirectly builds the same kind of
 * listing with Qt in this process. Both give paths relative to the root and lowercase hex MD5
 * sums, so their results can be compared entry by entry.
 */
#include "localtools.h"

#include "platform/filefront.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

namespace VRN::Test {

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &folder, int timeoutMs)
{
    ProgramRun result;
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // The program and those it starts are a group of their own: running out
    // of time ends them all, and none goes on using the files afterwards.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.err = "cannot start " + program.toUtf8();
        return result;
    }
    // The limit counts from here: the wait for the start comes on top of timeoutMs.
    QElapsedTimer timer;
    timer.start();
    // Blocking in waitForFinished alone would starve this thread's events, and a child waiting for
    // an answer from them would hang until the limit.
    while (process.state() != QProcess::NotRunning && !timer.hasExpired(timeoutMs)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForFinished(10);
    }
    // The negative id signals the whole process group, so what a shell started dies with it.
    if (process.state() != QProcess::NotRunning) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
        result.err = "timed out";
        return result;
    }
    result.finished = true;
    // A crash still counts as finished, with -1 as its code, so callers check both fields.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ProgramRun runShell(const QString &folder, const QString &script, int timeoutMs)
{
    return runProgram(QStringLiteral("sh"), { QStringLiteral("-c"), script, QStringLiteral("sh"), folder }, folder, timeoutMs);
}

QString useFileFrontWhereAvailable()
{
    QString reason;
    if (!Platform::FileFront::isAvailable(&reason))
        return reason;
    // A trial mount on a throwaway folder has to work before the variables are set; child
    // processes inherit them too.
    QTemporaryDir probe;
    auto front = Platform::FileFront::mount(probe.path(), &reason);
    if (!front)
        return reason;
    front->unmount();
    qputenv("HARROWFIELD_FILE_FRONT", "on");
    qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30");
    return {};
}

TreeListing listThroughTools(const QString &root)
{
    // md5sum reads standard input, so it prints no file name, and the cut at the first space
    // leaves the bare sum. A file it cannot read becomes an "x" line instead of failing the
    // listing.
    const auto shell = runShell(root,
        QStringLiteral("cd \"$1\" && find . -mindepth 1 -path './.Trash*' -prune -o -print | sort | while IFS= read -r f; do "
                       "if [ -d \"$f\" ]; then printf 'd\\t%s\\n' \"${f#./}\"; "
                       "elif sum=$(md5sum < \"$f\" 2>/dev/null); then printf 'f\\t%s\\t%s\\n' \"${f#./}\" \"${sum%% *}\"; "
                       "else printf 'x\\t%s\\n' \"${f#./}\"; fi; done"),
        180000);
    TreeListing listing;
    if (!shell.finished || shell.exitCode != 0) {
        listing.error = QString::fromUtf8(shell.err);
        return listing;
    }
    // The empty piece after the last newline matches no branch.
    for (const auto &line : shell.out.split('\n')) {
        const auto fields = line.split('\t');
        if (fields.size() == 2 && fields[0] == "d")
            listing.folders.append(QString::fromUtf8(fields[1]));
        else if (fields.size() == 2 && fields[0] == "x")
            listing.unreadable.append(QString::fromUtf8(fields[1]));
        else if (fields.size() == 3 && fields[0] == "f")
            listing.files.insert(QString::fromUtf8(fields[1]), fields[2]);
    }
    listing.ok = true;
    return listing;
}

TreeListing listDirectly(const QString &root)
{
    TreeListing listing;
    const QDir top(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = top.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            listing.folders.append(relative);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            listing.unreadable.append(relative);
            continue;
        }
        listing.files.insert(relative, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
    }
    listing.folders.sort();
    // True for a missing root as well, which lists as an empty tree.
    listing.ok = true;
    return listing;
}

}
