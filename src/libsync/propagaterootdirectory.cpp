/*
 * Drives a run in stages: the ordinary job tree, then the uploads held back meanwhile, then the
 * folder removals. The held-back uploads join _subJobs as one bulk job, so the state of _subJobs
 * alone keeps the removals waiting. When _subJobs finishes, its slot either starts that bulk job
 * or asks the propagator for the next job, which leads back to scheduleSelfOrChild() and on to the
 * removals. The run normally ends when _dirDeletionJobs finishes; a fatal error in _subJobs ends
 * it before that.
 */
#include "propagaterootdirectory.h"

#include "bulkpropagatorjob.h"
#include "harrowfieldpropagator.h"
#include "propagateitemjob.h"
#include "utility.h"

#include <QLoggingCategory>

#include <memory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_LOGGING_CATEGORY(lcRootDirectory, "brightmere.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(HarrowfieldPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

PropagateRootDirectory::~PropagateRootDirectory() = default;

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    // The cast serves the log only; a job of another type is queued just the same.
    if (auto *dir = qobject_cast<PropagateDirectory *>(job)) {
        qCDebug(lcRootDirectory) << "new folder deletion job" << dir->_item->_file;
    }
    _dirDeletionJobs.appendJob(job);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    // Sums that would overflow stay at the limit instead of wrapping to a negative size.
    return Utility::saturatingAdd(_dirDeletionJobs.committedDiskSpace(), _subJobs.committedDiskSpace());
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }
    if (PropagateDirectory::scheduleSelfOrChild() && propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    // False here means nothing can start now, not that the run is over: the removals wait for the
    // jobs still running.
    if (_subJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    if (!propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
        return scheduleDelayedJobs();
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    return _dirDeletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    // The uploads held back while the tree was built go up together.
    auto *p = propagator();
    p->setScheduleDelayedTasks(true);
    auto *bulkJob = new BulkPropagatorJob(p, p->delayedTasks());
    p->clearDelayedTasks();
    // The list is emptied once the bulk job has it, or slotSubJobsFinished() would queue the same
    // uploads again.
    _subJobs.appendJob(bulkJob);
    // _subJobs may already be Finished at this point; set back to Running, it keeps
    // scheduleSelfOrChild() from reaching the removals before the bulk job is done.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!propagator()->delayedTasks().empty()) {
        scheduleDelayedJobs();
        return;
    }
    if (status == SyncFileItem::FatalError) {
        // The state check keeps finished() from being emitted twice.
        if (_state != Finished) {
            abort(AbortType::Synchronous);
            _state = Finished;
            qCInfo(lcPropagator) << "PropagateRootDirectory::slotSubJobsFinished"
                                 << "emit finished" << status;
            emit finished(status);
        }
        return;
    }
    // Only the first error is kept, and the run goes on to the removals.
    if (_firstErrorStatus == SyncFileItem::NoStatus) {
        switch (status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            _firstErrorStatus = status;
            break;
        default:
            break;
        }
    }
    propagator()->scheduleNextJob();
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // An earlier error replaces a success only: after a NormalError, successful removals still end
    // the run with NormalError, while a failed removal reports its own status.
    if (_firstErrorStatus != SyncFileItem::NoStatus && status == SyncFileItem::Success) {
        status = _firstErrorStatus;
    }
    _state = Finished;
    emit finished(status);
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob) {
        _firstJob->abort(AbortType::Synchronous);
    }
    if (abortType == AbortType::Asynchronous) {
        struct AbortsFinished
        {
            bool subJobs = false;
            bool dirDeletionJobs = false;
        };
        // Shared by both lambdas, as it must outlive this call. Whichever composite finishes
        // second emits abortFinished(), so it goes out after both. The connections come before the
        // aborts below, which may finish at once.
        auto abortStatus = std::make_shared<AbortsFinished>();
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, abortStatus] {
            abortStatus->subJobs = true;
            if (abortStatus->dirDeletionJobs) {
                emit abortFinished();
            }
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, abortStatus] {
            abortStatus->dirDeletionJobs = true;
            if (abortStatus->subJobs) {
                emit abortFinished();
            }
        });
    }
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

}
