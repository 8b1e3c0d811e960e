/*
 * Sorts share rows through a proxy whose comparison works on small keys rather than on the shares
 * themselves. lessThan() fetches both shares through ShareRole, turns each into an OrderKey and
 * leaves the decision to inOrder(). A key can also be built from a JSON record, so records and
 * model rows are compared by the same rule.
 */
#include "sortedsharemodel.h"

#include "filedetails/sharemodel.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.brightmere.sortedsharemodel")

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // A proxy keeps its source's order until sort() is called; after that, new rows are put in
    // their place as they arrive.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!left.isValid() || !right.isValid()) {
        return false;
    }
    const auto leftShare = left.data(ShareModel::ShareRole).value<SharePtr>();
    const auto rightShare = right.data(ShareModel::ShareRole).value<SharePtr>();
    if (!leftShare || !rightShare) {
        return false;
    }
    return inOrder(orderKey(leftShare), orderKey(rightShare));
}

SortedShareModel::OrderKey SortedShareModel::orderKey(const SharePtr &share)
{
    OrderKey key;
    key.type = share->getShareType();
    if (key.type == Share::TypeLink) {
        if (const auto link = share.objectCast<LinkShare>()) {
            key.label = link->getLabel();
        } else {
            qCWarning(lcSortedShareModel) << "A link share that is no link share object";
        }
    } else if (const auto sharee = share->getShareWith()) {
        // Without a sharee hasRecipient stays false, and inOrder() puts the share after those of
        // its type that have one.
        key.recipient = sharee->format();
        key.hasRecipient = true;
    }
    return key;
}

SortedShareModel::OrderKey SortedShareModel::orderKey(const QJsonObject &record)
{
    // As the share manager reads a record: a link has a label, anything
    // else a recipient.
    OrderKey key;
    key.type = record.value(QStringLiteral("share_type")).toInt();
    if (key.type == Share::TypeLink) {
        key.label = record.value(QStringLiteral("label")).toString();
    } else {
        key.recipient = Sharee(record.value(QStringLiteral("share_with")).toString(),
            record.value(QStringLiteral("share_with_displayname")).toString(), static_cast<Sharee::Type>(key.type))
                            .format();
        key.hasRecipient = true;
    }
    return key;
}

bool SortedShareModel::inOrder(const OrderKey &left, const OrderKey &right)
{
    if (left.type == Share::TypePlaceholderLink) {
        return true;
    }
    if (left.type == Share::TypeInternalLink) {
        return false;
    }
    if (right.type == Share::TypePlaceholderLink) {
        return false;
    }
    if (right.type == Share::TypeInternalLink) {
        return true;
    }
    // Labels compare by character code, case included: "Zeta" comes before "alpha", and an empty
    // label before both.
    if (left.type == Share::TypeLink) {
        return right.type != Share::TypeLink || left.label < right.label;
    }
    if (right.type == Share::TypeLink) {
        return false;
    }
    // Neither side is a link or one of the two special types by now, so the plain type number can
    // decide.
    if (left.type != right.type) {
        return left.type < right.type;
    }
    if (!left.hasRecipient) {
        return false;
    }
    if (!right.hasRecipient) {
        return true;
    }
    return left.recipient < right.recipient;
}

}
