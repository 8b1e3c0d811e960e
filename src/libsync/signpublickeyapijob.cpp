#include "signpublickeyapijob.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "brightmere.sync.networkjob.sendcsr", QtInfoMsg)

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _body = QByteArrayLiteral("csr=") + QUrl::toPercentEncoding(QString::fromUtf8(csr));
}

void SignPublicKeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(QByteArrayLiteral("POST"), url, request, _body);
    AbstractNetworkJob::start();
}

bool SignPublicKeyApiJob::finished()
{
    const auto statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcSignPublicKeyApiJob) << "Sending CSR ended with" << path() << errorString() << statusCode;
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), statusCode);
    return true;
}

}
