/*
 * Builds the URLs and requests that the end-to-end-encryption jobs send, so that headers, body
 * type and the differences between API versions are settled in one place. The request functions
 * build on each other: makeRequest sets the common header, formRequest adds the content type, and
 * metadataWriteRequest adds token and signature.
 */
#include "e2eeapirequest.h"

#include "account.h"
#include "capabilities.h"
#include "utility.h"

#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

namespace VRN::E2eeApiRequest {

QNetworkRequest makeRequest()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    return request;
}

QNetworkRequest formRequest()
{
    auto request = makeRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

QUrl jsonUrl(const AccountPtr &account, const QString &path)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return Utility::concatUrlPath(account->url(), path, query);
}

bool isApiV2(const AccountPtr &account)
{
    // A null account counts as the older API.
    return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

QByteArray percentEncoded(const QByteArray &data)
{
    return QUrl::toPercentEncoding(QString::fromUtf8(data));
}

int httpStatus(const QNetworkReply *reply)
{
    // Gives 0 for a null reply and also when no HTTP status was received.
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// Changes the caller's query, so the URL has to be built from it after this call.
QNetworkRequest metadataWriteRequest(const AccountPtr &account, const QByteArray &token, const QByteArray &signature, QUrlQuery &query)
{
    auto request = formRequest();
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    if (isApiV2(account)) {
        if (!signature.isEmpty()) {
            request.setRawHeader(QByteArrayLiteral("X-BM-E2EE-SIGNATURE"), signature);
        }
        request.setRawHeader(QByteArrayLiteral("e2e-token"), token);
    } else {
        query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(token));
    }
    return request;
}

}
