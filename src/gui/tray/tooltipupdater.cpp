/*
 * Redraws the open tool tip of a tree view when its model changes: the event filter remembers
 * where a tip was last asked for, and dataChanged() shows the new text there.
 */
#include "tooltipupdater.h"

#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace VRN {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    }
    // False lets the view go on and show the tip itself; the filter only listens.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Cheap tests first: this runs on every change of the model.
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull()) {
        return;
    }
    // indexAt() takes viewport coordinates: below the header, not the view's.
    const auto index = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(QCursor::pos()));
    // A change to one other item leaves the tip alone; a changed range re-reads the item under the
    // mouse.
    if (topLeft == bottomRight && index != topLeft) {
        return;
    }
    QToolTip::showText(_toolTipPos, _treeView->model()->data(index, Qt::ToolTipRole).toString());
}

}
