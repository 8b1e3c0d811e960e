#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace VRN {

// Downloads an icon (or any small resource) by absolute URL; starts at once.
// Redirects are followed to http and https only, never from HTTPS to HTTP, and the account's
// credentials go only to the account's own server.
class QUILLMOORSYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

    static constexpr int maxRedirects = 10;

signals:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private slots:
    void finished();

private:
    void get(const QUrl &url);

    AccountPtr _account;
    int _redirects = 0;
};

}
