#include "platform/usersocketdir.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform::UserSocketDir {

namespace {
    // The folder exists as a real directory of this user that nobody else
    // may enter; a missing one is made.
    bool ensurePrivateFolder(const QString &folder)
    {
        const QByteArray encoded = QFile::encodeName(folder);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            SystemError::setLastError(SystemError::AccessDenied);
            return false;
        }
        return true;
    }

    bool isUsableRuntimeDir(const QString &folder)
    {
        struct stat st {};
        return !folder.isEmpty() && QDir::isAbsolutePath(folder) && ::stat(QFile::encodeName(folder).constData(), &st) == 0
            && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    }
}

QString path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = isUsableRuntimeDir(runtime)
        ? runtime + QStringLiteral("/quillmoor")
        : QDir::tempPath() + QStringLiteral("/quillmoor-%1").arg(::geteuid());
    return ensurePrivateFolder(folder) ? folder : QString();
}

QString socketPath(const QString &name)
{
    const QString folder = path();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QString toClientPath(const QString &path)
{
    return path;
}

QString fromClientPath(const QString &path)
{
    return path;
}

}
