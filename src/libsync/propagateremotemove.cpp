#include "propagateremotemove.h"

#include "account.h"
#include "asserts.h"
#include "contentkeeper.h"
#include "deletejob.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "lscoljob.h"
#include "movejob.h"
#include "propagatedirectory.h"
#include "saveserverversionjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "brightmere.sync.propagator.remotemove", QtInfoMsg)

namespace {

    bool isSelfOrBelow(const QString &path, const QString &folder)
    {
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    }

    // The file ids of the entries whose jobs wait in `jobs`, at any depth.
    void collectFileIds(const PropagatorCompositeJob &jobs, QSet<QByteArray> &ids)
    {
        for (const auto &item : jobs._queuedTasks) {
            ids.insert(item->_fileId);
        }
        for (const auto *job : jobs._queuedJobs + jobs._runningJobs) {
            if (const auto *folder = qobject_cast<const PropagateDirectory *>(job)) {
                ids.insert(folder->_item->_fileId);
                collectFileIds(folder->_subJobs, ids);
            } else if (const auto *itemJob = qobject_cast<const PropagateItemJob *>(job)) {
                ids.insert(itemJob->_item->_fileId);
            }
        }
    }

}

PropagateRemoteMove::PropagateRemoteMove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMove::start()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR) {
        // Held back after its job was made (a folder whose way the run
        // could not clear): nothing moves, the row says why.
        done(_item->_status == SyncFileItem::NoStatus ? SyncFileItem::NormalError : _item->_status, _item->_errorString,
            ErrorCategory::General);
        return;
    }

    // A file another move arrives at left from a name of its own. A move of
    // its own leaves from where the server has its folder now; one that
    // goes with its folder is already named by the folder's new place.
    const QString aside = p->_movedAside.value(_item->_file);
    QString origin = aside.isEmpty() ? aside : asidePlaceNow(aside);
    if (origin.isEmpty()) {
        origin = _item->_file == _item->_originalFile ? p->serverPathNow(_item->_file) : p->adjustRenamedPath(_item->_file);
    }
    if (aside.isEmpty() && origin != _item->_file && _item->_file == _item->_renameTarget
        && p->adjustRenamedPath(_item->_originalFile) == _item->_file) {
        // Its folder's move took it here, into the name another folder
        // moved away from (names that rotate): that move is not its own.
        origin = _item->_file;
    }
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // A folder above was moved on the server earlier in this run.
        _moved = true;
        if (!_item->_encryptedFileName.isEmpty()) {
            const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
            SyncJournalFileRecord parentRec;
            if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
                done(SyncFileItem::NormalError, {}, ErrorCategory::General);
                return;
            }
            const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
            const auto encSlash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
            const QString lastPart = encSlash >= 0 ? _item->_encryptedFileName.mid(encSlash + 1) : QString();
            if (!lastPart.isEmpty()) {
                _item->_encryptedFileName = remoteParentPath + QLatin1Char('/') + lastPart;
            }
        }
        finalize();
        return;
    }

    QString remoteSource = p->fullRemotePath(origin);
    QString remoteDestination =
        QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_item->_renameTarget));

    ASSERT_X(_item->_type != DorvEnums::ItemTypeVirtualFileDownload && _item->_type != DorvEnums::ItemTypeVirtualFileDehydration,
        "MOVE for dehydration/download is not expected");

    const auto &vfs = p->syncOptions()._vfs;
    if (vfs && vfs->mode() == Vfs::WithSuffix && !_item->isDirectory()) {
        // The server always sees the name without the suffix.
        const auto suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = remoteSource.endsWith(suffix);
        const bool destinationHadSuffix = remoteDestination.endsWith(suffix);
        if (sourceHadSuffix) {
            remoteSource.chop(suffix.size());
        }
        if (destinationHadSuffix) {
            remoteDestination.chop(suffix.size());
        }

        QString localTarget = _item->_renameTarget;
        QString localTargetAlt = _item->_renameTarget;
        if (_item->_type == DorvEnums::ItemTypeFile) {
            ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            localTargetAlt = _item->_renameTarget + suffix;
        } else if (_item->_type == DorvEnums::ItemTypeVirtualFile) {
            ASSERT(sourceHadSuffix && destinationHadSuffix);
            localTargetAlt.chop(suffix.size());
        }

        if (!FileSystem::fileExists(p->fullLocalPath(localTarget)) && FileSystem::fileExists(p->fullLocalPath(localTargetAlt))) {
            QString error;
            if (!FileSystem::uncheckedRenameReplace(p->fullLocalPath(localTargetAlt), p->fullLocalPath(localTarget), &error)) {
                done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(localTargetAlt, localTarget, error),
                    ErrorCategory::General);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << localTargetAlt << "to" << localTarget;
        }
    }

    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;

    SyncJournalFileRecord targetRecord;
    if (p->_journal->getFileRecord(_item->_renameTarget, &targetRecord) && targetRecord.isValid() && targetRecord.isDirectory()) {
        if (!_item->isDirectory() && _item->_replacesFolder && !targetMovedAside()) {
            // A file where the user removed a folder: the folder goes first,
            // as the journal knows it, once nothing of it is here any more.
            const QString kept = localFileOfFolder(targetRecord);
            if (!kept.isEmpty()) {
                qCInfo(lcPropagateRemoteMove) << "Not moving" << origin << "over the folder" << _item->_renameTarget << ":" << kept
                                              << "is still here";
                _item->_rowStaysUntilSettled = true;
                done(SyncFileItem::SoftError,
                    tr("Waits until \"%1\", which was in the folder \"%2\", has moved on the server").arg(kept, _item->_renameTarget),
                    ErrorCategory::General);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Removing the folder" << _item->_renameTarget << "that" << origin << "replaces";
            // By the ETag it had when discovery walked what it held: nothing
            // of it changed on the server but what the run removes with it.
            const QByteArray etag = _item->_replacedFolderEtag.isEmpty() ? targetRecord._etag : _item->_replacedFolderEtag;
            removeReplacedFile(targetRecord, etag, remoteSource, remoteDestination);
            return;
        }
        // A folder the journal knows there is never replaced by a move; one
        // no move of this run takes away stays there.
        _keptTarget = !targetMovedAside() && !p->_movingAway.contains(_item->_renameTarget);
        _keptTargetInode = targetRecord._inode;
        _keptTargetIsFolder = true;
        startMove(remoteSource, remoteDestination, true);
        return;
    }
    if (targetRecord.isValid() && !targetRecord.isDirectory() && _item->_targetGoneOnServer) {
        // The server no longer has the file the journal knows there.
        qCInfo(lcPropagateRemoteMove) << "Moving" << origin << "to" << _item->_renameTarget << ": the file there is gone on the server";
        startMove(remoteSource, remoteDestination, true);
        return;
    }
    if (targetRecord.isValid() && !targetRecord.isDirectory()) {
        // The file the user replaced there goes first, and only as the
        // journal knows it: what another client put there since stays, and
        // the move never replaces anything. That version still here under
        // another name (a placeholder standing for it, or the file as
        // recorded) goes as its move: it is not replaced. A file edited there
        // keeps its content, and goes up from where it is.
        const QString elsewhere = localPathOfInode(targetRecord._inode);
        if (!elsewhere.isEmpty() && isRecordedVersion(p->fullLocalPath(elsewhere), targetRecord)
            && !isSyncedThere(elsewhere, targetRecord) && !keepsContentHereOnly(elsewhere)) {
            qCInfo(lcPropagateRemoteMove) << "Not moving" << origin << "over" << _item->_renameTarget << ": that file is at" << elsewhere;
            p->_movesWaitingForTarget.insert(_item->_originalFile, targetRecord._inode);
            _item->_rowStaysUntilSettled = true;
            done(SyncFileItem::SoftError,
                tr("Waits until \"%1\", which was at \"%2\", has moved on the server").arg(elsewhere, _item->_renameTarget),
                ErrorCategory::General);
            return;
        }
        if (!mayAddAtTarget()) {
            // Once the file is gone the move makes a new name where nothing
            // may be added: the file stays, and the server answers the move.
            qCInfo(lcPropagateRemoteMove) << "Not removing" << _item->_renameTarget << ": nothing may be added where" << origin
                                          << "would take its name";
            _keptTarget = true;
            _keptTargetInode = targetRecord._inode;
            startMove(remoteSource, remoteDestination, true);
            return;
        }
        qCInfo(lcPropagateRemoteMove) << "Removing" << _item->_renameTarget << "that" << origin << "replaces";
        removeReplacedFile(targetRecord, targetRecord._etag, remoteSource, remoteDestination);
        return;
    }
    // Nothing the journal knows is there, so nothing may be replaced: an
    // entry another client made there since the listing stays. A rename of
    // the case alone may meet itself on a server that ignores case.
    const bool caseOnly = origin.compare(_item->_renameTarget, Qt::CaseInsensitive) == 0;
    startMove(remoteSource, remoteDestination, !caseOnly);
}

void PropagateRemoteMove::removeReplacedFile(const SyncJournalFileRecord &target, const QByteArray &etag, const QString &remoteSource,
    const QString &remoteDestination)
{
    auto *p = propagator();
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_renameTarget), { { QByteArrayLiteral("If-Match"), '"' + etag + '"' } }, this);
    _deleteJob = job;
    connect(job, &DeleteJob::finishedSignal, this, [this, job, target, etag, remoteSource, remoteDestination](QNetworkReply *reply) {
        propagator()->_activeJobList.removeOne(this);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 412 && etag == target._etag && !target.isDirectory()) {
            // Another client changed the file since the last sync: its
            // version stays here as a conflict copy, and then goes.
            saveServerVersion(target, remoteSource, remoteDestination);
            return;
        }
        if (status == 412 && target.isDirectory() && !_replacedFolderListed) {
            // This client's own moves out of the folder change its ETag too:
            // what it holds now may still be all the journal knows.
            _replacedFolderListed = true;
            listReplacedFolder(target, etag, remoteSource, remoteDestination);
            return;
        }
        if (status != 204 && status != 200 && status != 404) {
            _item->_httpErrorCode = status;
            done(status == 412 ? SyncFileItem::SoftError : SyncFileItem::NormalError,
                status == 412 ? tr("\"%1\" changed on the server meanwhile: it is not replaced").arg(_item->_renameTarget) : job->errorString(),
                ErrorCategory::General);
            return;
        }
        if (target.isDirectory() && !propagator()->_journal->deleteFileRecord(_item->_renameTarget, true)) {
            done(SyncFileItem::FatalError, tr("Could not delete file record %1 from local DB").arg(_item->_renameTarget),
                ErrorCategory::General);
            return;
        }
        startMove(remoteSource, remoteDestination, true);
    });
    p->_activeJobList.append(this);
    job->start();
}

struct PropagateRemoteMove::ReplacedFolderListing
{
    SyncJournalFileRecord folder;
    QByteArray refusedEtag;
    QString remoteSource;
    QString remoteDestination;
    // The ETag of the folder itself, as its first listing gave it.
    QByteArray folderEtag;
    // Subfolders still to list, by their paths below the folder.
    QStringList pending;
    bool onlyKnownFiles = true;
};

void PropagateRemoteMove::listReplacedFolder(const SyncJournalFileRecord &folder, const QByteArray &refusedEtag, const QString &remoteSource,
    const QString &remoteDestination)
{
    auto listing = std::make_shared<ReplacedFolderListing>();
    listing->folder = folder;
    listing->refusedEtag = refusedEtag;
    listing->remoteSource = remoteSource;
    listing->remoteDestination = remoteDestination;
    listing->pending.append(QString());
    listNextOfReplacedFolder(listing);
}

void PropagateRemoteMove::listNextOfReplacedFolder(const std::shared_ptr<ReplacedFolderListing> &listing)
{
    auto *p = propagator();
    const QString below = listing->pending.takeFirst();
    const QString journalFolder = _item->_renameTarget + below;
    auto *job = new LsColJob(p->account(), p->fullRemotePath(journalFolder));
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getetag") });
    _listJob = job;
    auto listedPath = std::make_shared<QString>();
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, listing, listedPath, below, journalFolder](const QString &name, const QMap<QString, QString> &properties) {
            const QByteArray etag = Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8());
            if (listedPath->isNull()) {
                *listedPath = name;
                if (below.isEmpty()) {
                    listing->folderEtag = etag;
                }
                return;
            }
            // Each entry one the journal knows below it: a file in the
            // version it knows, or a folder, listed in turn.
            const auto slash = name.lastIndexOf(QLatin1Char('/'));
            const QString leaf = name.mid(slash + 1);
            const bool isFolder = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
            SyncJournalFileRecord record;
            if (slash < 0 || name.left(slash) != *listedPath
                || !propagator()->_journal->getFileRecord(journalFolder + QLatin1Char('/') + leaf, &record) || !record.isValid()
                || record.isDirectory() != isFolder || (!isFolder && (etag.isEmpty() || record._etag != etag))) {
                listing->onlyKnownFiles = false;
                return;
            }
            if (isFolder) {
                listing->pending.append(below + QLatin1Char('/') + leaf);
            }
        });
    const auto refuse = [this] {
        _item->_httpErrorCode = 412;
        done(SyncFileItem::SoftError, tr("\"%1\" changed on the server meanwhile: it is not replaced").arg(_item->_renameTarget),
            ErrorCategory::General);
    };
    connect(job, &LsColJob::finishedWithError, this, [this, refuse](QNetworkReply *) {
        propagator()->_activeJobList.removeOne(this);
        refuse();
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, listing, refuse] {
        propagator()->_activeJobList.removeOne(this);
        if (!listing->onlyKnownFiles || listing->folderEtag.isEmpty() || listing->folderEtag == listing->refusedEtag) {
            qCInfo(lcPropagateRemoteMove) << "The folder" << _item->_renameTarget << "holds what the journal does not know";
            refuse();
            return;
        }
        if (!listing->pending.isEmpty()) {
            listNextOfReplacedFolder(listing);
            return;
        }
        // What changes below it from its first listing on changes its ETag.
        removeReplacedFile(listing->folder, listing->folderEtag, listing->remoteSource, listing->remoteDestination);
    });
    p->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteMove::saveServerVersion(const SyncJournalFileRecord &target, const QString &remoteSource, const QString &remoteDestination)
{
    auto *p = propagator();
    auto *save = new SaveServerVersionJob(p, _item->_renameTarget, target, this);
    _saveJob = save;
    connect(save, &SaveServerVersionJob::finished, this, [this, save, target, remoteSource, remoteDestination](bool ok) {
        propagator()->_activeJobList.removeOne(this);
        save->deleteLater();
        if (!ok) {
            done(SyncFileItem::SoftError, save->errorString(), ErrorCategory::General);
            return;
        }
        // Its copy shows as a conflict from the next run on.
        propagator()->_anotherSyncNeeded = true;
        removeReplacedFile(target, save->etag(), remoteSource, remoteDestination);
    });
    p->_activeJobList.append(this);
    save->start();
}

void PropagateRemoteMove::startMove(const QString &remoteSource, const QString &remoteDestination, bool neverReplace)
{
    auto *p = propagator();
    QMap<QByteArray, QByteArray> headers;
    if (neverReplace) {
        headers.insert(QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F"));
    }
    if (const auto ifMatch = MoveJob::ifMatchOf(*_item); !ifMatch.isEmpty()) {
        headers.insert(QByteArrayLiteral("If-Match"), ifMatch);
    }
    _job = new MoveJob(p->account(), Utility::concatUrlPath(p->account()->davUrl(), remoteSource), remoteDestination, headers, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    if (_deleteJob && _deleteJob->reply()) {
        _deleteJob->reply()->abort();
    }
    if (_saveJob) {
        _saveJob->abort();
    }
    if (_listJob && _listJob->reply()) {
        _listJob->reply()->abort();
    }
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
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

    if (err != QNetworkReply::NoError) {
        SyncFileItem::Status status = SyncFileItem::NormalError;
        if (err == QNetworkReply::RemoteHostClosedError) {
            status = SyncFileItem::NormalError;
        } else if (err > QNetworkReply::NoError && err < 200) {
            status = SyncFileItem::FatalError;
        } else if (_item->_httpErrorCode == 412) {
            status = SyncFileItem::SoftError;
        } else if (_item->_httpErrorCode == 423) {
            status = SyncFileItem::FileLocked;
            p->_anotherSyncNeeded = true;
        }

        // Back where the server has it: in the new place of a folder
        // moved earlier in this run.
        const QString oldName = p->adjustRenamedPath(_item->_originalFile);
        const QString oldPath = p->fullLocalPath(oldName);
        const QString newPath = p->fullLocalPath(_item->_renameTarget);
        bool restored = false;
        {
            // Put the local item back under its old name. The folder it came
            // from may be removed here: the server still has it, with the
            // item. One that moves in this run is not made again.
            const QString oldParent = QFileInfo(oldPath).absolutePath();
            bool parentMoves = false;
            for (auto slash = oldName.lastIndexOf(QLatin1Char('/')); slash > 0 && !parentMoves;
                 slash = oldName.lastIndexOf(QLatin1Char('/'), slash - 1)) {
                const QString folder = oldName.left(slash);
                parentMoves = p->_movingAway.contains(folder) || p->_movedAside.contains(folder);
            }
            bool parentMade = false;
            if (!parentMoves && !QFileInfo::exists(oldParent)) {
                parentMade = QDir().mkpath(oldParent);
                if (parentMade) {
                    emit p->touchedFile(oldParent);
                }
            }
            FileSystem::FilePermissionsRestore parentPermissions(oldParent, FileSystem::FolderPermissions::ReadWrite);
            emit p->touchedFile(newPath);
            emit p->touchedFile(oldPath);
            restored = FileSystem::rename(newPath, oldPath);
            if (!restored && parentMade) {
                QDir().rmdir(oldParent);
            } else if (restored && parentMade && !p->_serverContentMoves.contains(_item)) {
                // Back in a folder this run may remove on the server: that
                // removal must wait for it.
                p->_serverContentMoves.append(_item);
            }
        }
        if (restored) {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << newPath << " with error:" << _job->errorString()
                                             << " and successfully restored it.";
            auto restoredItem = *_item;
            restoredItem._file = oldName;
            restoredItem._renameTarget.clear();
            const auto result = p->updateMetadata(restoredItem, Vfs::AllMetadata);
            if (!result) {
                done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
                return;
            }
            // What the server changed at the old place meanwhile went with
            // the move and was not made: the next run lists it again, now
            // that the item is back there. A folder's content was skipped
            // with it, so that run follows at once.
            const QString oldPlace =
                _item->isDirectory() ? oldName : oldName.left(std::max<qsizetype>(0, oldName.lastIndexOf(QLatin1Char('/'))));
            if (!oldPlace.isEmpty()) {
                p->_journal->schedulePathForRemoteDiscovery(oldPlace);
            }
            if (_item->isDirectory() && status != SyncFileItem::FatalError) {
                p->_anotherSyncNeeded = true;
            }
            if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(restoredItem._file), ErrorCategory::General);
                return;
            }
        } else {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldPath << " to" << newPath << " with error:" << _job->errorString()
                                             << " and failed to restore it !";
            if (_keptTarget && (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 403)) {
                // The server keeps its entry at the destination, which the
                // move may not replace, and the item cannot go back here: it
                // waits for that entry to go, and the same request is not
                // sent again in every run.
                p->_movesWaitingForTarget.insert(_item->_originalFile, _keptTargetInode);
                const QString reason = _keptTargetIsFolder
                    ? tr("Waits until the folder \"%1\" is gone on the server: the move does not replace it").arg(_item->_renameTarget)
                    : tr("Waits until \"%1\" is gone on the server: nothing may be added to its folder, and the move does not replace it")
                          .arg(_item->_renameTarget);
                _item->_rowStaysUntilSettled = true;
                done(SyncFileItem::NormalError, reason, ErrorCategory::General);
                return;
            }
        }
        done(status, _job->errorString(), ErrorCategory::General);
        return;
    }

    if (_item->_httpErrorCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::General);
        return;
    }

    _moved = true;
    // Nothing is left at its temporary name; a record that stays only costs
    // the next run a request.
    const QString aside = p->_movedAside.value(_item->_file);
    if (!aside.isEmpty() && !p->_journal->deleteMovedAsideInfo(aside)) {
        qCWarning(lcPropagateRemoteMove) << "Could not drop the record of" << aside;
    }

    finalize();
}

void PropagateRemoteMove::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    if (status != SyncFileItem::Success && status != SyncFileItem::NoStatus && !_moved) {
        keepRecordsAside();
    }
    PropagateItemJob::done(status, errorString, category);
}

QString PropagateRemoteMove::pathForNextRun() const
{
    // Not allowed out of a folder that moved in this run: the record went
    // with the folder, and the next run finds the move from there. Another
    // failure is looked at again at once.
    const auto *p = propagator();
    const QString now = p->adjustRenamedPath(_item->_file);
    if (_moved || now == _item->_file || _item->_httpErrorCode != 403) {
        return _item->_file;
    }
    SyncJournalFileRecord record;
    SyncJournalFileRecord left;
    if (!p->_journal->getFileRecord(now, &record) || !record.isValid() || record._fileId != _item->_fileId
        || !p->_journal->getFileRecord(_item->_file, &left) || (left.isValid() && left._fileId == _item->_fileId)) {
        return _item->_file;
    }
    return now;
}

void PropagateRemoteMove::keepRecordsAside()
{
    auto *p = propagator();
    if (!_item->isDirectory() || !p->_movedAside.contains(_item->_file)) {
        return;
    }
    // Inside a folder aside that stays too, the server has it below that
    // folder's name aside.
    const QString aside = asidePlaceNow(p->_movedAside.value(_item->_file));
    const QString from = recordsPlaceNow();
    // The next run finds the folder there by its records, and moves it
    // from there; left at the old name they would go with whatever takes it.
    std::vector<SyncJournalFileRecord> records;
    SyncJournalFileRecord folder;
    if (p->_journal->getFileRecord(from, &folder) && folder.isValid()) {
        records.push_back(folder);
    }
    p->_journal->getFilesBelowPath(from.toUtf8(), [&records](const SyncJournalFileRecord &record) { records.push_back(record); });
    // Another folder this run moved into the old name wrote its records
    // there too: those stay with it, only this folder's own go aside.
    const bool nameTaken = std::any_of(p->_movingAway.cbegin(), p->_movingAway.cend(), [this, &from](const SyncFileItemPtr &move) {
        return move != _item && move->isDirectory() && move->_status == SyncFileItem::Success
            && (isSelfOrBelow(move->_renameTarget, from) || isSelfOrBelow(from, move->_renameTarget));
    });
    if (nameTaken) {
        QSet<QByteArray> own { _item->_fileId };
        if (_associatedComposite) {
            collectFileIds(*_associatedComposite, own);
        }
        records.erase(std::remove_if(records.begin(), records.end(),
                          [&own](const SyncJournalFileRecord &record) { return record._fileId.isEmpty() || !own.contains(record._fileId); }),
            records.end());
    }
    for (auto record : records) {
        const QString oldPath = record.path();
        record._path = (aside + oldPath.mid(from.size())).toUtf8();
        if (!p->_journal->setFileRecord(record) || !p->_journal->deleteFileRecord(oldPath)) {
            qCWarning(lcPropagateRemoteMove) << "Could not keep the record of" << oldPath << "at" << record.path();
        }
    }
    qCInfo(lcPropagateRemoteMove) << _item->_file << "stays on the server at" << aside << "with its records";
}

void PropagateRemoteMove::finalize()
{
    auto *p = propagator();
    auto *journal = p->_journal;
    const auto &vfs = p->syncOptions()._vfs;

    // The record of a file moved aside went with it; a folder's stayed.
    const QString aside = _item->isDirectory() ? QString() : p->_movedAside.value(_item->_file);
    QString recordPath = aside.isEmpty() ? _item->_originalFile : aside;
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(recordPath, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(recordPath), ErrorCategory::General);
        return;
    }
    SyncJournalFileRecord movedRecord;
    if (!oldRecord.isValid() && aside.isEmpty() && _item->_file != recordPath && journal->getFileRecord(_item->_file, &movedRecord)
        && movedRecord.isValid()) {
        // The run's server rename of a folder above took the record along
        // to the entry's path there.
        recordPath = _item->_file;
        oldRecord = movedRecord;
    } else if (!oldRecord.isValid() && aside.isEmpty() && _item->_file == _item->_originalFile
        && journal->getFileRecord(p->adjustRenamedPath(recordPath), &movedRecord) && movedRecord.isValid()
        && movedRecord._fileId == _item->_fileId) {
        // A move of its own out of a folder that moved before: the record
        // went with the folder.
        recordPath = movedRecord.path();
        oldRecord = movedRecord;
    } else if (!oldRecord.isValid() && aside.isEmpty() && p->serverPathNow(recordPath) != recordPath
        && journal->getFileRecord(p->serverPathNow(recordPath), &movedRecord) && movedRecord.isValid()
        && movedRecord._fileId == _item->_fileId) {
        // A move out of a folder that waits at its name aside: the file
        // left from there, where the folder's records went.
        recordPath = movedRecord.path();
        oldRecord = movedRecord;
    }
    const QString targetPath = p->fullLocalPath(_item->_renameTarget);
    if (holdsAnotherPlaceholder(targetPath, oldRecord)) {
        // Another file's placeholder sits where this file moved with its
        // folder (two placeholders swapped names there): it keeps its own
        // identity, and this file's record its inode, which names its
        // placeholder wherever that is now.
        qCInfo(lcPropagateRemoteMove) << _item->_renameTarget << "holds another file's placeholder: only the record moves";
        auto record = oldRecord;
        record._path = _item->_renameTarget.toUtf8();
        if (!journal->setFileRecord(record) || (recordPath != _item->_renameTarget && !journal->deleteFileRecord(recordPath))) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::General);
            return;
        }
        p->journalChanged(QStringLiteral("Remote Rename"));
        done(SyncFileItem::Success, {}, ErrorCategory::None);
        return;
    }
    const auto pinState = vfs ? vfs->pinState(_item->_originalFile) : Optional<PinState>();

    if (FileSystem::fileExists(targetPath)) {
        // A folder's old record goes with those of its content, once its
        // job has moved them all: a run cut short before finds it where
        // nothing is left and drops the old records below it.
        if (!_item->isDirectory() && !journal->deleteFileRecord(recordPath)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << recordPath;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath),
                ErrorCategory::General);
            return;
        }
        if (vfs && !vfs->setPinState(_item->_originalFile, PinState::Inherited)) {
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalFile << "to inherited";
        }
    }

    auto newItem = *_item;
    newItem._lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    newItem._lockToken.clear();
    if (_item->isDirectory()) {
        // The records of the folder's content move after this one, batch by
        // batch: until the folder's job writes its ETag once they all have,
        // a run cut short lists the folder again.
        newItem._etag = QByteArrayLiteral("_invalid_");
    }
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        const bool sizeDiffers = newItem._size != oldRecord._fileSize;
        if (sizeDiffers) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
        if (!_item->isDirectory() && (sizeDiffers || _item->_movesWithServerChange)) {
            // Another client changed the file meanwhile: the record keeps
            // describing what is here, so that the change comes down with
            // the next run, which lists its folder again.
            newItem._etag = oldRecord._etag;
            newItem._modtime = oldRecord._modtime;
            const auto slash = _item->_renameTarget.lastIndexOf(QLatin1Char('/'));
            journal->schedulePathForRemoteDiscovery(slash > 0 ? _item->_renameTarget.left(slash) : QString());
            p->_anotherSyncNeeded = true;
        }
    }

    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result) {
        if (QFileInfo::exists(targetPath)) {
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
            return;
        }
        // The target is gone locally: the next run sorts it out.
    } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file), ErrorCategory::General);
        return;
    }

    if (pinState && *pinState != PinState::Inherited && vfs && !vfs->setPinState(newItem._renameTarget, *pinState)
        && FileSystem::fileExists(targetPath)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    if (_item->isDirectory()) {
        if (!carryEntriesMovedAside()) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::General);
            return;
        }
        p->_renamedFolders.insert(_item->_file, _item->_renameTarget);
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::General);
            return;
        }
    }

    p->journalChanged(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

bool PropagateRemoteMove::mayAddAtTarget() const
{
    const auto slash = _item->_renameTarget.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return true;
    }
    SyncJournalFileRecord folder;
    if (!propagator()->_journal->getFileRecord(_item->_renameTarget.left(slash), &folder) || !folder.isValid()
        || folder._remotePerm.isNull()) {
        return true;
    }
    return folder._remotePerm.hasPermission(_item->isDirectory() ? RemotePermissions::AddFolderAllowed : RemotePermissions::AddFileAllowed);
}

bool PropagateRemoteMove::targetMovedAside() const
{
    // Each entry left from where it was, below the folders moved since.
    const auto *p = propagator();
    for (auto it = p->_movedAside.cbegin(); it != p->_movedAside.cend(); ++it) {
        if (p->adjustRenamedPath(it.key()) == _item->_renameTarget) {
            return true;
        }
    }
    return false;
}

QString PropagateRemoteMove::recordsPlaceNow() const
{
    SyncJournalFileRecord record;
    if (propagator()->_journal->getFileRecord(_item->_file, &record) && record.isValid() && record._fileId == _item->_fileId) {
        return _item->_file;
    }
    // A folder aside above kept its records at its name aside already.
    return asidePlaceNow(_item->_file);
}

QString PropagateRemoteMove::asidePlaceNow(const QString &aside) const
{
    const auto *p = propagator();
    for (auto slash = aside.lastIndexOf(QLatin1Char('/')); slash > 0; slash = aside.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = aside.left(slash);
        const auto folderAside = p->_movedAside.constFind(folder);
        const auto move = p->_movingAway.value(folder);
        if (folderAside != p->_movedAside.constEnd() && move && move->isDirectory() && move->_status != SyncFileItem::Success) {
            return *folderAside + aside.mid(slash);
        }
    }
    return aside;
}

bool PropagateRemoteMove::carryEntriesMovedAside()
{
    auto *p = propagator();
    const QString from = _item->_file + QLatin1Char('/');
    const QString to = _item->_renameTarget + QLatin1Char('/');
    if (from == to) {
        return true;
    }
    QList<SyncJournalDb::MovedAsideInfo> infos;
    bool infosRead = false;
    for (auto it = p->_movedAside.begin(); it != p->_movedAside.end(); ++it) {
        if (!it->startsWith(from)) {
            continue;
        }
        const QString oldAside = *it;
        const QString newAside = to + oldAside.mid(from.size());
        if (!infosRead) {
            infos = p->_journal->movedAsideInfos(&infosRead);
            if (!infosRead) {
                return false;
            }
        }
        // The record a run cut off from now on puts back by.
        for (auto info : std::as_const(infos)) {
            if (info._aside != oldAside) {
                continue;
            }
            info._aside = newAside;
            if (info._origin.startsWith(from)) {
                info._origin = to + info._origin.mid(from.size());
            }
            if (!p->_journal->setMovedAsideInfo(info) || !p->_journal->deleteMovedAsideInfo(oldAside)) {
                return false;
            }
        }
        // A file's record went aside with it.
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(oldAside, &record) && record.isValid()) {
            record._path = newAside.toUtf8();
            if (!p->_journal->setFileRecord(record) || !p->_journal->deleteFileRecord(oldAside)) {
                return false;
            }
        }
        qCInfo(lcPropagateRemoteMove) << oldAside << "moved with its folder to" << newAside;
        *it = newAside;
    }
    return true;
}

QString PropagateRemoteMove::localPathOfInode(quint64 inode) const
{
    if (inode == 0) {
        return {};
    }
    const QString root = propagator()->localPath();
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        quint64 found = 0;
        // Only a file is that file: a folder may have its freed inode now.
        if (!it.fileInfo().isDir() && FileSystem::getInode(path, &found) && found == inode) {
            return path.mid(root.size());
        }
    }
    return {};
}

QString PropagateRemoteMove::localFileOfFolder(const SyncJournalFileRecord &folder) const
{
    auto *p = propagator();
    QHash<quint64, SyncJournalFileRecord> files;
    p->_journal->getFilesBelowPath(folder._path, [&files](const SyncJournalFileRecord &record) {
        if (!record.isDirectory() && record._inode != 0) {
            files.insert(record._inode, record);
        }
    });
    if (files.isEmpty()) {
        return {};
    }
    const QString root = p->localPath();
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        quint64 inode = 0;
        if (!FileSystem::getInode(path, &inode)) {
            continue;
        }
        const auto found = files.constFind(inode);
        if (found != files.cend() && isRecordedVersion(path, *found) && !isSyncedThere(path.mid(root.size()), *found)) {
            return path.mid(root.size());
        }
    }
    return {};
}

bool PropagateRemoteMove::isRecordedVersion(const QString &localPath, const SyncJournalFileRecord &record) const
{
    // A placeholder the file system gave the record's inode stands for
    // another file.
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (vfs && vfs->mode() != Vfs::Off && vfs->isDehydratedPlaceholder(localPath) && vfs->isPlaceholderOf(localPath, record._fileId)) {
        return true;
    }
    return !FileSystem::fileChanged(localPath, record._fileSize, record._modtime);
}

bool PropagateRemoteMove::isSyncedThere(const QString &path, const SyncJournalFileRecord &record) const
{
    const auto *p = propagator();
    const QString root = p->localPath().endsWith(QLatin1Char('/')) ? p->localPath() : p->localPath() + QLatin1Char('/');
    return ContentKeeper::isSyncedAsOther(p->_journal, p->syncOptions()._vfs.get(), root, path, record);
}

bool PropagateRemoteMove::keepsContentHereOnly(const QString &path) const
{
    // No run syncs that name (a conflict copy): the file never moves on the
    // server, and holds its content here. A placeholder there stands for
    // the server's file, which stays.
    const auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    const QString localPath = p->fullLocalPath(path);
    return p->excludedFiles() && p->excludedFiles()->isExcluded(localPath, p->localPath(), false)
        && !(vfs && vfs->mode() != Vfs::Off && vfs->isDehydratedPlaceholder(localPath));
}

bool PropagateRemoteMove::holdsAnotherPlaceholder(const QString &localPath, const SyncJournalFileRecord &record) const
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (_item->isDirectory() || !record.isValid() || record._inode == 0 || !vfs || vfs->mode() != Vfs::WindowsCfApi
        || !vfs->isDehydratedPlaceholder(localPath)) {
        return false;
    }
    quint64 inode = 0;
    if (!FileSystem::getInode(localPath, &inode) || inode == record._inode) {
        return false;
    }
    SyncJournalFileRecord other;
    if (propagator()->_journal->getFileRecordByInode(inode, &other) && other.isValid()) {
        return other._path != record._path;
    }
    // One held back in a folder that moved before: its folder's job took
    // its record, which comes back after the run.
    const auto &held = propagator()->_heldRecords;
    if (std::any_of(held.cbegin(), held.cend(), [&](const SyncJournalFileRecord &heldRecord) {
            return !heldRecord.isDirectory() && heldRecord._inode == inode && heldRecord._fileId != record._fileId;
        })) {
        return true;
    }
    // One of a file whose record this run forgot (gone from where the
    // journal had it): not this file's unless it shows this file's size
    // and time. Taken for this file, it would fetch this file's content.
    return FileSystem::fileChanged(localPath, record._fileSize, record._modtime);
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    auto list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
    if (!ok) {
        return false;
    }
    ASSERT(!from.endsWith(QLatin1Char('/')));
    ASSERT(!to.endsWith(QLatin1Char('/')));
    const QString fromSlash = from + QLatin1Char('/');
    const QString toSlash = to + QLatin1Char('/');

    bool changed = false;
    for (auto &entry : list) {
        if (entry.startsWith(fromSlash)) {
            entry.replace(0, fromSlash.size(), toSlash);
            changed = true;
        }
    }
    if (changed) {
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, list);
    }
    return true;
}

}
