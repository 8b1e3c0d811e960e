#pragma once

#include <QTreeView>

namespace VRN {

// The folder tree of an account page. It is as high as its folder rows and
// the expanded sub-folders below them, up to a limit beyond which the tree
// scrolls itself: a tree as high as many thousand rows would make every
// collapse and repaint work on all of them. The add-folder row only reacts
// where its button is drawn.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    // How many sub-folder rows the tree shows before it scrolls.
    static constexpr int maxShownSubFolderRows = 15;
    // Levels with more rows than this expand and collapse without animation.
    static constexpr int maxAnimatedRows = 200;

    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QSize viewportSizeHint() const override;

    // Expands or collapses `index`, animated only when its level is small.
    void setExpandedQuickly(const QModelIndex &index, bool expanded);

private:
    int shownRowsHeight() const;
    int subRowsHeight(const QModelIndex &parent, int *budget) const;
};

}
