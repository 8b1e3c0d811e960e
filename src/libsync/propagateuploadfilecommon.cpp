/*
 * Carries one file from the sync decision to the point where doStartUpload() sends it. start()
 * does a pending local rename and picks the plain or the encrypted route; both fill _fileToUpload
 * and meet in startUploadFile(), which checks for obstacles and may delete what stands in the way
 * on the server. Then come the content checksum, the transmission checksum and a last comparison
 * of the local file with what was seen earlier. _item describes the user's file throughout, while
 * _fileToUpload describes what is sent, which may be an encrypted temporary copy. Results are
 * reported through done(), which first releases a locked encrypted folder.
 */
#include "propagateuploadfilecommon.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "conflictrecord.h"
#include "deletejob.h"
#include "encryptionstatusmapping.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "propagateuploadencrypted.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

// The three categories start at QtInfoMsg, so their debug lines appear only when a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcPropagateUpload, "brightmere.sync.propagator.upload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadV1, "brightmere.sync.propagator.upload.v1", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "brightmere.sync.propagator.upload.ng", QtInfoMsg)

std::chrono::milliseconds PropagateUploadFileCommon::minimumFileAgeForUpload(2000);

PropagateUploadFileCommon::PropagateUploadFileCommon(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    // Judged by the size of the user's own file, strictly below the limit; the size of an
    // encrypted copy plays no part.
    return _item->_size < HarrowfieldPropagator::smallFileSize();
}

// May run twice for one upload. With a locked encrypted folder the first call only stores the
// result and starts the unlock; slotFolderUnlocked() then calls again, and _unlockStarted lets
// that second call pass through to the base class.
void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    if (_encryptedUpload) {
        // Whatever ended the upload, the encrypted parent folder is unlocked
        // before the result is reported.
        if (!_unlockStarted && (_encryptedUpload->isFolderLocked() || _encryptedUpload->isUnlockRunning())) {
            _unlockStarted = true;
            // The result has to be kept in members because the unlock finishes after this call has
            // returned.
            _pendingStatus = status;
            _pendingErrorString = errorString;
            _pendingCategory = category;
            connect(_encryptedUpload, &PropagateUploadEncrypted::folderUnlocked, this, &PropagateUploadFileCommon::slotFolderUnlocked);
            // A running unlock reports through the same signal.
            _encryptedUpload->unlockFolder();
            return;
        }
        // Reached once no unlock is left to wait for. The encrypted copy is of no further use,
        // whether the upload succeeded or not.
        _encryptedUpload->removeTemporaryFile();
    }
    _finished = true;
    PropagateItemJob::done(status, errorString, category);
}

// Decides which result survives the unlock. A pending Success with status 200 stays Success; a
// pending Success with status 500 becomes a FatalError; a pending SoftError with status 500 stays
// that SoftError.
void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    // A failed upload keeps its own error; a lock left behind is lifted
    // before the next run.
    if (httpReturnCode == 200 || _pendingStatus != SyncFileItem::Success) {
        done(_pendingStatus, _pendingErrorString, _pendingCategory);
        return;
    }
    // The file is up, but the folder stays locked for everyone else.
    qCDebug(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId << httpReturnCode;
    done(SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."), ErrorCategory::None);
}

// The local rename must come first, because the later steps read the file under _item->_file.
// After that, the journal record of the parent folder decides between the plain and the encrypted
// route.
void PropagateUploadFileCommon::start()
{
    auto *p = propagator();

    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty() && _item->_file != _item->_originalFile) {
        // Moved locally and changed: the move is done here, the content goes up.
        const QString source = p->fullLocalPath(p->adjustRenamedPath(_item->_originalFile));
        const QString destination = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(source, destination, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::None);
            return;
        }
        emit p->touchedFile(source);
        emit p->touchedFile(destination);
    }

    // "a/b/c.txt" gives the parent "a/b"; a file at the top level has no slash and gives an empty
    // path.
    const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash >= 0 ? _item->_file.left(slash) : QString();
    SyncJournalFileRecord parentRec;
    // A failed journal read ends the item here. A read that works but finds no valid record is
    // different: it leads to the plain upload below.
    if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError, {}, ErrorCategory::None);
        return;
    }

    if (!p->account()->capabilities().clientSideEncryptionAvailable() || !parentRec.isValid() || !parentRec.isE2eEncrypted()) {
        setupUnencryptedFile();
        return;
    }

    // The encrypted copy goes up under a new name recorded in the folder's
    // metadata; the parent folder stays locked until the upload is over.
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRec._e2eMangledName);
    _encryptedUpload = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
    // Both outcomes are connected before start(), since start() can emit error() before it
    // returns.
    connect(_encryptedUpload, &PropagateUploadEncrypted::finalized, this, &PropagateUploadFileCommon::setupEncryptedFile);
    connect(_encryptedUpload, &PropagateUploadEncrypted::error, _encryptedUpload, [this] {
        qCWarning(lcPropagateUpload) << "Error setting up encryption.";
        done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."), ErrorCategory::None);
    }, Qt::DirectConnection);
    _encryptedUpload->start();
}

// Only _fileToUpload takes the encrypted copy's local path, remote name and size. _item->_file
// stays the user's file, which the later checks of modification time and size still need.
void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _uploadingEncrypted = true;
    _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
    _fileToUpload._path = path;
    _fileToUpload._file = filename;
    _fileToUpload._size = static_cast<qint64>(size);
    startUploadFile();
}

// Here the local and the remote side share one relative name, and the size is the one already
// stored in the item until slotStartUpload() reads it again.
void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _uploadingEncrypted = false;
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

// All checks that can turn the upload down come before the DELETE, so a refused upload leaves the
// server as it was. An abort returns without a result.
void PropagateUploadFileCommon::startUploadFile()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }

    // The clash is looked up under the name that goes to the server, but the message shows the
    // user's own file name.
    if (p->hasCaseClashAccessibilityProblem(_fileToUpload._file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::None);
        return;
    }

    // A folder whose quota the server reported full takes no larger file.
    const QString quotaKey = QFileInfo(_fileToUpload._file).path();
    const auto quotaIt = p->_folderQuota.constFind(quotaKey);
    // A folder without a known quota counts as unlimited. With 500 bytes available, a file of 500
    // bytes passes and one of 501 is refused.
    const qint64 quotaAvailable = quotaIt != p->_folderQuota.cend() ? *quotaIt : std::numeric_limits<qint64>::max();
    if (_fileToUpload._size > quotaAvailable) {
        // Set by hand, as no request was sent: 507 is the HTTP status for insufficient storage.
        _item->_httpErrorCode = 507;
        emit p->insufficientRemoteStorage();
        done(SyncFileItem::DetailError, tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)),
            ErrorCategory::None);
        return;
    }

    if (_deleteExisting && p->stillToMoveAway(*_item)) {
        // The folder there did not move away: removing it would take what
        // it holds with it. The file waits for the next run.
        qCInfo(lcPropagateUpload) << "Not replacing" << _fileToUpload._file << ": its move away did not happen";
        _item->_rowStaysUntilSettled = true;
        done(SyncFileItem::SoftError, tr("Waits until \"%1\" has moved away on the server").arg(_fileToUpload._file),
            ErrorCategory::General);
        return;
    }
    if (const auto move = _deleteExisting ? p->serverContentMoveLeftIn(*_item) : SyncFileItemPtr()) {
        // The folder there still holds the only content of what moved out
        // of it: removing it to make room would take that content with it.
        qCInfo(lcPropagateUpload) << "Not replacing" << _fileToUpload._file << ":" << move->_originalFile << "did not move out of it";
        _item->_rowStaysUntilSettled = true;
        done(SyncFileItem::SoftError,
            tr("Not changed on the server yet: an online-only file here still needs the content of \"%1\"").arg(move->_originalFile),
            ErrorCategory::General);
        return;
    }
    if (p->moveAwayStillToRun(_item->_file)) {
        // The file there moves away in this run: uploading over it first
        // would take its content with it.
        qCInfo(lcPropagateUpload) << "Not uploading" << _item->_file << "yet: the file there has not moved away";
        p->_anotherSyncNeeded = true;
        _item->_rowStaysUntilSettled = true;
        done(SyncFileItem::SoftError, tr("Waits until \"%1\" has moved away on the server").arg(_item->_file), ErrorCategory::General);
        return;
    }
    // Counts as a transfer while the checksums are computed.
    p->_activeJobList.append(this);

    if (_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Deleting the current";
        // Only what discovery saw there gives way: a folder takes all it
        // holds with it, what another client added or changed in it since
        // too.
        QMap<QByteArray, QByteArray> headers;
        // The etag of the replaced folder takes precedence over the item's own. It is kept in a
        // member because refusedAsChanged() later compares it with the server's current one.
        _replacedEtag = _item->_replacedFolderEtag.isEmpty() ? _item->_etag : _item->_replacedFolderEtag;
        // The two literal values are not sent as etags; with either of them, or with no etag, the
        // DELETE goes out without a condition. Otherwise abc is sent as "abc" in quotes, the form
        // If-Match requires.
        if (!_replacedEtag.isEmpty() && _replacedEtag != "_invalid_" && _replacedEtag != "empty_etag") {
            headers.insert(QByteArrayLiteral("If-Match"), '"' + _replacedEtag + '"');
        }
        auto *job = new DeleteJob(p->account(), p->fullRemotePath(_fileToUpload._file), headers, this);
        _jobs.append(job);
        // Whatever else the DELETE answers, the upload goes on. The finished
        // DELETE leaves the job list at once: the upload must not wait for
        // it as for a PUT still running (it is deleted only later).
        connect(job, &DeleteJob::finishedSignal, this, [this, job] {
            _jobs.removeOne(job);
            // 412 means that the If-Match condition failed, so the folder is no longer the version
            // discovery saw and the upload must not continue. Other answers, a 404 among them,
            // fall through to the checksum.
            if (job->reply() && job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
                refusedAsChanged(job);
                return;
            }
            slotComputeContentChecksum();
        });
        connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
        job->start();
        return;
    }

    qCDebug(lcPropagateUpload) << "Running the compute checksum";
    slotComputeContentChecksum();
}

// Ends the upload after a refused DELETE, but only once the server's current etag is known, since
// that decides between a soft and a normal error.
void PropagateUploadFileCommon::refusedAsChanged(AbstractNetworkJob *job)
{
    auto *p = propagator();
    takeReplyDetails(job);
    const auto slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    // The parent and the path itself are both marked, so the next discovery asks the server again
    // instead of relying on the journal. For "a/b.txt" these are "a" and "a/b.txt"; for a
    // top-level file the parent is the empty path.
    p->_journal->schedulePathForRemoteDiscovery(slash > 0 ? _item->_file.left(slash) : QString());
    p->_journal->schedulePathForRemoteDiscovery(_item->_file);
    // Changed there, the next run decides again with what is there now.
    // Refused in the very version discovery saw, it is refused whatever it
    // is: the file waits as after other errors.
    auto *etagJob = new RequestEtagJob(p->account(), p->fullRemotePath(_fileToUpload._file), this);
    connect(etagJob, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &etag) {
        // A failed request leaves this empty, which counts as not changed and so ends in the
        // NormalError.
        const QByteArray now = etag ? *etag : QByteArray();
        if (_aborting) {
            return;
        }
        // startUploadFile() put this job on the active list, and on this route slotStartUpload()
        // never runs to take it off.
        propagator()->_activeJobList.removeOne(this);
        // If the DELETE named "abc" and the server now reports "def", the item gets a SoftError
        // and another sync is asked for. If it still reports "abc", it gets a NormalError and no
        // extra sync is requested.
        const bool changed = !now.isEmpty() && now != _replacedEtag;
        if (changed) {
            propagator()->_anotherSyncNeeded = true;
        }
        done(changed ? SyncFileItem::SoftError : SyncFileItem::NormalError,
            tr("\"%1\" changed on the server meanwhile: it is not replaced").arg(_item->_file), ErrorCategory::General);
    });
    _jobs.append(etagJob);
    connect(etagJob, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    etagJob->start();
}

// Works on two paths: existence and modification time are checked on the user's file, while the
// checksum is computed from _fileToUpload._path, the bytes that are really sent. Runs either
// directly or after the DELETE has answered, so an abort may have come in between.
void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    qCDebug(lcPropagateUpload) << "Still trying to understand if this is the local file or the uploaded one";
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }

    const QString filePath = p->fullLocalPath(_item->_file);
    // The entry whose content goes up from here on.
    if (!FileSystem::getInode(filePath, &_uploadedInode)) {
        // Zero stands for an inode that could not be read; the upload goes on without it.
        _uploadedInode = 0;
    }
    if (!FileSystem::fileExists(filePath)) {
        // Moved or removed since the sync looked: the next sync finds it where it is now.
        p->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("\"%1\" is gone since the sync looked at it: nothing is uploaded").arg(_item->_file));
        return;
    }
    _item->_modtime = FileSystem::getModTime(filePath);
    // A time of zero or less is replaced by the current time on disk, not only in the item,
    // because slotStartUpload() reads it from disk again and compares. A file stamped this way
    // also counts as freshly changed for the next two seconds.
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << _item->_file << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (FileSystem::setModTime(filePath, now)) {
            _item->_modtime = now;
        } else {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << _item->_file;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.").arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
    }

    const QByteArray checksumType = p->account()->capabilities().preferredUploadChecksumType();

    // Reuse the checksum discovery computed when it has the wanted type.
    QByteArray existingChecksumType;
    QByteArray existingChecksum;
    // A header that cannot be parsed must not leave a half-filled type behind that could match
    // below.
    if (!parseChecksumHeader(_item->_checksumHeader, &existingChecksumType, &existingChecksum)) {
        existingChecksumType.clear();
    }
    // (Discovery's checksum is of the plain file, not of an encrypted copy.)
    if (!_uploadingEncrypted && existingChecksumType == checksumType) {
        slotComputeTransmissionChecksum(checksumType, existingChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    // The result slot is connected before start(), and deleteLater frees the helper only after
    // control is back in the event loop.
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

// Settles which checksum travels with the upload. If the server supports the content checksum's
// type, that one value serves both purposes and the file is read only once.
void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const auto &capabilities = propagator()->account()->capabilities();
    if (capabilities.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    // The type is empty when this kind of upload sends no transmission checksum. The helper below
    // is started even then, because its done() signal is what leads to slotStartUpload().
    const QByteArray transmissionChecksumType = uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray();
    if (!transmissionChecksumType.isEmpty() && transmissionChecksumType == contentChecksumType && !contentChecksum.isEmpty()) {
        // The same sum of the same file was just computed: not read again.
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(transmissionChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

// The last check before data is sent. Computing checksums can take long, so the file is examined
// again here: it must still exist, and keep the modification time recorded before the checksum
// and, for a new item, its size.
void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // Fills the item's checksum from the transmission checksum when the content step produced
    // none.
    if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksumHeader;
    }

    const QString fullFilePath = _fileToUpload._path;
    const QString originalFilePath = p->fullLocalPath(_item->_file);

    // This is the file that will be read for sending, so for an encrypted upload it is the
    // temporary copy that must exist.
    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }
    const QString invalidModtime = tr("File %1 has invalid modification time. Do not upload to the server.")
                                       .arg(QDir::toNativeSeparators(_item->_file));
    const qint64 prevModtime = _item->_modtime;
    if (prevModtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtime);
        return;
    }
    // Read from the user's file, because an encrypted copy has a modification time of its own.
    _item->_modtime = FileSystem::getModTime(originalFilePath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModtime);
        return;
    }
    // A time of 1000 before the checksum and 1003 now means the content may no longer fit the
    // checksum. The upload stops with a soft error and another sync is requested.
    if (prevModtime != _item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The earlier sizes are saved before both fields are overwritten with what is on disk now; the
    // comparison below needs both.
    const qint64 prevFileToUploadSize = _fileToUpload._size;
    const qint64 prevItemSize = _item->_size;
    _fileToUpload._size = FileSystem::getSize(fullFilePath);
    _item->_size = FileSystem::getSize(originalFilePath);

    bool sizesChanged = false;
    // Applies to new items only. A file discovered with 100 bytes that now has 120 counts as
    // changed, but if both earlier sizes are 0 there is nothing to compare with and the new sizes
    // are accepted.
    if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && (prevFileToUploadSize != 0 || prevItemSize != 0)
        && (_fileToUpload._size != prevFileToUploadSize || _item->_size != prevItemSize)) {
        sizesChanged = true;
        qCWarning(lcPropagateUpload).nospace() << "File sizes changed between discovery and propagation phase"
                                               << " fileToUpload.path=" << fullFilePath << " fileToUpload.size=" << _fileToUpload._size
                                               << " prevFileToUploadSize=" << prevFileToUploadSize << " item.file=" << _item->_file
                                               << " item.size=" << _item->_size << " prevItemSize=" << prevItemSize;
    }

    // A file still being written is left for a later run.
    if (fileIsStillChanging(*_item) || sizesChanged) {
        p->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload();
}

// True for a modification time less than 2000 ms old or less than 10 s ahead of the clock. One
// second ago (1000) and three seconds ahead (-3000) both count as changing; five seconds ago
// (5000) does not. A time a minute ahead (-60000) does not count either, or such a file would be
// put off until the clock caught up.
bool PropagateUploadFileCommon::fileIsStillChanging(const SyncFileItem &item)
{
    const auto modtime = Utility::qDateTimeFromTime_t(item._modtime);
    const qint64 msSinceMod = modtime.msecsTo(QDateTime::currentDateTimeUtc());
    return msSinceMod < minimumFileAgeForUpload.count() && msSinceMod > -10000;
}

// Builds the headers shared by the upload requests. At most one of If-Match and If-None-Match is
// set; after a DELETE neither is, because the old entry has already been made to give way.
QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    // Only logged: slotStartUpload() has already turned such items away, and the value is still
    // sent as it stands.
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    headers[QByteArrayLiteral("X-HF-Mtime")] = QByteArray::number(_item->_modtime);
    // An unset variable, or one that is not a number, reads as 0 and leaves the header out.
    if (qEnvironmentVariableIntValue("HARROWFIELD_LAZYOPS") != 0) {
        headers[QByteArrayLiteral("HF-LazyOps")] = QByteArrayLiteral("true");
    }

    if (!_item->_etag.isEmpty() && _item->_etag != "empty_etag" && _item->_instruction != DorvEnums::DORV_INSTRUCTION_NEW
        && _item->_instruction != DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && !_deleteExisting) {
        // The upload replaces exactly the version discovery saw.
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';
    } else if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && !_deleteExisting) {
        // A new file replaces nothing: a file another client put there
        // meanwhile, unseen by discovery, is refused rather than overwritten.
        headers[QByteArrayLiteral("If-None-Match")] = QByteArrayLiteral("*");
    }

    // For a file the journal knows as a conflict copy, the server is told what it derives from.
    // Each detail is sent only if recorded; for the modification time, -1 marks a missing value.
    const auto conflictRecord = propagator()->_journal->conflictRecord(_item->_file.toUtf8());
    if (conflictRecord.isValid()) {
        headers[QByteArrayLiteral("HF-Conflict")] = QByteArrayLiteral("1");
        if (!conflictRecord._initialBasePath.isEmpty()) {
            headers[QByteArrayLiteral("HF-ConflictInitialBasePath")] = conflictRecord._initialBasePath;
        }
        if (!conflictRecord._baseFileId.isEmpty()) {
            headers[QByteArrayLiteral("HF-ConflictBaseFileId")] = conflictRecord._baseFileId;
        }
        if (conflictRecord._baseModtime != -1) {
            headers[QByteArrayLiteral("HF-ConflictBaseMtime")] = QByteArray::number(conflictRecord._baseModtime);
        }
        if (!conflictRecord._baseEtag.isEmpty()) {
            headers[QByteArrayLiteral("HF-ConflictBaseEtag")] = conflictRecord._baseEtag;
        }
    }
    if (_encryptedUpload) {
        // The token shows the server that this request comes from the holder of the folder's lock.
        // It is read anew for each set of headers and left out while empty.
        if (const auto token = _encryptedUpload->folderToken(); !token.isEmpty()) {
            headers[QByteArrayLiteral("e2e-token")] = token;
        }
    }
    return headers;
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    // done() unlocks an encrypted parent folder before reporting.
    done(status, errorString, ErrorCategory::None);
}

// destroyed() is emitted from the QObject destructor, when the derived job no longer exists, so
// the pointer is only compared as an address and never used. A job that already left the list, as
// the finished DELETE does, matches nothing.
void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    _jobs.erase(std::remove_if(_jobs.begin(), _jobs.end(),
                    [job](AbstractNetworkJob *entry) { return static_cast<const void *>(entry) == static_cast<const void *>(job); }),
        _jobs.end());
}

}
