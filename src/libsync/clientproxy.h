#pragma once

#include "quillmoorsynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>

class QSettings;
class QUrl;

namespace VRN {

// Turns the proxy settings of the settings file into Qt's application-wide
// proxy, copies proxy settings over from another settings object, and
// looks up the system's proxy for a URL in the background.
class QUILLMOORSYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    static const QString proxyTypeC;
    static const QString proxyHostC;
    static const QString proxyPortC;
    static const QString proxyUserC;
    static const QString proxyPassC;
    static const QString proxyNeedsAuthC;

    explicit ClientProxy(QObject *parent = nullptr);

    // True when there is no settings file or it asks for the system proxy.
    static bool isUsingSystemDefault();

    // Looks the system proxy for `url` up on Qt's global thread pool and
    // calls `slot` (SLOT() signature form, taking a QNetworkProxy) on
    // `receiver` with the answer; a system without proxy answers NoProxy.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *slot);

    // "<type name>://<host>:<port>"; never shows user or password.
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);

    // Removes the global proxy keys from the settings file.
    void cleanupGlobalNetworkConfiguration();

public slots:
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(QSettings &settings);
};

}
