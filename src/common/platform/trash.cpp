/*
 * Moves one entry into the home trash in steps that can be taken back when a later one fails.
 * TrashFolder opens and checks the trash and reserves a name, then the entry is renamed into
 * files/, or copied there by TreeCopy when the trash is on another file system. The folder entries
 * are flushed before a copied source is removed. A name already in use leads to another round with
 * a numbered one, and failures leave through one helper that also sets the thread's last error.
 */
#include "platform/trash.h"

#include "platform/systemerror.h"
#include "platform/trashfolder.h"
#include "platform/treecopy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

Q_LOGGING_CATEGORY(lcTrash, "brightmere.platform.trash", QtInfoMsg)

namespace {
    constexpr int maxTrashNameAttempts = 10000;

    // Percent-encoding keeps the path on its one line: a space becomes %20 and a line break %0A,
    // while slashes stay readable. The date is local time without a zone.
    QByteArray trashInfo(const QString &originalPath)
    {
        return "[Trash Info]\nPath=" + QFile::encodeName(originalPath).toPercentEncoding("/") + "\nDeletionDate="
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
    }

    // The name to try the `attempt`th time: the entry's own, then with a
    // number; short enough for its info file's name.
    QByteArray trashName(const QByteArray &name, int attempt)
    {
        // The number goes behind the whole name: a.txt, then a.txt.2, then a.txt.3.
        const QByteArray suffix = attempt == 1 ? QByteArray() : '.' + QByteArray::number(attempt);
        // With a NAME_MAX of 255 and the 10 bytes of .trashinfo, the first attempt has room for
        // 245 bytes and attempt 12, with its suffix .12, for 242.
        const qsizetype room = NAME_MAX - qsizetype(std::strlen(".trashinfo")) - suffix.size();
        if (name.size() <= room) {
            return name + suffix;
        }
        QString shortened = QFile::decodeName(name);
        // The limit counts encoded bytes, not characters, so the length is measured again after
        // each one dropped.
        while (QFile::encodeName(shortened).size() > room) {
            shortened.chop(1);
        }
        return QFile::encodeName(shortened) + suffix;
    }

    class FolderHandle
    {
    public:
        // O_PATH gives a mere reference for the *at calls, so the folder need not be readable. A
        // failed open leaves -1, which the caller has to test.
        explicit FolderHandle(const QString &path)
            : _fd(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
        {
        }
        ~FolderHandle()
        {
            if (_fd >= 0) {
                ::close(_fd);
            }
        }
        Q_DISABLE_COPY_MOVE(FolderHandle)
        int fd() const { return _fd; }

    private:
        int _fd;
    };

    // Returns false so that a caller can report and leave in one statement; errorString may be
    // null.
    bool trashFailed(int error, const QString &text, QString *errorString)
    {
        SystemError::setLastError(SystemError::fromErrno(error));
        if (errorString) {
            *errorString = text;
        }
        return false;
    }
}

bool Trash::moveToTrash(const QString &path, const QString &syncRoot, QString *trashedPath, QString *errorString)
{
    if (path.isEmpty()) {
        return trashFailed(ENOENT, qt_error_string(ENOENT), errorString);
    }
    // Cleaning drops a trailing slash, which would otherwise leave the file name empty: /a/b/
    // becomes /a/b with the name b. The root folder still has no name and is refused below.
    const QString source = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray name = QFile::encodeName(QFileInfo(source).fileName());
    if (name.isEmpty()) {
        return trashFailed(EINVAL, QCoreApplication::translate("VRN::Platform::Trash", "%1 cannot go to the trash").arg(source), errorString);
    }
    const FolderHandle parent(QFileInfo(source).path());
    struct stat st {};
    if (parent.fd() < 0 || ::fstatat(parent.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved first, since building the message may overwrite errno.
        const int error = errno;
        return trashFailed(error, qt_error_string(error), errorString);
    }

    TrashFolder trash;
    if (!trash.open(syncRoot)) {
        qCDebug(lcTrash) << "no trash for" << source << trash.errorString();
        return trashFailed(trash.error(), trash.errorString(), errorString);
    }
    const QByteArray info = trashInfo(source);
    // A round either ends the function or gives its name up and goes on with the next number.
    for (int attempt = 1; attempt <= maxTrashNameAttempts; ++attempt) {
        const QByteArray candidate = trashName(name, attempt);
        const auto reservation = trash.reserve(candidate, info);
        if (reservation == TrashFolder::Reservation::Taken) {
            continue;
        }
        if (reservation == TrashFolder::Reservation::Failed) {
            return trashFailed(trash.error(), trash.errorString(), errorString);
        }
        const QString target = trash.path() + QStringLiteral("/files/") + QFile::decodeName(candidate);

        // EINVAL can also mean that the entry holds the trash itself; the plain rename below then
        // fails the same way and the move ends there.
        int moved = ::renameat2(parent.fd(), name.constData(), trash.filesFd(), candidate.constData(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse to replace: look first.
            struct stat existing {};
            if (::fstatat(trash.filesFd(), candidate.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else {
                moved = ::renameat(parent.fd(), name.constData(), trash.filesFd(), candidate.constData());
            }
        }
        // Kept because release() makes system calls of its own that may change errno. EXDEV is no
        // failure yet: it selects the copy.
        const int moveError = moved == 0 ? 0 : errno;
        if (moveError == EEXIST) {
            trash.release(candidate); // a leftover without its info file
            continue;
        }
        if (moveError != 0 && moveError != EXDEV) {
            trash.release(candidate);
            return trashFailed(moveError,
                QCoreApplication::translate("VRN::Platform::Trash", "Cannot move %1 to the trash: %2").arg(source, qt_error_string(moveError)),
                errorString);
        }

        TreeCopy copy;
        if (moveError == EXDEV) {
            // Stops a copy that would run into the trash it is writing to.
            copy.setForbiddenFolder(trash.device(), trash.inode());
            if (!copy.copy(parent.fd(), name, trash.filesFd(), candidate)) {
                trash.release(candidate);
                // Someone took the name in files/ after it was reserved, so the next number is
                // tried.
                if (copy.targetTaken()) {
                    continue;
                }
                return trashFailed(copy.error(), copy.errorString(), errorString);
            }
        }
        if (!trash.flush()) {
            // The flush failed after a rename, so the entry goes back under its old name unless
            // something new has appeared there. If it cannot go back, its info file stays with it.
            if (moveError == 0
                && ::renameat2(trash.filesFd(), candidate.constData(), parent.fd(), name.constData(), RENAME_NOREPLACE) != 0) {
                // It stays in the trash, maybe not for good.
                return trashFailed(trash.error(),
                    QCoreApplication::translate("VRN::Platform::Trash", "%1 went to the trash as %2, but: %3")
                        .arg(source, target, trash.errorString()),
                    errorString);
            }
            copy.removeCopy();
            trash.release(candidate);
            return trashFailed(trash.error(), trash.errorString(), errorString);
        }
        // Comes after the flush, so that a crash in between leaves two copies rather than none.
        if (moveError == EXDEV && !copy.removeSource()) {
            // Nothing of the source is gone, so the copy is redundant and can be dropped. Once
            // anything has been removed, the copy may be the only place that holds it and has to
            // stay.
            if (!copy.removedAny()) {
                copy.removeCopy();
                trash.release(candidate);
                return trashFailed(copy.error(), copy.errorString(), errorString);
            }
            qCWarning(lcTrash) << "moved part of" << source << "to the trash as" << target << "and left the rest:" << copy.errorString();
            return trashFailed(copy.error(),
                QCoreApplication::translate("VRN::Platform::Trash", "%1; what was removed of it is in the trash as %2")
                    .arg(copy.errorString(), target),
                errorString);
        }
        qCDebug(lcTrash) << "moved" << source << "to the trash as" << target << (moveError == EXDEV ? "by a copy" : "");
        // Written on success only; may be null.
        if (trashedPath) {
            *trashedPath = target;
        }
        return true;
    }
    return trashFailed(EEXIST,
        QCoreApplication::translate("VRN::Platform::Trash", "No free name for %1 in the trash").arg(source), errorString);
}

} // namespace VRN::Platform
