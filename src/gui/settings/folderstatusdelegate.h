#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace VRN {

// Paints the folder rows of an account page: status icon, bold title, two
// detail lines or the progress bar, the coloured message boxes and the
// more-options button; the last row as a real push button. Its static
// geometry is what the page hit-tests clicks against, so painting and
// clicks agree. GUI thread only.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;

    static QString addFolderButtonText();
    static QRect addFolderButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect moreOptionsButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect issuesAreaRect(QRect within);
    static int rootHeightWithoutMessages(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    static QFont makeAliasFont(const QFont &normalFont);

public slots:
    void slotStyleChanged();

private:
    void customizeStyle();

    QPersistentModelIndex _buttonPressedIndex;
    QIcon _moreOptionsIcon;
    // Sub-folder rows are all alike (check box, icon, one line): their height
    // is measured once per font, not once per row of a level of thousands.
    mutable QString _subFolderRowFont;
    mutable QSize _subFolderRowSize;
};

}
