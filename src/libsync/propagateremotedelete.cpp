#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "classifyerror.h"
#include "deletejob.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "harrowfieldpropagator.h"
#include "requestetagjob.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

#include <vector>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "brightmere.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    if (propagator()->_abortRequested) {
        return;
    }

    const auto move = propagator()->folderMoveNotMadeAbove(*_item);
    if (move && HarrowfieldPropagator::isRefusal(move->_status, move->_httpErrorCode) && !_item->isDirectory()
        && _item->_encryptedFileName.isEmpty() && !_item->isEncrypted()) {
        // The server refused the folder's move: the file goes from where
        // the folder still is there.
        const QString serverPath = propagator()->serverPathNow(_item->_originalFile);
        qCInfo(lcPropagateRemoteDelete) << "The move of" << move->_originalFile << "was refused: removing" << serverPath;
        createDeleteJob(serverPath);
        return;
    }
    if (move) {
        // Nothing is at its new place on the server: it goes with its
        // folder's move, and its records stay for what the server still has.
        qCInfo(lcPropagateRemoteDelete) << "Not removing" << _item->_file << ": the move of" << move->_originalFile << "to"
                                        << move->_renameTarget << "was not made";
        done(SyncFileItem::SoftError, tr("Not changed on the server yet: waiting for the move of \"%1\"").arg(move->_originalFile),
            ErrorCategory::General);
        return;
    }

    if (_item->isDirectory()) {
        if (const auto move = propagator()->serverContentMoveLeftIn(*_item)) {
            // What it moved out of the folder has its content only there.
            qCInfo(lcPropagateRemoteDelete) << "Not removing" << _item->_file << ":" << move->_originalFile << "did not move out of it";
            const auto &options = propagator()->syncOptions();
            const bool onlineOnly = options._vfs && options._vfs->mode() != Vfs::Off;
            done(SyncFileItem::SoftError,
                onlineOnly ? tr("Not changed on the server yet: an online-only file here still needs the content of \"%1\"").arg(move->_originalFile)
                           : tr("Not changed on the server yet: \"%1\" went back into it").arg(move->_originalFile),
                ErrorCategory::General);
            return;
        }
    }

    if (_item->_encryptedFileName.isEmpty() && !_item->isEncrypted()) {
        createDeleteJob(_item->_file);
        return;
    }

    // Inside an encrypted tree the folder's metadata changes with the item.
    if (_item->_encryptedFileName.isEmpty()) {
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    } else {
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    }
    connect(_deleteEncryptedHelper, &BasePropagateRemoteDeleteEncrypted::finished, this, [this](bool success) {
        if (success) {
            done(SyncFileItem::Success, {}, ErrorCategory::None);
            return;
        }
        auto status = SyncFileItem::NormalError;
        const auto networkError = _deleteEncryptedHelper->networkError();
        if (networkError != QNetworkReply::NoError && networkError != QNetworkReply::ContentNotFoundError) {
            status = classifyError(networkError, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
        }
        done(status, _deleteEncryptedHelper->errorString(), ErrorCategory::General);
    });
    _deleteEncryptedHelper->start();
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    auto *p = propagator();
    QString remoteFilename = filename;
    const auto &vfs = p->syncOptions()._vfs;
    if (_item->_type == DorvEnums::ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix) {
        // The server knows a dehydrated file under its name without the suffix.
        const auto suffix = vfs->fileSuffix();
        if (!suffix.isEmpty() && remoteFilename.endsWith(suffix)) {
            remoteFilename.chop(suffix.size());
        }
    }

    const bool wantsPermanentDeletion = _item->_synchronizationOptions == SyncFileItem::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFilename << "wantsPermanentDeletion"
                                    << (wantsPermanentDeletion ? "true" : "false");

    const auto remotePath = p->fullRemotePath(remoteFilename);
    QMap<QByteArray, QByteArray> headers;
    if (_item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
        // The condition names the resource as the request addresses it.
        const auto url = Utility::concatUrlPath(p->account()->davUrl(), remotePath);
        headers[QByteArrayLiteral("If")] = "<" + url.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
    }
    // Only the version this client synced goes: another client's change
    // made since stays on the server, and comes here with the next run.
    SyncJournalFileRecord record;
    if (!_item->isDirectory() && p->_journal->getFileRecord(_item->_originalFile, &record) && record.isValid() && !record.isDirectory()) {
        if (record._etag.isEmpty() || record._etag == "_invalid_") {
            // The journal no longer knows which version this client synced
            // (a removal refused as changed forgot it): whatever the server
            // holds may be another client's, and the next run brings it.
            qCInfo(lcPropagateRemoteDelete) << "Not removing" << _item->_file << ": the version synced here is not known";
            const qsizetype slash = _item->_originalFile.lastIndexOf(QLatin1Char('/'));
            p->_journal->schedulePathForRemoteDiscovery(slash > 0 ? _item->_originalFile.left(slash) : QString());
            refusedAsChanged(false);
            return;
        }
        headers[QByteArrayLiteral("If-Match")] = '"' + record._etag + '"';
    }
    // A folder goes only as discovery listed it: a DELETE takes all it
    // holds at once, what another client added or changed in it since too.
    _remotePath = remotePath;
    _folderEtag.clear();
    if (_item->isDirectory() && !_item->_etag.isEmpty() && _item->_etag != "_invalid_" && _item->_etag != "empty_etag") {
        _folderEtag = _item->_etag;
        headers[QByteArrayLiteral("If-Match")] = '"' + _folderEtag + '"';
    }

    _job = new DeleteJob(p->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

bool PropagateRemoteDelete::forgetSyncedVersion()
{
    // A 412 for the version this client synced comes from a proxy or a
    // server that refuses it whatever it is: listed again with the old
    // ETag, the file would be removed again on every run.
    auto *journal = propagator()->_journal;
    // Its folder's move in this run may have taken the record along. Of a
    // folder, what is in it is listed again and comes down, and the folder
    // with it.
    std::vector<SyncJournalFileRecord> files;
    const auto collect = [&files](const SyncJournalFileRecord &record) {
        if (record.isValid()) {
            files.push_back(record);
        }
    };
    const auto read = [&](const QString &path) {
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(path, &record)) {
            return false;
        }
        collect(record);
        return !_item->isDirectory() || journal->getFilesBelowPath(path.toUtf8(), collect);
    };
    if (!read(_item->_originalFile) || (files.empty() && _item->_file != _item->_originalFile && !read(_item->_file))) {
        return false;
    }
    for (auto &record : files) {
        record._etag = QByteArrayLiteral("_invalid_");
        if (const auto written = journal->setFileRecord(record); !written) {
            qCWarning(lcPropagateRemoteDelete) << "Could not forget the synced version of" << record.path() << written.error();
            return false;
        }
    }
    propagator()->journalChanged(QStringLiteral("Remote Remove refused"));
    return true;
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    if (_etagJob && _etagJob->reply()) {
        _etagJob->reply()->abort();
    }
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteDelete::checkRefusedFolder()
{
    auto *p = propagator();
    // Another client's change, or this run's own moves out of it, gave the
    // folder another ETag: the next run lists it and decides with what is
    // there now. Refused in the very version listed, it is refused whatever
    // it is, and comes down.
    p->_activeJobList.append(this);
    _etagJob = new RequestEtagJob(p->account(), _remotePath, this);
    connect(_etagJob, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &etag) {
        const QByteArray now = etag ? *etag : QByteArray();
        propagator()->_activeJobList.removeOne(this);
        qCInfo(lcPropagateRemoteDelete) << "The folder" << _item->_file << "refused as changed is now at" << now << "after" << _folderEtag;
        // Cut off, nothing was learnt: the next run asks the DELETE again.
        refusedAsChanged(!propagator()->_abortRequested && (now.isEmpty() || now == _folderEtag));
    });
    _etagJob->start();
}

void PropagateRemoteDelete::refusedAsChanged(bool forget)
{
    if (forget && !forgetSyncedVersion()) {
        done(SyncFileItem::NormalError, tr("Could not update file record %1 in the local DB").arg(_item->_originalFile),
            ErrorCategory::General);
        return;
    }
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, tr("\"%1\" changed on the server meanwhile: it is not removed").arg(_item->_originalFile),
        ErrorCategory::General);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    ASSERT(_job);
    if (!_job) {
        return;
    }
    auto *reply = _job->reply();
    const auto err = reply->error();
    takeReplyDetails(_job);

    if (_item->_httpErrorCode == 412) {
        const qsizetype slash = _item->_originalFile.lastIndexOf(QLatin1Char('/'));
        p->_journal->schedulePathForRemoteDiscovery(slash > 0 ? _item->_originalFile.left(slash) : QString());
        if (_item->isDirectory()) {
            p->_journal->schedulePathForRemoteDiscovery(_item->_originalFile);
        }
        if (!_folderEtag.isEmpty()) {
            checkRefusedFolder();
            return;
        }
        refusedAsChanged(true);
        return;
    }

    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyError(err, _item->_httpErrorCode, &p->_anotherSyncNeeded);
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // Anything else than 204 (or 404: already gone) was answered by
    // something other than the server.
    if (_item->_httpErrorCode != 204 && _item->_httpErrorCode != 404) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::General);
        return;
    }

    // A folder's records went with a folder above that moved in this run.
    const bool movedRecords = _item->isDirectory() && !_item->_originalFile.isEmpty() && _item->_file != _item->_originalFile;
    if (!p->_journal->deleteFileRecord(_item->_originalFile, _item->isDirectory())
        || (movedRecords && !p->_journal->deleteFileRecord(_item->_file, true))) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::General);
        return;
    }
    p->journalChanged(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

}
