/*
 * Checks that a folder belongs to the effective user alone, and makes such a folder on request.
 */
#include "platform/privatefolder.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform::PrivateFolder {

bool isPrivate(const QString &folder, Links links)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        return false;
    }
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat st {};
    const int result = links == Links::Follow ? ::stat(encoded.constData(), &st) : ::lstat(encoded.constData(), &st);
    // Any group or other bit disqualifies: 0700 & 077 is 0, but 0750 & 077 leaves 050.
    return result == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool ensure(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    // EEXIST says only that something has the name, perhaps a file or a link, so the check below
    // decides. Missing parents are not made.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    if (!isPrivate(folder, Links::Refuse)) {
        SystemError::setLastError(SystemError::AccessDenied);
        return false;
    }
    return true;
}

}
