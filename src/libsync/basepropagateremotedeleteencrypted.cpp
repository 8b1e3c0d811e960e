/*
 * Supplies the steps shared by jobs that delete something inside an encrypted folder on the
 * server: fetching the folder's metadata, sending the DELETE, clearing the journal record and
 * releasing the folder lock. A subclass sets the order from start() and its metadata slots, and
 * the steps here continue from one network signal to the next. Failures that end the task go
 * through taskFailed(), which tries to release a held lock first. The handler made by
 * fetchMetadataForPath() is shared state: it holds the folder token and the lock, so steps that
 * need either must follow the fetch.
 */
#include "basepropagateremotedeleteencrypted.h"

#include "account.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "brightmere.sync.propagator.remove.encrypted", QtDebugMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(HarrowfieldPropagator *propagator, SyncFileItemPtr item,
    QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

QString BasePropagateRemoteDeleteEncrypted::fullRemotePath(const QString &relativePath) const
{
    return _propagator->fullRemotePath(relativePath);
}

// Starts an asynchronous fetch; the answer arrives in slotFetchMetadataJobFinished(), which the
// subclass implements. If the journal knows no encrypted root for the path, the task fails without
// a request being sent.
void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's fetch its metadata.";

    // The journal is asked with a path that has no leading slash, so "//a/b" is looked up as
    // "a/b".
    auto relativePath = path;
    while (relativePath.startsWith(QLatin1Char('/'))) {
        relativePath.remove(0, 1);
    }
    SyncJournalFileRecord rec;
    if (!_propagator->_journal->getRootE2eFolderRecord(relativePath, &rec) || !rec.isValid()) {
        taskFailed();
        return;
    }

    // The assignment destroys the handler of an earlier fetch, along with the token and lock state
    // it held.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _propagator->fullRemotePath(path), _propagator->remotePath(), _propagator->_journal, rec.path());
    // Both signals are connected before the fetch starts, so no answer can be missed. The second
    // one serves a later uploadMetadata() on the same handler.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

// Call this only after fetchMetadataForPath() has created the handler, which is dereferenced
// without a test. The result arrives in slotUpdateMetadataJobFinished().
void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(mode);
}

// Returns null both before the first fetch and when the handler has no metadata, so callers have
// to test the result.
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (!metadata) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata is null!";
    }
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// Sends the DELETE for one path; slotDeleteRemoteItemFinished() takes the answer. The job is a
// child of this object and so cannot outlive it.
void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(lcPropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << filename;
    if (filename.isEmpty() || filename == QLatin1String("/")) {
        // That would be the sync folder's root on the server.
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Refusing to delete an item without a path";
        setFirstErrorString(tr("Refusing to delete an item without a path on the server."));
        taskFailed();
        return;
    }

    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    job->setSkipTrashbin(true);
    // Without valid metadata the request goes out with no folder token.
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->folderMetadata()
        && _encryptedFolderMetadataHandler->folderMetadata()->isValid()) {
        job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
    }
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // sender() is set only while a signal is being delivered, so a direct call to this slot ends
    // as a failure.
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        qCCritical(lcPropagateRemoteDeleteEncrypted) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    auto *reply = deleteJob->reply();
    const auto err = reply->error();
    // Copied before the checks below, so that the item carries the status code, time and request
    // id after a failure too.
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // Qt reports a 404 as ContentNotFoundError, which therefore passes on to the status check. For
    // other errors the details are stored before taskFailed(), because that call may report at
    // once.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        setFirstErrorString(deleteJob->errorString());
        setFirstNetworkError(err);
        taskFailed();
        return;
    }

    // A 404 is no failure: the item is gone.
    if (_item->_httpErrorCode != 204 && _item->_httpErrorCode != 404) {
        setFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                .arg(_item->_httpErrorCode)
                                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    // A failed journal delete is only logged: the server no longer has the item, and the folder
    // lock still has to be released.
    if (!_propagator->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Failed to delete file record from local DB" << _item->_originalFile;
    }
    _propagator->journalChanged(QStringLiteral("Remote Remove"));

    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

// Starts an unlock if the folder is locked and otherwise reports at once. That report depends on
// _taskFailed, so an earlier failure is not turned into a success.
void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
    }
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked()) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
        // A second call must not connect the slot again, or one unlock answer would be handled
        // twice.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
        _encryptedFolderMetadataHandler->unlockFolder(result);
        return;
    }
    emitFinished(!_taskFailed);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    // Must be set before taskFailed(), which would otherwise find the folder still locked and ask
    // for another unlock, again and again while the server refuses.
    _unlockFailed = true;
    _item->_httpErrorCode = statusCode;
    _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _errorString;
    taskFailed();
}

// With a lock held, and no unlock running or already refused, this starts an unlock marked as
// Failure and returns without reporting. In the other cases it reports the failure at once.
void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(lcPropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    _taskFailed = true;
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked()
        && !_encryptedFolderMetadataHandler->isUnlockRunning() && !_unlockFailed) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    emitFinished(false);
}

// The first error is kept; later ones do not replace it.
void BasePropagateRemoteDeleteEncrypted::setFirstNetworkError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError) {
        _networkError = error;
    }
}

void BasePropagateRemoteDeleteEncrypted::setFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty()) {
        _errorString = errorString;
    }
}

}

namespace VRN {

void BasePropagateRemoteDeleteEncrypted::emitFinished(bool success)
{
    if (_finishedEmitted) {
        return;
    }
    // Set before the signal goes out, so that a receiver calling back into this object cannot
    // cause a second report.
    _finishedEmitted = true;
    emit finished(success);
}

}
