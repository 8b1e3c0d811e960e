/*
 * Fetches an encrypted folder's metadata and writes it back under a folder lock. A fetch is a
 * chain of signals: a listing gives the folder's id, the id fetches the document, FolderMetadata
 * reads it, and fetchFinished reports, with 200 for success. An upload takes the lock unless a
 * token is already set, sends the document, gives back a lock it took itself unless the mode is
 * KeepLock, and ends with uploadFinished. Both halves share _folderId, _folderMetadata and
 * _isNewMetadataCreated, so an upload needs a successful fetch or setPrefetchedMetadataAndId
 * first.
 */
#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "davpropertyname.h"
#include "foldermetadata.h"
#include "getmetadataapijob.h"
#include "lockencryptfolderapijob.h"
#include "lscoljob.h"
#include "replyerrors.h"
#include "storemetadataapijob.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"
#include "updatemetadataapijob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

// With QtInfoMsg as the threshold, the debug messages below appear only when a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "brightmere.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {
    // Folder path and remote root get the same trimming, so that the prefix test in fetchMetadata
    // compares like with like.
    QString normalisedPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }
}

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &rootEncryptedFolderPath, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(normalisedPath(folderFullRemotePath))
    , _remoteFolderRoot(normalisedPath(remoteFolderRoot))
{
    // Uses the trimmed members, not the raw arguments. The root info made here serves
    // fetchMetadata(fetchMode); the other overload replaces it.
    const auto relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(relativePath,
        rootEncryptedFolderPath));
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

// Null until a fetch succeeds or prefetched metadata is accepted. A later fetch that fails leaves
// the earlier metadata in place.
QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}

const QByteArray &EncryptedFolderMetadataHandler::folderId() const
{
    return _folderId;
}

const QByteArray &EncryptedFolderMetadataHandler::folderToken() const
{
    return _folderToken;
}

// A token set here makes uploadMetadata skip the locking. _isFolderLocked stays false, so the
// handler does not release that lock after the upload either: it remains the caller's.
void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}

// Tells only of a lock this handler took itself, not of one whose token came through
// setFolderToken. It stays true when an unlock request fails.
bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}

bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}

// Bad arguments are reported through fetchFinished with -1 before this method returns, so the
// signal must be connected before the call.
void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
    FetchMode fetchMode)
{
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                         << ". Invalid rootEncryptedFolderInfo!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    // The folder path has lost its leading slash, so a path such as "docs/a" could never start
    // with "/"; that root is therefore exempt from the test.
    if (_remoteFolderRoot != QLatin1String("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                         << "and remote root" << _remoteFolderRoot
                                                         << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        emit fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

// The metadata API addresses a folder by its file id, not its path, so the id is looked up with a
// listing first.
void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    const auto job = new LsColJob(_account, _folderFullRemotePath);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArray(hfNamespaceUri) + QByteArrayLiteral(":fileid")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    const auto job = qobject_cast<LsColJob *>(sender());
    // Cleared first, so that an id from an earlier fetch is not used again when this listing
    // brings none.
    _folderId.clear();
    if (job && !list.isEmpty()) {
        // The first listed path is taken to be the folder itself.
        _folderId = job->_folderInfos.value(list.first()).fileId;
    }
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    // Without a reply there is no HTTP status to pass on, so -1 stands for the failure.
    if (!reply) {
        emit fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    emit fetchFinished(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), replyErrorText(*reply));
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    const auto job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    // The signature is not an argument of the signal and has to be read from the sending job, so
    // this slot cannot be called directly.
    const auto job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCCritical(lcFetchAndUploadE2eeFolderMetadataJob) << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        emit fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    processMetadataReply(json, statusCode, job->signature());
}

// Common end of both fetch outcomes: a received document, and a 404 that slotMetadataReceivedError
// accepts as empty metadata.
void EncryptedFolderMetadataHandler::processMetadataReply(const QJsonDocument &json, int statusCode,
    const QByteArray &signature)
{
    // The permission for empty metadata ends here; slotMetadataReceivedError has already tested it
    // by this point.
    _fetchMode = FetchMode::NonEmptyMetadata;

    QByteArray rawMetadata;
    // Status 200 brings the document, 404 leaves rawMetadata empty so that FolderMetadata starts
    // without one, and any other code ends the fetch with an error.
    if (statusCode == 200) {
        rawMetadata = json.toJson(QJsonDocument::Compact);
    } else if (statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for folder" << _folderFullRemotePath;
        emit fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }

    const auto folderType = _rootEncryptedFolderInfo.path == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                                                : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, signature, folderType));
    // The lambda's shared pointer keeps the metadata object alive until its setup is complete. The
    // single-shot connection is dropped after the first signal and the captured share with it; a
    // lasting connection would let the object keep itself alive.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        if (!metadata->isValid()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error parsing or decrypting metadata for folder"
                                                             << _folderFullRemotePath;
            emit fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        // Stored only once it is known to be valid, so a failed fetch does not replace metadata
        // that can be used.
        _folderMetadata = metadata;
        emit fetchFinished(200);
    }, Qt::SingleShotConnection);
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    // Only a folder without a document starts with empty metadata; any
    // other failure must not let a write replace what the server holds.
    if (_fetchMode == FetchMode::AllowEmptyMetadata && httpReturnCode == 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error Getting the encrypted metadata. Pretend we got empty metadata. In case when posting it for the first time.";
        // Makes startUploadMetadata create the document with a store job, since there is none on
        // the server to update.
        _isNewMetadataCreated = true;
        processMetadataReply(QJsonDocument(), httpReturnCode, QByteArray());
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    emit fetchFinished(httpReturnCode, tr("Error fetching metadata."));
}

// With a token already set, the upload starts at once. Otherwise the lock comes first and
// slotFolderLockedSuccessfully goes on with the upload.
void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    if (_folderToken.isEmpty()) {
        if (validateBeforeLock()) {
            lockFolder();
        }
        return;
    }
    startUploadMetadata();
}

// Emits uploadFinished itself when it returns false, so the caller only has to stop.
bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        emit uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    // Checked before locking, so that no lock is taken on the server for metadata that could not
    // be sent. lockFolder also reads the counter from this object.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "invalid or null metadata";
        emit uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    const auto e2e = _account->e2e();
    const auto job = new LockEncryptFolderApiJob(_account, _folderId, e2e->certificateSha256Fingerprint(), _journalDb,
        e2e->getPublicKey(), this);
    connect(job, &LockEncryptFolderApiJob::success, this, &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    // From version 2.0 on the lock request carries the metadata's new counter, so it has to be set
    // before the job starts.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        job->setCounter(_folderMetadata->newCounter());
    }
    job->start();
}

// Token and flag must be set before the upload starts: the token goes into the request, and the
// flag decides whether the lock is given back afterwards.
void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    Q_UNUSED(folderId)
    _folderToken = token;
    _isFolderLocked = true;
    startUploadMetadata();
}

// No lock was obtained, so the failure is reported directly, without an unlock.
void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    emit uploadFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    // Clears the code of an earlier failed upload; slotEmitUploadSuccess reports this value as it
    // stands.
    _uploadErrorCode = 200;
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        // Goes through the error slot and not straight to uploadFinished, so that a lock already
        // taken is released.
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // Comes before encryptedMetadata(), so that the document sent is built from the updated
    // certificate.
    _folderMetadata->updateSelfCertificate();
    const auto encryptedMetadata = _folderMetadata->encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        // Nothing that could be sent; never store an empty document.
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const auto signature = _folderMetadata->metadataSignature();
    // A folder without a document needs the store job, one with a document the update job. The two
    // constructors take token and document in opposite order.
    if (_isNewMetadataCreated) {
        const auto job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature, this);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    } else {
        const auto job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature, this);
        connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    }
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // The document exists on the server from now on.
    _isNewMetadataCreated = false;
    // The lock stays when the caller asked for that or when this handler did not take it; success
    // is then reported without waiting for an unlock.
    if (_uploadMode == UploadMode::KeepLock || !_isFolderLocked) {
        slotEmitUploadSuccess();
        return;
    }
    // Connected before the call, because unlockFolder can emit folderUnlocked before it returns.
    // Its own connection to the same slot is unique and adds no second one.
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this, &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    unlockFolder(UnlockFolderWithResult::Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Update metadata error for folder" << folderId << "with error"
                                                     << httpReturnCode;
    // Kept for slotEmitUploadError, which runs only after the unlock and must report why the
    // upload failed, not how the unlock went.
    _uploadErrorCode = httpReturnCode;
    if (!_isFolderLocked || _uploadMode == UploadMode::KeepLock) {
        emit uploadFinished(_uploadErrorCode);
        return;
    }
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this, &EncryptedFolderMetadataHandler::slotEmitUploadError);
    unlockFolder(UnlockFolderWithResult::Failure);
}

// Runs once the unlock has ended, whatever its status: a stored document counts as success even if
// the unlock failed.
void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // Disconnected before emitting, so that a later unlock, perhaps started by a receiver of
    // uploadFinished, does not report this upload again.
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this, &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    emit uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this, &EncryptedFolderMetadataHandler::slotEmitUploadError);
    // Reports the upload's code: after an upload refused with 403 and an unlock that ends with
    // 200, receivers get 403.
    emit uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

// Ends with folderUnlocked, except when an unlock is already running: that call is dropped, and
// the running request's signal serves both callers.
void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        // Nothing to release, so no request is sent; 204 tells this apart from the 200 of a real
        // unlock.
        emit folderUnlocked(_folderId, 204);
        return;
    }
    // In this mode the end of the unlock also ends the upload, so a direct call brings
    // uploadFinished after folderUnlocked. Under KeepLock the upload has reported already, and
    // only folderUnlocked follows. The unique connections keep slots that the upload slots have
    // connected before from running twice.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        if (result == UnlockFolderWithResult::Failure) {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadError, Qt::UniqueConnection);
        } else {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadSuccess, Qt::UniqueConnection);
        }
    }
    if (_folderToken.isEmpty()) {
        emit folderUnlocked(_folderId, 200);
        return;
    }

    // Set before the job starts, so that a second call during the request is caught above.
    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    const auto job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb, this);
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        // Both flags change before the signal, so that receivers see the folder as unlocked.
        _isFolderLocked = false;
        _isUnlockRunning = false;
        emit folderUnlocked(folderId, 200);
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        // Only the running flag is cleared: the folder still counts as locked, and unlockFolder
        // can be called again.
        _isUnlockRunning = false;
        emit folderUnlocked(folderId, httpStatus);
    });
    job->start();
}

// Takes the place of a fetch when the caller already has the metadata and the folder's id. Bad
// arguments are only logged, without a signal, and leave the handler as it was; both are checked
// before either is stored, so id and metadata change together.
void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata,
    const QByteArray &id)
{
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // Metadata that began without a document means that the server has none yet, so the next
    // upload must store and not update.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

}
