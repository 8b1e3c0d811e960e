#pragma once

#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace VRN::Test {

// A private Apache httpd for integration tests: plain WebDAV, redirects,
// basic authentication and TLS on a free loopback port. Every instance
// writes its own minimal configuration into a temporary folder and runs
// /usr/sbin/apache2 in the foreground; the destructor stops it.
//
//     VRN::Test::ApacheServer apache;
//     ApacheServer::Options options;
//     options.extraConfig = QStringLiteral("Redirect 307 /old /htdocs/new.txt");
//     QVERIFY2(apache.start(options), qPrintable(apache.errorString()));
//
// Served paths:
// - "/" and "/htdocs/...": static files from documentRoot();
// - "/dav/": WebDAV (mod_dav_fs) on davRoot(), no authentication;
// - "/private/": documentRoot()'s "private" folder behind basic
//   authentication with `users`.
// The access log records, per request, the method, path, status, the
// Authorization header's scheme (or "-") and the request's Content-Length.
class ApacheServer
{
public:
    struct Options
    {
        bool tls = false; // HTTPS with a certificate made by `openssl req`
        QList<QPair<QString, QString>> users { { QStringLiteral("alice"), QStringLiteral("alice-password") } };
        QString extraConfig; // further server configuration; "@PORT@" is replaced by the port
        int startTimeoutMs = 10000;
    };

    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer &) = delete;
    ApacheServer &operator=(const ApacheServer &) = delete;

    bool start();
    bool start(const Options &options);
    void stop();

    bool isRunning() const;
    QString errorString() const;

    QUrl url() const; // http(s)://127.0.0.1:<port>/
    quint16 port() const;
    QString documentRoot() const;
    QString davRoot() const;
    QList<QSslCertificate> caCertificates() const;

    // Lines of the access log: "METHOD PATH STATUS AUTH-SCHEME CONTENT-LENGTH".
    QStringList accessLog() const;
    QString errorLog() const;

private:
    bool makeCertificate();
    bool writeConfig(const Options &options);

    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QTemporaryDir> _workDir;
    quint16 _port = 0;
    bool _tls = false;
    QString _errorString;
};

}
