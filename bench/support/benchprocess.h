#pragma once

// Memory and process helpers shared by the benchmark programs that compare
// our client with other programs: peak memory of this process, test files,
// and other programs run with their wall time, CPU time and peak memory.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VRN::Bench {

namespace Detail {
    // A memory figure of this process's /proc status ("VmHWM:", "VmRSS:")
    // in KiB, or -1.
    inline qint64 ownStatusKiB(const QByteArray &field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const auto &line : status.readAll().split('\n')) {
            if (line.startsWith(field)) {
                return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
            }
        }
        return -1;
    }
}

// Peak resident memory (VmHWM) of this process in KiB.
inline qint64 peakRssKiB()
{
    return Detail::ownStatusKiB(QByteArrayLiteral("VmHWM:"));
}

// Resident memory (VmRSS) of this process now, in KiB.
inline qint64 residentKiB()
{
    return Detail::ownStatusKiB(QByteArrayLiteral("VmRSS:"));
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
    // The CPU time of the program and the children it waited for.
    double userSeconds = 0;
    double systemSeconds = 0;
    bool ok() const { return exitCode == 0; }
    double cpuSeconds() const { return userSeconds + systemSeconds; }
};

namespace Detail {
    // VmHWM of another process in KiB, or -1.
    inline qint64 peakRssKiBOf(pid_t pid)
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
        FILE *status = std::fopen(path, "r");
        if (!status) {
            return -1;
        }
        qint64 kib = -1;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kib = std::strtoll(line + 6, nullptr, 10);
                break;
            }
        }
        std::fclose(status);
        return kib;
    }

    inline QByteArray executableOf(pid_t pid)
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
        char target[4096];
        const ssize_t length = ::readlink(path, target, sizeof target);
        return length > 0 ? QByteArray(target, int(length)) : QByteArray();
    }
}

// Runs `program` with `arguments` to its end, its output thrown away (or
// written to `stdoutFile` and `stderrFile`), and measures it.
//
// The peak memory is sampled from /proc while the program runs: the
// rusage of a child also counts the memory of the parent it was started
// from, so it would credit our own memory to the program. Its CPU times
// are the program's own.
inline ProcessRun runMeasured(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), const QString &stdoutFile = QString(),
    const QString &stderrFile = QString())
{
    ProcessRun run;
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QByteArray executable = QFile::encodeName(QFileInfo(found).canonicalFilePath());
    if (executable.isEmpty()) {
        return run;
    }
    std::vector<QByteArray> argStore{executable};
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

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, executable.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    // Wakes as soon as the program ends; samples its memory meanwhile.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    bool exited = false;
    while (!exited) {
        if (pidfd >= 0) {
            struct pollfd ended = {pidfd, POLLIN, 0};
            exited = ::poll(&ended, 1, 5) > 0;
        } else {
            siginfo_t info = {};
            exited = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
            if (!exited) {
                ::usleep(5000);
            }
        }
        // Until it runs the program, the child shares our memory.
        if (!exited && Detail::executableOf(pid) == executable) {
            run.peakKiB = std::max(run.peakKiB, Detail::peakRssKiBOf(pid));
        }
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    int status = 0;
    struct rusage usage = {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return run;
        }
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    run.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}
