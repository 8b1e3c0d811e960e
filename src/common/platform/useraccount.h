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
    // The effective user as a security identifier in text form, the way
    // other systems name Unix users: "S-1-22-1-" and the user id.
    static QString currentUserSid();
};

} // namespace VRN::Platform
