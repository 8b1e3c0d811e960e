#include "platform/trash.h"

#include "platform/systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {
    constexpr int maxNameAttempts = 10000;

    bool fail(QString *errorString, int error)
    {
        SystemError::setLastError(SystemError::fromErrno(error));
        if (errorString) {
            *errorString = qt_error_string(error);
        }
        return false;
    }

    QByteArray encode(const QString &path)
    {
        return QFile::encodeName(path);
    }

    bool ensureFolder(const QString &path)
    {
        struct stat st {};
        if (::lstat(encode(path).constData(), &st) == 0) {
            return S_ISDIR(st.st_mode);
        }
        return ::mkdir(encode(path).constData(), 0700) == 0;
    }

    // A usable trash: the folder and its files/ and info/ folders exist.
    bool prepareTrash(const QString &trash)
    {
        return ensureFolder(trash) && ensureFolder(trash + QStringLiteral("/files")) && ensureFolder(trash + QStringLiteral("/info"));
    }

    QString homeTrash()
    {
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        }
        return dataHome + QStringLiteral("/Trash");
    }

    dev_t deviceOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(encode(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
    }

    // The top folder of the file system that holds `path`.
    QString topFolder(const QString &path, dev_t device)
    {
        QString current = QFileInfo(path).absolutePath();
        while (current != QLatin1String("/")) {
            const QString parent = QFileInfo(current).absolutePath();
            if (deviceOf(parent) != device) {
                break;
            }
            current = parent;
        }
        return current;
    }

    // The trash for a file on another file system than the user's trash.
    QString topFolderTrash(const QString &top)
    {
        const QString uid = QString::number(::getuid());
        const QString shared = top + QStringLiteral("/.Trash");
        struct stat st {};
        // An administrator's shared trash must be a real folder with the sticky bit.
        if (::lstat(encode(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
            const QString own = shared + QLatin1Char('/') + uid;
            if (prepareTrash(own)) {
                return own;
            }
        }
        const QString own = top + QStringLiteral("/.Trash-") + uid;
        if (prepareTrash(own)) {
            return own;
        }
        return {};
    }

    QByteArray infoText(const QString &originalPath)
    {
        QByteArray text = "[Trash Info]\nPath=";
        text += QUrl::toPercentEncoding(originalPath, "/");
        text += "\nDeletionDate=";
        text += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
        text += '\n';
        return text;
    }
}

bool Trash::moveToTrash(const QString &path, QString *trashedPath, QString *errorString)
{
    const QString source = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (path.isEmpty() || ::lstat(encode(source).constData(), &st) != 0) {
        return fail(errorString, path.isEmpty() ? ENOENT : errno);
    }

    QString trash = homeTrash();
    QString recordedPath = source;
    const bool homeTrashUsable = QDir().mkpath(QFileInfo(trash).absolutePath()) && prepareTrash(trash);
    if (!homeTrashUsable || deviceOf(trash) != st.st_dev) {
        const QString top = topFolder(source, st.st_dev);
        trash = topFolderTrash(top);
        if (trash.isEmpty()) {
            return fail(errorString, homeTrashUsable ? EXDEV : EACCES);
        }
        // Paths in a file system's own trash are relative to its top.
        recordedPath = top == QLatin1String("/") ? source.mid(1) : source.mid(top.size() + 1);
    }

    // Reserve a name through its info file, then move the file under it.
    const QString baseName = QFileInfo(source).fileName();
    const QByteArray info = infoText(recordedPath);
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const QString name = attempt == 1 ? baseName : QStringLiteral("%1.%2").arg(baseName).arg(attempt);
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const int fd = ::open(encode(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(errorString, errno);
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(encode(infoPath).constData());
            return fail(errorString, writeError);
        }

        const QString target = trash + QStringLiteral("/files/") + name;
        int moved = ::renameat2(AT_FDCWD, encode(source).constData(), AT_FDCWD, encode(target).constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // No support for refusing to replace: look first.
            struct stat existing {};
            if (::lstat(encode(target).constData(), &existing) == 0) {
                errno = EEXIST;
            } else {
                moved = ::rename(encode(source).constData(), encode(target).constData());
            }
        }
        if (moved != 0) {
            const int error = errno;
            ::unlink(encode(infoPath).constData());
            if (error == EEXIST) {
                continue; // a leftover without its info file
            }
            return fail(errorString, error);
        }
        if (trashedPath) {
            *trashedPath = target;
        }
        return true;
    }
    return fail(errorString, EEXIST);
}

} // namespace VRN::Platform
