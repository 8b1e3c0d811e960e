#pragma once

#include <QNetworkProxy>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace VRN::Test {

// A private HTTP proxy (tinyproxy) for integration tests, on a free loopback
// port. Every instance writes its own configuration into a temporary folder
// and runs /usr/bin/tinyproxy in the foreground; stop() or the destructor
// ends it, so start and stop one per test.
//
//     VRN::Test::ProxyServer proxy;
//     ProxyServer::Options options;
//     options.user = QStringLiteral("proxyuser");
//     options.password = QStringLiteral("proxypass");   // 407 without them
//     QVERIFY2(proxy.start(options), qPrintable(proxy.errorString()));
//     manager.setProxy(proxy.proxy());
//     manager.get(QNetworkRequest(testServer.url()));
//
// Qt sends requests for loopback hosts through the application proxy
// (QNetworkProxy::setApplicationProxy) never; set the proxy on the access
// manager to reach a local server through it.
//
// Needs the Debian package tinyproxy-bin (scripts/install-deps).
class ProxyServer
{
public:
    struct Options
    {
        QString user; // with password: Basic proxy authentication is required
        QString password;
        int startTimeoutMs = 10000;
    };

    ProxyServer();
    ~ProxyServer();
    ProxyServer(const ProxyServer &) = delete;
    ProxyServer &operator=(const ProxyServer &) = delete;

    bool start();
    bool start(const Options &options);
    void stop();

    bool isRunning() const;
    QString errorString() const;

    QString host() const; // "127.0.0.1"
    quint16 port() const;
    // An HTTP proxy of this server, without user and password.
    QNetworkProxy proxy() const;
    // The proxy's log; requests appear as "Request (file descriptor N): GET <url> HTTP/1.1".
    QString log() const;

private:
    bool writeConfig(const Options &options);

    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QTemporaryDir> _workDir;
    quint16 _port = 0;
    QString _errorString;
};

}
