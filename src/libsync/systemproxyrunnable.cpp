/*
 * Looks up the system proxies for one URL and emits the first, or NoProxy when the list is empty.
 */
#include "systemproxyrunnable.h"

#include <QMetaType>
#include <QNetworkProxyFactory>

namespace VRN {

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    // Queued delivery to another thread needs the type registered.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    if (proxies.isEmpty()) {
        emit systemProxyLookedUp(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        emit systemProxyLookedUp(proxies.first());
    }
}

}
