/*
 * Runs the steps that make a server folder encrypted, each started by the reply to the one before.
 * start() asks the server to set the flag; on success the journal record is brought in line, and
 * then first metadata is generated and handed to the metadata handler for upload. Each path ends
 * in finished(), and error paths set the error string before emitting it so that receivers can
 * read errorString(). The journal has to be updated before the metadata step, because that step
 * looks up the encrypted root folder there.
 */
#include "encryptfolderjob.h"

#include "account.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "harrowfieldpropagator.h"
#include "setencryptionflagapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

// The QtInfoMsg threshold keeps the qCDebug lines silent unless a logging rule enables them.
Q_LOGGING_CATEGORY(lcEncryptFolderJob, "brightmere.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
    HarrowfieldPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _pathNonEncrypted(pathNonEncrypted)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    const auto fullRemotePath =
        Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relativePath();
    SyncJournalFileRecord rootRecord;
    // A miss is not an error yet, as the folder may not be recorded as encrypted at this point.
    // uploadMetadata() repeats the lookup after the journal update and fails there if nothing is
    // found.
    if (_journal) {
        [[maybe_unused]] const auto found = _journal->getRootE2eFolderRecord(relativePath(), &rootRecord);
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, fullRemotePath,
        _remoteSyncRootPath, _journal, rootRecord.path());
}

// Defined here and not in the header, because unique_ptr needs the complete
// EncryptedFolderMetadataHandler type to delete it.
EncryptFolderJob::~EncryptFolderJob() = default;

QString EncryptFolderJob::journalPath() const
{
    // Journal lookups use the plain name where there is one. With _path "a/x1" and
    // _pathNonEncrypted "a/Photos" the result is "a/Photos"; with the latter empty it is "a/x1".
    return _pathNonEncrypted.isEmpty() ? _path : _pathNonEncrypted;
}

QString EncryptFolderJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(journalPath(), _remoteSyncRootPath);
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    const auto job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::SetFlag, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    SyncJournalFileRecord record;
    // A missing journal and a failed read are only logged; the record then stays invalid and the
    // next block tries to create it.
    if (!_journal || !_journal->getFileRecord(journalPath(), &record)) {
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << journalPath();
    }

    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId
                                          << "going to create it now...";
            // Set before updateMetadata(), so that the call already sees the item as encrypted.
            // The record is then read back for the status check below.
            _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
            const auto updateResult = _propagator->updateMetadata(*_item);
            if (updateResult && _journal) {
                [[maybe_unused]] const auto read = _journal->getFileRecord(journalPath(), &record);
            }
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    }

    // Only a read from _journal can have made the record valid, so _journal is not null inside
    // this block. A record that already has an encrypted status is left as it is, and a failed
    // write is logged without stopping the job.
    if (record.isValid() && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        const auto written = _journal->setFileRecord(record);
        if (!written) {
            qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record._path
                                          << written.error();
        }
    }

    uploadMetadata();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    _errorString = errorMessage;
    emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::uploadMetadata()
{
    SyncJournalFileRecord rootRecord;
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath(), &rootRecord)) {
        if (_errorString.isEmpty()) {
            _errorString = tr("Could not find the encrypted folder in the sync journal.");
        }
        emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relativePath(), rootRecord.path()));
    // A root path of "/" marks this folder as the top of its encrypted tree; any other path makes
    // it a nested folder below that root.
    const auto folderType = rootInfo.path == QLatin1String("/") ? FolderMetadata::FolderType::Root
                                                                : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType));
    // The lambda's copy of the shared pointer keeps the metadata alive until its setup completes.
    // Since the connection belongs to that same object, it must be single shot: otherwise the
    // object would hold a reference to itself and never be freed.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        // The document is generated here only to prove that it can be. The handler receives the
        // metadata object, not these bytes.
        const auto document = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
        if (document.isEmpty()) {
            _errorString = tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                              "This can be an issue with your OpenSSL libraries.");
            emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
            return;
        }
        _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
        // Connected before uploadMetadata() is called, so that a result emitted during the call is
        // not missed.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
            &EncryptFolderJob::slotUploadMetadataFinished);
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
    }, Qt::SingleShotConnection);
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // Nothing is unlocked here: the upload ran with DoNotKeepLock, which leaves the release to the
    // handler.
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                      << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        _errorString = message;
        emit finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    emit finished(Success, metadata ? metadata->encryptedMetadataEncryptionStatus()
                                    : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

}
