#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform::PrivateFolder {

enum class Links { Follow, Refuse };

// Whether `folder` is a directory of the effective user that nobody else
// may enter (no group or other permission bits). With Links::Refuse a
// symbolic link is never private, whatever it points to.
DORV_EXPORT bool isPrivate(const QString &folder, Links links);

// Makes `folder` with mode 0700 when it is missing, then checks that it is
// a private directory and not a link. On failure the reason is in
// SystemError::lastError().
DORV_EXPORT bool ensure(const QString &folder);

}
