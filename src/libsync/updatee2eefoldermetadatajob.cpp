/*
 * Fetches an encrypted folder's metadata, lets the metadata object adjust itself and uploads the
 * result, as one job of a sync run. The steps are chained by the handler's signals:
 * scheduleSelfOrChild() starts the fetch, its answer starts the upload, and the upload's answer
 * ends the job. Early exits after a missing journal record or unusable metadata go through
 * unlockFolder(), which releases a lock if the handler holds one. Each route ends in finish(),
 * which guards the shared job state.
 */
#include "updatee2eefoldermetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "clientstatusreportingstatus.h"
#include "encryptionstatusmapping.h"
#include "foldermetadata.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "brightmere.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item,
    const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(path)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

PropagatorJob::JobParallelism UpdateE2eeFolderMetadataJob::parallelism() const
{
    return WaitForFinished;
}

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        // Set before start(), because start() can finish the job at once when the journal has no
        // root record. Setting Running afterwards would overwrite Finished.
        _state = Running;
        start();
    }
    return true;
}

// Asks the journal for the root encrypted folder that belongs to this job's folder, by its path
// relative to the sync root. Returns false without touching rootPath when the propagator or
// journal is gone, the query fails or no valid record exists.
bool UpdateE2eeFolderMetadataJob::findRootRecord(QString *rootPath) const
{
    auto *p = propagator();
    if (!p || !p->_journal) {
        return false;
    }
    SyncJournalFileRecord rootRecord;
    const auto relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, p->remotePath());
    if (!p->_journal->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        return false;
    }
    *rootPath = rootRecord.path();
    return true;
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";

    QString rootPath;
    if (!findRootRecord(&rootPath)) {
        // No handler exists yet, so this sends no unlock request and finishes at once with a fatal
        // error.
        unlockFolder(UnlockResult::Failure);
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(propagator()->account(),
        _encryptedRemotePath, propagator()->remotePath(), propagator()->_journal, rootPath);
    // Connected before the fetch starts, so that its answer cannot be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_status = SyncFileItem::FatalError;
        _item->_errorString = message;
        finish(SyncFileItem::FatalError);
        return;
    }

    QString rootPath;
    // The journal may have changed while the fetch ran, so the record has to be there still. The
    // path itself is not needed any more.
    if (!findRootRecord(&rootPath)) {
        unlockFolder(UnlockResult::Failure);
        return;
    }

    // Because the conditions below short-circuit, the need for a rewrite is asked only when no
    // file-drop entry was moved. One upload covers either case.
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The file-drop move is tried first: it changes the metadata.
    if (metadata && metadata->isValid() && (metadata->moveFromFileDropToFiles() || metadata->encryptedMetadataNeedUpdate())) {
        // Receivers see the adjusted metadata before it is uploaded. The pointer is borrowed from
        // the handler's shared pointer, so they must not keep it.
        emit fileDropMetadataParsedAndAdjusted(metadata.data());
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
        // slotUpdateMetadataFinished() ends the job without an unlock of its own, so the upload is
        // told not to keep the lock.
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
        return;
    }
    // Reached when the metadata is missing, invalid or has nothing to change.
    unlockFolder(UnlockResult::Failure);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    const auto success = httpReturnCode == 200;
    if (success) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    } else {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob) << "Update metadata error for folder"
                                               << _encryptedFolderMetadataHandler->folderId() << "with error"
                                               << httpReturnCode << message;
    }
    // The folder is listed again in the next run, whatever happened here.
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
    // The path scheduled above takes effect only in a later discovery, so another run is requested
    // as well.
    propagator()->_anotherSyncNeeded = true;

    const auto status = success ? SyncFileItem::Success : SyncFileItem::FatalError;
    _item->_status = status;
    finish(status);
}

// Ends the job, after releasing the lock if the handler holds one. Without a handler or lock it
// finishes directly with the given result; otherwise the job stays open until the server has
// answered the unlock request.
void UpdateE2eeFolderMetadataJob::unlockFolder(UnlockResult result)
{
    const auto handler = _encryptedFolderMetadataHandler.get();
    // A second call during a running unlock would connect the lambda below again and handle the
    // one answer twice.
    if (handler && handler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }

    const auto isSuccess = result == UnlockResult::Success;
    if (!isSuccess) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }

    if (!handler || !handler->isFolderLocked()) {
        if (isSuccess && handler && handler->folderMetadata()) {
            _item->_encryptionStatus = handler->folderMetadata()->encryptedMetadataEncryptionStatus();
            if (_item->isEncrypted()) {
                _item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    propagator()->account()->capabilities().clientSideEncryptionVersion());
            }
        }
        finish(isSuccess ? SyncFileItem::Success : SyncFileItem::FatalError);
        return;
    }

    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    // The handler is the context object and is owned by this job, so the connection ends together
    // with the handler.
    connect(handler, &EncryptedFolderMetadataHandler::folderUnlocked, handler,
        [this](const QByteArray &folderId, int httpStatus) {
            if (httpStatus != 200) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
                propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
                _item->_errorString = tr("Failed to unlock encrypted folder.");
                finish(SyncFileItem::FatalError);
                return;
            }
            qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
            // The item takes its encryption status from the metadata, so a successful unlock is
            // not enough: without valid metadata the job still fails.
            const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
            if (!metadata || !metadata->isValid()) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
                _item->_errorString = tr("Failed to finalize item.");
                finish(SyncFileItem::FatalError);
                return;
            }
            _item->_encryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            _item->_remoteEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            finish(SyncFileItem::Success);
        });
    handler->unlockFolder(result);
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    // Lets only the first outcome through, so finished() is emitted once at most.
    if (_state == Finished) {
        return;
    }
    // Set before the signal, so that a receiver which calls scheduleSelfOrChild() at once already
    // gets false.
    _state = Finished;
    emit finished(status);
}

}
