/*
 * Opens the trash folder with its files/ and info/ and hands out names in it. The path is tested
 * against the sync folder twice, once as predicted before anything is made and once as found from
 * the opened descriptor. Each of the three folders goes through the same private-folder check, and
 * reserving, releasing and flushing then work on the descriptors kept from it. So open() must have
 * succeeded before any of these is called. Failures leave an errno value and a translated text
 * that stay until the next failure.
 */
#include "platform/trashfolder.h"

#include "platform/filedata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

Q_LOGGING_CATEGORY(lcTrashFolder, "brightmere.platform.trash.folder", QtInfoMsg)

namespace {
    QString trashText(const char *text)
    {
        return QCoreApplication::translate("VRN::Platform::Trash", text);
    }

    // The canonical path `path` will have once made: that of its nearest
    // existing folder with the rest of it.
    QString canonicalOfPlanned(const QString &path)
    {
        // If /home/u/.local links to /data/l and has no share folder yet,
        // /home/u/.local/share/Trash climbs to /home/u/.local with /share/Trash as the rest, which
        // gives /data/l/share/Trash.
        QString existing = QDir::cleanPath(path);
        QString rest;
        while (true) {
            const QString canonical = QFileInfo(existing).canonicalFilePath();
            if (!canonical.isEmpty() || existing == QLatin1String("/") || existing.isEmpty()) {
                // The second cleaning removes the double slash that appears when the climb ended
                // at the root.
                return QDir::cleanPath(canonical + rest);
            }
            rest.prepend(QLatin1Char('/') + QFileInfo(existing).fileName());
            existing = QFileInfo(existing).path();
        }
    }

    // Where the open folder `fd` is now, whatever links led to it.
    QString canonicalOfDescriptor(int fd, const QString &fallback)
    {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        // readlink adds no terminator and cuts silently, so a completely filled buffer may hold a
        // shortened path and is not used.
        if (length <= 0 || length >= target.size()) {
            return canonicalOfPlanned(fallback);
        }
        target.truncate(length);
        return QFile::decodeName(target);
    }

    bool isAtOrBelow(const QString &path, const QString &folder)
    {
        // The added slash keeps /home/u/sync2 from counting as below /home/u/sync. The root is a
        // case of its own, because two slashes would match no path.
        return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
    }
}

TrashFolder::~TrashFolder()
{
    // After an open() that failed halfway, the folders it did not reach are still -1 and are
    // skipped.
    for (const int fd : { _info, _files, _trash }) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

QString TrashFolder::homeTrashPath()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is ignored like an empty one, so the result never depends on the current
    // folder through this variable.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
}

// Call it once per object: the descriptors it stores are closed by the destructor and nowhere
// else.
bool TrashFolder::open(const QString &syncRoot)
{
    _path = homeTrashPath();
    QString root;
    if (!syncRoot.isEmpty()) {
        root = QFileInfo(syncRoot).canonicalFilePath();
        // A sync folder that does not exist has no canonical path; its cleaned absolute path
        // stands in, so that the test is not skipped.
        if (root.isEmpty()) {
            root = QDir::cleanPath(QFileInfo(syncRoot).absoluteFilePath());
        }
    }
    // Returns true, with the failure already recorded, when the trash must not be used. Without a
    // sync folder there is nothing to test.
    const auto insideRoot = [&](const QString &canonicalTrash) {
        if (root.isEmpty() || !isAtOrBelow(canonicalTrash, root)) {
            return false;
        }
        fail(EACCES, trashText("The trash %1 lies inside the sync folder %2: nothing goes there").arg(_path, syncRoot));
        return true;
    };
    // Before anything is made: a folder made for the trash would be synced.
    if (insideRoot(canonicalOfPlanned(_path))) {
        return false;
    }

    const QString parent = QFileInfo(_path).path();
    // Makes the folders above the trash only; the trash folder itself is left to openPrivate(),
    // which gives it mode 0700.
    if (!QDir().mkpath(parent)) {
        return failErrno("Cannot make the folder %1 of the trash: %2", parent);
    }
    // Links on the way to the parent are followed here. Only the trash folder and the two in it
    // may not be links.
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return failErrno("Cannot open the folder %1 of the trash: %2", parent);
    }
    _trash = openPrivate(parentFd, QFile::encodeName(QFileInfo(_path).fileName()), _path);
    ::close(parentFd);
    if (_trash < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(_trash, &st) != 0) {
        return failErrno("Cannot read the trash folder %1: %2", _path);
    }
    // The pair identifies the trash for TreeCopy, whatever path leads to it.
    _device = st.st_dev;
    _inode = st.st_ino;
    // The folder opened is the one that counts, wherever links led.
    if (insideRoot(canonicalOfDescriptor(_trash, _path))) {
        return false;
    }
    _files = openPrivate(_trash, QByteArrayLiteral("files"), _path + QStringLiteral("/files"));
    // Skipped when files/ failed, so that the first error is the one reported.
    _info = _files < 0 ? -1 : openPrivate(_trash, QByteArrayLiteral("info"), _path + QStringLiteral("/info"));
    return _files >= 0 && _info >= 0;
}

int TrashFolder::openPrivate(int parentFd, const QByteArray &name, const QString &shownPath)
{
    // An existing entry is accepted for now, whatever it is; the open and the checks below decide
    // about it.
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        failErrno("Cannot make the trash folder %1: %2", shownPath);
        return -1;
    }
    // Opened for reading rather than with O_PATH, because fsync and fchmod need a real descriptor.
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        // A link refused by these flags can show up as either error, so the entry itself is looked
        // at to choose the message.
        if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fail(error,
                (S_ISLNK(st.st_mode) ? trashText("The trash folder %1 is a symbolic link: nothing goes there")
                                     : trashText("The trash folder %1 is not a folder: nothing goes there"))
                    .arg(shownPath));
        } else {
            fail(error, trashText("Cannot open the trash folder %1: %2").arg(shownPath, qt_error_string(error)));
        }
        return -1;
    }
    struct stat st {};
    // Ownership comes before the mode, so that only the user's own folder is ever changed. Mode
    // 0755 masked with 077 leaves 055 and is closed to 0700; mode 0700 leaves 0 and passes
    // untouched.
    if (::fstat(fd, &st) != 0) {
        failErrno("Cannot read the trash folder %1: %2", shownPath);
    } else if (st.st_uid != ::geteuid()) {
        fail(EACCES, trashText("The trash folder %1 belongs to another user: nothing goes there").arg(shownPath));
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        failErrno("Cannot close the trash folder %1 to other users: %2", shownPath);
    } else {
        // The structure was filled before fchmod, so it still holds the old mode for the log.
        if ((st.st_mode & 077) != 0) {
            qCInfo(lcTrashFolder) << "closed the trash folder" << shownPath << "to other users; it was open with mode" << Qt::oct
                                  << (st.st_mode & 07777);
        }
        return fd;
    }
    ::close(fd);
    return -1;
}

TrashFolder::Reservation TrashFolder::reserve(const QByteArray &name, const QByteArray &info)
{
    const QByteArray infoName = name + ".trashinfo";
    // O_EXCL makes the test and the creation one step: of two processes that want the same name,
    // one gets it and the other sees Taken.
    const int fd = ::openat(_info, infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Reservation::Taken;
        }
        failErrno("Cannot write into the trash's info folder %1/info: %2", _path);
        return Reservation::Failed;
    }
    bool written = FileData::writeAll(fd, info.constData(), info.size(), 0) && ::fsync(fd) == 0;
    int error = errno;
    // Closing can report a late write error. It counts only when nothing failed before, so that
    // the first error is kept.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // A half-written info file is removed, or the name would stay taken with no entry behind it.
    if (!written) {
        ::unlinkat(_info, infoName.constData(), 0);
        fail(error, trashText("Cannot write into the trash's info folder %1/info: %2").arg(_path, qt_error_string(error)));
        return Reservation::Failed;
    }
    return Reservation::Reserved;
}

// Leaves the recorded error alone, so a caller can still report the failure that made it give the
// name up.
void TrashFolder::release(const QByteArray &name)
{
    ::unlinkat(_info, (name + ".trashinfo").constData(), 0);
    ::fsync(_info);
}

bool TrashFolder::flush()
{
    // This makes the names in both folders durable, not the contents: reserve() has flushed the
    // info file, and TreeCopy flushes the files it copies.
    if (::fsync(_files) != 0 || ::fsync(_info) != 0) {
        return failErrno("Cannot flush the trash %1 to disk: %2", _path);
    }
    return true;
}

bool TrashFolder::failErrno(const char *text, const QString &path)
{
    // Read before the translation, which may overwrite errno.
    const int error = errno;
    return fail(error, trashText(text).arg(path, qt_error_string(error)));
}

bool TrashFolder::fail(int error, const QString &text)
{
    _error = error;
    _errorString = text;
    return false;
}

} // namespace VRN::Platform
