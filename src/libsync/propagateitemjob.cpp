/*
 * Carries one sync item from the scheduler's call to its final status. scheduleSelfOrChild()
 * starts a job once, the subclass works in start(), and the work ends in done(). There the client
 * statuses are reported, the outcome is adjusted for restorations and aborts, the error blacklist
 * is brought up to date, and the item is announced before the job itself. A restore job feeds its
 * result back into the same path through slotRestoreJobFinished().
 */
#include "propagateitemjob.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "clientstatusreportingstatus.h"
#include "errorblacklist.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

PropagateItemJob::PropagateItemJob(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // With encryption on the item or above it, the job asks the scheduler to wait for its end
    // instead of running others beside it.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

PropagateItemJob::~PropagateItemJob()
{
    // The propagator may be gone before its jobs; otherwise its list must not keep a pointer to
    // this one.
    if (auto *p = propagator()) {
        p->_activeJobList.removeAll(this);
    }
    delete _restoreJob;
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    auto *p = propagator();
    if (!p || !p->_journal) {
        return false;
    }
    SyncJournalFileRecord record;
    return p->_journal->findEncryptedAncestorForRecord(_item->_file, &record) && record.isValid() && record.isE2eEncrypted();
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    // Running is set before start() is called, because start() may reach done() before the call
    // returns. Setting it afterwards would overwrite Finished, and the check below would miss a
    // job that ended at once.
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by" << this;
    _state = Running;
    QMetaObject::invokeMethod(this, "start");
    if (_state == Finished) {
        propagator()->noteJobFinishedAtOnce();
    }
    return true;
}

void PropagateItemJob::reportClientStatuses()
{
    const auto account = propagator()->account();
    if (!account) {
        return;
    }
    const auto status = _item->_status;
    if (status == SyncFileItem::FileNameClash) {
        if (_item->_direction != SyncFileItem::Up) {
            account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictInvalidCharacters);
        }
        return;
    }
    if (status == SyncFileItem::FileNameInvalid) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictInvalidCharacters);
        return;
    }
    const auto code = _item->_httpErrorCode;
    // 0 means that no HTTP status was stored, so there is no server answer to report; the other
    // three are successes.
    if (code == 0 || code == 200 || code == 201 || code == 204) {
        return;
    }
    if (_item->_direction != SyncFileItem::Up) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadServerError);
        return;
    }
    // Status and both exception texts must agree: 415 with "UnsupportedMediaType" and "Virus
    // found" counts as a virus, while 415 with an empty message is a plain server error.
    const bool virus = (code == 400 || code == 415) && !_item->_serverExceptionName.isEmpty()
        && !_item->_serverExceptionMessage.isEmpty()
        && _item->_serverExceptionName.contains(QLatin1String("UnsupportedMediaType"))
        && _item->_serverExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive);
    account->reportClientStatus(virus ? ClientStatusReportingStatus::UploadVirusDetected : ClientStatusReportingStatus::UploadServerError);
}

void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    auto *p = propagator();
    _item->_status = statusArg;

    // Runs on the status as passed in, before the restoration and abort rules below rewrite it.
    reportClientStatuses();

    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            //: %1 is the generic error string, the file restoration error (%2) will be appended here
            _item->_errorString = tr("%1. Restoration failed: %2").arg(_item->_errorString, errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    // After an abort, errors are softened. This has to come before the switch, so that the
    // blacklist sees the soft status, and it also keeps the end of this method from calling
    // abort() again.
    if (p->_abortRequested && (_item->_status == SyncFileItem::FatalError || _item->_status == SyncFileItem::NormalError)) {
        _item->_status = SyncFileItem::SoftError;
    }

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journal, *_item, pathForNextRun());
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        // A renamed item can have an entry under its old path too, so both are wiped when they
        // differ.
        if (_item->_hasBlacklistEntry) {
            p->_journal->wipeErrorBlacklistEntry(_item->_file);
            if (!_item->_originalFile.isEmpty() && _item->_originalFile != _item->_file) {
                p->_journal->wipeErrorBlacklistEntry(_item->_originalFile);
            }
        }
        break;
    default:
        break;
    }

    p->emitItemCompleted(_item, category);
    // Finished only as it says so to its folder: what hears of the item may
    // turn the event loop, and a step of the scheduler then walks the
    // folder's running jobs, this one still among them.
    _state = Finished;
    emit finished(_item->_status);

    if (_item->_status == SyncFileItem::FatalError) {
        p->abort();
    }
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    // The text is taken out before it is cleared on the restore job's item. Even a successful
    // restore ends this job with SoftError, since its own operation was still refused.
    QString message;
    if (_restoreJob) {
        message = _restoreJob->_item->_isRestoration ? _restoreJob->_item->_errorString : QString();
        _restoreJob->_item->_isRestoration = true;
        _restoreJob->_item->_errorString.clear();
    }
    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        done(SyncFileItem::SoftError, message, ErrorCategory::General);
    } else {
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message), ErrorCategory::General);
    }
}

void PropagateItemJob::abortNetworkJob(AbstractNetworkJob *job, AbortType abortType)
{
    if (job && job->reply()) {
        job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateItemJob::takeReplyDetails(AbstractNetworkJob *job)
{
    // Needs a job with a reply. Without an HTTP status the conversion yields 0, which
    // reportClientStatuses() takes as nothing to report.
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
}

}
