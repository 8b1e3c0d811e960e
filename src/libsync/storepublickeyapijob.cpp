#include "storepublickeyapijob.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "brightmere.sync.networkjob.storepublickey", QtInfoMsg)

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    _body = QByteArrayLiteral("publicKey=") + QUrl::toPercentEncoding(QString::fromUtf8(publicKey));
}

void StorePublicKeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(QByteArrayLiteral("PUT"), url, request, _body);
    AbstractNetworkJob::start();
}

bool StorePublicKeyApiJob::finished()
{
    const auto statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (statusCode != 200) {
        qCWarning(lcStorePublicKeyApiJob) << "Sending public key ended with" << path() << errorString() << statusCode;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), statusCode);
    return true;
}

}
