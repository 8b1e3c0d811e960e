#pragma once

#include "activity/activity.h"

#include <QSortFilterProxyModel>
#include <QTimer>

namespace VRN {

// The activity list in the tray's order: the fetching placeholder first,
// entries asking the user to act, security events, sync problems, then the
// newest first; the more-activities placeholder last. Sorts, never filters.
// Tells its views once a minute that the relative times ("5 minutes ago")
// have moved on.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

    void setRelativeTimeIntervalForTest(int msec);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;

private:
    static bool activityLessThan(const Activity &left, const Activity &right);
    void refreshRelativeTimes();

    QTimer _relativeTimeTimer;
};

}
