/*
 * Removes an encrypted folder from the inside out, with _nestedRecords as the list of work still
 * open. start() fills it from the journal, each answered DELETE takes its entry out, and the one
 * that empties it decides how to go on. With children the path runs from the metadata through the
 * nested DELETEs and the unlock to the encryption flag; without children it begins at the flag.
 * The folder's own DELETE is sent only once the flag is cleared. A failed child fails the item,
 * but the other DELETEs still run to their end.
 */
#include "propagateremotedeleteencryptedrootfolder.h"

#include "account.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "harrowfieldpropagator.h"
#include "setencryptionflagapijob.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "brightmere.sync.propagator.remove.encrypted.rootfolder", QtDebugMsg)

namespace {
    const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(HarrowfieldPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    // The key is the encrypted name, because an answered DELETE finds its record again through it.
    // A record without such a name gets the empty key, which deleteNestedRemoteItem() refuses.
    const bool listed = _propagator->_journal->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
        _nestedRecords[QString::fromUtf8(record._e2eMangledName)] = record;
    });
    if (listed && !_nestedRecords.empty()) {
        fetchMetadataForPath(_item->_file);
        return;
    }
    removeEncryptionFlagAndDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }

    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "It's a root encrypted folder. Let's remove nested items first.";
    // All entries leave the metadata before the first DELETE is sent. A run that breaks off in
    // between leaves children without an entry, not entries without a child.
    metadata->removeAllEncryptedFiles();
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode != 200) {
        taskFailed();
        return;
    }
    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // Copy the keys: a DELETE that fails at once changes the map.
    QStringList keys;
    for (const auto &entry : _nestedRecords) {
        keys.append(entry.first);
    }
    for (const auto &key : std::as_const(keys)) {
        deleteNestedRemoteItem(key);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    // The unlock is not the end of the item here: after a good one the flag and the folder itself
    // still have to go, so nothing is emitted yet. Both the status of the unlock and the earlier
    // steps must be good for that.
    if (statusCode == 200 && !_taskFailed) {
        removeEncryptionFlagAndDelete();
        return;
    }
    emitFinished(false);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &encryptedPath)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << encryptedPath;
    if (encryptedPath.isEmpty() || encryptedPath == QLatin1String("/")) {
        // A record without an encrypted name would address the sync root.
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Refusing to delete a nested item without a path";
        setFirstErrorString(tr("Refusing to delete an item without a path on the server."));
        // The first error code is kept. No request was sent for this entry, so the 400 is what
        // lets nestedItemDone() see the failure.
        if (_item->_httpErrorCode == 0) {
            _item->_httpErrorCode = 400;
        }
        // The entry must be gone before nestedItemDone() looks at the map, or the map would never
        // become empty and the item would not end.
        _nestedRecords.erase(encryptedPath);
        nestedItemDone();
        return;
    }

    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(encryptedPath), {}, this);
    job->setFolderToken(folderToken());
    // The slot gets no argument and knows only its sender, so the job itself carries the key of
    // its record.
    job->setProperty(encryptedFileNameProperty, encryptedPath);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        return;
    }

    const auto encryptedPath = deleteJob->property(encryptedFileNameProperty).toString();
    SyncJournalFileRecord record;
    if (!encryptedPath.isEmpty()) {
        if (const auto it = _nestedRecords.find(encryptedPath); it != _nestedRecords.end()) {
            // The record is copied out first, since erasing the entry destroys it and the journal
            // still needs its path and type below.
            record = it->second;
            _nestedRecords.erase(it);
        }
    }

    auto *reply = deleteJob->reply();
    const auto err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    bool deleted = true;
    // A child that is already gone counts as deleted: a 404 passes this test as
    // ContentNotFoundError and the next one by its code. A 200 sets no network error but is
    // refused by the second test.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        setFirstNetworkError(err);
        setFirstErrorString(deleteJob->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << err << ".";
        deleted = false;
    } else if (httpStatus != 204 && httpStatus != 404) {
        setFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                .arg(httpStatus)
                                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpErrorCode == 0) {
            _item->_httpErrorCode = httpStatus;
        }
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << httpStatus << ".";
        deleted = false;
    }

    // The record goes only once the server confirmed the deletion.
    if (deleted && record.isValid()) {
        if (!_propagator->_journal->deleteFileRecord(record.path(), record._type == DorvEnums::ItemTypeDirectory)) {
            qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Failed to delete file record from local DB" << record.path();
        }
        _propagator->journalChanged(QStringLiteral("Remote Remove"));
    }

    nestedItemDone();
}

void PropagateRemoteDeleteEncryptedRootFolder::nestedItemDone()
{
    // Answers may come in any order. With three children the first two return here, even if one of
    // them failed, and the third finds the stored error and fails the item.
    if (!_nestedRecords.empty()) {
        return;
    }
    // Failed requests are kept as a network error, wrong status codes and refused paths as an HTTP
    // code, so both have to be looked at.
    if (_networkError != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpErrorCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::removeEncryptionFlagAndDelete()
{
    // The folder's DELETE hangs on the success signal alone: if the server refuses to clear the
    // flag, the folder stays. Unlike its children, the top folder is addressed by its plain path.
    auto *job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::RemoveFlag, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this](const QByteArray &) { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode, const QString &) {
        _item->_httpErrorCode = httpReturnCode;
        taskFailed();
    });
    job->start();
}

}
