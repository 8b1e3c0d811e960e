/*
 * Posts the metadata of one encrypted folder as a form body and reports by signal whether the
 * server took it. start() gathers the request, the query and the URL from the constructor's
 * values, and finished() counts HTTP 200 alone as success.
 */
#include "storemetadataapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcStoreMetadataApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(metadata)
    , _signature(signature)
{
}

void StoreMetaDataApiJob::start()
{
    if (E2eeApiRequest::isApiV2(account()) && _signature.isEmpty()) {
        qCWarning(lcStoreMetadataApiJob) << "empty signature for" << _fileId;
    }
    QUrlQuery query;
    // The query goes in empty and can be filled by this call, so the URL has to be built after it.
    const auto request = E2eeApiRequest::metadataWriteRequest(account(), _token, _signature, query);
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    // A form decoder would read a + in the value as a space, hence the percent-encoding.
    const auto body = QByteArrayLiteral("metaData=") + E2eeApiRequest::percentEncoded(_b64Metadata);
    qCInfo(lcStoreMetadataApiJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("POST"), url, request, body);
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    if (status != 200) {
        qCWarning(lcStoreMetadataApiJob) << "error sending the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return false;
    }
    qCDebug(lcStoreMetadataApiJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

}
