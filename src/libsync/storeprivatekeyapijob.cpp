/*
 * Posts the private key as a form body and hands back the parsed JSON reply with its HTTP status.
 * setPrivateKey() prepares the body, start() sends it, and finished() emits the same signal for
 * success and failure, so the receiver has to check the status.
 */
#include "storeprivatekeyapijob.h"

#include "e2eeapirequest.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "brightmere.sync.networkjob.storeprivatekey", QtInfoMsg)

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    // Encoded so that a + or & inside the key cannot change or split the form value.
    _body = QByteArrayLiteral("privateKey=") + E2eeApiRequest::percentEncoded(privateKey);
}

void StorePrivateKeyApiJob::start()
{
    sendRequest(QByteArrayLiteral("POST"), E2eeApiRequest::jsonUrl(account(), path()), E2eeApiRequest::formRequest(), _body);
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
