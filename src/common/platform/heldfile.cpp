/*
 * Keeps an O_PATH descriptor open on a file, which pins its inode, and reads the inode's link
 * count to tell whether a name is left.
 */
#include "platform/heldfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform {

HeldFile::~HeldFile()
{
    release();
}

bool HeldFile::hold(const QString &path)
{
    release();
    // A path handle: it reads nothing and locks nothing.
    _fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    return _fd >= 0;
}

void HeldFile::release()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

bool HeldFile::isStillLinked() const
{
    struct stat st {};
    // With another hard link left the count stays above zero, so this remains true.
    return _fd >= 0 && ::fstat(_fd, &st) == 0 && st.st_nlink > 0;
}

} // namespace VRN::Platform
