#pragma once

#include <QObject>
#include <QPoint>

class QTreeView;

namespace VRN {

// Keeps an open tool tip of a tree view in step with its model: when the
// tool-tip text of the item under the mouse changes while the tip is shown,
// the fresh text is shown in its place. Dies with the view; GUI thread only.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    // The view's model must be set before.
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

}
