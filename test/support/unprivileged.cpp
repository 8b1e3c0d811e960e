/*
 * Runs a piece of a test without root rights: a forked child gives up its identity for good, while
 * the parent keeps its own and waits for the exit status. Files the child should own are handed
 * over beforehand by the parent, which still has the right to do so.
 */
#include "unprivileged.h"

#include <QDirIterator>
#include <QFile>

#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VRN::Test {

namespace {
    constexpr uid_t nobodyUid = 65534;
    constexpr gid_t nobodyGid = 65534;

    bool chownOne(const QString &path)
    {
        // lchown() changes a symbolic link itself, so a link cannot lead the change outside the
        // tree.
        return ::lchown(QFile::encodeName(path).constData(), nobodyUid, nobodyGid) == 0;
    }
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

int runUnprivileged(const std::function<int()> &function)
{
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (runsAsRoot()) {
            // The user goes last: after setuid() the child could no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGid) != 0 || ::setuid(nobodyUid) != 0) {
                ::_exit(126);
            }
        }
        const int code = function();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    // An exit status keeps 8 bits, so a function result of 256 arrives as 0.
    return WEXITSTATUS(status);
}

bool giveToUnprivilegedUser(const QString &path)
{
    if (!runsAsRoot()) {
        return true;
    }
    if (!chownOne(path)) {
        return false;
    }
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (!chownOne(it.next())) {
            return false;
        }
    }
    return true;
}

}
