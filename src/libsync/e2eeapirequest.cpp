#include "e2eeapirequest.h"

#include "account.h"
#include "capabilities.h"

#include <QNetworkReply>
#include <QUrl>

namespace VRN::E2eeApiRequest {

QNetworkRequest makeRequest()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    return request;
}

bool isApiV2(const AccountPtr &account)
{
    return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

QByteArray percentEncoded(const QByteArray &data)
{
    return QUrl::toPercentEncoding(QString::fromUtf8(data));
}

int httpStatus(const QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

}
