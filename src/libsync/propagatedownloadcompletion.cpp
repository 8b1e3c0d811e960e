/*
 * Takes a finished GET reply through to a file at its local path and an updated journal, or
 * reports the failure through done(). Control passes along a chain of slots: slotGetFinished
 * judges the reply and its length, checksum validation leads to transmissionChecksumValidated and
 * contentChecksumComputed, then finalizeDownload decrypts if needed, downloadFinished moves the
 * file into place and updateMetadata records it. The steps share _item, _tmpFile, the streamed
 * checksum and _conflictRecord, because checksum and network jobs report back by signal. The order
 * matters: checksums cover the bytes as received, so they come before decryption, and the
 * journal's download entry is cleared after the metadata was written.
 */
#include "propagatedownload.h"
#include "propagatedownloadencrypted.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "classifyerror.h"
#include "computechecksum.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "localdestructioncheck.h"
#include "replyerrors.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

void PropagateDownloadFile::slotGetFinished()
{
    auto *p = propagator();
    // Done ahead of the early returns below, so a download that ends in an error also leaves the
    // list of active jobs.
    p->_activeJobList.removeOne(this);

    GETFileJob *job = _job;
    ASSERT(job);
    if (!job) {
        done(SyncFileItem::NormalError, tr("The download ended unexpectedly."), ErrorCategory::General);
        return;
    }
    auto *reply = job->reply();
    _item->_httpErrorCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    _item->_requestId = job->requestId();

    // A missing reply counts as UnknownNetworkError and so enters the error branch, which returns
    // on each path. That is why the code after the branch can use reply without testing it for
    // null.
    const auto err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    // A job may also fail a reply that itself finished cleanly (a body that
    // did not verify, for example).
    if (err != QNetworkReply::NoError || job->errorStatus() != SyncFileItem::NoStatus) {
        // A 416 matters here when the request asked for a range. With a resumeStart of 5000 the
        // partial file no longer fits what the server has, so it is dropped, another sync is
        // requested and the error is reported as soft. With a resumeStart of 0 the 416 goes
        // through the ordinary error handling.
        const bool badRangeHeader = job->resumeStart() > 0 && _item->_httpErrorCode == 416;
        if (badRangeHeader) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            p->_anotherSyncNeeded = true;
        }
        const bool fileNotFound = _item->_httpErrorCode == 404;
        if (fileNotFound) {
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        }
        if (_item->_httpErrorCode == 423) {
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";
        }

        const bool tmpEmpty = _tmpFile.exists() && _tmpFile.size() == 0;
        // More than the whole file: nothing a later range request could continue.
        const bool tmpTooLarge = !_isEncrypted && _item->_size >= 0 && _tmpFile.size() > _item->_size;
        // In these cases the partial file is of no use for resuming, so the file and its journal
        // entry go together; an entry left behind would point at a file that is gone. For example,
        // with _size 1000 a temporary file of 1200 bytes is removed, while one of 700 bytes stays.
        // The size comparison is not applied to encrypted items.
        if (tmpEmpty || tmpTooLarge || badRangeHeader || fileNotFound) {
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        // Falls back from the direct URL to the regular source. Clearing the URL before start()
        // keeps this from looping, since a second failure finds it empty and is reported. A
        // cancelled request is left out, so that an abort does not start the download anew.
        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCWarning(lcPropagateDownload) << "Direct download of" << _item->_file << "failed. Retrying through harrowfield.";
            _item->_directDownloadUrl.clear();
            // Never resume one source's partial data from another.
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            start();
            return;
        }

        // A text of our own is more telling than the server's document.
        QString ownErrorString;
        // Picks status and text in order of precedence: a cancel that carries its own soft error
        // text, then a refused range, then a deleted file. Setting the status on the job makes it
        // win over classifyError further down. After a 404 the path is also scheduled for remote
        // discovery, so that the next sync asks the server about it again.
        if (err == QNetworkReply::OperationCanceledError && reply && reply->property("harrowfield-custom-soft-error-string").isValid()) {
            ownErrorString = reply->property("harrowfield-custom-soft-error-string").toString();
            job->setErrorString(ownErrorString);
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRangeHeader) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            ownErrorString = tr("File was deleted from server");
            job->setErrorString(ownErrorString);
            job->setErrorStatus(SyncFileItem::SoftError);
            p->_journal->schedulePathForRemoteDiscovery(_item->_file);
        }

        QByteArray errorBody;
        // The body is parsed for codes of 400 and above, and errorBody stays empty otherwise. A
        // text set above replaces the parsed one, and the job's plain error string fills in when
        // parsing yields nothing.
        QString errorString = _item->_httpErrorCode >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        if (!ownErrorString.isEmpty() || errorString.isEmpty()) {
            errorString = ownErrorString.isEmpty() ? job->errorString() : ownErrorString;
        }
        auto status = job->errorStatus();
        // Classification from the network error and HTTP code is the fallback for jobs that set no
        // status themselves. It also receives the address of _anotherSyncNeeded and can therefore
        // request a further sync.
        if (status == SyncFileItem::NoStatus) {
            status = classifyError(err, _item->_httpErrorCode, &p->_anotherSyncNeeded, errorBody);
        }
        _tmpFile.close();
        // When the job rejected a reply that had no network error, there is nothing to derive a
        // category from, so General is used.
        done(status, errorString, err == QNetworkReply::NoError ? ErrorCategory::General : PropagatorJob::errorCategoryFromNetworkError(err));
        return;
    }

    _item->_responseTimestamp = job->responseTimestamp();
    // An empty etag or a modification time of 0 means that the reply gave none, and the values
    // already in _item stay. A negative time does get stored; it is logged here and the download
    // is refused later in downloadFinished.
    if (!job->etag().isEmpty()) {
        _item->_etag = parseEtag(job->etag().constData());
    }
    if (job->lastModified() != 0) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0) {
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
    }

    // Closing writes out what is still buffered, so the sizes compared below are those of the
    // complete file. downloadFinished also asserts that the file is closed.
    _tmpFile.close();

    const auto contentEncoding = reply->rawHeader("content-encoding").toLower();
    // Content-Length counts the bytes as encoded for transfer, whereas the temporary file then
    // holds the unpacked ones. The two cannot be compared for a compressed HTTP/2 reply, so the
    // length tests are skipped.
    const bool decompressed = (contentEncoding == "gzip" || contentEncoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (!decompressed) {
        const bool hasLength = reply->hasRawHeader("Content-Length");
        bool ok = false;
        qint64 bodySize = reply->rawHeader("Content-Length").toLongLong(&ok);
        // An absent or unreadable length becomes 0, which switches off the comparison further
        // down. hasLength keeps an absent header apart from one that is present, so a reply
        // without the header is not taken for an empty one.
        if (!ok) {
            bodySize = 0;
        }
        if (hasLength && _tmpFile.size() > 0 && bodySize == 0) {
            FileSystem::remove(_tmpFile.fileName());
            done(SyncFileItem::SoftError, QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
                ErrorCategory::General);
            return;
        }
        // Content-Length covers this reply alone, so the part that was there before is subtracted.
        // With resumeStart 400 and a length of 600, a file of 1000 bytes passes; one of 900 bytes
        // gives 500 and ends in a soft error with another sync requested. This branch does not
        // remove the partial file.
        if (bodySize > 0 && bodySize != _tmpFile.size() - job->resumeStart()) {
            qCDebug(lcPropagateDownload) << bodySize << _tmpFile.size() << job->resumeStart();
            p->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::General);
            return;
        }
    }

    // Catches an empty result that the tests above let through, such as a reply without
    // Content-Length. An item whose expected size is 0 passes, since an empty file is then the
    // right outcome.
    if (_tmpFile.size() == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.").arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::General);
        return;
    }

    // The conflict details are just collected here. downloadFinished writes them to the journal
    // once the file is in place, so a download that fails in between leaves no conflict record. A
    // missing mtime header leaves _baseModtime as it was.
    if (reply->rawHeader("HF-Conflict") == "1") {
        _conflictRecord._path = _item->_file.toUtf8();
        _conflictRecord._initialBasePath = reply->rawHeader("HF-ConflictInitialBasePath");
        _conflictRecord._baseFileId = reply->rawHeader("HF-ConflictBaseFileId");
        _conflictRecord._baseEtag = reply->rawHeader("HF-ConflictBaseEtag");
        const auto mtimeHeader = reply->rawHeader("HF-ConflictBaseMtime");
        if (!mtimeHeader.isEmpty()) {
            _conflictRecord._baseModtime = mtimeHeader.toLongLong();
        }
    }

    QByteArray checksumHeader = checksumHeaderFromReply(reply);
    if (checksumHeader.isEmpty() && !_isEncrypted
        && ChecksumCalculator(QString(), parseChecksumHeaderType(_item->_checksumHeader)).algorithmType()
            != ChecksumCalculator::AlgorithmType::Undefined) {
        // Without one in the reply, the bytes must match the content
        // checksum the listing gave.
        checksumHeader = _item->_checksumHeader;
    }
    // Kept in members because the validator answers through a signal, and
    // transmissionChecksumValidated may use this checksum again instead of reading the file a
    // second time.
    _streamedChecksumType = job->computedChecksumType();
    _streamedChecksum = job->computedChecksum();

    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    // If the job already computed a checksum of the type the header names, that value is compared
    // directly. With another type, or with no header at all, the validator is given the temporary
    // file itself.
    if (!checksumHeader.isEmpty() && !_streamedChecksumType.isEmpty() && parseChecksumHeaderType(checksumHeader) == _streamedChecksumType) {
        validator->validate(checksumHeader, _streamedChecksumType, _streamedChecksum);
    } else {
        validator->start(_tmpFile.fileName(), checksumHeader);
    }
}

// On a mismatch, asks a server that supports it to recompute its checksum before giving the
// download up, because the stored value may be the outdated side. Other failure reasons, and
// servers without that support, abort at once.
void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    auto *p = propagator();
    if (reason == ValidateChecksumHeader::ChecksumMismatch && p->account()->isChecksumRecalculateRequestSupported()) {
        const auto remotePath = p->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath
                                       << " Requesting checksum recalculation on the server...";
        QNetworkRequest req;
        req.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
        auto *job = new SimpleNetworkJob(p->account(), this);
        // This is the checksum of the bytes received, not the one the server announced. It is
        // captured by value because the reply arrives after this method has returned.
        const QByteArray originalChecksumHeader = calculatedChecksumType + ':' + calculatedChecksum;
        connect(job, &SimpleNetworkJob::finishedSignal, this, [this, originalChecksumHeader, errMsg](QNetworkReply *reply) {
            processChecksumRecalculate(reply, originalChecksumHeader, errMsg);
        });
        job->startRequest("PATCH", Utility::concatUrlPath(p->account()->davUrl(), remotePath), req);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

// Decides on the server's recomputed checksum. If we computed SHA1:ab12 and the reply says the
// same, the string is split into SHA1 and ab12 and the normal chain resumes as if validation had
// succeeded. A different value, a missing header or a network error aborts with the text of the
// original mismatch.
void PropagateDownloadFile::processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksumHeader,
    const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << replyErrorText(*reply);
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray checksumHeaderReceived = reply->rawHeader("HF-Checksum");
    const auto parts = checksumHeaderReceived.split(':');
    if (checksumHeaderReceived == originalChecksumHeader && parts.size() > 1) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << " "
                                    << "HF-Checksum"
                                    << " received is:" << checksumHeaderReceived;
    checksumValidateFailedAbortDownload(errorMessage);
}

// Shared end of the failed checksum paths. The temporary file is removed because its content did
// not match, and the soft error goes with a request for another sync, so the file can be fetched
// again.
void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::General);
}

// Obtains a checksum of the type the account prefers, at the least cost. If SHA1 is preferred and
// SHA1 was validated, that value is used; if MD5 was validated but SHA1 was computed while
// streaming, the streamed one is used; otherwise the file is read again. An empty preference
// accepts whatever was validated.
void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const auto theContentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (theContentChecksumType == checksumType || theContentChecksumType.isEmpty()) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    if (theContentChecksumType == _streamedChecksumType) {
        contentChecksumComputed(_streamedChecksumType, _streamedChecksum);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(theContentChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

// Stores the checksum in the item, then looks for a chance to leave the local file alone.
// localFileContentChecksumComputed compares against this stored header, so it has to be set before
// the local computation starts.
void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    auto *p = propagator();
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const auto fn = p->fullLocalPath(_item->_file);
    if (_item->_instruction != DorvEnums::DORV_INSTRUCTION_CONFLICT && FileSystem::fileExists(fn)
        && _item->_type == DorvEnums::ItemTypeFile) {
        SyncJournalFileRecord record;
        // An unchanged modification time with a new etag hints that the server changed something
        // other than the content. Hashing the local file with the same checksum type settles it.
        // When the times differ, the hashing is skipped and the download proceeds.
        if (p->_journal->getFileRecord(_item->_file, &record) && record.isValid() && record._modtime == _item->_modtime
            && record._etag != _item->_etag) {
            auto *computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(fn);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        // The local file already has the content: keep it untouched.
        FileSystem::remove(_tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

// Decryption waits until here because the checksums before it were taken over the bytes as sent.
// After a successful decryptFile, _tmpFile names the plain file, so downloadFinished works the
// same way for encrypted and ordinary items.
void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted && _encryptedDownload) {
        if (!_encryptedDownload->decryptFile(_tmpFile)) {
            // What arrived cannot be trusted: start over next time and keep
            // the local file as it is.
            auto *p = propagator();
            FileSystem::remove(_tmpFile.fileName());
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            p->journalChanged(QStringLiteral("download file start"));
            done(SyncFileItem::NormalError, _encryptedDownload->errorString(), ErrorCategory::General);
            return;
        }
    }
    downloadFinished();
}

// Sets write access from the lock state first and the remote permissions second. A lock held by
// this account's user does not count as locked; a token lock of the same user is exempt just when
// the flag is set. So, for a file under such a token lock, passing false makes it read only, while
// passing true goes on to the permissions.
void PropagateDownloadFile::applyLockState(const QString &path, bool ownTokenLockCountsAsUnlocked)
{
    auto *p = propagator();
    const bool ownLock = _item->_lockOwnerId == p->account()->davUser()
        && (_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
            || (ownTokenLockCountsAsUnlocked && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock));
    const bool locked = _item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem && !ownLock;
    if (locked) {
        qCDebug(lcPropagateDownload) << "file is locked: making it read only" << path;
        FileSystem::setFileReadOnly(path, true);
        return;
    }
    // Null permissions mean that nothing is known about them, and the file is then treated as
    // writable.
    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed);
    qCDebug(lcPropagateDownload) << "file is not locked: making it" << (readOnly ? "read only" : "read write") << path;
    FileSystem::setFileReadOnlyWeak(path, readOnly);
}

// Prepares the temporary file completely, with time, permissions, placeholder state and lock
// state, before renaming it to its final name. Conflicts are resolved before the rename, because
// afterwards the previous local version would be gone.
void PropagateDownloadFile::downloadFinished()
{
    auto *p = propagator();
    ASSERT(!_tmpFile.isOpen());
    const auto fn = p->fullLocalPath(_item->_file);
    const auto invalidModTime = [this] {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::General);
    };

    if (_item->_modtime <= 0) {
        invalidModTime();
        return;
    }
    qCDebug(lcPropagateDownload) << "setModTime" << _tmpFile.fileName() << _item->_modtime;
    FileSystem::setModTime(_tmpFile.fileName(), _item->_modtime);
    // Reads the time back because a file system may store it with less precision than the server
    // sent. The journal then holds the time the file really has, and a later comparison does not
    // see a change that was not made.
    _item->_modtime = FileSystem::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        invalidModTime();
        return;
    }

    // A name clash overrides the earlier instruction. It makes previousFileExists false and
    // isConflict true below, so the file found under that name is neither used as a source of
    // permissions nor replaced.
    if (p->localFileNameClash(_item->_file)) {
        _item->_instruction = DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    const auto &vfs = p->syncOptions()._vfs;
    bool previousFileExists = FileSystem::fileExists(fn) && _item->_instruction != DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists) {
        // Carries the permissions of the file being replaced over to its successor. An exception
        // is logged and the download continues, as losing these permissions is not treated as a
        // reason to lose the content.
        try {
            const auto existingPerms = FileSystem::filePermissionsWin(fn);
            if (existingPerms != FileSystem::filePermissionsWin(_tmpFile.fileName())) {
                FileSystem::setFilePermissionsWin(_tmpFile.fileName(), existingPerms);
            }
        } catch (const std::exception &e) {
            qCWarning(lcPropagateDownload) << _item->_instruction << _item->_file << e.what();
        }
        if (vfs) {
            const auto result = vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
            if (!result) {
                done(SyncFileItem::NormalError, result.error(), ErrorCategory::General);
                return;
            }
        }
    }

    applyLockState(_tmpFile.fileName(), false);

    // A conflict instruction counts when the contents really differ. If both sides hold the same
    // bytes, the file is replaced as usual and no conflict copy is made. The directory test comes
    // first so that a directory is not handed to the file comparison.
    const bool isConflict = (_item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT
                                && (QFileInfo(fn).isDir() || !FileSystem::fileEquals(fn, _tmpFile.fileName())))
        || _item->_instruction == DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT;

    if (isConflict) {
        if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            // A result that holds a value is an error text and gives a soft error; an empty one
            // means the copy was created. The item ends here in both cases, without reaching the
            // rename or updateMetadata.
            const auto caseClashResult = p->createCaseClashConflict(_item, _tmpFile.fileName());
            // Moved to the copy or not, the download is not resumed: its
            // temporary file goes with the record.
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            if (caseClashResult) {
                done(SyncFileItem::SoftError, *caseClashResult, ErrorCategory::General);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::General);
            }
            return;
        }
        QString error;
        if (!p->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::General);
            return;
        }
        // The old version has been moved aside, so nothing is left to replace. Whatever is found
        // at the name from here on is new, and the second branch below stops for it.
        previousFileExists = false;
    }

    // Last look at the local file before it is overwritten. It is skipped for a virtual file
    // download unless the vfs mode is WindowsCfApi. When the replacement is declined, this method
    // returns without calling done() itself.
    if (previousFileExists && (!vfs || vfs->mode() == Vfs::WindowsCfApi || _item->_type != DorvEnums::ItemTypeVirtualFileDownload)) {
        if (!mayReplaceLocalFile(fn)) {
            return;
        }
    } else if (isConflict && FileSystem::fileExists(fn)) {
        // Made at the name since the local version was moved aside.
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, LocalDestructionCheck::keptText(LocalDestructionCheck::Finding::New, _item->_file),
            ErrorCategory::General);
        return;
    }

    QString error;
    // Announced before the rename, so that listeners know about the change before it happens on
    // disk.
    emit p->touchedFile(fn);
    if (!FileSystem::uncheckedRenameReplace(_tmpFile.fileName(), fn, &error)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn);
        // A locked target is announced through seenLockedFile instead of requesting another sync.
        // Other rename failures set _anotherSyncNeeded, and both kinds end as a soft error.
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::Exclusive)) {
            emit p->seenLockedFile(fn);
        } else {
            p->_anotherSyncNeeded = true;
        }
        done(SyncFileItem::SoftError, error, ErrorCategory::General);
        return;
    }

    FileSystem::setFileHidden(fn, false);
    restoreParentFolderPermissions();

    // Taken from the file in place, because decryption or unpacking can make it differ from the
    // size known before.
    _item->_size = FileSystem::getSize(fn);

    if (_conflictRecord.isValid()) {
        p->_journal->setConflictRecord(_conflictRecord);
    }

    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        // The real file replaces its suffixed placeholder. With a suffix of .virtual, a download
        // of a.txt deletes a.txt.virtual and its journal record, then moves an explicit pin state
        // to a.txt and resets the old path to Inherited, so no pin stays on a name that no longer
        // exists.
        if (_item->_type == DorvEnums::ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            const auto fsPath = p->fullLocalPath(virtualFile);
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fsPath;
            QFile::remove(fsPath);
            if (!p->_journal->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile), ErrorCategory::General);
                return;
            }
            const auto pin = p->_journal->internalPinStates().rawForPath(virtualFile.toUtf8());
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                }
                if (!vfs->setPinState(virtualFile, PinState::Inherited)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
                }
            }
        }
        // Comes after the pin was moved, so it also sees a state just taken over from the
        // placeholder. OnlineOnly contradicts a file whose content is now local and is therefore
        // replaced by Unspecified.
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly) {
            if (!vfs->setPinState(_item->_file, PinState::Unspecified)) {
                qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
            }
        }
    }

    updateMetadata(isConflict);
}

// Final step of both successful paths: after the rename, and when the local file already had the
// content. An error or a file in use returns before the download entry is cleared, so that entry
// stays in the journal.
void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    auto *p = propagator();
    const auto fn = p->fullLocalPath(_item->_file);
    const auto result = p->updateMetadata(*_item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::General);
        return;
    }

    p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    p->journalChanged(QStringLiteral("download file start2"));

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::None);

    // Repeats the lock handling on the final path, this time treating the user's own token lock as
    // unlocked, which lifts the read only state the earlier call gave such a file. When the local
    // file was kept, downloadFinished did not run and this is the sole call.
    applyLockState(fn, true);

    // Logs downloads that were expected to be quick but took over five seconds. The byte count
    // leaves out the resumed part: a size of 900 with _resumeStart 400 reports 500.
    if (isLikelyFinishedQuickly() && _stopwatch.isValid() && _stopwatch.elapsed() > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _stopwatch.elapsed() << "msec for"
                                       << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

}
