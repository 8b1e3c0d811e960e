/*
 * Picks the user's socket folder anew on each call, makes sure it is private, and builds socket
 * paths from it; the client path conversions return their input.
 */
#include "platform/usersocketdir.h"

#include "platform/privatefolder.h"

#include <QDir>

#include <unistd.h>

namespace VRN::Platform::UserSocketDir {

QString path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // For user id 1000 without a private runtime folder this gives /tmp/quillmoor-1000 where the
    // temporary folder is /tmp.
    const QString folder = PrivateFolder::isPrivate(runtime, PrivateFolder::Links::Follow)
        ? runtime + QStringLiteral("/quillmoor")
        : QDir::tempPath() + QStringLiteral("/quillmoor-%1").arg(::geteuid());
    return PrivateFolder::ensure(folder) ? folder : QString();
}

QString socketPath(const QString &name)
{
    const QString folder = path();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QString toClientPath(const QString &path)
{
    return path;
}

QString fromClientPath(const QString &path)
{
    return path;
}

}
