// The rows of sync runs: a run's rows taken in as one batch, and the rows
// that stay until a later run settles their item.

#include "activitylistmodel.h"

#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivitySyncRows, "brightmere.gui.activity", QtInfoMsg)

namespace {
    // What the index keeps of a row: what finds it again and removes it,
    // without copying all of its texts.
    Activity stayingRowStub(const Activity &activity)
    {
        Activity stub;
        stub._type = activity._type;
        stub._id = activity._id;
        stub._accountDisplayName = activity._accountDisplayName;
        stub._syncFileItemStatus = activity._syncFileItemStatus;
        stub._folderAlias = activity._folderAlias;
        stub._filePath = activity._filePath;
        stub._staysUntilSettled = true;
        return stub;
    }

}

QVarLengthArray<ActivityListModel::StayingKey, 3> ActivityListModel::stayingKeysOf(const Activity &activity)
{
    QVarLengthArray<StayingKey, 3> keys { StayingKey::ofPath(activity._folderAlias, activity._filePath) };
    if (!activity._originalFilePath.isEmpty() && activity._originalFilePath != activity._filePath) {
        keys.append(StayingKey::ofPath(activity._folderAlias, activity._originalFilePath));
    }
    if (!activity._fileId.isEmpty()) {
        keys.append(StayingKey::ofFileId(activity._folderAlias, activity._fileId));
    }
    return keys;
}

void ActivityListModel::indexStayingRow(const Activity &activity)
{
    const auto stub = stayingRowStub(activity);
    for (const auto &key : stayingKeysOf(activity)) {
        _stayingRowsByItem.insert(key, stub);
    }
    ++_stayingRowCounts[activity._folderAlias];
}

void ActivityListModel::unindexStayingRow(const Activity &activity)
{
    for (const auto &key : stayingKeysOf(activity)) {
        _stayingRowsByItem.remove(key, activity);
    }
    if (--_stayingRowCounts[activity._folderAlias] <= 0) {
        _stayingRowCounts.remove(activity._folderAlias);
    }
}

void ActivityListModel::addSyncRowsToActivityList(ActivityList rows)
{
    // From the last row back: of the rows that stay for one item the last
    // counts, of synced files the newest up to the cap.
    ActivityList taken;
    taken.reserve(rows.size());
    QSet<StayingKey> stayingItems;
    int syncedFiles = 0;
    int errors = 0;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->_staysUntilSettled) {
            const auto key = StayingKey::ofPath(row->_folderAlias, row->_filePath);
            if (stayingItems.contains(key)) {
                continue;
            }
            stayingItems.insert(key);
        }
        if (isSyncedFileRow(*row) && ++syncedFiles > maxSyncedFileRows) {
            continue;
        }
        errors += row->isError() ? 1 : 0;
        taken.append(std::move(*row));
    }
    if (taken.isEmpty()) {
        return;
    }
    syncedFiles = std::min(syncedFiles, maxSyncedFileRows);

    // What the batch replaces or pushes out, in one removal.
    ActivityList leaving;
    for (const auto &activity : std::as_const(taken)) {
        if (!activity._staysUntilSettled) {
            continue;
        }
        const auto key = StayingKey::ofPath(activity._folderAlias, activity._filePath);
        for (auto it = _stayingRowsByItem.constFind(key); it != _stayingRowsByItem.cend() && it.key() == key; ++it) {
            if (it->_filePath == activity._filePath) {
                leaving.append(*it);
            }
        }
    }
    // Rows keep their order of arrival: the first synced-file rows are the oldest.
    auto excess = _syncedFileRows + syncedFiles - maxSyncedFileRows;
    for (auto row = _finalList.cbegin(); excess > 0 && row != _finalList.cend(); ++row) {
        if (isSyncedFileRow(*row)) {
            leaving.append(*row);
            --excess;
        }
    }
    removeActivitiesFromActivityList(leaving);

    std::reverse(taken.begin(), taken.end());
    if (errors > 0) {
        qCInfo(lcActivitySyncRows) << "Adding" << errors << "error rows of sync runs, of which"
                                   << std::count_if(taken.cbegin(), taken.cend(), [](const Activity &a) { return a._staysUntilSettled; })
                                   << "stay until settled";
    }
    // Latest first, as one at a time puts them; a list prepends in constant time.
    for (const auto &activity : std::as_const(taken)) {
        if (activity.isError()) {
            _listOfErrors.prepend(activity);
        }
    }
    appendRows(std::move(taken));
}

void ActivityListModel::settleStayingRows(const QString &folderAlias, const QSet<QString> &paths, const QSet<QByteArray> &fileIds)
{
    if (!_stayingRowCounts.contains(folderAlias)) {
        return;
    }
    // A row is found under each of its keys; it goes once.
    ActivityList settled;
    QSet<qint64> taken;
    const auto collect = [&](const StayingKey &key) {
        for (auto it = _stayingRowsByItem.constFind(key); it != _stayingRowsByItem.cend() && it.key() == key; ++it) {
            if (!taken.contains(it->_id)) {
                taken.insert(it->_id);
                settled.append(*it);
            }
        }
    };
    for (const auto &path : paths) {
        collect(StayingKey::ofPath(folderAlias, path));
    }
    for (const auto &fileId : fileIds) {
        if (!fileId.isEmpty()) {
            collect(StayingKey::ofFileId(folderAlias, fileId));
        }
    }
    if (settled.isEmpty()) {
        return;
    }
    qCInfo(lcActivitySyncRows) << "Rows settled by a later run of" << folderAlias << ":" << settled.size();
    removeActivitiesFromActivityList(settled);
}

}
