#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QTimer>

namespace VRN {

// The progress of one sync folder's runs: totals, items in flight and
// smoothed rates from which speed and remaining time are estimated.
class QUILLMOORSYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT
public:
    ProgressInfo();

    enum Status {
        Preparing = 0,
        Discovering = 1,
        Reconciling = 2,
        Propagating = 3,
        Finished = 4,
    };

    struct Estimates
    {
        // Amount per second, bytes or files.
        qint64 perSecond = 0;
        // Remaining time; 0 when there is no rate.
        quint64 etaMsecs = 0;
    };

    class QUILLMOORSYNC_EXPORT Progress
    {
    public:
        Estimates estimates() const;
        qint64 completed() const { return _completedAmount; }
        qint64 remaining() const { return _totalAmount - _completedAmount; }

    private:
        // One estimate tick.
        void update();
        void setCompleted(qint64 completed);

        double _ratePerSecond = 0;
        qint64 _completedAtLastUpdate = 0;
        double _warmupWeight = 1.0;
        qint64 _completedAmount = 0;
        qint64 _totalAmount = 0;

        friend class ProgressInfo;
    };

    struct QUILLMOORSYNC_EXPORT ProgressItem
    {
        SyncFileItem _fileItem;
        Progress _itemProgress;
    };

    void reset();
    Status status() const { return _runStatus; }

    // Starts the once-a-second estimate updates.
    void startEstimateUpdates();
    bool isUpdatingEstimates() const { return _estimateTimer.isActive(); }

    // Only regular files transferred in full add bytes.
    static bool isSizeDependent(const SyncFileItem &item);

    void adjustTotalsForFile(const SyncFileItem &item);

    qint64 totalFiles() const { return _filesProgress._totalAmount; }
    qint64 completedFiles() const { return _filesProgress._completedAmount; }
    qint64 totalSize() const { return _bytesProgress._totalAmount; }
    qint64 completedSize() const { return _bytesProgress._completedAmount; }
    // Completed files plus the items in flight.
    qint64 currentFile() const { return completedFiles() + _activeItems.size(); }

    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    Estimates totalProgress() const;
    // The remaining time at the best speeds seen in this run.
    quint64 optimisticEta() const;
    bool trustEta() const;
    Estimates fileProgress(const SyncFileItem &item) const;

    Status _runStatus = Preparing;
    QHash<QString, ProgressItem> _activeItems;
    SyncFileItem _lastFinishedItem;
    QString _discoveringRemoteFolder;
    QString _discoveringLocalFolder;

private slots:
    void updateEstimates();

private:
    void recomputeCompletedSize();

    QTimer _estimateTimer;
    Progress _bytesProgress;
    Progress _filesProgress;
    qint64 _finishedBytes = 0;
    double _peakFilesPerSecond = 10.0;
    double _peakBytesPerSecond = 2000000.0;
};

// Texts and classifications of items and statuses for the user.
namespace Progress {
    QUILLMOORSYNC_EXPORT QString asActionString(const SyncFileItem &item);
    QUILLMOORSYNC_EXPORT QString asResultString(const SyncFileItem &item);
    QUILLMOORSYNC_EXPORT bool isWarningKind(SyncFileItem::Status status);
    QUILLMOORSYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status status);
}

}
