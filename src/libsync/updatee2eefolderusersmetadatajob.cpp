/*
 * Adds or removes a user in an encrypted folder's metadata, then has the folders below it written
 * again with the resulting keys. The top job finds the user's certificate if it adds one, fetches,
 * changes and uploads the metadata, and keeps the folder locked meanwhile. It then runs one
 * ReEncryptKeys job of this same class per nested folder, one after another, under its own lock
 * token and with its keys. Only the top job unlocks, and a failure on the way is stored until the
 * unlock has been answered. Keys, token and sync items have to be set before start().
 */
#include "updatee2eefolderusersmetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "encryptionstatusmapping.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace VRN {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "brightmere.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

// Both paths are stored without a leading slash, the form in which they are compared and looked up
// later. The handler is created only when the journal knows the root encrypted folder. Without it
// the object still exists, and start() reports the failure, because a constructor has no receiver
// for finished() yet.
UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath, Operation operation, const QString &path, const QString &folderUserId,
    const QString &folderUserDisplayName, const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    SyncJournalFileRecord rootRecord;
    const auto relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, _path,
        _syncFolderRemotePath, _journalDb, rootRecord.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

// Joins the sync root and a path below it into a path from the server's top: "/Docs/" and "a/b"
// give "Docs/a/b". With "/" as the root the joined path can begin with a slash, which the outer
// call removes, leaving "a/b".
QString UpdateE2eeFolderUsersMetadataJob::nestedFolderPath(const QString &syncFolderRemotePath,
    const QString &serverRelativePath)
{
    const auto root = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath));
    return Utility::noLeadingSlashPath(Utility::trailingSlashPath(root) + Utility::noLeadingSlashPath(serverRelativePath));
}

QString UpdateE2eeFolderUsersMetadataJob::updateErrorMessage() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

// Prepares the job's own deletion and then branches by operation. Only AddUser needs a
// certificate: it is taken from the constructor, else from the keychain, else from the server, and
// certificateReady() then leads to the same step that the other operations enter directly.
void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "[DEBUG_LEAVE_SHARE]: UpdateE2eeFolderUsersMetadataJob::start";

    // The constructor found no root record. The code -1 marks failures that carry no HTTP status.
    if (!_encryptedFolderMetadataHandler) {
        emit finished(-1, updateErrorMessage());
        return;
    }

    // The job deletes itself after an unlock. If the lock is kept, the caller may release it long
    // after finished(), so the handler's own signal decides. A job that ends without an unlock, as
    // a ReEncryptKeys job does, stays with its parent or creator.
    if (keepLock) {
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &QObject::deleteLater);
    } else {
        connect(this, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, &QObject::deleteLater);
    }
    _keepLock = keepLock;

    switch (_operation) {
    case AddUser:
        break;
    case RemoveUser:
    case ReEncryptKeys:
        slotStartE2eeMetadataJobs();
        return;
    default:
        emit finished(-1, updateErrorMessage());
        return;
    }

    // The unique connection keeps a repeated start() from running the metadata step twice for one
    // signal.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
        &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs, Qt::UniqueConnection);
    if (!_folderUserCertificate.isNull()) {
        emit certificateReady();
        return;
    }
    // The handle is kept because the same member serves the keychain, server and write steps in
    // turn, and each step drops its connection before the next one is made.
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
}

// Takes the keychain's answer. A null certificate means that the user's certificate is not stored
// locally, so the server is asked next.
void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    // The shared encryption object answers every job of the account, in
    // the order of the requests: the first answer after ours is ours.
    disconnect(_certificateConnection);
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        emit certificateReady();
        return;
    }
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId});
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QHash<QString, BrightmereSslCertificate> &results)
{
    // An answer that names other users only belongs to another job.
    if (!results.isEmpty() && !results.contains(_folderUserId)) {
        // The connection stays in place, so this job goes on waiting for its own answer. An empty
        // result names nobody and is taken as the answer to this job.
        return;
    }
    disconnect(_certificateConnection);
    const auto certificate = results.value(_folderUserId).get();
    _folderUserCertificate = certificate;
    // A null certificate is passed on as well: slotStartE2eeMetadataJobs() turns it into the 404
    // error, so that the failure is reported in one place.
    if (certificate.isNull()) {
        emit certificateReady();
        return;
    }
    // The write signal is shared by the account's jobs too, so the written certificate is compared
    // with ours. The connection is made before the write starts, so its signal cannot be missed.
    _certificateConnection = connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        [this](const QSslCertificate &written) {
            if (written != _folderUserCertificate) {
                return;
            }
            // Dropped before going on, so that a later write of the same certificate cannot start
            // the metadata step again.
            disconnect(_certificateConnection);
            emit certificateReady();
        });
    _account->e2e()->writeCertificate(_folderUserId, certificate);
}

// The point where the three operations meet. It is called directly for RemoveUser and
// ReEncryptKeys, and through certificateReady() for AddUser.
void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == AddUser && _folderUserCertificate.isNull()) {
        emit finished(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }

    const auto pathInDb = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    SyncJournalFileRecord rootRecord;
    // Looked up again, since the journal may have changed after construction while a certificate
    // was being fetched.
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(pathInDb, &rootRecord) || !rootRecord.isValid()) {
        emit finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }

    // In a nested job the keys and checksums were set by the parent job, which takes them from its
    // own changed metadata. They are read here, so setting them later has no effect on the fetch.
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(pathInDb, rootRecord.path()),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(rootInfo, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;

    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        emit finished(-1, updateErrorMessage());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A reply of 200 can still leave metadata that cannot be used. The code 403 is chosen here and
    // does not come from the server.
    if (!metadata || !metadata->isValid()) {
        emit finished(403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

// Changes the user list for AddUser and RemoveUser. ReEncryptKeys skips that part and goes
// straight to the upload, because its purpose is to write the folder again with the keys handed
// over.
void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    if (_operation == AddUser || _operation == RemoveUser) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            emit finished(-1, updateErrorMessage());
            return;
        }
        bool changed = false;
        if (_operation == AddUser) {
            // The type follows the encryption mode of this account; the new user's certificate is
            // not inspected for it.
            const auto certificateType = _account->e2e()->useTokenBasedEncryption()
                ? FolderMetadata::CertificateType::HardwareCertificate
                : FolderMetadata::CertificateType::SoftwareBrightmereCertificate;
            changed = metadata->addUser(_folderUserId, _folderUserCertificate, certificateType);
        } else {
            changed = metadata->removeUser(_folderUserId);
        }
        // A refused change stops here, before the upload, so the metadata on the server is left as
        // it was.
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not perform operation" << _operation << "on metadata";
            emit finished(-1, updateErrorMessage());
            return;
        }
    }

    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // A nested job holds its parent's token here and so works under the parent's lock.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock is kept because the nested folders still have to be written, and because a nested
    // job must not release the lock its parent is using.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Update metadata error for folder"
                                                      << _encryptedFolderMetadataHandler->folderId() << "with error"
                                                      << code << message;
        auto errorMessage = updateErrorMessage();
        if (!message.isEmpty()) {
            errorMessage += QStringLiteral(":%1").arg(message);
        }
        // A nested job only reports: the lock belongs to the parent, whose slotSubJobFinished()
        // reacts to the code and unlocks.
        if (_operation == ReEncryptKeys) {
            emit finished(code, errorMessage);
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        // finished() follows only after the unlock has been answered, with the code and message
        // given here.
        failAndUnlock(code, errorMessage);
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    // Nested jobs do not look for further folders, since the top job queues one job for each
    // directory it lists.
    if (_operation == ReEncryptKeys) {
        emit finished(200);
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    // On false the failure is already stored and the unlock requested, so nothing may be added
    // here.
    if (!scheduleSubJobs()) {
        return;
    }
    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    // With no nested folders the change is complete.
    subJobsFinished(true);
}

// Queues a ReEncryptKeys job for each directory that the journal lists below this folder, without
// starting any. Returns false after it has begun the failure unlock itself.
bool UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        failAndUnlock(-1, updateErrorMessage());
        return false;
    }

    // Leaving out a nested folder would leave it readable with the old key:
    // without the journal's list the change is not done.
    const auto pathInDb = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    const auto listed = _journalDb
        && _journalDb->getFilesBelowPath(pathInDb.toUtf8(), [this, &metadata](const SyncJournalFileRecord &record) {
               // Only folders have a metadata document to write again; files are covered by their
               // folder's.
               if (!record.isDirectory()) {
                   return;
               }
               // The nested folder's path on the server: its encrypted name where it has one.
               const auto serverPath = record._e2eMangledName.isEmpty() ? record.path() : record.e2eMangledName();
               // No user or certificate is passed, since ReEncryptKeys changes no user. The server
               // path is made a full remote path, which is also the key under which the job's sync
               // item is looked up later.
               auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb, _syncFolderRemotePath,
                   ReEncryptKeys, nestedFolderPath(_syncFolderRemotePath, serverPath));
               // Decryption and encryption keys are passed separately: after a change of users
               // they can differ, and the nested document is read with one and written with the
               // other.
               subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
               subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
               subJob->setKeyChecksums(metadata->keyChecksums());
               // Makes this job the owner, so that nested jobs which never run are deleted
               // together with it.
               subJob->setParent(this);
               subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
               _subJobs.append(subJob);
               connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                   &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
           });
    if (!listed) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not list the folders below" << _path << ". Unlocking the folder.";
        // These jobs have not been started, so they can be deleted directly. The queue is cleared
        // to leave no dangling pointers.
        qDeleteAll(_subJobs);
        _subJobs.clear();
        failAndUnlock(-1, updateErrorMessage());
        return false;
    }
    return true;
}

// Starts the head of the queue, which stays in the list until it has succeeded. The list must not
// be empty; both callers check that.
void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    _subJobs.first()->start();
}

// Handles the end of one nested job: updates its sync item, removes it from the queue and starts
// the next, or completes the change after the last one.
void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    // The first failure stops the queue, and the nested jobs still waiting are not started.
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        failAndUnlock(code, message);
        return;
    }

    if (subJob) {
        {
            QMutexLocker locker(&_subJobSyncItemsMutex);
            // A nested folder without an entry, or with a null item, simply gets no status update.
            const auto it = _subJobSyncItems.find(subJob->path());
            if (it != _subJobSyncItems.end() && it.value()) {
                const auto &item = it.value();
                item->_encryptionStatus = subJob->encryptionStatus();
                item->_remoteEncryptionStatus = subJob->encryptionStatus();
                item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                    _account->capabilities().clientSideEncryptionVersion());
                // Erased only after the last use of the item, which is a reference into this
                // entry.
                _subJobSyncItems.erase(it);
            }
        }
        // Removed first, so that startNextSubJob() finds the next job at the head. The deletion is
        // deferred because this slot is still running inside that job's signal.
        _subJobs.removeOne(subJob);
        subJob->deleteLater();
    }

    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    subJobsFinished(true);
}

void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool success)
{
    // The lock is kept only after success. When the change failed, the job unlocks by itself even
    // if the caller had asked to keep the lock.
    if (success && _keepLock) {
        // The caller releases the lock with unlockFolder().
        _lockHandedToCaller = true;
        emit finished(200);
        return;
    }
    unlockFolder(success ? UnlockResult::Success : UnlockResult::Failure);
}

// Stores the reason and begins the unlock. slotFolderUnlocked() later reports this code and
// message, so the unlock's own status cannot hide the original failure.
void UpdateE2eeFolderUsersMetadataJob::failAndUnlock(int code, const QString &message)
{
    _failed = true;
    _failureCode = code;
    _failureMessage = message;
    subJobsFinished(false);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(UnlockResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // The connection is unique because both this job and a caller that was handed the lock come
    // through here; a second connection would report the result twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Comes before finished(). The deletion that start() may have tied to this signal is deferred,
    // so the object still exists for the lines below.
    emit folderUnlocked();
    // finished(200) was already emitted when the lock was handed over, so the caller's later
    // unlock must not emit it again.
    if (_lockHandedToCaller) {
        return;
    }
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
    }
    if (_failed) {
        // The change did not go through, whatever the unlock gave.
        emit finished(_failureCode, _failureMessage);
        return;
    }
    // The metadata was changed but the folder may still be locked, so the job reports the unlock's
    // status as its result.
    if (httpStatus != 200) {
        emit finished(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    emit finished(200);
}

// Falls back to NotEncrypted without a handler or valid metadata. The parent job reads this for a
// finished nested job before it lets that job go.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

// Gives the token held by the handler, not the one stored by setFolderToken(), and an empty one
// when there is no handler.
const QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

const UpdateE2eeFolderUsersMetadataJob::UserData &UpdateE2eeFolderUsersMetadataJob::userData() const
{
    return _userData;
}

const QString &UpdateE2eeFolderUsersMetadataJob::path() const
{
    return _path;
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

// Only stored here; startUpdate() passes it to the handler, so it has to be set before the upload.
void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// The keys have to match path() of the nested jobs: full remote paths without a leading slash,
// using encrypted names where a folder has one. Entries under other keys are not updated.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    _subJobSyncItems = subJobSyncItems;
}

}
