/*
 * Sends a request that sets or clears the encryption flag of one folder and reports the outcome by
 * signal. The constructor fixes the target path from the file id, start() picks the verb from the
 * flag action, and finished() turns the HTTP status into success() or error().
 */
#include "setencryptionflagapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSetEncryptionFlagApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
    FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("encrypted/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    const auto request = E2eeApiRequest::makeRequest();
    const auto url = Utility::concatUrlPath(account()->url(), path());
    sendRequest(_flagAction == SetFlag ? QByteArrayLiteral("PUT") : QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    // The macro evaluates its arguments only when debug output is on for this category, so
    // otherwise the body stays unread.
    qCDebug(lcSetEncryptionFlagApiJob) << "Encryption Flag Return" << reply()->readAll();
    if (status == 200) {
        emit success(_fileId);
    } else {
        qCWarning(lcSetEncryptionFlagApiJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        emit error(_fileId, status, errorString());
    }
    return true;
}

}
