/*
 * Uploads one file in numbered chunks to a temporary folder on the server, named by a transfer id,
 * and then has the server assemble it with a MOVE to the destination. doStartUpload() either lists
 * the folder of an earlier attempt to resume it or makes a new one. Chunks then go one at a time:
 * startNextChunk() sends, slotPutFinished() checks and calls it again, until no bytes remain and
 * finishUpload() takes over. _sent, _currentChunk and _transferId carry the state between the
 * slots, and the entries in the propagator's _activeJobList must stay balanced around each
 * request.
 */
#include "propagateuploadfileng.h"

#include "account.h"
#include "asserts.h"
#include "classifyerror.h"
#include "deletejob.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "movejob.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)

PropagateUploadFileNG::PropagateUploadFileNG(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// The folder follows from _transferId alone, so a new id moves all later URLs to another folder. A
// request meant for the old folder must have its URL built before the id changes.
QUrl PropagateUploadFileNG::uploadFolderUrl() const
{
    auto *p = propagator();
    const QString path = QLatin1String("remote.php/dav/uploads/") + p->account()->davUser() + QLatin1Char('/') + QString::number(_transferId);
    return Utility::concatUrlPath(p->account()->url(), path);
}

// Pads the number to five digits, so chunk 7 becomes "00007". slotPropfindIterate() reads such
// names back as plain numbers.
QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    return Utility::concatUrlPath(uploadFolderUrl(), QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0')));
}

// The absolute URL of the final file, with the path percent-encoded but its slashes kept. The
// folder's MKCOL and each chunk's PUT carry it as their Destination header.
QByteArray PropagateUploadFileNG::destinationHeaderValue() const
{
    auto *p = propagator();
    // Header values are logged: no user information from the account's URL.
    const QString davUrl = Utility::trailingSlashPath(p->account()->davUrl().toString(QUrl::RemoveUserInfo));
    return davUrl.toUtf8() + QUrl::toPercentEncoding(Utility::noLeadingSlashPath(p->fullRemotePath(_fileToUpload._file)), "/");
}

// Builds a WebDAV If condition holding the token of the item's lock, or nothing when the item has
// no token lock, is new or changes its type. An empty result leaves the If header in
// finishUpload() as it was. That method also relies on the value ending in a closing parenthesis.
QByteArray PropagateUploadFileNG::lockTokenCondition() const
{
    if (_item->_lockStatus != SyncFileItemEnums::LockStatus::LockedItem || _item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::TokenLock
        || _item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || _item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        return {};
    }
    // The condition names the resource the upload ends at.
    auto *p = propagator();
    const auto url = Utility::concatUrlPath(p->account()->davUrl(), p->fullRemotePath(_fileToUpload._file)).adjusted(QUrl::RemoveUserInfo);
    return "<" + url.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
}

// Moves the chunk size halfway towards the size that would have taken targetMs at the measured
// speed. For example, with a current size of 10,000,000 bytes, a chunk of 10,000,000 bytes sent in
// 30,000 ms and a target of 60,000 ms, the prediction is 20,000,000 and the result 15,000,000,
// before the limits apply.
qint64 PropagateUploadFileNG::nudgedChunkSize(qint64 currentSize, qint64 chunkSize, qint64 uploadMs, qint64 targetMs, qint64 minSize,
    qint64 maxSize, qint64 *predictedGoodSize)
{
    // Guards the division below against a duration of zero.
    uploadMs = std::max<qint64>(uploadMs, 1);
    // The product can exceed 64 bits for large targets and chunks.
    const __int128 predicted128 = static_cast<__int128>(targetMs) * chunkSize / uploadMs;
    const qint64 predicted = predicted128 > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max() : qint64(predicted128);
    if (predictedGoodSize) {
        *predictedGoodSize = predicted;
    }
    // Halving before adding keeps the sum within 64 bits even when the prediction was capped at
    // the maximum.
    qint64 target = currentSize / 2 + predicted / 2;
    target = std::min(target, maxSize);
    // Applied after the upper limit, so the minimum wins if the two limits contradict each other.
    target = std::max(target, minSize);
    // A size of 0 would make startNextChunk() compute an empty chunk and finish the upload with
    // data still unsent.
    return std::max<qint64>(target, 1);
}

// Resumes when the journal holds a transfer id for this file with the same modification time and
// size, and otherwise starts over. The entry added to _activeJobList here is the one that
// slotPropfindFinished() or slotMkColFinished() removes.
void PropagateUploadFileNG::doStartUpload()
{
    auto *p = propagator();
    p->_activeJobList.append(this);

    const auto progressInfo = p->_journal->getUploadInfo(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    if (progressInfo._valid && progressInfo._transferid != 0) {
        // Set before either branch below, because both the listing and the deletion take their URL
        // from uploadFolderUrl().
        _transferId = progressInfo._transferid;
        // An encrypted copy is made anew for each attempt: chunks of an
        // earlier one do not fit it.
        if (!_uploadingEncrypted && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size) {
            // What the server already has decides where to go on.
            auto *job = new LsColJob(p->account(), uploadFolderUrl());
            _jobs.append(job);
            // The content length is needed because the resume offset is the sum of the listed
            // chunk sizes.
            job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength") });
            connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
            connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
            connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
            connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
            job->start();
            return;
        }
        // The file changed since: the old upload folder is useless.
        auto *job = new DeleteJob(p->account(), uploadFolderUrl(), {}, this);
        // Nothing waits for this deletion. Its URL is already fixed, so the new id chosen in
        // startNewUpload() does not affect it.
        job->start();
    }
    startNewUpload();
}

// Collects the chunks found on the server, keyed by number. Entries whose name is not a number are
// skipped.
void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    if (name == uploadFolderUrl().path(QUrl::FullyDecoded)) {
        return; // the folder itself
    }
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = chunkName.toLongLong(&ok);
    if (!ok) {
        return;
    }
    ServerChunkInfo info;
    info.size = properties.value(QStringLiteral("getcontentlength")).toLongLong();
    // The listed name is kept for deletion, since rebuilding it from the number would assume the
    // padding.
    info.listedName = chunkName;
    _serverChunks[chunkId] = info;
}

// Counts the unbroken run of chunks from number 1 and continues behind it. If chunks 1, 2 and 4
// are listed, 1 and 2 add to _sent, the next chunk is 3, and 4 is deleted first. The offset comes
// from the listed sizes, so the earlier attempt may have used other chunk sizes.
void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *p = propagator();
    slotJobDestroyed(sender());
    p->_activeJobList.removeOne(this);

    _currentChunk = 1;
    _sent = 0;
    while (_serverChunks.contains(_currentChunk)) {
        _sent += _serverChunks.take(_currentChunk).size;
        ++_currentChunk;
    }

    // Equality is fine here: everything has arrived, and startNextChunk() goes straight to
    // finishUpload().
    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Inconsistency while resuming " << _item->_file << ": the size on the server (" << _sent
                                        << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        auto *job = new DeleteJob(p->account(), uploadFolderUrl(), {}, this);
        job->start();
        // The entry was removed above, and startNewUpload() asserts that there is exactly one.
        p->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _currentChunk << "; sent =" << _sent;

    if (!_serverChunks.isEmpty()) {
        // Chunks after a gap cannot be used; they go.
        qCInfo(lcPropagateUploadNG) << "To Delete" << _serverChunks.keys();
        p->_activeJobList.append(this);
        _deletionFailed = false;
        const auto leftovers = _serverChunks;
        _serverChunks.clear();
        for (const auto &info : leftovers) {
            auto *job = new DeleteJob(p->account(), Utility::concatUrlPath(uploadFolderUrl(), info.listedName), {}, this);
            connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            _jobs.append(job);
            job->start();
        }
        return;
    }

    startNextChunk();
}

// A fatal error ends the item; other errors lead to a new upload. The _activeJobList entry from
// doStartUpload() stays in place on that second path, as startNewUpload() needs it.
void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    auto *p = propagator();
    slotJobDestroyed(job);
    auto *reply = job->reply();
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const auto status = classifyError(error, httpCode, &p->_anotherSyncNeeded, QByteArray());
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        p->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // The upload folder is gone, for example: start over.
    startNewUpload();
}

// Runs once for each leftover chunk; the last one to finish decides how to go on. If a deletion
// failed, the upload restarts in a new folder, because the stray chunk could still be there when
// the file is assembled.
void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    auto *p = propagator();
    slotJobDestroyed(job);

    auto *reply = job->reply();
    const auto error = reply ? reply->error() : QNetworkReply::NoError;
    // A chunk that is already gone counts as deleted.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto status = classifyError(error, httpCode, nullptr, QByteArray());
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            p->_activeJobList.removeOne(this);
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << reply->url();
        _deletionFailed = true;
    }

    // This job has to be out of _jobs by now, or the list would not become empty after the last
    // deletion.
    if (_jobs.isEmpty()) {
        p->_activeJobList.removeOne(this);
        if (_deletionFailed) {
            p->_activeJobList.append(this);
            startNewUpload();
            return;
        }
        startNextChunk();
    }
}

// Picks a new transfer id, records it in the journal and creates the folder. Callers must hold
// exactly one _activeJobList entry, which slotMkColFinished() removes.
void PropagateUploadFileNG::startNewUpload()
{
    auto *p = propagator();
    ASSERT(p->_activeJobList.count(this) == 1);

    _transferId = uint(Utility::rand()) ^ (uint(_fileToUpload._size) << 16) ^ uint(_item->_modtime)
        ^ uint(qHash(_fileToUpload._file, 0));
    _sent = 0;
    _currentChunk = 1;

    p->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = _transferId;
    pi._modtime = _item->_modtime;
    if (pi._modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // This is the item's size, which doStartUpload() compares when resuming. The size sent to the
    // server is that of _fileToUpload, which can be an encrypted copy.
    pi._size = _item->_size;
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    p->_journal->setUploadInfo(_item->_file, pi);
    // The chunk folder made next is found again by this transfer id.
    p->commitJournal(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("HF-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();

    auto *job = new MkColJob(p->account(), uploadFolderUrl(), headers, this);
    // Both outcomes go to the same slot, which tells them apart by the reply.
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MkColJob *>(sender());
    slotJobDestroyed(job);
    if (!job) {
        return;
    }
    auto *reply = job->reply();
    _item->_httpErrorCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;

    // 201 is the WebDAV answer for a newly created collection; anything else ends the upload.
    if (reply && reply->error() == QNetworkReply::NoError && _item->_httpErrorCode == 201) {
        startNextChunk();
        return;
    }
    _item->_requestId = job->requestId();
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const auto status = classifyError(error, _item->_httpErrorCode, &p->_anotherSyncNeeded, QByteArray());
    abortWithError(status, job->errorStringParsingBody());
}

// Sends the next piece from offset _sent, or finishes when nothing is left. With 25 bytes and a
// chunk size of 10, the pieces are 10, 10 and 5 bytes, and the fourth call finishes. An empty file
// goes directly to finishUpload() without a PUT.
void PropagateUploadFileNG::startNextChunk()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }

    const qint64 fileSize = _fileToUpload._size;
    ENFORCE(fileSize >= _sent, "Sent data exceeds file size");

    _currentChunkSize = std::min(p->_chunkSize, fileSize - _sent);
    if (_currentChunkSize == 0) {
        ASSERT(_jobs.isEmpty());
        finishUpload();
        return;
    }

    const QString fileName = _fileToUpload._path;
    // Checked again for each chunk, as another program may lock the file between two of them.
    if (FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead)) {
        emit p->seenLockedFile(fileName);
        abortWithError(SyncFileItem::FileLocked,
            tr("File is locked preventing syncing it", "Generic warning message when a locked file cannot be synced"));
        return;
    }

    auto device = std::make_unique<UploadDevice>(fileName, _sent, _currentChunkSize, &p->_bandwidthManager);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    // The offset must be taken before _sent is advanced below.
    headers[QByteArrayLiteral("HF-Chunk-Offset")] = QByteArray::number(_sent);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();
    headers[QByteArrayLiteral("HF-Total-Length")] = QByteArray::number(fileSize);

    // From here on _sent includes the chunk still in flight; slotUploadProgress() corrects for
    // that.
    _sent += _currentChunkSize;

    // Taken before the move below empties the unique pointer, as the progress connection still
    // needs the device.
    auto *devicePtr = device.get();
    auto *job = new PUTFileJob(p->account(), chunkUrl(_currentChunk), std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
    p->_activeJobList.append(this);
    _currentChunk++;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    auto *p = propagator();
    // The job must leave _jobs before startNextChunk(), which asserts an empty list when it
    // finishes the upload.
    slotJobDestroyed(job);
    p->_activeJobList.removeOne(this);

    if (_finished) {
        return;
    }

    auto *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = job->requestId();
        failWithServerException(job);
        return;
    }

    ENFORCE(_sent <= _fileToUpload._size, "can't send more than size");

    const qint64 targetDuration = p->syncOptions()._targetChunkUploadDuration.count();
    if (targetDuration > 0) {
        // The extra millisecond keeps the measured time above zero.
        const qint64 uploadTime = job->msSinceStart() + 1;
        qint64 predictedGoodSize = 0;
        // The measured chunk may be shorter than the current size, as the last one often is, so
        // both are passed. The result is stored in the propagator and thus carries over beyond
        // this file.
        p->_chunkSize = nudgedChunkSize(p->_chunkSize, _currentChunkSize, uploadTime, targetDuration, p->syncOptions().minChunkSize(),
            p->syncOptions().maxChunkSize(), &predictedGoodSize);
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _currentChunkSize << "bytes took" << uploadTime << "ms, desired is"
                                    << targetDuration << "ms, expected good chunk size is" << predictedGoodSize
                                    << "bytes and nudged next chunk size to " << p->_chunkSize << "bytes";
    }

    // Must be set before checkLocalFileAfterChunk(), which treats a changed local file differently
    // once all data is sent.
    _finished = _sent == _fileToUpload._size;

    if (!checkLocalFileAfterChunk()) {
        return;
    }

    if (!_finished) {
        // An accepted chunk is progress, so earlier failures no longer count against the file.
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        auto uploadInfo = p->_journal->getUploadInfo(_item->_file);
        uploadInfo._errorCount = 0;
        p->_journal->setUploadInfo(_item->_file, uploadInfo);
        p->journalChanged(QStringLiteral("Upload info"));
    }
    // Also called when all data is sent: it then finds zero bytes left and calls finishUpload().
    startNextChunk();
}

// Asks the server to assemble the chunks at the destination. The preconditions of an ordinary
// upload are rewritten, since on a MOVE they would apply to the source and not to the file being
// replaced.
void PropagateUploadFileNG::finishUpload()
{
    auto *p = propagator();
    // Set here too, because an empty file or a fully resumed one gets here without passing
    // slotPutFinished().
    _finished = true;

    const QString destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_fileToUpload._file));

    auto headers = PropagateUploadFileCommon::headers();
    // Taken out of the headers, so the ETag is sent only in the If header, which names the
    // destination.
    const QByteArray ifMatch = headers.take(QByteArrayLiteral("If-Match"));
    if (!ifMatch.isEmpty()) {
        headers[QByteArrayLiteral("If")] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    }
    // On a MOVE the condition would name the upload's source; a destination
    // that must not exist yet is what Overwrite: F says.
    if (headers.remove(QByteArrayLiteral("If-None-Match")) > 0) {
        headers[QByteArrayLiteral("Overwrite")] = QByteArrayLiteral("F");
    }
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUpload) << destination << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("HF-Checksum")] = _transmissionChecksumHeader;
    }
    headers[QByteArrayLiteral("HF-Total-Length")] = QByteArray::number(_fileToUpload._size);
    // Replaces the If header set above. With both values the closing parenthesis is cut off and
    // the ETag appended, giving <url> (<opaquelocktoken:T> [etag]). Conditions within one list
    // must all hold.
    if (const auto lockCondition = lockTokenCondition(); !lockCondition.isEmpty()) {
        // Both in one list: the lock's token, and the version replaced.
        headers[QByteArrayLiteral("If")] = ifMatch.isEmpty() ? lockCondition : lockCondition.chopped(1) + " [" + ifMatch + "])";
    }

    auto *job = new MoveJob(p->account(), Utility::concatUrlPath(uploadFolderUrl(), QStringLiteral(".file")), destination, headers, this);
    _jobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    p->_activeJobList.append(this);
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->start();
}

// Accepts the result only with a 201 or 204 status, a file id and an ETag; a 202 hands over to
// polling instead.
void PropagateUploadFileNG::slotMoveJobFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MoveJob *>(sender());
    slotJobDestroyed(job);
    if (!job) {
        return;
    }
    auto *reply = job->reply();
    takeReplyDetails(job);

    if (reply->error() != QNetworkReply::NoError) {
        failWithServerException(job);
        return;
    }

    // Has to come before the status check below, which would reject a 202.
    if (startPollIfAccepted(reply)) {
        return;
    }

    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fid = reply->rawHeader("HF-FileID");
    if (fid.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a HF-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    // A different id is only logged; the server's new one replaces it.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fid) {
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fid;
    }
    _item->_fileId = fid;

    const QByteArray etag = getEtagFromReply(reply);
    SyncJournalFileRecord record;
    // Compares with the item's old ETag, so it must run before the new one is assigned.
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
    _item->_etag = etag;
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        const bool isFolder = _item->_type == DorvEnums::ItemTypeDirectory || _item->_type == DorvEnums::ItemTypeVirtualDirectory;
        abortWithError(SyncFileItem::NormalError,
            isFolder ? tr("Folder is not accessible on the server.", "server error") : tr("File is not accessible on the server.", "server error"));
        return;
    }

    finalize();
}

// Turns the progress of one request into that of the file. Since _sent already includes the
// running chunk, its total is subtracted: with _sent at 20 and 4 of 10 bytes transferred, 14 is
// reported.
void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // Without this, a 0 of 0 signal would report the running chunk as fully sent.
    if (sent == 0 && total == 0) {
        return;
    }
    propagator()->reportProgress(*_item, _sent + sent - total);
}

// An asynchronous abort spares the MOVE, while other abort types stop it along with the remaining
// requests.
void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // A running assembly completes during an asynchronous abort.
        return abortType != AbortType::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

}
