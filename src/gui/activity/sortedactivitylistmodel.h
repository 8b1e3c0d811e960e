#pragma once

#include <QSortFilterProxyModel>

namespace VRN {

// The activity list in the tray's order: the fetching placeholder first,
// entries asking the user to act, security events, sync problems, then the
// newest first; the more-activities placeholder last. Sorts, never filters.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

}
