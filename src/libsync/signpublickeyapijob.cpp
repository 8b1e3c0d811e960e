/*
 * Posts a signing request as a form body and passes the JSON reply on with its HTTP status.
 * setCsr() builds the body that start() sends, and finished() reports through the same signal
 * whether or not the request worked.
 */
#include "signpublickeyapijob.h"

#include "e2eeapirequest.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "brightmere.sync.networkjob.sendcsr", QtInfoMsg)

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    // Encoded so that a + or & inside the value is not read as form syntax.
    _body = QByteArrayLiteral("csr=") + E2eeApiRequest::percentEncoded(csr);
}

void SignPublicKeyApiJob::start()
{
    sendRequest(QByteArrayLiteral("POST"), E2eeApiRequest::jsonUrl(account(), path()), E2eeApiRequest::formRequest(), _body);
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
