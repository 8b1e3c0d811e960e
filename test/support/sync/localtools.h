#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace VRN::Test {

// What a program did.
struct ProgramRun
{
    bool finished = false; // false: it could not start or ran out of time
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` (in `folder` when given) as any other program would meet
// the files, keeping this thread's events flowing meanwhile (a file front of
// this process answers on it). Bounded by `timeoutMs`.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QString &folder = QString(), int timeoutMs = 60000);

// `script` through sh in `folder`, which is also its "$1".
ProgramRun runShell(const QString &folder, const QString &script, int timeoutMs = 60000);

// Mounts file fronts from now on where this machine can (so that other
// programs read online-only files through them, waiting up to 30 s for
// their content); the reason why not otherwise, empty when they are on.
QString useFileFrontWhereAvailable();

// A tree as a program sees it: each file's MD5 (hex), its folders, and the
// files that could not be read (an online-only file whose content cannot
// be fetched).
struct TreeListing
{
    bool ok = false;
    QString error;
    QMap<QString, QByteArray> files;
    QStringList folders;
    QStringList unreadable;
};

// Reads every file below `root` through another program (so through the
// front for online-only files); the desktop trash at the top is left out.
TreeListing listThroughTools(const QString &root);
// Reads `root` from this process, as it is on disk.
TreeListing listDirectly(const QString &root);

}
