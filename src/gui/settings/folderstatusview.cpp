/*
 * Sizes a folder tree to its rows and narrows the add-folder row to its button. shownRowsHeight()
 * walks the top-level rows, subRowsHeight() descends into expanded ones on a shared budget, and
 * the size hints are built from the sum, so the height follows whatever is expanded at the time of
 * the call. visualRect() and indexAt() work as a pair: the first shrinks the row to the button,
 * the second tests points against that.
 */
#include "folderstatusview.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QHeaderView>

namespace VRN {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    // Fixed makes a layout take the height from sizeHint() as it is.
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
        // The row is first widened to the whole viewport, because the base rectangle may start
        // after the indentation. setLeft() keeps the right edge, so the width is set after it.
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
    size.setHeight(headerHeight + shownRowsHeight() + 2 * frameWidth());
    return size;
}

QSize FolderStatusView::minimumSizeHint() const
{
    return sizeHint();
}

QSize FolderStatusView::viewportSizeHint() const
{
    // The tree's own measure would lay out every row to find the last one.
    return { header()->length(), shownRowsHeight() };
}

void FolderStatusView::setExpandedQuickly(const QModelIndex &index, bool expanded)
{
    if (!index.isValid() || isExpanded(index) == expanded) {
        return;
    }
    // An animation first paints the rows of the level into an image.
    const bool wasAnimated = isAnimated();
    setAnimated(wasAnimated && model()->rowCount(index) <= maxAnimatedRows);
    setExpanded(index, expanded);
    setAnimated(wasAnimated);
}

int FolderStatusView::shownRowsHeight() const
{
    const auto viewModel = model();
    if (!viewModel) {
        return 0;
    }
    // Every folder row, and sub-folder rows up to the limit.
    int budget = maxShownSubFolderRows;
    int height = 0;
    const int rows = viewModel->rowCount(rootIndex());
    for (int row = 0; row < rows; ++row) {
        const auto index = viewModel->index(row, 0, rootIndex());
        height += rowHeight(index);
        if (isExpanded(index)) {
            height += subRowsHeight(index, &budget);
        }
    }
    return height;
}

// All expanded folders draw on one budget: with 15 rows left, a folder with 10 sub-rows leaves 5
// for the next one. A row is charged before its children, depth first.
int FolderStatusView::subRowsHeight(const QModelIndex &parent, int *budget) const
{
    const auto viewModel = model();
    int height = 0;
    const int rows = viewModel->rowCount(parent);
    for (int row = 0; row < rows && *budget > 0; ++row) {
        const auto index = viewModel->index(row, 0, parent);
        height += rowHeight(index);
        --*budget;
        if (isExpanded(index)) {
            height += subRowsHeight(index, budget);
        }
    }
    return height;
}

}
