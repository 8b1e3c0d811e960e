#pragma once

#include "quillmoorsynclib.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace VRN {

// The cookie store of an account's access manager. It announces the
// cookies a server sets and keeps persistent cookies in a file across
// restarts.
class QUILLMOORSYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // The whole cookie list; the account empties the jar through it.
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    // Drops session cookies and expired cookies.
    void clearSessionCookies();

    // Writes the persistent, unexpired cookies to `fileName`, readable by
    // the owner only.
    bool save(const QString &fileName);
    // Replaces all cookies by those stored in `fileName`.
    bool restore(const QString &fileName);

signals:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

}
