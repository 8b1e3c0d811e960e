#include "folderstatusview.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QHeaderView>

namespace VRN {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const auto index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddButtonRole).toBool() && !visualRect(index).contains(point)) {
        return {};
    }
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    auto rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddButtonRole).toBool()) {
        rect.setLeft(viewport()->rect().left());
        rect.setWidth(viewport()->width());
        return FolderStatusDelegate::addFolderButtonRect(rect, layoutDirection());
    }
    return rect;
}

QSize FolderStatusView::sizeHint() const
{
    auto size = QAbstractScrollArea::sizeHint();
    const int headerHeight = header()->isVisible() ? header()->sizeHint().height() : 0;
    size.setHeight(headerHeight + expandedRowsHeight(rootIndex()) + 2 * frameWidth());
    return size;
}

QSize FolderStatusView::minimumSizeHint() const
{
    return sizeHint();
}

int FolderStatusView::expandedRowsHeight(const QModelIndex &parent) const
{
    const auto viewModel = model();
    if (!viewModel) {
        return 0;
    }
    int height = 0;
    const int rows = viewModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const auto index = viewModel->index(row, 0, parent);
        height += rowHeight(index);
        if (isExpanded(index)) {
            height += expandedRowsHeight(index);
        }
    }
    return height;
}

}
