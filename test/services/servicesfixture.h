#pragma once

// Accounts on the test server for the server-services tests.

#include "../libsync/testcredentials.h"

#include "account.h"
#include "jsonapijob.h"
#include "testserver.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>

#include <utility>

namespace VRN::Test {

// An account of a server user; `password` replaces the user's own.
inline AccountPtr serverAccount(TestServer &server, int user = 0, const QString &password = QString())
{
    const auto u = server.user(user);
    auto account = Account::create();
    account->setUrl(server.url());
    account->setDavUser(u.name);
    account->setCredentials(new TestCredentials(u.name, password.isEmpty() ? u.password : password));
    return account;
}

// The server's capability document, as the connection check reads it.
inline QVariantMap serverCapabilities(const AccountPtr &account)
{
    const auto job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/cloud/capabilities"));
    QSignalSpy spy(job, &JsonApiJob::jsonReceived);
    job->start();
    if (!spy.wait(10000)) {
        return {};
    }
    const auto json = spy.at(0).at(0).value<QJsonDocument>();
    return json.object()
        .value(QStringLiteral("ocs")).toObject()
        .value(QStringLiteral("data")).toObject()
        .value(QStringLiteral("capabilities")).toObject()
        .toVariantMap();
}

// One plain request with the user's password; the HTTP status, 0 without a reply.
inline int davRequest(TestServer &server, const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray(),
    int user = 0, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    const auto u = server.user(user);
    QUrl url = server.davUrl(u.name);
    url.setPath(url.path() + path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (u.name + QLatin1Char(':') + u.password).toUtf8().toBase64());
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkAccessManager manager;
    const auto reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// The server's metadata of one item of a user's tree.
inline QJsonObject treeItem(TestServer &server, const QString &user, const QString &path)
{
    return server.tree(user).value(path).toObject();
}

}
