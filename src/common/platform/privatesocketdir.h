#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform::PrivateSocketDir {

// Stand-in for named pipes of the process: local sockets live in a folder
// that only the user may enter, made once per process with a random name
// below $XDG_RUNTIME_DIR (the temporary folder when that is unusable).
// Empty when no such folder can be made; the reason is in
// SystemError::lastError().
DORV_EXPORT QString path();

// The socket path for a server name of this process.
DORV_EXPORT QString socketPath(const QString &name);

// Whether the peer of a connected local socket runs as the same user.
DORV_EXPORT bool peerIsCurrentUser(qintptr socketDescriptor);

// The process id of the peer of a connected local socket; -1 when unknown.
DORV_EXPORT qint64 peerProcessId(qintptr socketDescriptor);

}
