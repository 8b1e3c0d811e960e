/*
 * Queues sync items, has a callback process them a slice at a time on a timer, and hands the
 * collected activity rows to the model in batches. addRow collects new rows and notes those that
 * stay, while itemDone collects the paths and ids by which older staying rows can be settled. A
 * flush settles first and adds afterwards. runStarts empties the queue and forgets what was noted
 * for the folder in the run before.
 */
#include "syncrowbatch.h"

#include "activity/activitylistmodel.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace VRN {

Q_LOGGING_CATEGORY(lcSyncRowBatch, "brightmere.gui.activity", QtInfoMsg)

SyncRowBatch::SyncRowBatch(ActivityListModel *model, RowMaker makeRows, QObject *parent)
    : QObject(parent)
    , _model(model)
    , _makeRows(std::move(makeRows))
{
    _sliceTimer.setSingleShot(true);
    _sliceTimer.setInterval(1);
    connect(&_sliceTimer, &QTimer::timeout, this, &SyncRowBatch::flushSlice);
}

void SyncRowBatch::addItem(const QString &folderAlias, const SyncFileItemPtr &item)
{
    _items.append({ folderAlias, item });
    if (!_sliceTimer.isActive()) {
        _sliceTimer.start();
    }
}

void SyncRowBatch::addRow(Activity &&activity)
{
    // Paths and id are noted before the move below, as itemDone checks them to leave rows added in
    // this same run unsettled.
    if (activity._staysUntilSettled) {
        auto &run = _stayingOfRun[activity._folderAlias];
        run.paths.insert(activity._filePath);
        if (!activity._originalFilePath.isEmpty()) {
            run.paths.insert(activity._originalFilePath);
        }
        if (!activity._fileId.isEmpty()) {
            run.fileIds.insert(activity._fileId);
        }
    }
    _rows.append(std::move(activity));
}

void SyncRowBatch::itemDone(const QString &folderAlias, const QStringList &paths, const QByteArray &fileId)
{
    // Only a folder with rows that stay has anything to settle.
    if (!_model || _model->stayingRowCount(folderAlias) == 0) {
        return;
    }
    const auto ofThisRun = _stayingOfRun.value(folderAlias);
    auto &done = _done[folderAlias];
    for (const auto &path : paths) {
        if (!path.isEmpty() && !ofThisRun.paths.contains(path)) {
            done.paths.insert(path);
        }
    }
    if (!fileId.isEmpty() && !ofThisRun.fileIds.contains(fileId)) {
        done.fileIds.insert(fileId);
    }
}

void SyncRowBatch::runStarts(const QString &folderAlias)
{
    // Waiting items still belong to the old run, so they are worked off before its record goes.
    flushAll();
    _stayingOfRun.remove(folderAlias);
}

void SyncRowBatch::flushAll()
{
    flushItems(std::numeric_limits<qsizetype>::max());
}

void SyncRowBatch::flushSlice()
{
    flushItems(itemsPerSlice);
    if (_nextItem < _items.size()) {
        _sliceTimer.start();
    }
}

void SyncRowBatch::flushItems(qsizetype maximum)
{
    // The subtraction keeps the sum within the list even for the huge maximum of flushAll: with
    // 250 items and 200 done, a maximum of 100 ends at 250.
    const auto end = _nextItem + std::min(maximum, _items.size() - _nextItem);
    for (; _nextItem < end; ++_nextItem) {
        // These are references into the list, so the callback must not add items.
        const auto &[folderAlias, item] = _items.at(_nextItem);
        _makeRows(folderAlias, item);
    }
    if (_nextItem == _items.size()) {
        _items.clear();
        _nextItem = 0;
    }
    if (!_model) {
        _rows.clear();
        _done.clear();
        return;
    }
    // The settled rows go first: a new row of the same item comes after.
    const auto done = std::exchange(_done, {});
    for (auto it = done.cbegin(); it != done.cend(); ++it) {
        _model->settleStayingRows(it.key(), it->paths, it->fileIds);
    }
    if (!_rows.isEmpty()) {
        qCDebug(lcSyncRowBatch) << "Rows of sync runs into the activity list:" << _rows.size() << "with" << _items.size() - _nextItem
                                << "items waiting";
        // The exchange leaves _rows empty before the model is called, so rows added during the
        // call wait for the next flush.
        _model->addSyncRowsToActivityList(std::exchange(_rows, {}));
    }
}

}
