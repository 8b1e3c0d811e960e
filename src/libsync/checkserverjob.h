#pragma once

#include "abstractnetworkjob.h"

#include <QJsonObject>

namespace VRN {

// Fetches the server's status document, learns the server's real base URL
// from permanent redirects of it, and records the connection's TLS details
// in the account.
class QUILLMOORSYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

signals:
    // The server URL after permanent redirects, and the status object.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    // The reply is valid only during the call.
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

private slots:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    void mergeSslConfigurationForSslButton(const QSslConfiguration &config);

    bool _subdirFallback = false;
    QUrl _serverUrl;
    int _permanentRedirects = 0;
};

}
