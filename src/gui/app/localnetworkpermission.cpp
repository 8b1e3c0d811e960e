/*
 * Answers every request on the spot: the callback runs inside requestAccess, before it returns, so
 * callers must have their state ready beforehand.
 */
#include "localnetworkpermission.h"

#include <QCoreApplication>

namespace VRN {

void LocalNetworkPermission::requestAccess(const QUrl &, QObject *context, const std::function<void(bool denied)> &callback)
{
    if (context && callback) {
        callback(false);
    }
}

QString LocalNetworkPermission::disabledMessage()
{
    return QCoreApplication::translate("LocalNetworkPermission", "Local Network access is disabled. Enable it to connect to the server.");
}

}
