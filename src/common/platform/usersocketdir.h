#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform::UserSocketDir {

// Stand-in for the per-user named pipes: the well-known local sockets that
// other programs of the user (file-manager extensions) connect to live in
// one folder only the user may enter: "quillmoor" below $XDG_RUNTIME_DIR,
// or "quillmoor-<uid>" in the temporary folder when that is unset or not
// the user's own. The folder is made with mode 0700 and refused when it is
// a link, belongs to someone else or is open to others. Empty on failure,
// with the reason in SystemError::lastError().
DORV_EXPORT QString path();

// The socket path of a server name in that folder; empty when there is none.
DORV_EXPORT QString socketPath(const QString &name);

// Paths as the file manager's clients send and receive them. Linux paths
// use "/" only and a backslash is an ordinary file-name character, so both
// directions keep the text as it is; every reply and request path goes
// through these two.
DORV_EXPORT QString toClientPath(const QString &path);
DORV_EXPORT QString fromClientPath(const QString &path);

}
