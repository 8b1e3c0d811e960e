/*
 * Reads the proxy settings through ConfigFile and installs the result as Qt's application proxy,
 * which serves connections that have no proxy of their own. setupQtProxyFromConfig() picks by
 * type: none, the system's, or the configured host as SOCKS5 or HTTP. Copying or removing the
 * stored keys does not touch the active proxy, so the setup has to be called again for a change to
 * take effect.
 */
#include "clientproxy.h"

#include "configfile.h"
#include "systemproxyrunnable.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

namespace VRN {

Q_LOGGING_CATEGORY(lcClientProxy, "brightmere.sync.clientproxy", QtInfoMsg)

const QString ClientProxy::proxyTypeC = QStringLiteral("Proxy/type");
const QString ClientProxy::proxyHostC = QStringLiteral("Proxy/host");
const QString ClientProxy::proxyPortC = QStringLiteral("Proxy/port");
const QString ClientProxy::proxyUserC = QStringLiteral("Proxy/user");
const QString ClientProxy::proxyPassC = QStringLiteral("Proxy/pass");
const QString ClientProxy::proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");

namespace {

    // Host, port and, when needed, user and password of the settings; the
    // type is left to the caller.
    QNetworkProxy proxyFromConfig(const ConfigFile &cfg)
    {
        QNetworkProxy proxy;
        // Without a host name the stored port and login are ignored and a default-constructed
        // proxy is returned.
        if (cfg.proxyHostName().isEmpty()) {
            return QNetworkProxy();
        }
        proxy.setHostName(cfg.proxyHostName());
        proxy.setPort(cfg.proxyPort());
        // A stored login is left out unless authentication is switched on.
        if (cfg.proxyNeedsAuth()) {
            proxy.setUser(cfg.proxyUser());
            proxy.setPassword(cfg.proxyPassword());
        }
        return proxy;
    }

}

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile cfg;
    if (cfg.exists()) {
        return cfg.proxyType() == QNetworkProxy::DefaultProxy;
    }
    // Matches setupQtProxyFromConfig(), which also starts from DefaultProxy when there is no file.
    return true;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    // Leaves the switch, so a value outside the enum ends in "NoProxy" too. Having no default
    // label lets the compiler warn about an enumerator that is not handled.
    case QNetworkProxy::NoProxy:
        break;
    }
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    // Passing all three to one arg() call fills the markers in a single pass, so a "%3" inside a
    // host name is not replaced.
    return QStringLiteral("%1://%2:%3")
        .arg(QLatin1String(proxyTypeToCStr(proxy.type())), proxy.hostName(), QString::number(proxy.port()));
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile cfg;
    // An int, since the number in the file need not be a valid ProxyType; the default case below
    // handles such values.
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;

    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        proxy = proxyFromConfig(cfg);
    }

    switch (proxyType) {
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        return;
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        // The query names no host, and only the first proxy of the answer is kept, so one choice
        // serves all servers.
        const QNetworkProxyQuery query(QString(), -1, QStringLiteral("http"), QNetworkProxyQuery::TcpSocket);
        const auto proxies = QNetworkProxyFactory::proxyForQuery(query);
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        // proxyFromConfig() leaves the type open; it is set before logging so that the printed
        // text shows it.
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        break;
    // Other types, HttpCachingProxy for instance, leave the current application proxy as it is.
    default:
        return;
    }

    // Switches the system lookup off so that the single proxy set next is the one in force.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(QSettings &settings)
{
    // The type key decides whether there is anything to copy: a host without a type is ignored.
    // With a type, missing values arrive as empty strings, port 0 and no authentication.
    if (!settings.contains(proxyTypeC)) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    ConfigFile cfg;
    cfg.setProxyType(settings.value(proxyTypeC).toInt(), settings.value(proxyHostC).toString(),
        settings.value(proxyPortC).toInt(), settings.value(proxyNeedsAuthC).toBool(), settings.value(proxyUserC).toString(),
        settings.value(proxyPassC).toString());
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (const auto &key : { proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC }) {
        settings.remove(key);
    }
    // Writes the removals out now instead of leaving that to a later moment.
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot)
{
    auto runnable = new SystemProxyRunnable(url);
    // Connected before start(), because the pool may run and delete the runnable at once. A signal
    // emitted on a pool thread is queued to a receiver living in another thread, which therefore
    // needs a running event loop.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), receiver, slot);
    QThreadPool::globalInstance()->start(runnable); // auto-deletes
}

}
