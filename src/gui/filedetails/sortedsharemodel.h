#pragma once

#include <QSortFilterProxyModel>

namespace VRN {

// The order of a file's shares on the sharing tab: the placeholder for a
// new link first, then the links by label, then the other shares by type and
// recipient, the internal link last. GUI thread.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

}
