/*
 * Sorts activities by a chain of tests in which the first one that tells two rows apart decides.
 * lessThan() gets the two records, straight from the source list where possible, and
 * activityLessThan() compares them. Separately, the activity clock triggers
 * refreshRelativeTimes(), which makes views read the time texts again without sorting anew.
 */
#include "sortedactivitylistmodel.h"

#include "activity/activityclock.h"
#include "activity/activitylistmodel.h"

namespace VRN {

namespace {

    // Which kinds of action a row's links offer. A row can set several flags, or none if its verbs
    // are all others.
    struct ActivityPriority
    {
        bool post = false;
        bool reply = false;
        bool web = false;
        bool remove = false;
    };

    ActivityPriority actionPriority(const Activity &activity)
    {
        ActivityPriority priority;
        for (const auto &link : activity._links) {
            priority.post |= link._verb == "POST";
            priority.reply |= link._verb == "REPLY";
            priority.web |= link._verb == "WEB";
            priority.remove |= link._verb == "DELETE";
        }
        return priority;
    }

    bool hasSyncRunProblem(const Activity &activity)
    {
        return activity._syncResultStatus == SyncResult::Problem || activity._syncResultStatus == SyncResult::Error
            || activity._syncResultStatus == SyncResult::SetupError;
    }

    bool hasItemIssue(const Activity &activity)
    {
        // Every status other than these two counts as an issue, however mild.
        return activity._syncFileItemStatus != SyncFileItem::NoStatus && activity._syncFileItemStatus != SyncFileItem::Success;
    }

}

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The proxy keeps the source's order until sort() is called once. Ascending means that a row
    // for which lessThan() is true comes first.
    sort(0, Qt::AscendingOrder);
    connect(ActivityClock::instance(), &ActivityClock::presentMoved, this, &SortedActivityListModel::refreshRelativeTimes);
}

void SortedActivityListModel::refreshRelativeTimes()
{
    const int rows = rowCount();
    // With no rows the last index would be row -1, which is invalid.
    if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, 0), { ActivityListModel::PointInTimeRole });
    }
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        // False in both directions makes the two rows count as equal.
        return false;
    }
    // Sorting thousands of rows reads the records in place instead of
    // copying each through its role.
    if (const auto activities = qobject_cast<const ActivityListModel *>(sourceLeft.model())) {
        const auto rows = activities->activityList();
        // Rows outside the list fall through to the role lookup below, which also serves any other
        // source model.
        if (sourceLeft.row() < rows.size() && sourceRight.row() < rows.size()) {
            return activityLessThan(rows.at(sourceLeft.row()), rows.at(sourceRight.row()));
        }
    }
    return activityLessThan(sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>(),
        sourceRight.data(ActivityListModel::ActivityRole).value<Activity>());
}

bool SortedActivityListModel::activityLessThan(const Activity &left, const Activity &right)
{
    // Both rows are tested, so that the order stays a strict weak order:
    // the fetching placeholder first, the more-activities one last.
    const auto leftFetching = left._type == Activity::DummyFetchingActivityType;
    const auto rightFetching = right._type == Activity::DummyFetchingActivityType;
    if (leftFetching != rightFetching) {
        return leftFetching;
    }
    const auto leftMore = left._type == Activity::DummyMoreActivitiesAvailableType;
    const auto rightMore = right._type == Activity::DummyMoreActivitiesAvailableType;
    if (leftMore != rightMore) {
        // The reverse of the test above: left goes first when right is the placeholder.
        return rightMore;
    }

    // Flags are compared one by one, strongest first. A row with only REPLY precedes one with WEB
    // and DELETE, since the reply test decides before the others are reached. Between POST and
    // POST with DELETE, the latter goes first.
    const auto leftActions = actionPriority(left);
    const auto rightActions = actionPriority(right);
    if (leftActions.post != rightActions.post) {
        return leftActions.post;
    }
    if (leftActions.reply != rightActions.reply) {
        return leftActions.reply;
    }
    if (leftActions.web != rightActions.web) {
        return leftActions.web;
    }
    if (leftActions.remove != rightActions.remove) {
        return leftActions.remove;
    }

    const auto leftSecurity = left._eventType == QStringLiteral("security");
    if (leftSecurity != (right._eventType == QStringLiteral("security"))) {
        return leftSecurity;
    }
    const auto leftRunProblem = hasSyncRunProblem(left);
    // Problem, Error and SetupError rank alike at this point; the status comparison further down
    // separates them.
    if (leftRunProblem != hasSyncRunProblem(right)) {
        return leftRunProblem;
    }
    const auto leftItemIssue = hasItemIssue(left);
    if (leftItemIssue != hasItemIssue(right)) {
        return leftItemIssue;
    }
    if (left._type != right._type) {
        // Enumerator order decides here and in the two status tests below, so reordering those
        // enums changes the list's order.
        return left._type < right._type;
    }
    if (left._syncResultStatus != right._syncResultStatus) {
        return left._syncResultStatus < right._syncResultStatus;
    }
    if (left._syncFileItemStatus != right._syncFileItemStatus) {
        return left._syncFileItemStatus < right._syncFileItemStatus;
    }
    // Reached only by rows that tie on everything above, so this comparison orders entries within
    // such a group, not across the whole list.
    return left < right;
}

}
