/*
 * Turns the effective user id into a login name through the user database, or into a text
 * identifier from the number alone.
 */
#include "platform/useraccount.h"

#include "platform/systemerror.h"

#include <QByteArray>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace VRN::Platform {

QString UserAccount::currentUserName()
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found || !found->pw_name) {
        // getpwuid_r returns its error code instead of setting errno; 0 without an entry means the
        // user is unknown.
        SystemError::setLastError(rc != 0 ? SystemError::fromErrno(rc) : SystemError::FileNotFound);
        return {};
    }
    return QString::fromLocal8Bit(found->pw_name);
}

QString UserAccount::currentUserSid()
{
    return QStringLiteral("S-1-22-1-%1").arg(::geteuid());
}

} // namespace VRN::Platform
