/*
 * Keeps shortcuts as symbolic links: finds or makes the folder for them, and creates, replaces and
 * removes single links. Callers pass full link paths; the functions share no state and report
 * reasons through SystemError.
 */
#include "platform/shelllinks.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

QString ShellLinks::linksFolder()
{
    QString folder = qEnvironmentVariable("QUILLMOOR_LINKS_DIR");
    if (folder.isEmpty()) {
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored, as the XDG specification demands, but a relative
        // QUILLMOOR_LINKS_DIR fails below.
        if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        }
        folder = dataHome + QStringLiteral("/quillmoor/Links");
    }
    folder = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    if (!QDir::isAbsolutePath(folder) || !QDir().mkpath(folder)) {
        SystemError::setLastError(SystemError::PathNotFound);
        return {};
    }
    return folder;
}

bool ShellLinks::createLink(const QString &target, const QString &linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    // lstat() looks at the link itself, so an old link pointing to a folder can be replaced while
    // a real folder is refused.
    if (::lstat(link.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SystemError::setLastError(SystemError::AlreadyExists);
        return false;
    }
    // Made beside its place and moved there, so an earlier link is replaced at once.
    const QByteArray temporary = link + ".tmp-" + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    // The target need not exist. The process id in the temporary name keeps processes apart, and
    // the unlink() before clears a leftover that would make symlink() fail.
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    if (::rename(temporary.constData(), link.constData()) != 0) {
        SystemError::setLastErrorFromErrno();
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool ShellLinks::removeLink(const QString &linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    if (::lstat(link.constData(), &st) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    // Only the entry itself is removed, never what a link points to; real folders are refused.
    if (S_ISDIR(st.st_mode)) {
        SystemError::setLastError(SystemError::AccessDenied);
        return false;
    }
    if (::unlink(link.constData()) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    return true;
}

} // namespace VRN::Platform
