/*
 * Creates one folder on the server and clears away a file that stands in its place. start()
 * chooses between moving that file aside, deleting it and doing neither; the three routes meet in
 * slotMkdir(), which sends the MKCOL directly or through the encryption helper. A PROPFIND then
 * reads permissions and share state, the folder is encrypted where needed, and success() writes
 * its record. The job stays in _activeJobList while it waits for these steps and has to leave it
 * before done(). _job holds the DELETE, MOVE or MKCOL that abort() stops.
 */
#include "propagateremotemkdir.h"

#include "account.h"
#include "asserts.h"
#include "classifyerror.h"
#include "davpropertyname.h"
#include "deletejob.h"
#include "encryptfolderjob.h"
#include "encryptionstatusmapping.h"
#include "capabilities.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "mkcoljob.h"
#include "movejob.h"
#include "propagateuploadencrypted.h"
#include "propfindjob.h"
#include "saveserverversionjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brightmere.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    if (p->moveAwayStillToRun(_item->_file)) {
        // The entry there moves away in this run: the folder is made in the
        // next one, once it has gone.
        qCInfo(lcPropagateRemoteMkdir) << "Not making" << _item->_file << "yet: the entry there has not moved away";
        p->_anotherSyncNeeded = true;
        _item->_rowStaysUntilSettled = true;
        done(SyncFileItem::SoftError, tr("Waits until \"%1\" has moved away on the server").arg(_item->_file), ErrorCategory::General);
        return;
    }

    p->_activeJobList.append(this);
    // This is tested before _deleteExisting and wins when both are set, so a file to be kept aside
    // is not deleted by the other route.
    if (_item->_movesServerFileAside) {
        moveServerFileAside();
        return;
    }
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }

    // Whatever the DELETE answers, the MKCOL decides; a refusal is kept to
    // say why a file is still in the way. Only the version this client
    // synced gives way: another client's change since stays.
    QMap<QByteArray, QByteArray> headers;
    SyncJournalFileRecord record;
    // "_invalid_" is a marker in the ETag field, not a version the server could match, so it is
    // not sent. A stored ETag abc goes out as "abc", in the quotes HTTP asks for.
    if (p->_journal->getFileRecord(_item->_originalFile, &record) && record.isValid() && !record.isDirectory() && !record._etag.isEmpty()
        && record._etag != "_invalid_") {
        headers.insert(QByteArrayLiteral("If-Match"), '"' + record._etag + '"');
    }
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_file), headers, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        if (job->reply() && job->reply()->error() != QNetworkReply::NoError) {
            // Kept for propfindResult(), which shows it when the MKCOL answers 405 and the entry
            // there turns out not to be a folder.
            _deleteError = job->errorString();
            // 412 means that the If-Match did not hold. The parent is scheduled for discovery so
            // that the next run sees the changed file: for "a/b" that is "a", for "b" the empty
            // path.
            if (job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
                _deleteError = tr("\"%1\" changed on the server meanwhile: it is not replaced").arg(_item->_file);
                const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
                propagator()->_journal->schedulePathForRemoteDiscovery(slash > 0 ? _item->_file.left(slash) : QString());
            }
        }
        slotMkdir();
    });
    job->start();
}

void PropagateRemoteMkdir::moveServerFileAside()
{
    auto *p = propagator();
    SyncJournalFileRecord base;
    // If the journal cannot be read, the item ends here, before anything on the server has been
    // touched.
    if (!p->_journal->getFileRecord(_item->_file, &base)) {
        p->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, tr("Error reading the database"), ErrorCategory::General);
        return;
    }
    // The other client's version comes here first, as a conflict copy: the
    // exclude rules keep such a copy on the server out of every later run.
    auto *save = new SaveServerVersionJob(p, _item->_file, base, this);
    _saveJob = save;
    connect(save, &SaveServerVersionJob::finished, this, [this, save](bool ok) {
        // The job is still emitting its signal, so it may only be deleted later. This also keeps
        // its error text, path and ETag readable below.
        save->deleteLater();
        if (!ok) {
            // The file stays where it is, and so does the folder here: the
            // next run decides again.
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::SoftError, save->errorString(), ErrorCategory::General);
            return;
        }
        moveSavedVersionAside(save->copyPath(), save->etag());
    });
    save->start();
}

// An empty copyPath means that no copy was needed and the server's file is deleted; otherwise it
// is moved to copyPath. Both requests share one handler, which goes on to the MKCOL only when the
// place is free.
void PropagateRemoteMkdir::moveSavedVersionAside(const QString &copyPath, const QByteArray &etag)
{
    auto *p = propagator();
    const QUrl source = Utility::concatUrlPath(p->account()->davUrl(), p->fullRemotePath(_item->_file));
    // Only the version that came here goes: one changed again meanwhile
    // stays, and the next run decides again.
    const QByteArray ifMatch = '"' + etag + '"';
    AbstractNetworkJob *job = nullptr;
    if (copyPath.isEmpty()) {
        // Its content is the one synced: the folder replaces it as the user did.
        qCInfo(lcPropagateRemoteMkdir) << "Removing the server file" << _item->_file << "whose content is the synced one";
        job = new DeleteJob(p->account(), p->fullRemotePath(_item->_file), { { QByteArrayLiteral("If-Match"), ifMatch } }, this);
    } else {
        // success() looks at this name at the very end and closes the item as a conflict when it
        // is set.
        _asideName = copyPath;
        qCInfo(lcPropagateRemoteMkdir) << "Moving the changed server file" << _item->_file << "aside to" << _asideName;
        // Joining the base path and the remote path can double the slash between them; cleanPath()
        // turns "/dav//x" into "/dav/x".
        const QString destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_asideName));
        // Never over anything: the other client's version must stay whole.
        job = new MoveJob(p->account(), source, destination,
            { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") }, { QByteArrayLiteral("If-Match"), ifMatch } }, this);
    }
    _job = job;
    const auto finished = [this, job] {
        auto *reply = job->reply();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Both tests are needed. A 412, from a changed file or a destination already taken,
        // arrives as a network error; an unexpected 200 sets no error and is caught only by its
        // code.
        if (reply->error() != QNetworkReply::NoError || (status != 201 && status != 204)) {
            qCWarning(lcPropagateRemoteMkdir) << "Could not move" << _item->_file << "aside:" << status << job->errorString();
            propagator()->_activeJobList.removeOne(this);
            done(classifyError(reply->error(), status, &propagator()->_anotherSyncNeeded),
                tr("The folder could not be created on the server: the file there, changed on the server, could not be moved "
                   "aside: %1")
                    .arg(job->errorString()),
                errorCategoryFromNetworkError(reply->error()));
            return;
        }
        // A run cut off from here on finds no file at the folder's path.
        slotMkdir();
    };
    // The handler needs just the common base class, but the signal has to be connected through the
    // concrete type.
    if (auto *move = qobject_cast<MoveJob *>(job)) {
        connect(move, &MoveJob::finishedSignal, this, finished);
    } else {
        connect(static_cast<DeleteJob *>(job), &DeleteJob::finishedSignal, this, finished);
    }
    job->start();
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    // While the server's version is being saved, the MOVE or DELETE has not been created yet, so
    // stopping _job alone would let the save run on.
    if (_saveJob) {
        _saveJob->abort();
    }
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteMkdir::slotMkdir()
{
    auto *p = propagator();

    // The item may carry a rename too. The local entry is brought to its target name before the
    // MKCOL, and a failed rename ends the item without creating a folder on the server.
    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_originalFile) {
        const QString existingFile = p->fullLocalPath(p->adjustRenamedPath(_item->_originalFile));
        const QString targetFile = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            p->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::General);
            return;
        }
        emit p->touchedFile(existingFile);
        emit p->touchedFile(targetFile);
    }

    // For "a/b/c" the parent is "a/b"; for "c" it is the empty path.
    const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRec;
    if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
        p->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, tr("Error reading the database"), ErrorCategory::General);
        return;
    }

    // Only the ancestors choose the route here. A folder that is to be encrypted itself but has no
    // encrypted ancestor is made by a plain MKCOL and encrypted after the PROPFIND.
    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }

    // A folder inside an encrypted folder is created under an encrypted name
    // recorded in the parent's metadata, with the parent locked meanwhile.
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
    // The helper gets the parent's path as the server knows it. A parent without an encrypted name
    // in its record is addressed by its plain path.
    _uploadEncryptedHelper = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::FatalError, tr("Failed to create encrypted folder."), ErrorCategory::General);
    });
    _uploadEncryptedHelper->start();
}

// Runs once the helper has prepared the parent. The folder is created under the name given in
// filename, not under _item->_file.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << filename;
    qCDebug(lcPropagateRemoteMkdir) << filename;

    QMap<QByteArray, QByteArray> headers;
    // The parent is still locked at this point, and the token shows the server that the request
    // comes from the holder of the lock.
    headers[QByteArrayLiteral("e2e-token")] = _uploadEncryptedHelper->folderToken();
    auto *job = new MkColJob(p->account(), p->fullRemotePath(filename), headers, this);
    // Success and failure lead to the same slot, which reads the outcome from the reply. The
    // parent has to be unlocked in both cases.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    _job = job;
    job->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    auto *job = new MkColJob(p->account(), p->fullRemotePath(_item->_file), {}, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    ASSERT(_job);
    if (!_job) {
        return;
    }
    auto *reply = _job->reply();
    const auto err = reply->error();
    // This has to come before finalizeMkColJob(), whose tests for 405 and 201 read the status code
    // from the item and not from the reply.
    takeReplyDetails(_job);
    _item->_fileId = reply->rawHeader("HF-FileId");

    // The job's error text goes to the item only when the request failed;
    // asking for it otherwise would log a network error that did not happen.
    const QString errorString = err != QNetworkReply::NoError ? _job->errorString() : QString();
    if (!errorString.isEmpty()) {
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << errorString;
    }

    const auto reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const auto jobPath = _job->path();
    // The outcome is captured by value because the lambda runs after this slot has returned. It is
    // connected before unlockFolder() is called, so a signal emitted at once is not missed, and
    // the single shot keeps a later unlock from finalizing the item again.
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent is unlocked before the outcome is judged.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, err, errorString, reasonPhrase, jobPath] { finalizeMkColJob(err, errorString, reasonPhrase, jobPath); },
            Qt::SingleShotConnection);
        _uploadEncryptedHelper->unlockFolder();
        return;
    }
    finalizeMkColJob(err, errorString, reasonPhrase, jobPath);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError error, const QString &errorString, const QString &reasonPhrase,
    const QString &jobPath)
{
    auto *p = propagator();
    // This is tested before the network error because Qt reports a 405 as an error too, and the
    // next branch would end the item. Whether the existing entry really is a folder is settled by
    // the PROPFIND.
    if (_item->_httpErrorCode == 405) {
        // An existing folder counts as created.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (error != QNetworkReply::NoError) {
        const auto status = classifyError(error, _item->_httpErrorCode, &p->_anotherSyncNeeded);
        done(status, errorString, errorCategoryFromNetworkError(error));
        return;
    } else if (_item->_httpErrorCode != 201) {
        // A 200 without a network error ends here as well: apart from the 405 above, only 201 says
        // that the folder was created.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".").arg(_item->_httpErrorCode).arg(reasonPhrase),
            ErrorCategory::General);
        return;
    }

    // The job left the list when the MKCOL was answered and joins it again for the PROPFIND. Both
    // of its result slots take it off.
    p->_activeJobList.append(this);
    _jobPath = jobPath;
    auto *propfind = new PropfindJob(p->account(), jobPath, this);
    // The resource type is asked for because of the 405 case, where the entry may be a file. The
    // other properties fill the permissions and the share state of the item.
    propfind->setProperties({QByteArray(hfNamespaceUri) + ":share-types", QByteArray(hfNamespaceUri) + ":permissions",
        QByteArray(bmNamespaceUri) + ":is-mount-root", QByteArrayLiteral("resourcetype")});
    connect(propfind, &PropfindJob::result, this, &PropagateRemoteMkdir::propfindResult);
    connect(propfind, &PropfindJob::finishedWithError, this, &PropagateRemoteMkdir::propfindError);
    propfind->start();
}

void PropagateRemoteMkdir::propfindError(QNetworkReply *reply)
{
    // The reply may be null. Without it there is no error code to pass on, so an unknown network
    // error is assumed.
    const auto err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    propagator()->_activeJobList.removeOne(this);
    // The folder exists on the server; the next run records it.
    const QString reason = reply ? reply->errorString() : tr("no answer");
    done(SyncFileItem::NormalError, tr("The folder's details could not be read from the server: %1").arg(reason),
        errorCategoryFromNetworkError(err));
}

void PropagateRemoteMkdir::propfindResult(const QVariantMap &properties)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    // Only a 405 leaves the type open, since a 201 means that the server has just made a folder.
    // If an earlier DELETE was refused, its error explains better why the file is still there.
    if (_item->_httpErrorCode == 405 && !properties.value(QStringLiteral("resourcetype")).toString().contains(QLatin1String("collection"))) {
        // Something else than a folder is there: nothing was created.
        const QString reason = _deleteError.isEmpty() ? tr("The server has a file at this place") : _deleteError;
        done(SyncFileItem::NormalError, tr("The folder could not be created on the server: %1").arg(reason), ErrorCategory::General);
        return;
    }

    // Servers with the mount root property let the permissions of a mounted child be worked out
    // from it; for the others they are taken as reported.
    const auto algorithm = p->account()->serverHasMountRootProperty() ? RemotePermissions::MountedChildFromMountRoot
                                                                       : RemotePermissions::MountedAsReported;
    _item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")).toString(), algorithm, properties);
    _item->_sharedByMe = !properties.value(QStringLiteral("share-types")).toString().isEmpty();
    // Either source is enough: the permission string or a non-empty list of share types. This line
    // therefore has to follow the two before it.
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::SharedItem) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The helper exists only if an encrypted ancestor was found, so a folder below one is
    // encrypted even when its own item is not marked yet.
    if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
        success();
        return;
    }

    p->_activeJobList.append(this);
    // mid(1) drops the first character of the path the MKCOL used: "/x/y" is passed on as "x/y".
    auto *job = new EncryptFolderJob(p->account(), p->_journal, _jobPath.mid(1), _item->_file, p->remotePath(), _item->_fileId, p,
        _item);
    // As a child of this job, the encryption job cannot outlive it.
    job->setParent(this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    // The folder exists on the server by now, but its encryption failed. The item ends without
    // success(), so no record is written for it.
    if (status != EncryptFolderJob::Success) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file), ErrorCategory::General);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    // The new status is set before isEncrypted() is asked below, so the encryption version is
    // filled in according to the job's result and not the item's earlier state.
    _item->_encryptionStatus = encryptionStatus;
    _item->_remoteEncryptionStatus = encryptionStatus;
    if (_item->isEncrypted()) {
        _item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::success()
{
    // The folder's first record carries no ETag: the folder job writes the
    // full record once its content is done.
    auto itemCopy = *_item;
    // Only the copy loses its ETag; the item keeps its own value.
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    // A result without an error is not yet a success: the write may still report that the local
    // entry is locked.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::General);
        return;
    }
    propagator()->journalChanged(QStringLiteral("remoteMkdir"));
    // The folder has been made and recorded, but the item ends as a conflict and not as a plain
    // success, so that the user learns where the other version went.
    if (!_asideName.isEmpty()) {
        done(SyncFileItem::Conflict,
            tr("The server's version of the file, changed meanwhile, is kept as \"%1\", here and on the server").arg(_asideName),
            ErrorCategory::None);
        return;
    }
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

}
