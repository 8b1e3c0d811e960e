#include "storeprivatekeyapijob.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "brightmere.sync.networkjob.storeprivatekey", QtInfoMsg)

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _body = QByteArrayLiteral("privateKey=") + QUrl::toPercentEncoding(QString::fromUtf8(privateKey));
}

void StorePrivateKeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    // The form type the network layer would pick for the body anyway.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(QByteArrayLiteral("POST"), url, request, _body);
    AbstractNetworkJob::start();
}

bool StorePrivateKeyApiJob::finished()
{
    const auto statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (statusCode != 200) {
        qCWarning(lcStorePrivateKeyApiJob) << "Sending private key ended with" << path() << errorString() << statusCode;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), statusCode);
    return true;
}

}
