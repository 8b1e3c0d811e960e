/*
 * Keeps the activity rows behind the views, appended in order of arrival, and decides which
 * records get in. Additions pass through addEntriesToActivityList() to appendRows(), and removals
 * through removeActivitiesFromActivityList() to dropRows(). _rowTimes runs parallel to _finalList,
 * while the conflict list, the presented notification ids, the synced-file count and the index of
 * staying rows follow from the rows and have to change with them. Both paths close the model
 * change first, then refresh the conflict flag and the preview data and emit activityListChanged.
 */
#include "activitylistmodel.h"

#include "activityclock.h"

#include "app/accountstate.h"
#include "folderdialogs/caseclashfilenamedialog.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/invalidfilenamedialog.h"

#include <QHash>
#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityModel, "brightmere.gui.activity", QtInfoMsg)

namespace {
    // More separate blocks of rows than this go as one reset: every block
    // costs every view and proxy a pass over all rows.
    constexpr int maxRemovedBlocks = 16;

    // Record identity as Activity's operator== sees it.
    struct ActivityIdentity
    {
        Activity::Type type;
        qint64 id;
        QString accountName;

        explicit ActivityIdentity(const Activity &activity)
            : type(activity._type)
            , id(activity._id)
            , accountName(activity._accountDisplayName)
        {
        }
        bool operator==(const ActivityIdentity &other) const
        {
            return type == other.type && id == other.id && accountName == other.accountName;
        }
    };

    // QHash and QSet find this by argument-dependent lookup. It hashes the same three fields that
    // operator== compares; a field added to one belongs in the other, or equal records could miss
    // each other.
    size_t qHash(const ActivityIdentity &identity, size_t seed = 0)
    {
        return qHashMulti(seed, int(identity.type), identity.id, identity.accountName);
    }

    // How many equal elements each record takes away.
    using RemovalCounts = QHash<ActivityIdentity, int>;

    // Records A, A and B give the counts A 2 and B 1, so a record listed twice takes away two
    // equal elements.
    template <typename Accept>
    RemovalCounts countRecords(const ActivityList &records, Accept accept)
    {
        RemovalCounts counts;
        for (const auto &record : records) {
            if (accept(record)) {
                ++counts[ActivityIdentity(record)];
            }
        }
        return counts;
    }

    // Takes away, in one pass, the first elements equal to each counted
    // record, as one removeOne() per record would. A list without any of
    // them is not touched (nor copied, if shared).
    void takeFirstEqual(ActivityList &list, RemovalCounts counts)
    {
        if (counts.isEmpty()) {
            return;
        }
        // Each match lowers the count through the captured reference. With A counted twice, the
        // list A, B, A, A becomes B, A: the entry is erased at zero, so the last A finds nothing
        // and stays.
        list.removeIf([&counts](const Activity &activity) {
            const auto found = counts.find(ActivityIdentity(activity));
            if (found == counts.end()) {
                return false;
            }
            if (--found.value() == 0) {
                counts.erase(found);
            }
            return true;
        });
    }
}

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Ages are measured from the clock's present, so those in the preview data go stale whenever
    // it moves.
    connect(ActivityClock::instance(), &ActivityClock::presentMoved, this, &ActivityListModel::refreshPreviewAges);
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    connect(ActivityClock::instance(), &ActivityClock::presentMoved, this, &ActivityListModel::refreshPreviewAges);
    if (_accountState) {
        // The clock of network errors runs from now when the account is not
        // connected yet; a server that never answers must show too.
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        _accountStateWasConnected = _accountState->isConnected();
        if (!_accountStateWasConnected) {
            _durationSinceDisconnection.start();
        }
    }
}

ActivityListModel::~ActivityListModel() = default;

AccountState *ActivityListModel::accountState() const
{
    return _accountState;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(_finalList.size());
}

Activity ActivityListModel::activityAt(int row) const
{
    // A row out of range gives a default activity, which has type ActivityType and id 0, so
    // callers cannot tell it by its type.
    return row >= 0 && row < _finalList.size() ? _finalList.at(row) : Activity();
}

int ActivityListModel::rowOfActivity(const Activity &activity) const
{
    return int(_finalList.indexOf(activity));
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    ActivityList taken;
    QSet<qint64> takenNotifications;
    // Only notifications are checked for repeats; an entry of another type is appended even if an
    // equal row is there. Given notifications 7, 7 and 8 with 8 already presented, a single row
    // for 7 is taken.
    for (const auto &activity : activityList) {
        if (activity._type == Activity::NotificationType) {
            // Once per id, also when an answer repeats one.
            if (_presentedNotifications.contains(activity._id) || takenNotifications.contains(activity._id)) {
                continue;
            }
            takenNotifications.insert(activity._id);
        }
        taken.append(activity);
    }
    appendRows(std::move(taken));
}

void ActivityListModel::appendRows(ActivityList &&rows)
{
    // An empty batch must not reach beginInsertRows(), as its last row would lie before its first.
    if (rows.isEmpty()) {
        return;
    }
    const auto first = int(_finalList.size());
    // The last row is inclusive: three rows added to ten are announced as 10 to 12.
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (auto &activity : rows) {
        _rowTimes.append(ActivityClock::msecsSinceEpoch(activity._dateTime));
        if (activity._syncFileItemStatus == SyncFileItem::Conflict) {
            _conflictsList.append(activity);
        }
        if (activity._type == Activity::NotificationType) {
            _presentedNotifications.insert(activity._id);
        }
        _syncedFileRows += isSyncedFileRow(activity) ? 1 : 0;
        if (activity._staysUntilSettled) {
            indexStayingRow(activity);
        }
        // Moving comes last because the steps above still read the activity, which gives up its
        // contents here.
        _finalList.append(std::move(activity));
    }
    endInsertRows();
    // Listeners are told only now that the insertion is closed and the rows, their times and the
    // derived lists agree again.
    setHasSyncConflicts(!_conflictsList.isEmpty());
    refreshPreviewDataAfterAppend(first);
    emit activityListChanged();
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    addNotificationsToActivityList({ activity });
}

void ActivityListModel::addNotificationsToActivityList(const ActivityList &activities)
{
    // One insertion for all: a row at a time costs the views and the sort
    // proxy a pass each.
    addEntriesToActivityList(activities);
    for (const auto &activity : activities) {
        qCDebug(lcActivityModel) << "Notification successfully added to the notification list: " << activity._subject;
        for (const auto &link : activity._links) {
            if (link._verb == "POST" || link._verb == "REPLY" || link._verb == "WEB") {
                emit interactiveActivityReceived();
            }
        }
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivityModel) << "Successfully added to the activity list: " << activity._subject;
    addEntriesToActivityList({ activity });
    // Each call adds one row, so taking away one old row is enough to keep to the limit.
    if (_syncedFileRows <= maxSyncedFileRows) {
        return;
    }
    // Rows keep their order of arrival: the first synced-file row is the oldest.
    const auto oldest = std::find_if(_finalList.cbegin(), _finalList.cend(), isSyncedFileRow);
    if (oldest != _finalList.cend()) {
        // The braces copy the row into a list of its own, since the iterator does not outlive the
        // removal.
        removeActivitiesFromActivityList({ *oldest });
    }
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // Sync errors get in at once. Network errors must wait until the disconnection has lasted
    // longer than _networkErrorDelay, and while connected the timer is invalid, which turns them
    // away.
    const auto admitted = type == SyncError
        || (type == NetworkError && _durationSinceDisconnection.isValid() && _durationSinceDisconnection.elapsed() > _networkErrorDelay);
    if (!admitted) {
        return;
    }
    qCWarning(lcActivityModel) << "Error successfully added to the notification list: " << type << activity._message << activity._subject
                               << activity._syncResultStatus << activity._syncFileItemStatus;
    auto copy = activity;
    if (type == NetworkError) {
        copy._subject = tr("Network error occurred: client will retry syncing.");
    }
    addEntriesToActivityList({ copy });
    // Newest first here, while the rows themselves are appended.
    _listOfErrors.prepend(copy);
}

void ActivityListModel::setHasSyncConflicts(bool value)
{
    // The signal goes out on a real change only, so callers may set the flag after every update.
    if (value == _hasSyncConflicts) {
        return;
    }
    _hasSyncConflicts = value;
    emit hasSyncConflictsChanged();
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size()) {
        return;
    }
    // Copied on purpose: at() returns a reference into the very list that the removal changes.
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    removeActivitiesFromActivityList({ activity });
}

void ActivityListModel::removeActivitiesFromActivityList(const ActivityList &activities)
{
    // One pass over each list for the whole batch: removing many records one
    // by one would cost a pass over all rows for each of them.
    auto rowsToRemove = countRecords(activities, [](const Activity &) { return true; });
    // Filled in ascending order, which dropRows() relies on for its blocks and its single pass.
    QList<int> rows;
    // Stops as soon as every record has found its row, so removing a row near the front does not
    // visit the rest.
    for (int row = 0; row < _finalList.size() && !rowsToRemove.isEmpty(); ++row) {
        const auto found = rowsToRemove.find(ActivityIdentity(_finalList.at(row)));
        if (found == rowsToRemove.end()) {
            continue;
        }
        rows.append(row);
        if (--found.value() == 0) {
            rowsToRemove.erase(found);
        }
    }
    // Only rows with the conflict status enter this list, so only such records are counted against
    // it.
    takeFirstEqual(_conflictsList,
        countRecords(activities, [](const Activity &activity) { return activity._syncFileItemStatus == SyncFileItem::Conflict; }));
    for (const auto &activity : activities) {
        if (activity._type == Activity::NotificationType) {
            // Forgetting the id lets the same notification be presented again if it is added
            // later.
            _presentedNotifications.remove(activity._id);
        }
    }
    takeFirstEqual(_listOfErrors, countRecords(activities, [](const Activity &activity) {
        return activity._type == Activity::SyncResultType || activity._type == Activity::SyncFileItemType;
    }));
    // The side lists above are brought up to date even when no row matches; the views then have
    // nothing to follow.
    if (rows.isEmpty()) {
        return;
    }
    // Must come before dropRows(), while the row numbers still hold and the activities still have
    // the contents they were indexed by.
    for (const auto row : std::as_const(rows)) {
        if (_finalList.at(row)._staysUntilSettled) {
            unindexStayingRow(_finalList.at(row));
        }
    }
    dropRows(rows);
    setHasSyncConflicts(!_conflictsList.isEmpty());
    refreshPreviewDataAfterRemoval(rows);
    emit activityListChanged();
}

void ActivityListModel::dropRows(const QList<int> &ascendingRows)
{
    // Blocks of neighbouring rows, last block first so that the earlier
    // rows keep their numbers while the views follow.
    QList<QPair<int, int>> blocks;
    // Rows 2, 3, 4 and 8 become the blocks 2 to 4 and 8 to 8. The merge only looks at the last
    // block, so rows out of order would be split up.
    for (const auto row : ascendingRows) {
        if (!blocks.isEmpty() && blocks.last().second == row - 1) {
            blocks.last().second = row;
        } else {
            blocks.append({ row, row });
        }
    }
    // Counted before either way of removal below, since both take away the activities that the
    // count is read from.
    for (const auto &[first, last] : std::as_const(blocks)) {
        for (int row = first; row <= last; ++row) {
            _syncedFileRows -= isSyncedFileRow(_finalList.at(row)) ? 1 : 0;
        }
    }
    if (blocks.size() > maxRemovedBlocks) {
        beginResetModel();
        // Both sequences ascend, so one iterator moving along with the row number finds the rows
        // to skip without a search.
        auto remaining = ascendingRows.cbegin();
        ActivityList kept;
        QList<qint64> keptTimes;
        kept.reserve(_finalList.size() - ascendingRows.size());
        keptTimes.reserve(kept.capacity());
        for (int row = 0; row < _finalList.size(); ++row) {
            if (remaining != ascendingRows.cend() && *remaining == row) {
                ++remaining;
                continue;
            }
            // The old list may be emptied piece by piece because the views do not read it during
            // the reset, and it is replaced as a whole below.
            kept.append(std::move(_finalList[row]));
            keptTimes.append(_rowTimes.at(row));
        }
        _finalList = std::move(kept);
        _rowTimes = std::move(keptTimes);
        endResetModel();
        return;
    }
    for (auto block = blocks.crbegin(); block != blocks.crend(); ++block) {
        beginRemoveRows({}, block->first, block->second);
        // remove() takes a count and not a last row: the block 2 to 4 removes 3 elements. Both
        // lists shrink within the same announced removal, or times would shift against their rows.
        _finalList.remove(block->first, block->second - block->first + 1);
        _rowTimes.remove(block->first, block->second - block->first + 1);
        endRemoveRows();
    }
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    // The received list is taken as complete: a notification row whose type, id and account name
    // are not in it counts as outdated.
    QSet<ActivityIdentity> received;
    for (const auto &activity : receivedNotifications) {
        received.insert(ActivityIdentity(activity));
    }
    ActivityList outdated;
    for (const auto &activity : std::as_const(_finalList)) {
        if (activity._type != Activity::NotificationType || received.contains(ActivityIdentity(activity))) {
            continue;
        }
        qCDebug(lcActivityModel).nospace() << "marking notification activity for removal" << " activity.type=" << activity._type
                                           << " activity.id=" << activity._id << " activity.objectType=" << activity._objectType
                                           << " activity.accName=" << activity._accountDisplayName;
        // Collected first and removed together below, so the list is not changed while the loop
        // runs over it. If nothing is outdated, the removal returns without a signal.
        outdated.append(activity);
    }
    removeActivitiesFromActivityList(outdated);
}

void ActivityListModel::slotRemoveAccount()
{
    // Views are told with a reset: dropping rows silently leaves a proxy or
    // a view with rows that no longer exist.
    beginResetModel();
    _finalList.clear();
    _rowTimes.clear();
    _conflictsList.clear();
    _activityLists.clear();
    _activityIds.clear();
    // Without this, notifications fetched after the reset would be turned away as already
    // presented.
    _presentedNotifications.clear();
    _syncedFileRows = 0;
    _stayingRowsByItem.clear();
    _stayingRowCounts.clear();
    endResetModel();
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    setHasSyncConflicts(false);
    refreshPreviewData();
    emit activityListChanged();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    if (state == _accountState) {
        return;
    }
    _accountState = state;
    emit accountStateChanged();
    if (state) {
        connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // Starting from "not connected" makes the first report of a connection count as a change,
        // which stops the clock of network errors.
        _accountStateWasConnected = false;
    }
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState) {
        return;
    }
    const auto connected = _accountState->isConnected();
    // Changes between two states that are both not connected end here. Were the clock restarted
    // for each of them, retries could keep it below the delay and network errors would not show.
    if (connected == _accountStateWasConnected) {
        return;
    }
    if (connected) {
        // An invalid timer is how addErrorToActivityList() knows that there is no disconnection to
        // report.
        _durationSinceDisconnection.invalidate();
    } else {
        _durationSinceDisconnection.start();
    }
    _accountStateWasConnected = connected;
}

}
