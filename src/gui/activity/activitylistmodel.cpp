#include "activitylistmodel.h"

#include "app/accountstate.h"
#include "folderdialogs/caseclashfilenamedialog.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/invalidfilenamedialog.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityModel, "brightmere.gui.activity", QtInfoMsg)

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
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
    return parent.isValid() ? 0 : int(_finalList.size());
}

Activity ActivityListModel::activityAt(int row) const
{
    return row >= 0 && row < _finalList.size() ? _finalList.at(row) : Activity();
}

int ActivityListModel::rowOfActivity(const Activity &activity) const
{
    return int(_finalList.indexOf(activity));
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    ActivityList taken;
    for (const auto &activity : activityList) {
        if (activity._type == Activity::NotificationType && _presentedNotifications.contains(activity._id)) {
            continue;
        }
        taken.append(activity);
    }
    if (taken.isEmpty()) {
        return;
    }
    const auto first = int(_finalList.size());
    beginInsertRows({}, first, first + int(taken.size()) - 1);
    for (const auto &activity : std::as_const(taken)) {
        _finalList.append(activity);
        if (activity._syncFileItemStatus == SyncFileItem::Conflict) {
            _conflictsList.append(activity);
        }
        if (activity._type == Activity::NotificationType) {
            _presentedNotifications.insert(activity._id);
        }
    }
    endInsertRows();
    setHasSyncConflicts(!_conflictsList.isEmpty());
    refreshPreviewDataAfterAppend(first);
    emit activityListChanged();
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivityModel) << "Notification successfully added to the notification list: " << activity._subject;
    addEntriesToActivityList({ activity });
    for (const auto &link : activity._links) {
        if (link._verb == "POST" || link._verb == "REPLY" || link._verb == "WEB") {
            emit interactiveActivityReceived();
        }
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivityModel) << "Successfully added to the activity list: " << activity._subject;
    addEntriesToActivityList({ activity });
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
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
    _listOfErrors.prepend(copy);
}

void ActivityListModel::setHasSyncConflicts(bool value)
{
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
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const auto row = int(_finalList.indexOf(activity));
    if (row >= 0) {
        beginRemoveRows({}, row, row);
        _finalList.removeAt(row);
        endRemoveRows();
    }
    if (activity._syncFileItemStatus == SyncFileItem::Conflict) {
        _conflictsList.removeOne(activity);
    }
    if (activity._type == Activity::NotificationType) {
        _presentedNotifications.remove(activity._id);
    }
    if (activity._type == Activity::SyncResultType || activity._type == Activity::SyncFileItemType) {
        _listOfErrors.removeOne(activity);
    }
    if (row >= 0) {
        setHasSyncConflicts(!_conflictsList.isEmpty());
        refreshPreviewData();
        emit activityListChanged();
    }
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    ActivityList outdated;
    for (const auto &activity : std::as_const(_finalList)) {
        if (activity._type != Activity::NotificationType || receivedNotifications.contains(activity)) {
            continue;
        }
        qCDebug(lcActivityModel).nospace() << "marking notification activity for removal" << " activity.type=" << activity._type
                                           << " activity.id=" << activity._id << " activity.objectType=" << activity._objectType
                                           << " activity.accName=" << activity._accountDisplayName;
        outdated.append(activity);
    }
    for (const auto &activity : std::as_const(outdated)) {
        removeActivityFromActivityList(activity);
    }
}

void ActivityListModel::slotRemoveAccount()
{
    // Views are told with a reset: dropping rows silently leaves a proxy or
    // a view with rows that no longer exist.
    beginResetModel();
    _finalList.clear();
    _conflictsList.clear();
    _activityLists.clear();
    _activityIds.clear();
    _presentedNotifications.clear();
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
        _accountStateWasConnected = false;
    }
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState) {
        return;
    }
    const auto connected = _accountState->isConnected();
    if (connected == _accountStateWasConnected) {
        return;
    }
    if (connected) {
        _durationSinceDisconnection.invalidate();
    } else {
        _durationSinceDisconnection.start();
    }
    _accountStateWasConnected = connected;
}

}
