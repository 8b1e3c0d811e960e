/*
 * Gives the process one private folder for its sockets and tells who is at the other end of a
 * connection. The first call of path() makes the folder, later calls and socketPath() reuse the
 * stored name, and a static object's destructor removes it at normal exit. The peer functions need
 * none of this, only a connected socket.
 */
#include "platform/privatesocketdir.h"

#include "platform/privatefolder.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>

#include <mutex>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VRN::Platform::PrivateSocketDir {

namespace {
    // Removes the folder when the process ends, once its sockets are gone.
    struct Folder
    {
        QString path;
        ~Folder()
        {
            // The path is empty if no folder was made. rmdir() removes only an empty folder, so a
            // socket still there keeps it.
            if (!path.isEmpty()) {
                ::rmdir(QFile::encodeName(path).constData());
            }
        }
    };

    Folder folder;
    std::once_flag made;
}

QString path()
{
    // A failed attempt counts as done too: later calls return the empty path without trying again.
    std::call_once(made, [] {
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!PrivateFolder::isPrivate(base, PrivateFolder::Links::Follow)) {
            base = QDir::tempPath();
        }
        // mkdtemp() replaces the six X characters in place, so the pattern then holds the real
        // name.
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("/quillmoor-XXXXXX"));
        // mkdtemp makes the folder with mode 0700 under a random name.
        if (::mkdtemp(pattern.data())) {
            folder.path = QFile::decodeName(pattern);
        } else {
            SystemError::setLastErrorFromErrno();
        }
    });
    return folder.path;
}

QString socketPath(const QString &name)
{
    const QString dir = path();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
}

namespace {
    bool peerCredentials(qintptr socketDescriptor, struct ucred *credentials)
    {
        socklen_t length = sizeof(*credentials);
        if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, credentials, &length) != 0) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
        return true;
    }
}

bool peerIsCurrentUser(qintptr socketDescriptor)
{
    struct ucred credentials {};
    // A failed query counts as a different user.
    return peerCredentials(socketDescriptor, &credentials) && credentials.uid == ::geteuid();
}

qint64 peerProcessId(qintptr socketDescriptor)
{
    struct ucred credentials {};
    return peerCredentials(socketDescriptor, &credentials) ? credentials.pid : -1;
}

}
