#pragma once

#include "filedetails/share.h"

#include <QSortFilterProxyModel>

class QJsonObject;

namespace VRN {

// The order of a file's shares on the sharing tab: the placeholder for a
// new link first, then the links by label, then the other shares by type and
// recipient, the internal link last. GUI thread.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

    // What the order looks at, taken from a share or from a record of the
    // share API, so that a list can be put in order before it has rows.
    struct OrderKey
    {
        int type = 0;
        QString label;
        QString recipient;
        bool hasRecipient = false;
    };
    static OrderKey orderKey(const SharePtr &share);
    static OrderKey orderKey(const QJsonObject &record);
    static bool inOrder(const OrderKey &left, const OrderKey &right);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

}
