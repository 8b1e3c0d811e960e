#pragma once

#include <QTreeView>

namespace VRN {

// The folder tree of an account page. It is always as high as its rows
// (the page scrolls, not the tree), and the add-folder row only reacts
// where its button is drawn.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int expandedRowsHeight(const QModelIndex &parent) const;
};

}
