/*
 * Requests an encrypted folder's metadata document and hands it on as JSON. start() sends the GET
 * through the shared end-to-end encryption request helpers; finished() then emits either error()
 * with the file id and HTTP status, or jsonReceived() with the parsed body.
 */
#include "getmetadataapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcGetMetadataApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
{
}

const QByteArray &GetMetadataApiJob::signature() const
{
    return _signature;
}

void GetMetadataApiJob::start()
{
    auto request = E2eeApiRequest::makeRequest();
    const auto url = E2eeApiRequest::jsonUrl(account(), path());
    qCInfo(lcGetMetadataApiJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("GET"), url, request);
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    if (status != 200) {
        qCWarning(lcGetMetadataApiJob) << "error requesting the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    // On other API versions the header is not read and signature() stays empty. It is stored ahead
    // of the emit because a directly connected receiver may ask for it at once.
    if (E2eeApiRequest::isApiV2(account())) {
        _signature = reply()->rawHeader(QByteArrayLiteral("X-BM-E2EE-SIGNATURE"));
    }
    // A body that is not valid JSON still arrives here with status 200, as a null document.
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

}
