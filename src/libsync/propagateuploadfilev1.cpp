/*
 * Sends one file by HTTP PUT, either whole or as numbered chunk files whose names are built from
 * the target path. doStartUpload() counts the chunks and picks the starting one, from the journal
 * if an earlier attempt can be resumed. startNextChunk() then opens a slice of the file and starts
 * a PUT, and slotPutFinished() records the progress and calls it again until a reply carries an
 * e-tag. _currentChunk counts the PUTs started in this run, while _startChunk shifts them to the
 * chunk numbers the server sees. _jobs holds the PUTs in flight, and the rule on the last chunk
 * depends on it.
 */
#include "propagateuploadfilev1.h"

#include "account.h"
#include "capabilities.h"
#include "asserts.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QLoggingCategory>

#include <cmath>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadV1)

PropagateUploadFileV1::PropagateUploadFileV1(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// Chunk offsets, the chunk count and the remote chunk names are all computed from this value, so
// it has to stay the same for as long as an upload runs.
qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._initialChunkSize;
}

// The first rule that applies decides: the server's capability can only forbid, then a non-empty
// environment variable settles it either way, then the server version must be at least 8.0.3. The
// variable can therefore turn parallel chunks on for an older server, but not against the
// capability.
bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    auto *p = propagator();
    if (p->account()->capabilities().chunkingParallelUploadDisabled()) {
        return false;
    }
    const QByteArray env = qgetenv("HARROWFIELD_PARALLEL_CHUNK");
    if (!env.isEmpty()) {
        return env != "false" && env != "0";
    }
    return p->account()->serverVersionInt() >= Account::makeServerVersion(8, 0, 3);
}

void PropagateUploadFileV1::doStartUpload()
{
    auto *p = propagator();
    // Rounds up: 25 MB in chunks of 10 MB gives 3. An empty file gives 0, which startNextChunk()
    // treats like 1, as a single PUT without chunk naming.
    _chunkCount = static_cast<int>(std::ceil(_fileToUpload._size / double(chunkSize())));
    _startChunk = 0;

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    // Random bits mixed with size and time make it unlikely that two attempts share chunk names on
    // the server. A resumed upload replaces this id with the recorded one, as its chunks are
    // stored under that.
    _transferId = uint(Utility::rand()) ^ (uint(_fileToUpload._size) << 16) ^ uint(_item->_modtime);

    // Resuming needs the same modification time and size, and equal checksums where both sides
    // have one. The record written below for a single PUT has transfer id 0, so it is never taken
    // for an upload to resume.
    const auto progressInfo = p->_journal->getUploadInfo(_item->_file);
    // An encrypted copy is made anew for each attempt: never resume one.
    if (!_uploadingEncrypted && progressInfo._valid && progressInfo._transferid != 0 && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size
        && (progressInfo._contentChecksum == _item->_checksumHeader || progressInfo._contentChecksum.isEmpty()
            || _item->_checksumHeader.isEmpty())) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        // The checksum is kept so that a later run can tell the same content
        // on the server. It goes with the journal's next batch: should a
        // kill come first, that run compares the contents themselves.
        SyncJournalDb::UploadInfo pi;
        pi._valid = true;
        pi._chunk = 0;
        pi._transferid = 0;
        pi._modtime = _item->_modtime;
        pi._size = _item->_size;
        pi._errorCount = 0;
        pi._contentChecksum = _item->_checksumHeader;
        p->_journal->setUploadInfo(_item->_file, pi);
        p->journalChanged(QStringLiteral("Upload info"));
    }

    _currentChunk = 0;
    p->reportProgress(*_item, 0);
    startNextChunk();
}

void PropagateUploadFileV1::startNextChunk()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    // After a resume the sum can also run past the chunk count, so from the last chunk onwards the
    // PUTs go out one at a time.
    if (!_jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount - 1) {
        // The last chunk never goes out beside another one; the PUT that
        // finishes comes back here.
        return;
    }

    auto headers = PropagateUploadFileCommon::headers();
    headers[QByteArrayLiteral("HF-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("HF-Chunk-Size")] = QByteArray::number(chunkSize());

    QString path = _fileToUpload._file;
    // A WebDAV server refuses to overwrite a locked resource unless the request submits the lock
    // token.
    if (_item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock
        && _item->_instruction != DorvEnums::DORV_INSTRUCTION_NEW && _item->_instruction != DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        // The condition names the resource as the request addresses it.
        const auto url = Utility::concatUrlPath(p->account()->davUrl(), p->fullRemotePath(path));
        headers[QByteArrayLiteral("If")] = "<" + url.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
    }

    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    bool isFinalChunk = false;
    if (_chunkCount <= 1) {
        isFinalChunk = true;
    } else {
        // The numbering wraps round: with 5 chunks and a start at 3, the order is 3, 4, 0, 1, 2.
        // The chunks before the start are sent again only if no e-tag has arrived after chunk 4.
        const int sendingChunk = (_currentChunk + _startChunk) % _chunkCount;
        // Mixing in the chunk size gives chunks cut at another size different names, so slices of
        // unequal length cannot be joined into one file.
        const uint transferIdRemote = _transferId ^ uint(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount << "transferid(remote)=" << transferIdRemote;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdRemote).arg(_chunkCount).arg(sendingChunk);
        headers[QByteArrayLiteral("HF-Chunked")] = QByteArrayLiteral("1");

        chunkStart = chunkSize() * sendingChunk;
        currentChunkSize = chunkSize();
        if (sendingChunk == _chunkCount - 1) {
            // The last chunk takes the remainder: 25 MB in chunks of 10 MB leaves 5 MB. A
            // remainder of 0, as with 20 MB, means that the last chunk is a full one.
            currentChunkSize = _fileToUpload._size % chunkSize();
            if (currentChunkSize == 0) {
                currentChunkSize = chunkSize();
            }
            isFinalChunk = true;
        }
    }
    qCDebug(lcPropagateUploadV1) << _chunkCount << isFinalChunk << chunkStart << currentChunkSize;

    const QString remotePath = p->fullRemotePath(path);
    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << remotePath << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("HF-Checksum")] = _transmissionChecksumHeader;
    }

    const QString fileName = _fileToUpload._path;
    if (FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead)) {
        emit p->seenLockedFile(fileName);
        abortWithError(SyncFileItem::FileLocked,
            tr("File is locked preventing syncing it", "Generic warning message when a locked file cannot be synced"));
        return;
    }

    auto device = std::make_unique<UploadDevice>(fileName, chunkStart, currentChunkSize, &p->_bandwidthManager);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    // The job takes over the device in the next statement, so the plain pointer for the progress
    // connection has to be fetched before the move.
    auto *devicePtr = device.get();
    // The job is given the number counted from the start of this run, not the one in the remote
    // name; slotPutFinished() adds _startChunk back.
    auto *job = new PUTFileJob(p->account(), remotePath, std::move(device), headers, _currentChunk, this);
    _jobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileV1::slotJobDestroyed);
    if (isFinalChunk) {
        // The timeout is adjusted by the size of the whole file, not of this chunk, because the
        // reply to the final chunk has to wait until the server has dealt with the complete file.
        adjustLastJobTimeout(job, _fileToUpload._size);
    }
    job->start();
    // This object is entered once per PUT, so each chunk in flight takes up a transfer slot.
    // slotPutFinished() removes one entry each time.
    p->_activeJobList.append(this);
    _currentChunk++;

    // The last chunk is left out here. With 5 chunks and enough free slots, chunks 0 to 3 start
    // together through the nested calls, and chunk 4 waits until slotPutFinished() finds no other
    // PUT running.
    if (parallelChunksAllowed() && _startChunk + _currentChunk < _chunkCount - 1) {
        // Fill every free transfer slot with further chunks of this file.
        if (p->_activeJobList.size() < p->maximumActiveTransferJob() && _currentChunk < _chunkCount) {
            startNextChunk();
        }
        // While chunks of this file remain, no other job is scheduled from here; the next chunk
        // follows from a finished PUT.
        if (_chunkCount - _currentChunk > 0) {
            return;
        }
    }
    p->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    auto *p = propagator();
    // The code below and startNextChunk() read _jobs as the PUTs still running, so this one must
    // be taken out first. Otherwise the last chunk would wait for a PUT that has already ended.
    slotJobDestroyed(job);
    p->_activeJobList.removeOne(this);

    if (_finished) {
        // The end was reported already.
        return;
    }

    auto *reply = job->reply();
    takeReplyDetails(job);

    if (reply->error() != QNetworkReply::NoError) {
        failWithServerException(job);
        return;
    }

    if (startPollIfAccepted(reply)) {
        return;
    }

    // The e-tag is the sign that the server has the complete file. A chunk reply without one means
    // that more chunks are needed, whatever the local count says.
    const QByteArray etag = getEtagFromReply(reply);
    _finished = !etag.isEmpty();

    if (!checkLocalFileAfterChunk()) {
        return;
    }

    if (!_finished) {
        // Every chunk has been started. Another PUT in flight may still bring the e-tag, so only
        // the last reply without one turns into an error.
        if (_currentChunk >= _chunkCount) {
            if (!_jobs.isEmpty()) {
                return;
            }
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"), ErrorCategory::None);
            return;
        }
        // A chunk got through, so the error entry from earlier attempts no longer applies.
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }

        // The chunks still in flight may not arrive: resume before the
        // earliest of them.
        int currentChunk = job->chunk();
        for (auto *other : std::as_const(_jobs)) {
            if (auto *putJob = qobject_cast<PUTFileJob *>(other)) {
                currentChunk = std::min(currentChunk, putJob->chunk() - 1);
            }
        }
        SyncJournalDb::UploadInfo pi;
        pi._valid = true;
        // Turns the run's own count back into a server chunk number. With a start at 3 of 5
        // chunks, the finished job 1 was chunk 4, and (1 + 3 + 1) % 5 gives 0 as the next one.
        pi._chunk = (currentChunk + _startChunk + 1) % _chunkCount;
        pi._transferid = _transferId;
        pi._modtime = _item->_modtime;
        if (pi._modtime <= 0) {
            qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
        pi._size = _item->_size;
        pi._errorCount = 0;
        pi._contentChecksum = _item->_checksumHeader;
        p->_journal->setUploadInfo(_item->_file, pi);
        // The next run resumes from the chunk recorded here.
        p->commitJournal(QStringLiteral("Upload info"));
        startNextChunk();
        return;
    }

    const QByteArray fid = reply->rawHeader("HF-FileID");
    if (!fid.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fid) {
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fid;
        }
        _item->_fileId = fid;
    }

    SyncJournalFileRecord record;
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != etag) {
        _item->updateLockStateFromDbRecord(record);
    }
    _item->_etag = etag;

    if (reply->rawHeader("X-HF-MTime") != "accepted") {
        qCWarning(lcPropagateUploadV1) << "Server does not support X-HF-MTime" << reply->rawHeader("X-HF-MTime");
    }

    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    // Such a report says nothing about progress, and storing it would set the job's byte count
    // back to 0.
    if (sent == 0 && total == 0) {
        return;
    }
    auto *senderJob = sender();
    if (senderJob) {
        senderJob->setProperty("byteWritten", sent);
    }

    // Index of the chunk started last. Once a resumed upload has wrapped round, it counts only the
    // chunks of this run, which keeps the amount within the file.
    int progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount) {
        progressChunk = _currentChunk - 1;
    }
    qint64 amount = progressChunk * chunkSize();
    if (_jobs.size() < 2) {
        amount += sent;
    } else {
        // Takes the chunks in flight out of the total and adds the bytes each has really sent.
        // With chunks 0 to 4 started and 3 of them running, 4 - 2 leaves the 2 finished chunks
        // plus those bytes.
        amount -= (_jobs.size() - 1) * chunkSize();
        for (auto *job : std::as_const(_jobs)) {
            amount += job->property("byteWritten").toULongLong();
        }
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        auto *putJob = qobject_cast<PUTFileJob *>(job);
        if (!putJob) {
            return true;
        }
        // The PUT carrying the last data once it is all out ends by itself.
        if (abortType == AbortType::Asynchronous && _chunkCount > 0 && ((_currentChunk + _startChunk) % _chunkCount) == 0
            && putJob->device() && putJob->device()->atEnd()) {
            return false;
        }
        return true;
    });
}

}
