/*
 * Windows-style attributes are put together from three sources: lstat() for type and permission
 * bits, an extended attribute for Hidden and System, and the name for a leading dot. get() merges
 * them, while set() splits a request up again, writing the extended attribute first and the
 * permission bits second. If the second step fails, the first stays applied.
 */
#include "platform/fileattributes.h"

#include "platform/systemerror.h"
#include "platform/xattr.h"

#include <QFile>

#include <sys/stat.h>

namespace VRN::Platform {

namespace {
    // Used as a mask on reading and writing, so other bits in a stored number have no effect: a
    // stored "7" yields 6.
    constexpr quint32 storedFlags = FileAttributes::Hidden | FileAttributes::System;

    bool nameIsHidden(const QString &path)
    {
        QString name = path;
        // Trailing slashes would leave an empty last segment; "/home/u/.cfg/" is judged by ".cfg".
        // The root "/" keeps its slash and is not hidden.
        while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
    }
}

quint32 FileAttributes::get(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(file.constData(), &st) != 0) {
        if (path.isEmpty()) {
            SystemError::setLastError(SystemError::PathNotFound);
        } else {
            SystemError::setLastErrorFromErrno();
        }
        return Invalid;
    }

    quint32 attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= ReparsePoint;
        struct stat target {};
        // Only the Directory bit looks at the link's target; a dangling link simply goes without
        // it.
        if (::stat(file.constData(), &target) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= Directory;
        }
    } else {
        if (S_ISDIR(st.st_mode)) {
            attributes |= Directory;
        }
        if ((st.st_mode & 0222) == 0) {
            attributes |= ReadOnly;
        }
    }

    attributes |= storedAttributes(path);
    if (nameIsHidden(path)) {
        attributes |= Hidden;
    }
    if (attributes == 0) {
        // Normal stands alone: it is reported only when no other bit is set.
        attributes = Normal;
    }
    return attributes;
}

quint32 FileAttributes::storedAttributes(const QString &path)
{
    bool found = false;
    bool ok = false;
    const QByteArray stored = ExtendedAttributes::read(path, extendedAttributeName, &found, &ok);
    // Text that is not a number converts to 0, so it reads as no flags.
    return found ? (stored.trimmed().toUInt() & storedFlags) : 0;
}

bool FileAttributes::set(const QString &path, quint32 attributes)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(file.constData(), &st) != 0) {
        if (path.isEmpty()) {
            SystemError::setLastError(SystemError::PathNotFound);
        } else {
            SystemError::setLastErrorFromErrno();
        }
        return false;
    }

    quint32 flags = attributes & storedFlags;
    if (nameIsHidden(path)) {
        flags &= ~quint32(Hidden); // the name says so already
    }
    bool found = false;
    bool ok = false;
    const QByteArray stored = ExtendedAttributes::read(path, extendedAttributeName, &found, &ok);
    const quint32 storedValue = found ? (stored.trimmed().toUInt() & storedFlags) : 0;
    // An attribute that exists but amounts to no flags, such as a stored "0", is still written
    // with an empty value although both sides equal 0.
    if (flags != storedValue || (found && flags == 0)) {
        const QByteArray value = flags ? QByteArray::number(flags) : QByteArray();
        if (!ExtendedAttributes::write(path, extendedAttributeName, value)) {
            return false;
        }
    }

    // A symbolic link has no permission bits of its own.
    if (!S_ISLNK(st.st_mode)) {
        // The set-user-ID, set-group-ID and sticky bits are carried along, as chmod() replaces
        // them as well.
        const mode_t mode = st.st_mode & 07777;
        mode_t wanted = mode;
        if (attributes & ReadOnly) {
            wanted &= ~mode_t(0222);
        } else if ((mode & 0222) == 0) {
            // Write permission is added only if nobody has it: 0444 becomes 0644, while 0464 stays
            // as it is.
            wanted |= S_IWUSR;
        }
        if (wanted != mode && ::chmod(file.constData(), wanted) != 0) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
    }
    return true;
}

} // namespace VRN::Platform
