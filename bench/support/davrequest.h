#pragma once

// A request for a file in the test server user's WebDAV folder, carrying
// the user's credentials: what a bare client sends.

#include "testserver.h"

#include <QNetworkRequest>

namespace VRN::Bench {

inline QNetworkRequest davRequest(const Test::TestServer &server, const QString &name)
{
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    url.setPath(url.path() + name);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (user.name + QLatin1Char(':') + user.password).toUtf8().toBase64());
    return request;
}

}
