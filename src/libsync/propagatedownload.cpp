/*
 * Brings one server item to the local disk, as a placeholder, a dehydrated file or a full download
 * through a temporary file. Control runs from start(), which settles whether the parent folder is
 * encrypted, to startAfterIsEncryptedIsChecked(), which picks the kind of work, and then to
 * startDownload(), which picks a temporary file, records it in the journal and sends the request.
 * A conflict whose content may already match takes a detour through a checksum of the local file.
 * The journal's download info ties runs together: it decides what is resumed and which temporary
 * file survives a failure. Failures go through done(), which cleans up the temporary file and the
 * parent folder's permissions before the item ends.
 */
#include "propagatedownload.h"

#include "propagatedownloadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "localdestructioncheck.h"
#include "propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <filesystem>

namespace VRN {

// The threshold is info, so the qCDebug lines stay silent unless the category is turned up.
Q_LOGGING_CATEGORY(lcPropagateDownload, "brightmere.sync.propagator.download", QtInfoMsg)

namespace {
    // Keeps the folder and changes only the last path part, so the temporary file lies beside its
    // target: "docs/a.txt" with 255 becomes "docs/.a.txt.~ff".
    QString downloadTmpFileNameWithNumber(const QString &previous, quint32 number)
    {
        QString tmpFileName;
        QString tmpPath;
        const auto slashPos = previous.lastIndexOf(QLatin1Char('/'));
        // A name of up to 242 characters stays whole: "." + name + ".~" + 8
        // hex digits stays within 254.
        constexpr int overhead = 1 + 1 + 2 + 8;
        // 254 - 12 = 242. A name of 300 characters is cut to 242 and ends up at no more than 1 +
        // 242 + 2 + 8 = 253.
        constexpr int maxNameLength = 254 - overhead;
        if (slashPos == -1) {
            tmpFileName = previous;
        } else {
            tmpFileName = previous.mid(slashPos + 1);
            tmpPath = previous.left(slashPos);
        }
        if (tmpFileName.length() + overhead > 254) {
            tmpFileName.truncate(maxNameLength);
        }
        // Hex without padding, so the suffix has one to eight digits, which is what the overhead
        // above allows for.
        const auto suffix = QString::number(static_cast<quint64>(number) % 4294967295ULL, 16);
        tmpFileName = QLatin1Char('.') + tmpFileName + QLatin1String(".~") + suffix;
        return tmpPath.isEmpty() ? tmpFileName : tmpPath + QLatin1Char('/') + tmpFileName;
    }
}

// The number is random, so a repeated call for the same path normally gives another name; the
// caller has to record the name if it wants to resume.
QString createDownloadTmpFileName(const QString &previous)
{
    return downloadTmpFileNameWithNumber(previous, static_cast<quint32>(Utility::rand()));
}

QString createStableDownloadTmpFileName(const QString &previous)
{
    // Only the low 32 bits of the path's hash are kept. The name depends on nothing but the path,
    // so a later run can work it out without a journal record.
    return downloadTmpFileNameWithNumber(previous, static_cast<quint32>(SyncJournalDb::getPHash(previous.toUtf8())));
}

PropagateDownloadFile::PropagateDownloadFile(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    // Besides answering the scheduler, this decides in startDownload() whether the temporary name
    // is stable and whether the journal is committed at once.
    return _item->_size < HarrowfieldPropagator::smallFileSize();
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running) {
        return 0;
    }
    // What this job will still write. With a size of 100, 30 resumed and 20 received, 50 remain;
    // the bound keeps the result from going below 0 when more arrives than was announced.
    return qBound<qint64>(0, _item->_size - _resumeStart - _downloadProgress, _item->_size);
}

void PropagateDownloadFile::start()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }
    _isEncrypted = false;
    qCDebug(lcPropagateDownload) << _item->_file << p->_activeJobList.size();

    const auto slashPosition = _item->_file.lastIndexOf(QLatin1Char('/'));
    const auto parentPath = slashPosition >= 0 ? _item->_file.left(slashPosition) : QString();

    SyncJournalFileRecord parentRec;
    // False is treated as a database error and ends the item. A parent without a record is a
    // different case: it passes here and is caught by isValid() below, which leads to the plain
    // download.
    if (!p->_journal->getFileRecord(parentPath, &parentRec)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath), ErrorCategory::General);
        return;
    }

    if (p->account()->capabilities().clientSideEncryptionAvailable() && parentRec.isValid() && parentRec.isE2eEncrypted()) {
        _encryptedDownload = new PropagateDownloadEncrypted(p, parentPath, _item, this);
        // Both signals are connected before start(), so neither outcome can be missed. Success
        // sets _isEncrypted, which later makes the request use the encrypted file name.
        connect(_encryptedDownload, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            _isEncrypted = true;
            startAfterIsEncryptedIsChecked();
        });
        connect(_encryptedDownload, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.").arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::General);
        });
        _encryptedDownload->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

// The cases are tried in order: dehydrate, create a placeholder, clear a folder out of the way,
// compare a conflict's checksum, download. Each of the first two returns once handled, so only
// real content reaches the later steps.
void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    auto *p = propagator();
    _stopwatch.start();
    const auto &vfs = p->syncOptions()._vfs;
    const auto fsPath = p->fullLocalPath(_item->_file);

    if (_item->_type == DorvEnums::ItemTypeVirtualFileDehydration) {
        makeParentFolderModifiable(fsPath);
        // On false the check has already ended the item, so there is nothing left to do but
        // return.
        if (!mayReplaceLocalFile(fsPath)) {
            return;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        if (FileSystem::isLnkFile(fsPath)) {
            const auto result = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
            // A failed conversion is only logged; the dehydration below is still tried, and its
            // result decides.
            if (!result) {
                qCCritical(lcPropagateDownload) << "error when converting a shortcut file to placeholder" << result.error();
            }
        }
        const auto result = vfs->dehydratePlaceholder(*_item);
        if (!result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::General);
            return;
        }
        // The record goes only after the dehydration succeeded, so a failed one leaves the journal
        // as it was.
        if (!p->_journal->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::General);
            return;
        }
        updateMetadata(false);
        // Null permissions mean that none are known, and the file then keeps its current write
        // access. Only known permissions without the write right make it read-only.
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed)) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    // Without virtual file support the item becomes an ordinary file and is downloaded whole. This
    // must come before the next block, which uses vfs without testing it.
    if ((!vfs || vfs->mode() == Vfs::Off) && _item->_type == DorvEnums::ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = DorvEnums::ItemTypeFile;
    }

    // With a name clash no placeholder is made here; the item falls through to startDownload(),
    // which turns it into a case clash conflict with real content.
    if (_item->_type == DorvEnums::ItemTypeVirtualFile && !p->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        makeParentFolderModifiable(fsPath);
        const auto result = vfs->createPlaceholder(*_item);
        if (!result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::General);
            return;
        }
        updateMetadata(false);
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed)) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    if (_deleteExisting) {
        deleteExistingFolder();
        // deleteExistingFolder() returns nothing; a failure shows only in the state that done()
        // leaves behind. Going on would start a download for an item that has already ended.
        if (_state == Finished) {
            return;
        }
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // Equal sizes make equal content possible, and hashing the local file is cheaper than fetching
    // it. With a SHA or MD5 header the hash alone is enough; with any other type the times must
    // match too. So 10 bytes on both sides with an "MD5:" header are compared even if the times
    // differ.
    if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // The job counts as active while the checksum is computed. conflictChecksumComputed()
        // takes it off again first, because startDownload() adds it anew for the request.
        p->_activeJobList.append(this);
        computeChecksum->start(fsPath);
        return;
    }

    startDownload();
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    // Type and value are compared together as one header, so a checksum of another type can't pass
    // as a match; any difference leads to the normal download.
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    // The local file already has the server's content.
    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    const auto fn = p->fullLocalPath(_item->_file);
    if (_item->_modtime > 0) {
        if (_item->_modtime != _item->_previousModtime) {
            qCDebug(lcPropagateDownload) << "setModTime" << fn << _item->_modtime;
            emit p->touchedFile(fn);
            FileSystem::setModTime(fn, _item->_modtime);
        }
        // Read back from disk, since a file system may store times more coarsely than the server
        // sends them. The item then carries the time the file really has.
        _item->_modtime = FileSystem::getModTime(fn);
        if (_item->_modtime > 0) {
            updateMetadata(false);
            return;
        }
    }
    // Whatever the time, the item must end.
    qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    // Reached when the server's time is 0 or negative, or when the time read back from disk is.
    done(SyncFileItem::NormalError,
        tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::General);
}

// An empty result means the ordinary remote path is used; a refused link does not fail the
// download.
QUrl PropagateDownloadFile::acceptedDirectDownloadUrl() const
{
    if (_item->_directDownloadUrl.isEmpty()) {
        return {};
    }
    // fromUserInput() fills in http when the scheme is missing, so a link given as a bare host
    // name is refused by the https test below.
    const auto url = QUrl::fromUserInput(_item->_directDownloadUrl);
    const auto accountHost = propagator()->account()->url().host();
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host().compare(accountHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty()) {
        // The link would take the download (and the cookies) elsewhere.
        qCWarning(lcPropagateDownload) << "not using the direct download link for" << _item->_file << "(not https to the account's host)";
        return {};
    }
    return url;
}

void PropagateDownloadFile::startDownload()
{
    auto *p = propagator();
    // Tested again because the encryption lookup or the checksum may have taken a while since
    // start().
    if (p->_abortRequested) {
        return;
    }

    if (p->localFileNameClash(_item->_file)) {
        if (_item->_type != DorvEnums::ItemTypeVirtualFile) {
            _item->_instruction = DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT;
            qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        } else {
            // The clash is settled with real content, so the virtual item becomes a download and
            // loses the placeholder suffix. This has to happen before the journal lookup below,
            // which uses _file as its key.
            _item->_instruction = DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT;
            _item->_type = DorvEnums::ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file << "setting type to" << _item->_type;
            const auto &vfs = p->syncOptions()._vfs;
            if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_file.endsWith(vfs->fileSuffix())) {
                _item->_file.chop(vfs->fileSuffix().size());
            }
        }
    }

    p->reportProgress(*_item, 0);

    QString tmpFileName;
    QByteArray expectedEtagForResume;
    const auto resumeInfo = p->_journal->getDownloadInfo(_item->_file);
    if (resumeInfo._valid) {
        // An equal etag means the partial bytes belong to the version now wanted, so the new
        // request may continue after them.
        if (resumeInfo._etag == _item->_etag) {
            tmpFileName = resumeInfo._tmpfile;
            expectedEtagForResume = resumeInfo._etag;
        } else {
            // The server has a newer version: drop what was fetched before.
            const auto oldTmpFile = p->fullLocalPath(resumeInfo._tmpfile);
            if (FileSystem::fileExists(oldTmpFile)) {
                FileSystem::remove(oldTmpFile);
            }
            p->_journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
    }

    if (tmpFileName.isEmpty() && isLikelyFinishedQuickly()) {
        // The resume record of a small download waits for the journal's
        // next batch, so a kill can leave the file without one. Under a name
        // of its path, the next download of the path finds it and starts
        // afresh instead of leaving it behind.
        tmpFileName = createStableDownloadTmpFileName(_item->_file);
        const auto leftover = p->fullLocalPath(tmpFileName);
        if (FileSystem::fileExists(leftover)) {
            // The read-only flag is cleared first because some platforms refuse to delete a
            // read-only file.
            FileSystem::setFileReadOnly(leftover, false);
            if (!FileSystem::remove(leftover)) {
                // Never appended to: its bytes are of no known version.
                tmpFileName.clear();
            }
        }
    }
    // Reached by larger downloads with nothing to resume, and by small ones whose leftover could
    // not be removed.
    if (tmpFileName.isEmpty()) {
        tmpFileName = createDownloadTmpFileName(_item->_file);
    }
    _tmpFile.setFileName(p->fullLocalPath(tmpFileName));
    // The temporary file is created in the target's folder, so that folder must be writable before
    // the open below; done() puts the permissions back.
    makeParentFolderModifiable(_tmpFile.fileName());

    // The size on disk, not a stored offset, tells where to resume; a file that does not exist yet
    // gives 0.
    _resumeStart = _tmpFile.size();
    // A previous run may have fetched everything and stopped before finishing: 1000 of 1000 bytes
    // need no request. The test for more than 0 sends empty files the usual way, so that their
    // temporary file gets created.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        downloadFinished();
        return;
    }

    if (_tmpFile.exists()) {
        FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
    }
    // Append keeps the bytes already there and writes after them, which matches the offset given
    // to the request; it also creates a missing file.
    if (!_tmpFile.open(QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        done(SyncFileItem::NormalError, _tmpFile.errorString(), ErrorCategory::General);
        return;
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);

    const auto diskSpaceResult = p->diskSpaceCheck();
    if (diskSpaceResult != HarrowfieldPropagator::DiskSpaceOk) {
        // With a resume offset above 0 the partial file stays, since the journal still names it
        // and a later run can continue it once there is room.
        if (_resumeStart == 0) {
            // Made by this attempt: nothing worth keeping.
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
        }
        // Low space ends just this item and is signalled separately; anything worse is reported as
        // a fatal error.
        if (diskSpaceResult == HarrowfieldPropagator::DiskSpaceLow) {
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"), ErrorCategory::General);
            emit p->insufficientLocalStorage();
        } else {
            done(SyncFileItem::FatalError, tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                ErrorCategory::General);
        }
        return;
    }

    SyncJournalDb::DownloadInfo pi;
    pi._etag = _item->_etag;
    pi._tmpfile = tmpFileName;
    pi._valid = true;
    // Recorded before the request starts, so an interrupted transfer can be found again.
    // removeUnresumableTmpFile() also relies on this entry to tell a partial file worth keeping
    // from a stray one.
    p->_journal->setDownloadInfo(_item->_file, pi);
    if (isLikelyFinishedQuickly()) {
        // A kill during a small download costs its bytes only: the next run
        // fetches it whole.
        p->journalChanged(QStringLiteral("download file start"));
    } else {
        // A kill during a larger one leaves a temporary file that the next
        // run resumes.
        p->commitJournal(QStringLiteral("download file start"));
    }

    const auto directUrl = acceptedDirectDownloadUrl();
    if (directUrl.isEmpty()) {
        // In an encrypted folder the server knows the file under its encrypted name, while _file
        // stays the local one.
        const auto remoteName = _isEncrypted ? _item->_encryptedFileName : _item->_file;
        _job = new GETFileJob(p->account(), p->fullRemotePath(remoteName), &_tmpFile, {}, expectedEtagForResume, _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file;
        QMap<QByteArray, QByteArray> headers;
        if (!_item->_directDownloadCookies.isEmpty()) {
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        }
        _job = new GETFileJob(p->account(), directUrl, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    }

    // A negative size is not a usable one and sets no threshold.
    if (_item->_size >= 0) {
        _job->setDecompressionThresholdBase(_item->_size);
    }
    // Spares reading the whole file again to validate it afterwards.
    _job->setComputeChecksum(p->account()->capabilities().preferredUploadChecksumType());
    _job->setBandwidthManager(&p->_bandwidthManager);
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64)
{
    // The pointer empties itself when the job is deleted, so a late signal changes nothing.
    if (!_job) {
        return;
    }
    _downloadProgress = received;
    // `received` counts this request only. With 300 bytes resumed and 200 received, progress is
    // reported as 500; committedDiskSpace() subtracts the same two numbers.
    propagator()->reportProgress(*_item, _resumeStart + received);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJob(_job, abortType);
}

// On false the item has already ended with a soft error and another sync is requested, so callers
// must return without touching the file.
bool PropagateDownloadFile::mayReplaceLocalFile(const QString &path)
{
    auto *p = propagator();
    // What discovery saw there: the local side of a conflict, or the file
    // as the journal knows it. Where it saw nothing, nothing is replaced.
    LocalDestructionCheck::Seen seen;
    // A new item expects nothing at the path, so a file found there was not seen by discovery. A
    // virtual file being downloaded is the exception: its placeholder is already there.
    seen.exists = _item->_instruction != DorvEnums::DORV_INSTRUCTION_NEW || _item->_type == DorvEnums::ItemTypeVirtualFileDownload;
    seen.inode = _item->_inode;
    seen.size = _item->_previousSize;
    seen.modtime = _item->_previousModtime;
    const auto finding = LocalDestructionCheck(*p).check(path, _item->_originalFile, &seen);
    if (LocalDestructionCheck::mayGo(finding)) {
        return true;
    }
    p->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, LocalDestructionCheck::keptText(finding, _item->_file), ErrorCategory::General);
    return false;
}

// Remembers the folder and whether this job opened it. A second call for the same folder finds it
// writable and leaves the flag set, so the permissions are still restored at the end.
void PropagateDownloadFile::makeParentFolderModifiable(const QString &path)
{
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    _parentPath = parent;
    if (FileSystem::isFolderReadOnly(std::filesystem::path(parent.toStdString()))) {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
        emit propagator()->touchedFile(parent);
        _needParentFolderRestorePermissions = true;
    }
}

void PropagateDownloadFile::restoreParentFolderPermissions()
{
    // A folder that was writable from the start is never made read-only here. Clearing the flag
    // below makes a second call do nothing.
    if (!_needParentFolderRestorePermissions) {
        return;
    }
    FileSystem::setFolderPermissions(_parentPath, FileSystem::FolderPermissions::ReadOnly);
    emit propagator()->touchedFile(_parentPath);
    _needParentFolderRestorePermissions = false;
}

// Only an empty folder is deleted. One with content, or one that rmdir refuses, is handed to
// createConflict(); if that fails the item ends here, which the caller sees from the state.
void PropagateDownloadFile::deleteExistingFolder()
{
    auto *p = propagator();
    const auto existingDir = p->fullLocalPath(_item->_file);
    if (!QFileInfo(existingDir).isDir()) {
        return;
    }
    QDir dir(existingDir);
    // Hidden and system entries are listed too, so a folder holding nothing but a hidden file
    // counts as filled and is kept as a conflict.
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty() && QDir().rmdir(existingDir)) {
        return;
    }
    QString error;
    if (!p->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::General);
    }
}

// The order matters: the temporary file is removed while the parent folder is still writable, then
// the folder becomes read-only again, and only then does the base class end the item.
void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    removeUnresumableTmpFile();
    restoreParentFolderPermissions();
    PropagateItemJob::done(status, errorString, category);
}

void PropagateDownloadFile::removeUnresumableTmpFile()
{
    // The name is empty when the item never got as far as a temporary file, as with placeholders;
    // the file is gone when an earlier step removed it.
    if (_tmpFile.fileName().isEmpty() || !FileSystem::fileExists(_tmpFile.fileName())) {
        return;
    }
    auto *p = propagator();
    const auto info = p->_journal->getDownloadInfo(_item->_file);
    // The journal holds a path relative to the sync folder, so it is made absolute before
    // comparing. A match means a later run can resume the file, and it stays.
    if (info._valid && p->fullLocalPath(info._tmpfile) == _tmpFile.fileName()) {
        return;
    }
    // Nothing would resume it: it would only lie in the folder.
    qCInfo(lcPropagateDownload) << "removing temporary file no download resumes" << _tmpFile.fileName();
    // Closed first, because Windows does not normally delete a file that is still open.
    _tmpFile.close();
    FileSystem::remove(_tmpFile.fileName());
}

}
