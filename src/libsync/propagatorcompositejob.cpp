#include "propagatorcompositejob.h"

#include "asserts.h"
#include "harrowfieldpropagator.h"
#include "propagatedirectory.h"
#include "propagateignorejob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcDirectory, "brightmere.sync.propagator.directory", QtInfoMsg)

namespace {

    // Folders that started nothing, let through since the event loop last
    // turned. Each finishes from the event loop with a journal write: the
    // cap keeps that turn short however many such folders a tree holds.
    constexpr int maxSettledFoldersPerTurn = 100;
    thread_local int settledFoldersThisTurn = 0;

    bool mayPassSettledFolder()
    {
        if (settledFoldersThisTurn >= maxSettledFoldersPerTurn) {
            return false;
        }
        if (settledFoldersThisTurn++ == 0) {
            QTimer::singleShot(0, [] { settledFoldersThisTurn = 0; });
        }
        return true;
    }

}

PropagatorCompositeJob::PropagatorCompositeJob(HarrowfieldPropagator *propagator)
    : PropagatorJob(propagator)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _queuedJobs.append(job);
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    if (next->_state == NotYetStarted) {
        // The job travels with the connection: sender() would search the
        // connections of every child not yet deleted.
        connect(next, &PropagatorJob::finished, this, [this, next](SyncFileItem::Status status) { subJobFinished(next, status); });
    }
    return next->scheduleSelfOrChild();
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // A copy: a child may finish and leave the list while it is offered work.
    const auto running = _runningJobs;
    for (auto *runningJob : running) {
        ASSERT(runningJob->_state == Running);
        if (runningJob->_state != Running) {
            continue;
        }
        if (possiblyRunNextJob(runningJob)) {
            return true;
        }
        if (runningJob->parallelism() == WaitForFinished) {
            return false;
        }
    }

    while (true) {
        while (_queuedJobs.isEmpty() && !_queuedTasks.isEmpty()) {
            const auto item = _queuedTasks.takeFirst();
            if (auto *job = propagator()->createJob(item)) {
                appendJob(job);
                break;
            }
            if (!propagator()->isDelayedUploadItem(item)) {
                qCWarning(lcDirectory) << "Useless task found for file" << item->destination() << "instruction" << item->_instruction;
            }
        }
        if (_queuedJobs.isEmpty()) {
            break;
        }
        auto *nextJob = _queuedJobs.takeFirst();
        _runningJobs.append(nextJob);
        if (possiblyRunNextJob(nextJob)) {
            return true;
        }
        // A folder that started nothing (all its items were settled before
        // propagation) only finishes from the event loop: it does not use up
        // the step, or a run of many such folders would wait one scheduling
        // delay per folder.
        const bool startedNothing = _state == Running && qobject_cast<PropagateDirectory *>(nextJob)
            && _runningJobs.contains(nextJob) && nextJob->parallelism() == FullParallelism;
        if (!startedNothing || !mayPassSettledFolder()) {
            return false;
        }
    }

    // Finishing here could remove this job from a list that a parent is
    // walking right now: finish from the event loop instead.
    if (_queuedTasks.isEmpty() && _runningJobs.isEmpty()) {
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    }
    return false;
}

void PropagatorCompositeJob::subJobFinished(PropagatorJob *subJob, SyncFileItem::Status status)
{
    if (!(_hasClashingChild && _hasInvalidNameChild)) {
        SyncFileItemPtr childItem;
        if (auto *dir = qobject_cast<PropagateDirectory *>(subJob)) {
            childItem = dir->_item;
        } else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(subJob)) {
            childItem = ignore->_item;
        }
        if (childItem) {
            _hasClashingChild = _hasClashingChild || childItem->_status == SyncFileItem::FileNameClash || childItem->_hasCaseClashChild;
            _hasInvalidNameChild = _hasInvalidNameChild || childItem->_status == SyncFileItem::FileNameInvalid
                || childItem->_hasInvalidCharChild;
        }
    }

    subJob->deleteLater();
    _runningJobs.removeOne(subJob);

    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        _errorStatus = status;
        break;
    default:
        break;
    }

    if (_queuedJobs.isEmpty() && _queuedTasks.isEmpty() && _runningJobs.isEmpty()) {
        finalize();
    } else {
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    emit finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    if (!_runningJobs.isEmpty()) {
        _pendingAborts = _runningJobs.size();
        const auto running = _runningJobs;
        for (auto *job : running) {
            if (abortType == AbortType::Asynchronous) {
                connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
            }
            job->abort(abortType);
        }
    } else if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_pendingAborts == 0) {
        emit abortFinished();
    }
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    for (auto *job : _runningJobs) {
        if (job->parallelism() != FullParallelism) {
            return job->parallelism();
        }
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (auto *job : _runningJobs) {
        needed = Utility::saturatingAdd(needed, job->committedDiskSpace());
    }
    return needed;
}

}
