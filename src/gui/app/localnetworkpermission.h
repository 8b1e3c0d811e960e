#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace VRN {

// The hook through which the connection check and the account wizard ask
// for access to the local network before they contact a server.
class LocalNetworkPermission
{
public:
    // `callback` gets true when access is denied. Nothing restricts local
    // network access here: with a context the answer is false at once,
    // without one no answer comes.
    static void requestAccess(const QUrl &serverUrl, QObject *context, const std::function<void(bool denied)> &callback);
    static QString disabledMessage();
};

}
