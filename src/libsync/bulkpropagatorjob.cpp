/*
 * Uploads queued files in batches, with many files in one request. scheduleSelfOrChild() takes
 * items up to a byte limit; each is checksummed, compared with the disk and put into
 * _preparedFiles by doStartUpload(). When _pendingPaths runs empty, triggerUpload() sends the
 * prepared files. slotPutFinished() matches the JSON reply to the files by remote path, finalize()
 * passes the results to done(), and checkPropagationIsDone() takes the next batch or ends the job.
 * A prepared or rejected path must leave through pendingPathFinished(), because the batch waits
 * for it.
 */
#include "bulkpropagatorjob.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "propagateuploadfilecommon.h"
#include "putfilejob.h"
#include "putmultifilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

namespace VRN {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "brightmere.sync.propagator.bulkupload", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

namespace {

// A reply member as a Latin-1 byte string; numbers are written out.
QByteArray memberBytes(const QJsonObject &object, const QString &name)
{
    // QJsonValue::toString() returns an empty string for a number, so a member sent as 42 has to
    // be formatted here to give "42". A missing member gives an empty result.
    const auto value = object.value(name);
    if (value.isDouble()) {
        return QByteArray::number(value.toInteger());
    }
    return value.toString().toLatin1();
}

}

// Reads the etag under three spellings and prefers HF-ETag, then ETag, then etag. An empty result
// means that none was sent, which slotPutFinishedOneFile() treats as an upload the server has not
// finished.
QByteArray getEtagFromJsonReply(const QJsonObject &reply)
{
    const auto hfEtag = parseEtag(memberBytes(reply, QStringLiteral("HF-ETag")).constData());
    const auto etag = parseEtag(memberBytes(reply, QStringLiteral("etag")).constData());
    const auto ETag = parseEtag(memberBytes(reply, QStringLiteral("ETag")).constData());
    QByteArray result = hfEtag;
    if (result.isEmpty()) {
        result = ETag;
    }
    if (result.isEmpty()) {
        result = etag;
    }
    if (!hfEtag.isEmpty() && hfEtag != etag && hfEtag != ETag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != HF-Etag [no problem!]" << etag << ETag << hfEtag;
    }
    return result;
}

BulkPropagatorJob::BulkPropagatorJob(HarrowfieldPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _itemsToSchedule(items)
    , _batchSize(int(items.size()))
{
    _pendingPaths.reserve(qsizetype(items.size()));
    _preparedFiles.reserve(items.size());
}

BulkPropagatorJob::~BulkPropagatorJob() = default;

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    auto *p = propagator();
    // Only one batch is prepared at a time. A request already under way does not hold up the next
    // batch, so several requests can run side by side.
    if (_itemsToSchedule.empty() || !_pendingPaths.isEmpty() || _finishedEmitted || p->_abortRequested) {
        return false;
    }

    _state = Running;
    const qint64 maxBatchBytes = p->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxBatchBytes;

    // Items are taken until their sizes add up to more than the limit.
    qint64 batchBytes = 0;
    // While this is set, pendingPathFinished() only removes the path. Otherwise a file whose
    // preparation ends at once would be sent alone, before the rest of the batch has been taken.
    _scheduling = true;
    // The limit is tested before an item is taken, so the last one may exceed it. With a limit of
    // 100 and sizes 60, 50 and 10, the first two go (110) and the third waits. At least one item
    // is taken even if it is larger than the limit, so the queue keeps moving.
    while (batchBytes <= maxBatchBytes && !_itemsToSchedule.empty()) {
        const auto item = _itemsToSchedule.front();
        _itemsToSchedule.pop_front();
        // Inserted before the preparation starts, because startUploadFile() may finish the item at
        // once and remove the path again.
        _pendingPaths.insert(item->_file);
        batchBytes += item->_size;

        UploadFileInfo fileToUpload;
        fileToUpload._file = item->_file;
        fileToUpload._path = p->fullLocalPath(item->_file);
        fileToUpload._size = item->_size;
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                     << "with file:" << fileToUpload._file << "with size:" << fileToUpload._size
                                     << "with path:" << fileToUpload._path;
        startUploadFile(item, fileToUpload);
    }
    _scheduling = false;

    if (_pendingPaths.isEmpty()) {
        // Every preparation ended at once. Go on from the event loop: the
        // caller may be walking the list this job is in.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_preparedFiles.empty()) {
                    triggerUpload();
                } else {
                    checkPropagationIsDone();
                }
            },
            Qt::QueuedConnection);
    }
    return _itemsToSchedule.empty() && _preparedFiles.empty();
}

// First step for one item. A name that differs only in case from another file's ends the item
// here, before the file is read; otherwise the checksum step takes over.
void BulkPropagatorJob::startUploadFile(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload)
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    if (p->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        const QString path = item->_file;
        done(item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_file)),
            ErrorCategory::General);
        pendingPathFinished(path);
        return;
    }
    slotComputeTransmissionChecksum(item, fileToUpload);
}

// Computes the transmission checksum and continues in the lambda, by way of the MD5 step if the
// account needs the older header. The item and the file data are captured by value because this
// call returns before the result is used.
void BulkPropagatorJob::slotComputeTransmissionChecksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload)
{
    auto *p = propagator();
    auto *computeChecksum = new ComputeChecksum(this);
    // With upload checksums switched off the type passed is empty, but the same chain of steps is
    // followed.
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? p->account()->capabilities().preferredUploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload](const QByteArray &checksumType, const QByteArray &checksum) {
            if (propagator()->account()->bulkUploadNeedsLegacyChecksumHeader()) {
                slotComputeMd5Checksum(item, fileToUpload, checksumType, checksum);
            } else {
                slotStartUpload(item, fileToUpload, checksumType, checksum, QByteArray());
            }
        });
    // The helper is released through the event loop, since it must not be deleted while it is
    // still emitting done().
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Reads the file a second time for its MD5 sum. The transmission checksum is only carried through
// to slotStartUpload(), so both values arrive there together.
void BulkPropagatorJob::slotComputeMd5Checksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(QByteArrayLiteral("MD5"));
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload, transmissionChecksumType, transmissionChecksum](const QByteArray &, const QByteArray &md5Checksum) {
            slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5Checksum);
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Sets the time on disk first and in the item second, so that the two agree. If the disk refuses,
// the item keeps its unusable time and the caller gives up on the file.
bool BulkPropagatorJob::repairModtime(const SyncFileItemPtr &item, const QString &path)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qCInfo(lcPropagateUpload) << "File" << item->_file << "has invalid modification time of" << item->_modtime
                              << "-- trying to update it to" << now;
    if (!FileSystem::setModTime(path, now)) {
        qCWarning(lcPropagateUpload) << "Could not update modification time for" << item->_file;
        return false;
    }
    item->_modtime = now;
    return true;
}

// Checks the file on disk once its checksum is known, as it may have been removed or changed since
// the item was made. Each rejection goes through failPreparation(), so that the batch does not
// wait for a file that will not come.
void BulkPropagatorJob::slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumType,
    const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    auto *p = propagator();
    const QString pendingPath = item->_file;
    // The item is reported before its path is released: releasing the last path can send the batch
    // or end the job at once, and the item's result has to be out by then.
    const auto failPreparation = [&](SyncFileItem::Status status, const QString &error) {
        slotOnErrorStartFolderUnlock(item, status, error, ErrorCategory::General);
        pendingPathFinished(pendingPath);
    };

    const QByteArray transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = transmissionChecksumHeader;

    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = p->fullLocalPath(item->_file);

    if (!FileSystem::fileExists(fullFilePath)) {
        failPreparation(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    // Kept because the next line overwrites the item's time with the one on disk, and the two are
    // compared further down.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(originalFilePath);
    qCDebug(lcPropagateUpload) << "fullFilePath" << fullFilePath << "originalFilePath" << originalFilePath << "prevModtime" << prevModtime
                               << "item->_modtime" << item->_modtime;
    if (item->_modtime <= 0 && !repairModtime(item, originalFilePath)) {
        failPreparation(SyncFileItem::NormalError,
            tr("File %1 has invalid modification time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    // A recorded time of 1000 against 1005 on disk stops the upload and asks for another run. If
    // the recorded time was 0, the comparison is skipped, so a file whose time was just repaired
    // can go on.
    if (prevModtime > 0 && prevModtime != item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "trigger another sync after checking modified time of item" << item->_file << "prevModtime"
                                   << prevModtime << "Curr" << item->_modtime;
        failPreparation(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The sizes are read again here because later steps rely on them: the file data's size sets
    // the Content-Length and the range read from disk, and the item's size is used by
    // verifyFileUnchanged() after the upload.
    fileToUpload._size = FileSystem::getSize(fullFilePath);
    item->_size = FileSystem::getSize(originalFilePath);

    // A file still being written waits for a later run.
    if (PropagateUploadFileCommon::fileIsStillChanging(*item)) {
        p->_anotherSyncNeeded = true;
        failPreparation(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload(item, fileToUpload, transmissionChecksumHeader, md5Checksum);
}

// Last preparation step: it records the transfer in the journal, builds the part's headers and
// applies a pending rename. Nothing is sent here; the file only joins _preparedFiles.
void BulkPropagatorJob::doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumHeader,
    const QByteArray &md5Checksum)
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    // A rename below changes item->_file, while _pendingPaths still holds the name under which the
    // item was taken. Releasing the new name would leave the old one pending and block the batch.
    const QString pendingPath = item->_file;

    // Describes a transfer of the whole file from its beginning: chunk 0, transfer id 0 and no
    // errors counted.
    SyncJournalDb::UploadInfo uploadInfo;
    uploadInfo._valid = true;
    uploadInfo._chunk = 0;
    uploadInfo._transferid = 0;
    uploadInfo._size = item->_size;
    uploadInfo._modtime = item->_modtime;
    uploadInfo._errorCount = 0;
    uploadInfo._contentChecksum = item->_checksumHeader;
    p->_journal->setUploadInfo(item->_file, uploadInfo);
    p->journalChanged(QStringLiteral("Upload info"));

    auto partHeaders = headers(item);
    partHeaders[QByteArrayLiteral("Content-Length")] = QByteArray::number(fileToUpload._size);

    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        // Names with leading or trailing spaces are fixed before upload.
        const QString from = p->fullLocalPath(item->_file);
        const QString to = p->fullLocalPath(item->_renameTarget);
        if (!QFile::rename(from, to)) {
            done(item, SyncFileItem::NormalError, tr("File contains leading or trailing spaces and couldn't be renamed"),
                ErrorCategory::General);
            pendingPathFinished(pendingPath);
            return;
        }
        qCWarning(lcBulkPropagatorJob) << "renamed" << item->_file << "to" << item->_renameTarget;
        // From here on the item and the file data must both carry the new name, since the remote
        // path and the device that reads the file are derived from them.
        item->_file = item->_renameTarget;
        fileToUpload._file = item->_file;
        fileToUpload._path = to;
        item->_modtime = FileSystem::getModTime(to);
        if (item->_modtime <= 0 && !repairModtime(item, to)) {
            slotOnErrorStartFolderUnlock(item, SyncFileItem::NormalError,
                tr("File %1 has invalid modified time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)),
                ErrorCategory::General);
            pendingPathFinished(pendingPath);
            return;
        }
    }

    // Worked out after the rename, so that the server receives the corrected name. The same string
    // is the key under which slotPutFinished() looks for this file's result.
    const QString remotePath = p->fullRemotePath(fileToUpload._file);
    if (!md5Checksum.isEmpty()) {
        partHeaders[QByteArrayLiteral("X-File-MD5")] = md5Checksum;
    }
    partHeaders[QByteArrayLiteral("HF-Checksum")] = transmissionChecksumHeader;

    BulkUploadItem file;
    file._account = p->account();
    file._item = item;
    file._fileToUpload = fileToUpload;
    file._remotePath = remotePath;
    file._localPath = fileToUpload._path;
    file._fileSize = fileToUpload._size;
    file._headers = partHeaders;
    _preparedFiles.push_back(std::move(file));

    // Has to follow the push_back(): if this was the last pending path, the call sends whatever is
    // in _preparedFiles at that moment.
    pendingPathFinished(pendingPath);
}

// Builds the headers of one part from the item and from its conflict record in the journal, if
// there is one. doStartUpload() adds the length and the checksums afterwards.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> result;
    result[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    result[QByteArrayLiteral("X-File-Mtime")] = QByteArray::number(item->_modtime);
    // An unset or non-numeric variable reads as 0 and leaves the header out; any other whole
    // number adds it.
    if (qEnvironmentVariableIntValue("HARROWFIELD_LAZYOPS") != 0) {
        result[QByteArrayLiteral("HF-LazyOps")] = QByteArrayLiteral("true");
    }
    // With If-Match the server can refuse to overwrite a version this client has not seen; the
    // etag abc is sent in double quotes, as HTTP requires. A type change, or a known file without
    // a usable etag, gets neither this condition nor the one below.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != DorvEnums::DORV_INSTRUCTION_NEW
        && item->_instruction != DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        result[QByteArrayLiteral("If-Match")] = '"' + item->_etag + '"';
    } else if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW) {
        // A new file replaces nothing it has not seen.
        result[QByteArrayLiteral("If-None-Match")] = QByteArrayLiteral("*");
    }
    const auto conflictRecord = propagator()->_journal->conflictRecord(item->_file.toUtf8());
    if (conflictRecord.isValid()) {
        result[QByteArrayLiteral("HF-Conflict")] = QByteArrayLiteral("1");
        if (!conflictRecord._initialBasePath.isEmpty()) {
            result[QByteArrayLiteral("HF-ConflictInitialBasePath")] = conflictRecord._initialBasePath;
        }
        if (!conflictRecord._baseFileId.isEmpty()) {
            result[QByteArrayLiteral("HF-ConflictBaseFileId")] = conflictRecord._baseFileId;
        }
        // A base time of -1 leaves the header out, whereas 0 would be sent.
        if (conflictRecord._baseModtime != -1) {
            result[QByteArrayLiteral("HF-ConflictBaseMtime")] = QByteArray::number(conflictRecord._baseModtime);
        }
        if (!conflictRecord._baseEtag.isEmpty()) {
            result[QByteArrayLiteral("HF-ConflictBaseEtag")] = conflictRecord._baseEtag;
        }
    }
    return result;
}

// Ends the preparation of one path, whether it went well or not. The last path of a batch sends
// the prepared files; if none was prepared, the job checks whether it can go on or has to end.
void BulkPropagatorJob::pendingPathFinished(const QString &path)
{
    _pendingPaths.remove(path);
    if (_scheduling) {
        return; // scheduleSelfOrChild() goes on when it has taken its batch
    }
    if (_pendingPaths.isEmpty() && !_preparedFiles.empty()) {
        triggerUpload();
        return;
    }
    checkPropagationIsDone();
}

// Opens each prepared file and sends those that could be opened in one request. A file that cannot
// be opened is reported at once and does not hold back the others.
void BulkPropagatorJob::triggerUpload()
{
    auto *p = propagator();
    std::vector<SingleUploadFileData> uploads;
    uploads.reserve(_preparedFiles.size());
    std::vector<BulkUploadItem> sent;
    sent.reserve(_preparedFiles.size());
    qint64 totalBytes = 0;

    // Emptied first, so that _preparedFiles is free to take the files that finalize() hands back
    // for a later batch.
    auto prepared = std::move(_preparedFiles);
    _preparedFiles.clear();
    for (auto &file : prepared) {
        auto device = std::make_unique<UploadDevice>(file._localPath, 0, file._fileSize, &p->_bandwidthManager);
        if (!device->open(QIODevice::ReadOnly)) {
            // This file stays out of the batch; the others go.
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            if (FileSystem::isFileLocked(file._localPath, FileSystem::LockMode::SharedRead)) {
                emit p->seenLockedFile(file._localPath);
            }
            // Reports this one file through done(); neither the job nor the rest of the batch is
            // stopped.
            abortWithError(file._item, SyncFileItem::NormalError, device->errorString());
            continue;
        }
        auto partHeaders = file._headers;
        // Tells the server where the part belongs. The reply is expected to use this same path as
        // the name of the file's entry.
        partHeaders[QByteArrayLiteral("X-File-Path")] = file._remotePath.toUtf8();
        uploads.push_back(SingleUploadFileData{std::move(device), partHeaders});
        totalBytes += file._fileSize;
        sent.push_back(std::move(file));
    }

    // No file could be opened, so no request will come back to continue the job; the check has to
    // be made here.
    if (uploads.empty()) {
        checkPropagationIsDone();
        return;
    }

    const QUrl url = Utility::concatUrlPath(p->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(p->account(), url, std::move(uploads), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);
    for (const auto &file : sent) {
        // The signal speaks for the whole request, so it is connected once for each file. The
        // lambda holds its own copy of the item pointer, which keeps the item alive as long as the
        // connection.
        connect(job, &PutMultiFileJob::uploadProgress, this,
            [this, item = file._item](qint64 bytesSent, qint64 bytesTotal) { slotUploadProgress(item, bytesSent, bytesTotal); });
    }

    // Three minutes per 10^9 bytes, at most 30 minutes, never below the
    // job's own time-out.
    const qint64 bySize = std::min<qint64>(30LL * 60 * 1000, std::llround(double(totalBytes) * 180000.0 / 1e9));
    // For example, 2 * 10^9 bytes give 360000 ms, which is six minutes; the cap of 30 minutes is
    // reached at 10^10 bytes.
    job->setTimeout(std::max(job->timeoutMsec(), bySize));

    // Registered before the start, so that slotPutFinished() finds the files of this job however
    // early the answer comes.
    _sentFiles.insert(job, std::move(sent));
    _runningJobs.append(job);
    job->start();
}

void BulkPropagatorJob::slotUploadProgress(const SyncFileItemPtr &item, qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0) {
        return; // the network layer's report of completion
    }
    // The counts are those of the whole request; each file gets its share.
    const qint64 itemBytes = total > 0 ? qint64(double(item->_size) * double(sent) / double(total)) : 0;
    // A file of 300 bytes in a request of 1000 is reported at 150 once 500 bytes have been sent.
    // If the total is unknown, 0 is reported.
    propagator()->reportProgress(*item, itemBytes);
}

// Compares addresses only: when QObject::destroyed is emitted, the derived parts of the job are
// already gone and a cast to its real type would fail. slotPutFinished() calls this too, and
// removing a job twice does no harm.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    _runningJobs.erase(std::remove_if(_runningJobs.begin(), _runningJobs.end(),
                           [job](AbstractNetworkJob *entry) { return static_cast<QObject *>(entry) == job; }),
        _runningJobs.end());
}

// No folder is unlocked here: the call logs the error and passes it to done(). The caller still
// has to release the pending path.
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
    ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(errorCategory);
    done(item, status, errorString, errorCategory);
}

void BulkPropagatorJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    done(item, status, error, ErrorCategory::General);
}

void BulkPropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // Aborting a reply reports its files at once.
    const auto running = _runningJobs;
    // The loop runs over a copy because an aborted reply can lead straight into slotPutFinished(),
    // which removes its job from _runningJobs.
    for (auto *job : running) {
        if (auto *reply = job->reply(); reply && reply->isRunning()) {
            reply->abort();
        }
    }
    PropagatorJob::abort(abortType);
}

// A non-empty error text counts as an error whatever the status says, so finalize() does not
// record such an item as uploaded.
bool BulkPropagatorJob::hasErrorStatus(const SyncFileItem &item)
{
    return item._status == SyncFileItem::FatalError || item._status == SyncFileItem::NormalError
        || item._status == SyncFileItem::SoftError || !item._errorString.isEmpty();
}

// Only marks the item. The report follows when finalize() passes the stored status and text to
// done(), so the item is not reported twice.
void BulkPropagatorJob::setItemFailed(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    item->_status = status;
    item->_errorString = error;
}

// The results of all items leave the job here, from failed preparations as well as from server
// replies. It also updates the job's final status, but it does not check whether the job is over;
// the callers do that.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    auto *p = propagator();
    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction << item->_errorString;

    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict) {
            item->_status = SyncFileItem::Restoration;
        } else {
            item->_errorString = tr("%1. Restoration failed: %2").arg(item->_errorString, errorString);
        }
    }

    // This comes before the test for FatalError at the end, so an error that arrives during an
    // abort does not queue another abort.
    if (p->_abortRequested && (item->_status == SyncFileItem::FatalError || item->_status == SyncFileItem::NormalError)) {
        item->_status = SyncFileItem::SoftError;
    }

    if (item->_status != SyncFileItem::Success) {
        p->addToBulkUploadBlackList(item->_file);
        p->_anotherSyncNeeded = true;
    }

    // A success leaves _finalStatus as it is, so a good file cannot hide the failure of an earlier
    // one. handleBatchSize() reads this value before the next batch.
    switch (item->_status) {
    case SyncFileItem::Success:
        break;
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _finalStatus << status;
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _finalStatus << status;
        break;
    }

    p->emitItemCompleted(item, category);

    if (item->_status == SyncFileItem::FatalError) {
        // From the event loop: the abort stops requests whose replies are
        // handled right here.
        QMetaObject::invokeMethod(p, &HarrowfieldPropagator::abort, Qt::QueuedConnection);
    }
}

// Decides what follows when a file or a request is over. The order of the tests matters: untaken
// items come before running requests, so that the next batch can start while others are still on
// their way. Files the server did not answer for are given up only when no untaken item and no
// running request is left, because until then a later batch can take them along.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_finishedEmitted || _scheduling || !_pendingPaths.isEmpty()) {
        // A batch still in preparation checks again when it has been sent.
        return;
    }
    auto *p = propagator();
    if (p->_abortRequested) {
        // The abort ends the run; what was not sent is not reported.
        if (_runningJobs.isEmpty()) {
            // While requests are still running the job waits; each of them comes back here through
            // finalize().
            finish();
        }
        return;
    }
    if (!_itemsToSchedule.empty()) {
        if (handleBatchSize()) {
            scheduleSelfOrChild();
            return;
        }
        // Given up: what was never taken is reported as not uploaded.
        auto untaken = std::move(_itemsToSchedule);
        // A moved-from container may hold anything, so it is cleared explicitly; otherwise items
        // could be taken again after they have been reported.
        _itemsToSchedule.clear();
        for (const auto &item : untaken) {
            done(item, SyncFileItem::SoftError, tr("Upload stopped after repeated errors with other files; it will be retried"),
                ErrorCategory::General);
        }
    }
    if (!_runningJobs.isEmpty()) {
        return;
    }
    if (!_preparedFiles.empty()) {
        // No batch follows, and the server never answered for these files.
        auto unanswered = std::move(_preparedFiles);
        _preparedFiles.clear();
        for (const auto &file : unanswered) {
            done(file._item, SyncFileItem::NormalError, tr("The server did not report the result of the upload"), ErrorCategory::General);
        }
    }
    finish();
}

// The flag makes a second call harmless. The state is set before the signal so that receivers see
// a finished job, and the propagator is asked for its next job last.
void BulkPropagatorJob::finish()
{
    if (_finishedEmitted) {
        return;
    }
    _finishedEmitted = true;
    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    _state = Finished;
    emit finished(_finalStatus);
    propagator()->scheduleNextJob();
}

// --- the server's reply

void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    if (!job) {
        return;
    }
    // Removed now and not only on destruction, because checkPropagationIsDone(), reached through
    // finalize(), would otherwise count this finished request as running and wait for it.
    slotJobDestroyed(job);
    const auto files = _sentFiles.take(job);

    auto *reply = job->reply();
    const auto networkError = reply->error();
    const QByteArray body = reply->readAll();
    // A body that is not a JSON object gives an empty object, so all files of the request then
    // count as not answered for.
    const QJsonObject fullReply = QJsonDocument::fromJson(body).object();

    for (const auto &file : files) {
        // The file's own entry takes precedence over an error of the request as a whole: a file
        // the server has answered for is judged by that answer even if the connection failed
        // afterwards.
        if (fullReply.contains(file._remotePath)) {
            slotPutFinishedOneFile(file, job, fullReply.value(file._remotePath).toObject());
        } else if (networkError != QNetworkReply::NoError) {
            setItemFailed(file._item, SyncFileItem::NormalError, tr("Network error: %1").arg(int(networkError)));
        }
    }
    // Runs after the loop has marked the items, since it relies on their status and error text to
    // tell failed files from those to be sent again.
    finalize(fullReply, files);
}

// Carries the server's answer for one file over to its item. It sets status and fields but reports
// nothing; finalize() does that for the whole batch.
void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const QJsonObject &fileReply)
{
    auto *p = propagator();
    const auto &item = file._item;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;

    const auto errorMember = fileReply.value(QStringLiteral("error"));
    // Only the boolean false means that the file was stored. A missing member, or the text
    // "false", counts as a failure.
    const bool stored = errorMember.isBool() && !errorMember.toBool();
    // Set from the file's own entry and not from the HTTP status of the request, which covers the
    // whole batch. The 412 also makes checkResettingErrors() count the failure.
    item->_httpErrorCode = stored ? 200 : 412;
    item->_responseTimestamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (!stored) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW) {
            // Likely a file there the listing did not show: the next run
            // lists the folder again and meets it.
            p->_journal->schedulePathForRemoteDiscovery(item->_file);
        }
        checkResettingErrors(item);
        setItemFailed(item, SyncFileItem::NormalError, fileReply.value(QStringLiteral("message")).toString());
        const auto exception = getExceptionFromReply(job->reply());
        item->_serverExceptionName = QString::fromUtf8(exception.first);
        item->_serverExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    item->_status = SyncFileItem::Success;
    p->removeFromBulkUploadBlackList(item->_file);

    const QByteArray etag = getEtagFromJsonReply(fileReply);
    const bool finished = !etag.isEmpty();

    const QString fullFilePath = p->fullLocalPath(item->_file);
    // An etag means that the server has the complete file, so a local file that is now missing
    // only calls for another run. Without an etag the item fails softly and is tried again.
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            setItemFailed(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        p->_anotherSyncNeeded = true;
    }
    // The same distinction applies to a file that changed while it was being sent: size and time
    // are compared with those recorded before the upload.
    if (!FileSystem::verifyFileUnchanged(fullFilePath, item->_size, item->_modtime)) {
        p->_anotherSyncNeeded = true;
        if (!finished) {
            setItemFailed(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    computeFileId(item, fileReply);

    SyncJournalFileRecord record;
    // Must run before the item's etag is replaced below, because the journal record is compared
    // with the etag the item had before this upload.
    if (p->_journal->getFileRecord(item->destination(), &record) && record.isValid() && record._etag != item->_etag) {
        item->updateLockStateFromDbRecord(record);
    }

    item->_etag = etag;
    item->_fileId = memberBytes(fileReply, QStringLiteral("fileid"));
    item->_remotePerm = RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
        RemotePermissions::MountedAsReported, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::SharedItem) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    const QByteArray mtimeAccepted = memberBytes(fileReply, QStringLiteral("X-HF-MTime"));
    // Only logged; the upload still counts as successful.
    if (mtimeAccepted != "accepted") {
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-HF-MTime" << mtimeAccepted;
    }
}

// Second pass over the batch, after slotPutFinished() has marked the items. Files with an entry in
// the reply, or with an error, are reported here; the others go back to _preparedFiles. The check
// at the end then either starts another batch or closes the job.
void BulkPropagatorJob::finalize(const QJsonObject &fullReply, const std::vector<BulkUploadItem> &files)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(fullReply).toJson(QJsonDocument::Indented);

    for (const auto &file : files) {
        const auto &item = file._item;
        if (!fullReply.contains(file._remotePath)) {
            if (hasErrorStatus(*item)) {
                done(item, item->_status, item->_errorString, ErrorCategory::General);
            } else {
                // Not answered for: sent again with the next batch.
                _preparedFiles.push_back(file);
            }
            continue;
        }
        // The local records are written only for items without an error; a failed item goes
        // straight to its report with the status it already has.
        if (!hasErrorStatus(*item) && finalizeOneFile(file)) {
            item->_status = SyncFileItem::Success;
        }
        done(item, item->_status, item->_errorString, ErrorCategory::General);
    }

    checkPropagationIsDone();
}

// Records a stored file locally. On false the item already carries the status and text of the
// failure, which finalize() then reports; the upload record in the journal is left in place in
// that case.
bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &file)
{
    auto *p = propagator();
    const auto &item = file._item;

    const auto result = p->updateUploadedMetadata(*item, 0);
    if (!result) {
        setItemFailed(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        setItemFailed(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        // A new file does not take the online-only state of its folder.
        if (const auto &vfs = p->syncOptions()._vfs) {
            const auto pin = vfs->pinState(item->_file);
            // Only a pin state that is known and online-only is changed. If the change fails, this
            // is logged and the upload still counts.
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified)) {
                qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
            }
        }
    }

    // Overwrites the record with a default one, so that no transfer state is left for this path.
    p->_journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    p->journalChanged(QStringLiteral("upload file start"));
    return true;
}

// Counts failures in the journal's upload record, for 412 and for the codes the server's
// capabilities name; other codes leave the record alone. A stored count of 2 becomes 3 and is
// kept, while a stored 3 becomes 4, exceeds the limit and is replaced by an empty record.
void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    auto *p = propagator();
    const int code = item->_httpErrorCode;
    if (code != 412 && !p->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    auto uploadInfo = p->_journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << code << "on file" << item->_file << "is"
                                    << uploadInfo._errorCount;
    }
    p->_journal->setUploadInfo(item->_file, uploadInfo);
    p->journalChanged(QStringLiteral("Upload info"));
}

void BulkPropagatorJob::computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const
{
    const QByteArray fid = memberBytes(fileReply, QStringLiteral("HF-FileID"));
    if (fid.isEmpty()) {
        return;
    }
    if (!item->_fileId.isEmpty() && item->_fileId != fid) {
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
    }
    item->_fileId = fid;
}

// Tells checkPropagationIsDone() whether to take another batch. Without an error so far the answer
// is yes. After an error, half the number of untaken items is compared with the value stored last:
// with 7 left, 3 is stored and the job goes on; if the next check finds 6 left, half is 3 again
// and the job gives up. With 4 left it would be 2, and the job would go on.
bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::Success || _finalStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    const int half = int(_itemsToSchedule.size() / 2);
    if (_batchSize == half) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _batchSize = half;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

}
