/*
 * Reads, writes and removes extended attributes with the calls that do not follow a final link.
 * Reading grows a buffer until the value fits; writing tries once, and on a permission error may
 * retry with the owner's write bit briefly set. Both report failure from errno, so errno must
 * survive until the error is stored.
 */
#include "platform/xattr.h"

#include "platform/systemerror.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace VRN::Platform::ExtendedAttributes {

namespace {
    int applyChange(const QByteArray &file, const char *name, const QByteArray &value)
    {
        if (value.isNull()) {
            const int rc = ::lremovexattr(file.constData(), name);
            // Removing an attribute that is not there counts as success.
            return (rc != 0 && errno == ENODATA) ? 0 : rc;
        }
        return ::lsetxattr(file.constData(), name, value.constData(), size_t(value.size()), 0);
    }
}

QByteArray read(const QString &path, const char *name, bool *found, bool *ok)
{
    *found = false;
    *ok = false;
    const QByteArray file = QFile::encodeName(path);
    QByteArray value(256, Qt::Uninitialized);
    // The value can grow between the size query and the next read, hence the bounded retries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::lgetxattr(file.constData(), name, value.data(), size_t(value.size()));
        if (size >= 0) {
            value.truncate(size);
            *found = true;
            *ok = true;
            return value;
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            // Nothing stored, or a file system or link that keeps none.
            *ok = true;
            return {};
        }
        if (errno != ERANGE) {
            break;
        }
        const ssize_t needed = ::lgetxattr(file.constData(), name, nullptr, 0);
        if (needed < 0) {
            break;
        }
        // The extra byte keeps the size above zero, since a size of 0 would make lgetxattr report
        // a length instead of reading.
        value.resize(needed + 1);
    }
    SystemError::setLastErrorFromErrno();
    return {};
}

bool write(const QString &path, const char *name, const QByteArray &value)
{
    const QByteArray file = QFile::encodeName(path);
    if (applyChange(file, name, value) == 0) {
        return true;
    }
    int error = errno;
    if (error == EACCES) {
        // User attributes need write permission. Windows lets the owner change
        // attributes of a read-only file, so lend the owner write permission.
        struct stat st {};
        // chmod follows links, so they are left out here.
        if (::lstat(file.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()
            && ::chmod(file.constData(), (st.st_mode & 07777) | S_IWUSR) == 0) {
            const int rc = applyChange(file, name, value);
            // Saved before the mode is restored, as that chmod may overwrite errno.
            error = errno;
            ::chmod(file.constData(), st.st_mode & 07777);
            if (rc == 0) {
                return true;
            }
        }
    }
    errno = error;
    SystemError::setLastErrorFromErrno();
    return false;
}

}
