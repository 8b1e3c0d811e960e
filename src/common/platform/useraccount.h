#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// The account the process runs as.
class DORV_EXPORT UserAccount
{
public:
    // The login name of the effective user; empty on failure, with the
    // reason in SystemError::lastError().
    static QString currentUserName();
};

} // namespace VRN::Platform
