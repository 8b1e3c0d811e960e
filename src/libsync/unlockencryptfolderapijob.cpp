/*
 * Releases a folder's lock on the server and passes the answer on by signals. start() sends a
 * DELETE that carries the lock token in a header, and finished() drops the journal's entry and
 * then reports. The rollback flag goes into the URL, so it has to be set before start().
 */
#include "unlockencryptfolderapijob.h"

#include "account.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcUnlockEncryptFolderApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journal, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journal(journal)
{
}

bool UnlockEncryptFolderApiJob::shouldRollbackMetadataChanges() const
{
    return _shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    auto request = E2eeApiRequest::makeRequest();
    request.setRawHeader(QByteArrayLiteral("e2e-token"), _token);
    QUrlQuery query;
    if (_shouldRollbackMetadataChanges) {
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    }
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(QByteArrayLiteral("DELETE"), url, request);
    AbstractNetworkJob::start();
    qCInfo(lcUnlockEncryptFolderApiJob) << "Starting the request to unlock.";
}

bool UnlockEncryptFolderApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    qCDebug(lcUnlockEncryptFolderApiJob) << "unlock folder finished with code" << status << " for:" << path()
                                         << " for fileId: " << _fileId;
    // Status 0 stands for no HTTP reply, and the journal then keeps its entry. With a reply the
    // entry goes even when the status is an error such as 404 or 500.
    if (status != 0) {
        // The QPointer turns null when the journal is destroyed while the request is still under
        // way.
        if (_journal) {
            _journal->deleteE2EeLockedFolder(_fileId);
        }
    }
    // Also sent when no HTTP reply came, so a receiver cannot read it as success.
    emit done();
    if (status == 200) {
        emit success(_fileId);
        return true;
    }
    qCWarning(lcUnlockEncryptFolderApiJob) << "error unlocking file" << path() << errorString() << status
                                           << "Full Error Log" << reply()->readAll();
    emit error(_fileId, status, errorString());
    return true;
}

}
