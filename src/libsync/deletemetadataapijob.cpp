/*
 * Deletes an encrypted folder's metadata and answers with either success() or error(). The
 * constructor builds the path from the file id, and start() joins it to the account's URL and adds
 * the token as a header.
 */
#include "deletemetadataapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcDeleteMetadataApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    auto request = E2eeApiRequest::makeRequest();
    request.setRawHeader(QByteArrayLiteral("e2e-token"), _token);
    // The path is relative to the account's base URL, not to its WebDAV root, so the full URL is
    // built here.
    const auto url = Utility::concatUrlPath(account()->url(), path());
    sendRequest(QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
}

bool DeleteMetadataApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    // Only 200 counts as success; another 2xx status such as 204 ends in error() as well.
    if (status != 200) {
        qCWarning(lcDeleteMetadataApiJob) << "error removing metadata for" << path() << errorString() << status
                                          << "Full Error Log" << reply()->readAll();
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

}
