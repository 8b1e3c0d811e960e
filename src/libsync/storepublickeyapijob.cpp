/*
 * Sends the public key with PUT as a form body and passes on the JSON reply and its HTTP status.
 * setPublicKey() has to run before start(), which sends whatever body is stored, even an empty
 * one. finished() emits the same signal for success and failure.
 */
#include "storepublickeyapijob.h"

#include "e2eeapirequest.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "brightmere.sync.networkjob.storepublickey", QtInfoMsg)

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    _body = QByteArrayLiteral("publicKey=") + E2eeApiRequest::percentEncoded(publicKey);
}

void StorePublicKeyApiJob::start()
{
    sendRequest(QByteArrayLiteral("PUT"), E2eeApiRequest::jsonUrl(account(), path()), E2eeApiRequest::formRequest(), _body);
    AbstractNetworkJob::start();
}

bool StorePublicKeyApiJob::finished()
{
    const auto statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status other than 200 is logged but changes nothing else; the receiver decides what it
    // means.
    if (statusCode != 200) {
        qCWarning(lcStorePublicKeyApiJob) << "Sending public key ended with" << path() << errorString() << statusCode;
    }
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), statusCode);
    return true;
}

}
