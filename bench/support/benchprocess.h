#pragma once

// Memory and process helpers shared by the benchmark programs that compare
// our client with other programs: peak memory of this process, test files,
// and other programs run with their wall time and peak memory.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VRN::Bench {

// Peak resident memory (VmHWM) of this process in KiB.
inline qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
inline void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// A file of `size` pseudo-random bytes (the same bytes for the same seed).
inline bool writeRandomFile(const QString &path, qint64 size, quint32 seed = 7)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(int(std::min<qint64>(4 << 20, std::max<qint64>(size, 4))), Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(block.data());
    QRandomGenerator gen(seed);
    for (qint64 written = 0; written < size; written += block.size()) {
        gen.fillRange(words, block.size() / 4);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0) {
            return false;
        }
    }
    // On the disk before anything is measured: no write-back of it runs
    // alongside the measured work.
    return file.flush() && ::fsync(file.handle()) == 0;
}

// What one run of another program took.
struct ProcessRun
{
    int exitCode = -1; // -1 when it could not start or was killed
    double seconds = 0;
    qint64 peakKiB = 0; // the peak resident memory of the program itself
    bool ok() const { return exitCode == 0; }
};

// Runs `program` with `arguments` to its end, its output thrown away (or
// written to `stdoutFile` and `stderrFile`), and measures it.
inline ProcessRun runMeasured(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), const QString &stdoutFile = QString(),
    const QString &stderrFile = QString())
{
    std::vector<QByteArray> argStore{QFile::encodeName(program)};
    for (const auto &arg : arguments) {
        argStore.push_back(arg.toLocal8Bit());
    }
    std::vector<char *> argv;
    for (auto &arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const auto &entry : environment.toStringList()) {
        envStore.push_back(entry.toLocal8Bit());
    }
    std::vector<char *> envp;
    for (auto &entry : envStore) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = stdoutFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdoutFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const QByteArray errors = stderrFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stderrFile);
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ProcessRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return run;
        }
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}
