/*
 * Sends a folder's metadata to the server as the form body of one PUT request and turns the reply
 * into a signal. start() builds the request from the fields stored at construction; finished()
 * looks at the HTTP status alone and emits either success() or error(), both carrying the file id.
 */
#include "updatemetadataapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcUpdateMetadataApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &metadata, const QByteArray &token, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(metadata)
    , _token(token)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    QUrlQuery query;
    // The query goes through this helper before the URL is built from it, so the order of the two
    // lines matters.
    const auto request = E2eeApiRequest::metadataWriteRequest(account(), _token, _signature, query);
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    // In a form body a bare '+' would be decoded as a space, hence the percent-encoding of the
    // value.
    const auto body = QByteArrayLiteral("metaData=") + E2eeApiRequest::percentEncoded(_b64Metadata);
    qCInfo(lcUpdateMetadataApiJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("PUT"), url, request, body);
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    // Only 200 counts as success; another 2xx status such as 204 is reported through error() too.
    if (status != 200) {
        qCWarning(lcUpdateMetadataApiJob) << "error updating the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return false;
    }
    qCDebug(lcUpdateMetadataApiJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

}
