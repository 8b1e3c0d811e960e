#pragma once

#include "syncfwd.h"

#include <QByteArray>
#include <QNetworkRequest>

class QNetworkReply;
class QUrl;
class QUrlQuery;

namespace VRN::E2eeApiRequest {

// The request of the end-to-end-encryption API with its common header.
QNetworkRequest makeRequest();
// The same for a form-encoded body.
QNetworkRequest formRequest();
// The API path under the account's URL, asking for a JSON answer.
QUrl jsonUrl(const AccountPtr &account, const QString &path);
// The server's end-to-end-encryption API is version 2.0 or newer.
bool isApiV2(const AccountPtr &account);
// UTF-8 text with every byte outside the unreserved characters encoded.
QByteArray percentEncoded(const QByteArray &data);
int httpStatus(const QNetworkReply *reply);
// A form request that writes a folder's metadata under its lock token: token
// and signature go in headers on API 2.0, the token in the query before.
// Adds the query items to `query`.
QNetworkRequest metadataWriteRequest(const AccountPtr &account, const QByteArray &token, const QByteArray &signature, QUrlQuery &query);

}
