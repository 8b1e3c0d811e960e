#pragma once

#include "activity/activity.h"

#include <QSortFilterProxyModel>

namespace VRN {

// The activity list in the tray's order: the fetching placeholder first,
// entries asking the user to act, security events, sync problems, then the
// newest first; the more-activities placeholder last. Sorts, never filters.
// Tells its views when the relative times ("5min") have moved on: whenever
// the activity clock's present moves.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;

private:
    static bool activityLessThan(const Activity &left, const Activity &right);
    void refreshRelativeTimes();
};

}
