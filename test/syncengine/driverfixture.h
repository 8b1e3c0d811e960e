/*
 * Runs the driver as a child process between two directories on disk: a local one inside a
 * temporary directory and "sync" in the test server's data folder. reset() has to come first,
 * because the paths, the user and the modification times depend on the server pointer, temporary
 * directory and counter it sets. Edits are plain file writes on either side, and the server is
 * told of its own by a rescan. run() turns the finished process into a DriverRun, whose helpers
 * read the printed summary line, while tree() and differences() compare what is on disk
 * afterwards.
 */
#pragma once

// A sync folder on an own test server, synced by quillmoor-syncdriver runs:
// edits on either side, driver runs and a byte-for-byte comparison of the
// two trees.

#include "testserver.h"
#include "testutils.h"

#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/time.h>
#include <utime.h>

namespace VRN::Test {

// What one driver run printed.
struct DriverRun
{
    // Stays -1 until run() fills it in, so a default DriverRun does not count as succeeded.
    int exitCode = -1;
    bool crashed = false;
    QString output;
    QString errors;

    bool succeeded() const { return !crashed && exitCode == 0; }
    QString summary() const
    {
        // MultilineOption lets ^ and $ match at line breaks, so the summary is found wherever it
        // stands in the output. The first such line counts; without one the result is an empty
        // string.
        const auto match = QRegularExpression(QStringLiteral("^Summary: .*$"), QRegularExpression::MultilineOption).match(output);
        return match.captured(0);
    }
    int count(const QString &key) const
    {
        // The word boundary keeps a key from matching the end of a longer one. With "errors=1" in
        // the summary, count("errors") gives 1; a missing key or summary gives -1, which is
        // neither 0 nor a positive count.
        const auto match = QRegularExpression(QStringLiteral("\\b%1=(\\d+)").arg(key)).match(summary());
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    bool nothingToDo() const { return summary() == QLatin1String("Summary: up=0 down=0 removed=0 conflicts=0 errors=0"); }
    // Output and errors go in with one arg() call, so a "%3" within the output is not replaced by
    // the errors.
    QString describe() const { return QStringLiteral("exit %1\n%2\n%3").arg(exitCode).arg(output, errors.right(4000)); }
};

class DriverFolder
{
public:
    static QString driverPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/quillmoor-syncdriver"); }

    // A fresh remote folder "sync" and a fresh local folder.
    bool reset(TestServer &server)
    {
        // The server is borrowed and must outlive this folder. Both it and the new temporary
        // directory are set before the return expression, since localPath() and serverPath() use
        // them. Replacing the directory deletes the one of the test before.
        _server = &server;
        _dir = std::make_unique<QTemporaryDir>();
        // Starting 100000 seconds back leaves room for that many edits, one second apart, before
        // the times would reach the present.
        _nextModtime = QDateTime::currentSecsSinceEpoch() - 100000;
        // The rescan comes last so that the server learns of the "sync" folder just made on its
        // disk.
        return _dir->isValid() && server.reset() && server.clearFaults() && QDir().mkpath(localPath())
            && QDir().mkpath(_dir->filePath(QStringLiteral("conf"))) && QDir().mkpath(serverPath()) && server.rescan() >= 0;
    }

    QString localPath(const QString &path = QString()) const
    {
        // With an empty path, cleanPath() drops the trailing slash, so the result is the root
        // folder itself.
        return QDir::cleanPath(_dir->filePath(QStringLiteral("local")) + QLatin1Char('/') + path);
    }
    QString serverPath(const QString &path = QString()) const
    {
        return _server->filesPath(user(), QStringLiteral("sync/") + path);
    }
    QString user() const { return _server->user(0).name; }
    // The driver's settings folder.
    QString confPath(const QString &path = QString()) const
    {
        return QDir::cleanPath(_dir->filePath(QStringLiteral("conf")) + QLatin1Char('/') + path);
    }

    // Local edits get times in the past, each one later than the one
    // before: old enough to be uploaded, never equal to an earlier time.
    void writeLocal(const QString &path, const QByteArray &contents)
    {
        writeAt(localPath(path), contents);
        setModtime(localPath(path), _nextModtime++);
    }
    // Server edits go to the data folder; call serverChanged() afterwards.
    void writeServer(const QString &path, const QByteArray &contents)
    {
        writeAt(serverPath(path), contents);
        // Local and server edits draw from the same counter, so their times also differ across the
        // two sides.
        setModtime(serverPath(path), _nextModtime++);
    }
    bool serverChanged() { return _server->rescan() >= 0; }

    static bool move(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        return QDir().rename(from, to);
    }
    static bool removeAll(const QString &path)
    {
        const QFileInfo info(path);
        return info.isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
    }

    static QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) {
            bytes[i] = char(QRandomGenerator::global()->bounded(256));
        }
        return bytes;
    }

    QStringList driverArguments(const QStringList &extra) const
    {
        QStringList arguments{QStringLiteral("--server"), _server->url().toString(), QStringLiteral("--user"), user(),
            QStringLiteral("--password"), _server->user(0).password, QStringLiteral("--remote-folder"), QStringLiteral("sync"),
            QStringLiteral("--local-folder"), localPath(), QStringLiteral("--confdir"), _dir->filePath(QStringLiteral("conf")),
            QStringLiteral("--timeout"), QStringLiteral("120")};
        return arguments + extra;
    }

    // Environment of the driver runs, e.g. "HARROWFIELD_CHUNK_SIZE".
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    void startDriver(QProcess &process, const QStringList &extra = {}) const
    {
        process.setProcessEnvironment(environment);
        process.start(driverPath(), driverArguments(extra));
    }

    DriverRun run(const QStringList &extra = {}, int timeoutMs = 150000) const
    {
        QProcess process;
        startDriver(process, extra);
        DriverRun result;
        // A driver that never started ends up here too, as waitForFinished() then returns false.
        // After a kill, the second wait lets the process end before its status and output are
        // read.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.crashed = true;
        }
        // The flag from a timeout is kept: the exit status alone must not turn such a run into a
        // normal one.
        result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Files of a folder by relative path ("dir/" for folders), without the
    // journal and conflict copies; without partial downloads unless asked
    // (a local folder keeps them for resuming, a server must never get one).
    static QMap<QString, QByteArray> tree(const QString &root, QStringList *conflictCopies = nullptr, bool withPartialDownloads = false)
    {
        QMap<QString, QByteArray> result;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            const QString name = it.fileName();
            if (name.startsWith(QLatin1String(".sync_"))
                || (!withPartialDownloads && name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(".~")))) {
                continue;
            }
            if (Utility::isConflictFile(relative)) {
                if (conflictCopies) {
                    conflictCopies->append(relative);
                }
                continue;
            }
            // The trailing slash keeps a folder "a" and a file "a" apart, so a change of type
            // shows up as two differing entries.
            if (it.fileInfo().isDir()) {
                result.insert(relative + QLatin1Char('/'), QByteArray());
            } else {
                result.insert(relative, readFile(path));
            }
        }
        return result;
    }

    // Empty when both trees hold the same folders and the same bytes.
    QString treeDifferences() const
    {
        // Partial downloads are asked for on the server's side alone, so one that got there is
        // reported as "only server".
        return differences(tree(localPath()), tree(serverPath(), nullptr, true), QStringLiteral("local"), QStringLiteral("server"));
    }

    static QString differences(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b, const QString &aName,
        const QString &bName)
    {
        QStringList lines;
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            if (!b.contains(it.key())) {
                lines.append(QStringLiteral("only %1: %2").arg(aName, it.key()));
            } else if (b.value(it.key()) != it.value()) {
                lines.append(QStringLiteral("differs: %1 (%2 %3 bytes, %4 %5 bytes)")
                                 .arg(it.key(), aName)
                                 .arg(it.value().size())
                                 .arg(bName)
                                 .arg(b.value(it.key()).size()));
            }
        }
        // Entries in both trees were compared above; what remains are the names missing from the
        // first tree.
        for (auto it = b.cbegin(); it != b.cend(); ++it) {
            if (!a.contains(it.key())) {
                lines.append(QStringLiteral("only %1: %2").arg(bName, it.key()));
            }
        }
        return lines.join(QLatin1Char('\n'));
    }

private:
    static void writeAt(const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeFile(path, contents)) {
            // Ends the whole test program, since a test going on without its input file would fail
            // later for a misleading reason.
            qFatal("cannot write %s", qPrintable(path));
        }
    }
    static void setModtime(const QString &path, qint64 modtime)
    {
        struct utimbuf times;
        times.actime = time_t(modtime);
        times.modtime = time_t(modtime);
        ::utime(QFile::encodeName(path).constData(), &times);
    }

    TestServer *_server = nullptr;
    std::unique_ptr<QTemporaryDir> _dir;
    qint64 _nextModtime = 0;
};

}
