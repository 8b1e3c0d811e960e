// Completion, polling, failures and abort of PropagateUploadFileCommon.

#include "propagateuploadfilecommon.h"

#include "account.h"
#include "capabilities.h"
#include "classifyerror.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "polljob.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <cmath>
#include <memory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto *p = propagator();
    auto *job = new PollJob(p->account(), path, _item, p->_journal, p->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    // A poll left by an interrupted run is finished before the next sync.
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    info._modtime = _item->_modtime;
    if (info._modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    info._fileSize = _item->_size;
    // The poll info is committed before the job starts, so that an interruption during the poll
    // leaves the URL in the journal.
    p->_journal->setPollInfo(info);
    p->commitJournal(QStringLiteral("add poll info"));

    // Counts as active while the server works on the file; slotPollFinished() takes it off again,
    // whatever the result.
    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    if (!job) {
        return;
    }
    propagator()->_activeJobList.removeOne(this);
    // The poll job was given this same item, so the outcome is read from there. Only a success
    // goes on to finalize().
    if (job->item()->_status != SyncFileItem::Success) {
        done(job->item()->_status, job->item()->_errorString, ErrorCategory::None);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::finalize()
{
    auto *p = propagator();

    // The key is the parent folder as QFileInfo gives it: "a/b" for "a/b/c.txt", "." for a file at
    // the top. commonErrorHandling() builds it the same way, and the two must stay alike to find
    // each other's entries.
    const QString quotaKey = QFileInfo(_item->_file).path();
    // Only a folder with a known quota is adjusted: with 1000 bytes left, an upload of 300 leaves
    // 700 for the files after it.
    if (auto it = p->_folderQuota.find(quotaKey); it != p->_folderQuota.end()) {
        *it -= _fileToUpload._size;
    }

    // Both failures below return before the upload info is cleared, so the journal keeps it. A
    // metadata error is fatal, a file in use only a soft error.
    const auto result = p->updateUploadedMetadata(*_item, _uploadedInode);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::None);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::None);
        return;
    }

    if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || _item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        // A new file the user pinned online-only stays as it is locally.
        const auto &vfs = p->syncOptions()._vfs;
        if (vfs) {
            const auto pin = vfs->pinState(_item->_file);
            // A pin state that cannot be changed is logged and does not fail the upload, which the
            // server already has.
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
                qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
            }
        }
    }

    // An empty UploadInfo replaces the stored progress, as there is nothing left to resume.
    p->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    p->journalChanged(QStringLiteral("upload file start"));
    // An encrypted upload unlocks its parent folder in done().
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

// Returns false only after it has ended the upload through abortWithError(), so the caller must
// stop there. Once _finished is set, a removed or changed local file no longer aborts anything:
// the upload stands, and another sync is requested to pick up the difference.
bool PropagateUploadFileCommon::checkLocalFileAfterChunk()
{
    auto *p = propagator();
    const QString fullFilePath = p->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        p->_anotherSyncNeeded = true;
    }

    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        p->_anotherSyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return false;
        }
    }
    return true;
}

// The exception is stored in the item first, because commonErrorHandling() ends the job and the
// item should carry it by then.
void PropagateUploadFileCommon::failWithServerException(AbstractNetworkJob *job)
{
    const auto exception = getExceptionFromReply(job->reply());
    _item->_serverExceptionName = QString::fromUtf8(exception.first);
    _item->_serverExceptionMessage = QString::fromUtf8(exception.second);
    commonErrorHandling(job);
}

// True means the reply has been dealt with and the caller must not go on with it, even when the
// poll URL was missing and the upload failed. Any code but 202 is left to the caller.
bool PropagateUploadFileCommon::startPollIfAccepted(QNetworkReply *reply)
{
    if (_item->_httpErrorCode != 202) {
        return false;
    }
    const QString path = QString::fromUtf8(reply->rawHeader("HF-JobStatus-Location"));
    if (path.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::None);
        return true;
    }
    // Set before polling: from here on, checkLocalFileAfterChunk() no longer aborts over local
    // changes.
    _finished = true;
    startPollJob(path);
    return true;
}

// Turns a failed request into the item's final status and message. The steps run from general to
// specific: classifyError() gives a first status, which the quota and invalid name cases below
// then override. It ends in abortWithError(), so nothing more is reported when an abort is already
// under way.
void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    auto *p = propagator();
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        // The lock the journal holds is stale.
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(_item->_file, &record) && record.isValid() && !record._lockstate._lockToken.isEmpty()) {
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            if (const auto written = p->_journal->setFileRecord(record); !written) {
                qCWarning(lcPropagateUpload) << "Failed to clear stale lock token for" << _item->_file << written.error();
            }
        }
        // The item's copy is cleared along with the record, even when the record could not be read
        // or written.
        _item->_lockToken.clear();
        _item->_lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
        p->_anotherSyncNeeded = true;
        // A 412 also has the path looked up on the server again, since the server's state differs
        // from what the request expected. A 423 concerns the lock alone.
        if (_item->_httpErrorCode == 412) {
            p->_journal->schedulePathForRemoteDiscovery(_item->_file);
            if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW) {
                errorString = tr("\"%1\" was created on the server meanwhile: it is not replaced").arg(_item->_file);
            }
        }
    }

    checkResettingErrors();

    auto status = classifyError(job->reply()->error(), _item->_httpErrorCode, &p->_anotherSyncNeeded, replyContent);

    if (_item->_httpErrorCode == 507) {
        // Later files of this size or larger in the folder fail without a request.
        const QString quotaKey = QFileInfo(_item->_file).path();
        // One byte less than what was refused: after a refusal at 500 bytes the bound is 499. A
        // lower bound already known, say 300, is kept by the min below.
        const qint64 bound = _fileToUpload._size - 1;
        auto it = p->_folderQuota.find(quotaKey);
        if (it == p->_folderQuota.end()) {
            p->_folderQuota.insert(quotaKey, bound);
        } else {
            *it = std::min(*it, bound);
        }
        errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        emit p->insufficientRemoteStorage();
        status = SyncFileItem::DetailError;
    }

    // Only the end of the exception name is compared, so its namespace does not matter.
    if (_item->_httpErrorCode == 400 && job->errorStringParsingBodyException(replyContent).endsWith(QLatin1String("\\InvalidPath"))) {
        errorString = tr("Unable to upload an item with invalid characters");
        status = SyncFileItem::FileNameInvalidOnServer;
    }

    abortWithError(status, errorString);
}

// Counts failures that may mean the stored transfer state is unusable. A 412 counts on any server,
// other codes only when its capabilities list them. The first three add to the count; the fourth
// makes it 4, which is above 3, and the stored state is dropped so that the next attempt starts
// afresh.
void PropagateUploadFileCommon::checkResettingErrors() const
{
    auto *p = propagator();
    const int code = _item->_httpErrorCode;
    if (code != 412 && !p->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    auto uploadInfo = p->_journal->getUploadInfo(_item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << _item->_file << "is"
                                  << uploadInfo._errorCount;
    }
    p->_journal->setUploadInfo(_item->_file, uploadInfo);
    p->journalChanged(QStringLiteral("Upload info"));
}

// During an abort neither abort() nor done() is called again, so replies failing because of the
// abort do not report a second error.
void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    if (_aborting) {
        return;
    }
    abort(AbortType::Synchronous);
    done(status, error, ErrorCategory::None);
}

void PropagateUploadFileCommon::abortNetworkJobs(PropagatorJob::AbortType abortType,
    const std::function<bool(AbstractNetworkJob *job)> &mayAbort)
{
    if (_aborting) {
        return;
    }
    _aborting = true;

    // Shared with the lambda, which runs as replies finish and possibly after this call has
    // returned.
    auto runningCount = std::make_shared<int>(0);
    const auto oneAbortFinished = [this, runningCount]() {
        --*runningCount;
        if (*runningCount == 0) {
            emit abortFinished();
        }
    };

    // Aborting a reply may destroy jobs and change the list.
    const auto jobs = _jobs;
    for (auto *job : jobs) {
        auto *reply = job->reply();
        if (!reply || !reply->isRunning()) {
            continue;
        }
        // Counted before mayAbort() is asked: a job that must not be aborted keeps the count above
        // zero, so abortFinished() is not emitted here while it is left running.
        ++*runningCount;
        if (!mayAbort(job)) {
            continue;
        }
        // Connected before abort(), which can emit finished() right away.
        if (abortType == AbortType::Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, oneAbortFinished);
        }
        reply->abort();
    }

    // With no reply running, no lambda will ever fire, so the end of an asynchronous abort is
    // reported here.
    if (*runningCount == 0 && abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

// Allows three minutes per 10^9 bytes, in milliseconds: 5 GB gives 900000, or 15 minutes, while 1
// MB gives 180 and leaves the job's own timeout in force. The longer of the two wins, but never
// more than 30 minutes: a longer timeout the job already had is cut to that.
void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    constexpr double threeMinutes = 3.0 * 60 * 1000;
    const qint64 current = std::min<qint64>(job->timeoutMsec(), 30LL * 60 * 1000);
    const qint64 bySize = std::min<qint64>(std::llround(threeMinutes * fileSize / 1e9), 30LL * 60 * 1000 - 1);
    job->setTimeout(std::max(current, bySize));
}

}
