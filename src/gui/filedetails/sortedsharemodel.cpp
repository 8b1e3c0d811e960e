#include "sortedsharemodel.h"

#include "filedetails/sharemodel.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.brightmere.sortedsharemodel")

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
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
    const auto leftType = leftShare->getShareType();
    const auto rightType = rightShare->getShareType();

    if (leftType == Share::TypePlaceholderLink) {
        return true;
    }
    if (leftType == Share::TypeInternalLink) {
        return false;
    }
    if (rightType == Share::TypePlaceholderLink) {
        return false;
    }
    if (rightType == Share::TypeInternalLink) {
        return true;
    }
    if (leftType == Share::TypeLink) {
        if (rightType != Share::TypeLink) {
            return true;
        }
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having same share type."
                                          << "Left link share is null:" << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    if (rightType == Share::TypeLink) {
        return false;
    }
    if (leftType != rightType) {
        return leftType < rightType;
    }
    const auto leftSharee = leftShare->getShareWith();
    const auto rightSharee = rightShare->getShareWith();
    if (!leftSharee) {
        return false;
    }
    if (!rightSharee) {
        return true;
    }
    return leftSharee->format() < rightSharee->format();
}

}
