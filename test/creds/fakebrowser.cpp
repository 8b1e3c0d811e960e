/*
 * Registers itself as Qt's handler for http and https links, records each link it is given and can
 * post the login form to it. The handlers are global to the program and call open by name, so it
 * has to remain a slot.
 */
#include "fakebrowser.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkReply>
#include <QUrlQuery>

namespace VRN::Test {

FakeBrowser::FakeBrowser()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

FakeBrowser::~FakeBrowser()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

int FakeBrowser::logIn(const QUrl &page, const QString &user, const QString &password)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("user"), user);
    form.addQueryItem(QStringLiteral("password"), password);
    QNetworkRequest request(page);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    auto reply = _network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // deleteLater waits for a later pass of an event loop, so the status can still be read below;
    // without an HTTP answer it is 0.
    reply->deleteLater();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void FakeBrowser::open(const QUrl &url)
{
    opened << url;
    if (!user.isEmpty()) {
        // Later, as a user would: the program goes on meanwhile.
        QMetaObject::invokeMethod(this, [this, url] { logIn(url, user, password); }, Qt::QueuedConnection);
    }
}

}
