#pragma once

#include "quillmoorsynclib.h"

#include "errorcategory.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>

namespace VRN {

class HarrowfieldPropagator;
class PropagatorCompositeJob;

// Base of every job of a propagation run: a three-state lifecycle, how far
// it lets later siblings run beside it, and one scheduling entry point.
class QUILLMOORSYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        // Stop at once; no signal follows.
        Synchronous = 0,
        // Stop and announce the end with abortFinished().
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // Later siblings may run beside this job.
        FullParallelism = 0,
        // Nothing after this job starts before it has finished.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(HarrowfieldPropagator *propagator);

    virtual JobParallelism parallelism() const { return FullParallelism; }
    // Each active job answering true lets the scheduler start one more.
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Local disk space the job will still consume.
    virtual qint64 committedDiskSpace() const { return 0; }

    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;

public slots:
    virtual void abort(VRN::PropagatorJob::AbortType abortType)
    {
        if (abortType == AbortType::Asynchronous) {
            emit abortFinished();
        }
    }

    // Starts this job or one of its descendants when the rules allow; true
    // when something was started.
    virtual bool scheduleSelfOrChild() = 0;

signals:
    void finished(VRN::SyncFileItem::Status);
    void abortFinished(VRN::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    HarrowfieldPropagator *propagator() const;

    // The composite that holds this job; conflict copies of the job's item
    // are appended there.
    PropagatorCompositeJob *_associatedComposite = nullptr;
};

}

Q_DECLARE_METATYPE(VRN::PropagatorJob::AbortType)
