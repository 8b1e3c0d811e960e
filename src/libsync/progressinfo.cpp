/*
 * Turns reports about single items into overall progress, speed and remaining time. Totals are
 * added up first through adjustTotalsForFile, because completed amounts are capped at them;
 * setProgressItem and setProgressComplete then move the completed amounts. A timer tick turns the
 * change since the previous tick into smoothed rates and raises the peak rates, and totalProgress
 * combines both when asked. The free functions at the end are independent of this state and choose
 * user texts and status classes.
 */
#include "progressinfo.h"

#include "utility.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace VRN {

namespace {
    // Totals, running items and completions all ask this same question; if they differed, the
    // completed count would drift away from the total.
    bool countsTowardsProgress(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_NONE:
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
        case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return false;
        // An instruction not listed above counts, so a newly added one does too unless it gets a
        // case here.
        default:
            return true;
        }
    }

    // Rates near nothing and sizes near the 64-bit limit give times no
    // integer holds.
    quint64 clampedMsecs(double msecs)
    {
        // Written as a negation so that NaN, for which every comparison is false, also gives 0.
        if (!(msecs > 0)) {
            return 0;
        }
        // The largest quint64 has no exact double, but 2^64 does. Values from there up must not
        // reach the cast, whose result would be undefined.
        constexpr double limit = 18446744073709551616.0; // 2^64
        return msecs >= limit ? std::numeric_limits<quint64>::max() : static_cast<quint64>(msecs);
    }

    double clamp01(double value)
    {
        if (value > 1) {
            value = 1;
        }
        if (value < 0) {
            value = 0;
        }
        return value;
    }
}

ProgressInfo::ProgressInfo()
{
    // Connecting does not start the timer; ticks come only after startEstimateUpdates().
    connect(&_estimateTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _runStatus = Preparing;
    _activeItems.clear();
    _discoveringRemoteFolder.clear();
    _discoveringLocalFolder.clear();
    _bytesProgress = Progress();
    _filesProgress = Progress();
    _finishedBytes = 0;
    // The peaks start above zero and only rise until the next reset, so the divisions by them in
    // totalProgress() and optimisticEta() never have a zero divisor.
    _peakBytesPerSecond = 2000000.0;
    _peakFilesPerSecond = 10.0;
    _estimateTimer.stop();
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    // Progress::update() does not measure elapsed time: the change per tick counts as a rate per
    // second only because the interval is 1000 ms.
    _estimateTimer.start(1000);
}

bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    return !item.isDirectory()
        && (item._instruction == DorvEnums::DORV_INSTRUCTION_NEW || item._instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT
            || item._instruction == DorvEnums::DORV_INSTRUCTION_SYNC || item._instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE)
        && item._type != DorvEnums::ItemTypeVirtualFile && item._type != DorvEnums::ItemTypeVirtualFileDehydration;
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!countsTowardsProgress(item)) {
        return;
    }
    // One item can stand for several, so the count grows by _affectedItems, as it does on
    // completion.
    _filesProgress._totalAmount = Utility::saturatingAdd(_filesProgress._totalAmount, item._affectedItems);
    if (isSizeDependent(item)) {
        _bytesProgress._totalAmount = Utility::saturatingAdd(_bytesProgress._totalAmount, item._size);
    }
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!countsTowardsProgress(item)) {
        return;
    }
    // The first report inserts an entry; later ones reuse it, which keeps its smoothed rate and
    // warm-up state.
    auto &entry = _activeItems[item._file];
    entry._fileItem = item;
    // Set before setCompleted(), which caps at this total; a new entry's total of 0 would hold the
    // progress at 0.
    entry._itemProgress._totalAmount = item._size;
    entry._itemProgress.setCompleted(completed);
    recomputeCompletedSize();
    // Leaves _lastFinishedItem filled only while the latest counted report was a completion.
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!countsTowardsProgress(item)) {
        return;
    }
    // The entry must go before the sum is rebuilt, or its bytes count twice: a 100-byte file
    // reported at 60 would add 160 instead of 100.
    _activeItems.remove(item._file);
    _filesProgress.setCompleted(_filesProgress._completedAmount + item._affectedItems);
    if (isSizeDependent(item)) {
        _finishedBytes = Utility::saturatingAdd(_finishedBytes, item._size);
    }
    recomputeCompletedSize();
    _lastFinishedItem = item;
}

void ProgressInfo::recomputeCompletedSize()
{
    // Rebuilt from scratch on each report, so repeated or falling amounts for an item replace its
    // earlier share instead of piling up.
    qint64 sum = _finishedBytes;
    for (const auto &entry : std::as_const(_activeItems)) {
        if (isSizeDependent(entry._fileItem)) {
            sum = Utility::saturatingAdd(sum, entry._itemProgress._completedAmount);
        }
    }
    _bytesProgress.setCompleted(sum);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const auto files = _filesProgress.estimates();
    // With no bytes to transfer, speed and time come from the file count, and perSecond means
    // files.
    if (_bytesProgress._totalAmount == 0) {
        return files;
    }
    auto size = _bytesProgress.estimates();

    // Rises from 0 at half the peak file rate to 1 at 80 percent of it. With a peak of 10, a rate
    // of 6.5 gives 0.5.
    const double nearMaxFiles
        = clamp01((_filesProgress._ratePerSecond - 0.5 * _peakFilesPerSecond) / ((0.8 - 0.5) * _peakFilesPerSecond));
    // Falls from 1 at one percent of the peak byte rate to 0 at ten percent. With a peak of
    // 2000000, a rate of 110000 gives 0.5.
    const double slowTransfer
        = 1.0 - clamp01((_bytesProgress._ratePerSecond - 0.01 * _peakBytesPerSecond) / ((0.1 - 0.01) * _peakBytesPerSecond));
    // Both must hold: many small files keep the byte rate low, which makes a byte-based time too
    // long. Factors of 0.5 and 0.5 give 0.25, so a quarter of the result is the optimistic time.
    const double beOptimistic = nearMaxFiles * slowTransfer;
    size.etaMsecs = clampedMsecs((1.0 - beOptimistic) * static_cast<double>(size.etaMsecs)
        + beOptimistic * static_cast<double>(optimisticEta()));
    return size;
}

quint64 ProgressInfo::optimisticEta() const
{
    // File and byte times are added: at the starting peaks, 20 files and 4000000 bytes left give
    // 2000 + 2000 = 4000 ms.
    return clampedMsecs(static_cast<double>(_filesProgress.remaining()) / _peakFilesPerSecond * 1000.0
        + static_cast<double>(_bytesProgress.remaining()) / _peakBytesPerSecond * 1000.0);
}

bool ProgressInfo::trustEta() const
{
    // With an optimistic time of 4000 ms, estimates below 400000 ms pass. When nothing remains
    // both sides are 0 and the result is false.
    return totalProgress().etaMsecs < 100 * optimisticEta();
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto it = _activeItems.constFind(item._file);
    // Items not yet started or already completed have no entry and get the estimates of a fresh
    // Progress, with no remaining time.
    if (it == _activeItems.constEnd()) {
        return Progress().estimates();
    }
    return it->_itemProgress.estimates();
}

void ProgressInfo::updateEstimates()
{
    _bytesProgress.update();
    _filesProgress.update();
    for (auto &entry : _activeItems) {
        entry._itemProgress.update();
    }
    // Runs after the updates above, so the peaks include this tick's rates.
    _peakFilesPerSecond = std::max(_peakFilesPerSecond, _filesProgress._ratePerSecond);
    _peakBytesPerSecond = std::max(_peakBytesPerSecond, _bytesProgress._ratePerSecond);
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates est;
    est.perSecond = Utility::clampedInt64(_ratePerSecond, 0);
    if (_ratePerSecond != 0) {
        // Rounds to whole seconds before converting: 1000 bytes left at 300 per second give 3000
        // ms.
        est.etaMsecs = clampedMsecs(std::round(static_cast<double>(_totalAmount - _completedAmount) / _ratePerSecond) * 1000.0);
    }
    return est;
}

void ProgressInfo::Progress::update()
{
    // Taken before the decay, so the first tick has weight 1 and adopts the measured change
    // outright. Later ticks keep more of the old rate, approaching 90 percent: changes of 100 and
    // then 200 give 100, then 0.27 * 100 + 0.73 * 200 = 173.
    const double weight = _warmupWeight;
    _warmupWeight *= 0.7;
    const double smoothing = 0.9 * (1.0 - weight);
    _ratePerSecond = smoothing * _ratePerSecond + (1.0 - smoothing) * static_cast<double>(_completedAmount - _completedAtLastUpdate);
    _completedAtLastUpdate = _completedAmount;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    // The cap keeps remaining() from going negative.
    _completedAmount = std::min(completed, _totalAmount);
    // When an amount falls, the baseline falls with it, so the next tick sees no negative change:
    // from 80 back to 10 and on to 30 counts as 20, not -50.
    _completedAtLastUpdate = std::min(_completedAtLastUpdate, _completedAmount);
}

namespace Progress {

    QString asActionString(const SyncFileItem &item)
    {
        // The context string is part of the translation lookup; changing it would lose the
        // existing translations.
        const auto tr = [](const char *text) { return QCoreApplication::translate("progress", text); };
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_REMOVE:
            return tr("Deleting");
        case DorvEnums::DORV_INSTRUCTION_RENAME:
        case DorvEnums::DORV_INSTRUCTION_EVAL_RENAME:
            return tr("Moving");
        case DorvEnums::DORV_INSTRUCTION_NEW:
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
        case DorvEnums::DORV_INSTRUCTION_SYNC:
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
        case DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT:
            // Any direction other than Up reads as a download.
            return item._direction == SyncFileItem::Up ? tr("Uploading") : tr("Downloading");
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
            return tr("Ignoring");
        case DorvEnums::DORV_INSTRUCTION_STAT_ERROR:
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return tr("Error");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
            return tr("Updating local metadata");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA:
            return tr("Updating local virtual files metadata");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return tr("Updating end-to-end encryption metadata");
        default:
            return QString();
        }
    }

    QString asResultString(const SyncFileItem &item)
    {
        const auto tr = [](const char *text) { return QCoreApplication::translate("progress", text); };
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_REMOVE:
            return tr("Deleted");
        case DorvEnums::DORV_INSTRUCTION_RENAME:
        case DorvEnums::DORV_INSTRUCTION_EVAL_RENAME:
            return tr("Moved to %1").arg(item._renameTarget);
        case DorvEnums::DORV_INSTRUCTION_NEW:
        case DorvEnums::DORV_INSTRUCTION_SYNC:
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
            // Checked before the virtual file types, so those texts appear only for items that do
            // not go up.
            if (item._direction == SyncFileItem::Up) {
                return tr("Uploaded");
            }
            if (item._type == DorvEnums::ItemTypeVirtualFile) {
                return tr("Virtual file created");
            }
            if (item._type == DorvEnums::ItemTypeVirtualFileDehydration) {
                return tr("Replaced by virtual file");
            }
            return tr("Downloaded");
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
            return tr("Server version downloaded, copied changed local file into conflict file");
        case DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT:
            return tr("Server version downloaded, copied changed local file into case conflict conflict file");
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
            return tr("Ignored");
        case DorvEnums::DORV_INSTRUCTION_STAT_ERROR:
            return tr("Filesystem access error");
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return tr("Error");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
            return tr("Updated local metadata");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA:
            return tr("Updated local virtual files metadata");
        case DorvEnums::DORV_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
            return tr("Updated end-to-end encryption metadata");
        default:
            // Unlike asActionString(), which returns an empty string here, this gives a visible
            // text.
            return tr("Unknown");
        }
    }

    bool isWarningKind(SyncFileItem::Status status)
    {
        // Depends on the declaration order of the enum: a status inserted between these two
        // becomes a warning.
        return status >= SyncFileItem::FatalError && status <= SyncFileItem::BlacklistedError;
    }

    bool isIgnoredKind(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FileIgnored;
    }

}

}
