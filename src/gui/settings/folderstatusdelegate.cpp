/*
 * Measures and paints the rows of the folder list: root folders with their status, sub-folders,
 * and the row that holds the add button. sizeHint() and paint() derive their spacing from the same
 * font metrics and add up the same blocks, so a block changed in one must change in the other or
 * rows overlap or leave gaps. paint() mostly computes positions left to right and mirrors them
 * while drawing. The static rectangle functions give the button positions without needing a
 * painter. editorEvent() remembers the pressed row, which paint() reads to draw the add button
 * sunken.
 */
#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace VRN {

namespace {
    // Only the fields common to all style options are taken from the base. The text is measured in
    // the push button font, not the row's, because paint() sets that font before drawing the
    // button.
    QSize pushButtonSize(const QStyleOption &base, const QString &text)
    {
        QStyleOptionButton opt;
        static_cast<QStyleOption &>(opt) = base;
        opt.text = text;
        const QFontMetrics fm(QApplication::font("QPushButton"));
        return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &opt, fm.size(Qt::TextSingleLine, text));
    }

    // Each message is wrapped to the width separately and starts on a new line. The rectangle's
    // zero height does not limit the result; an empty list gives 0.
    int messagesHeight(const QStringList &messages, const QFontMetrics &fm, int width)
    {
        int height = 0;
        for (const auto &message : messages) {
            height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, message).height();
        }
        return height;
    }
}

FolderStatusDelegate::FolderStatusDelegate()
{
    customizeStyle();
}

QString FolderStatusDelegate::addFolderButtonText()
{
    return tr("Add Folder Sync Connection");
}

// A 9 point row font gives an 11 point bold title.
QFont FolderStatusDelegate::makeAliasFont(const QFont &normalFont)
{
    QFont aliasFont = normalFont;
    aliasFont.setBold(true);
    aliasFont.setPointSize(normalFont.pointSize() + 2);
    return aliasFont;
}

// The part of a root row that does not depend on messages: the title and two text lines with their
// gaps. With a row font 16 high and a title font 20 high this is 10 + 20 + 4 + 16 + 4 + 16 + 4 =
// 74, the offset at which paint() starts the first message box.
int FolderStatusDelegate::rootHeightWithoutMessages(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    return aliasMargin + aliasFm.height() + margin + fm.height() + margin + fm.height() + margin;
}

QRect FolderStatusDelegate::addFolderButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const auto size = pushButtonSize(QStyleOptionButton(), addFolderButtonText());
    // At the left edge and centred vertically: a button 30 high in an area 40 high starts 5 below
    // its top. visualRect() moves it to the right edge in right-to-left layouts.
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::moreOptionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    const auto aliasFont = makeAliasFont(font);
    // Only the fixed upper part counts for centring, so the button stays beside the title and text
    // lines however many messages follow below.
    within.setHeight(rootHeightWithoutMessages(QFontMetrics(font), QFontMetrics(aliasFont)));

    QStyleOptionToolButton opt;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    opt.rect.setSize(QSize(e, e));
    const auto size = QApplication::style()->sizeFromContents(QStyle::CT_ToolButton, &opt, opt.rect.size());

    const int margin = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    // With a right edge at 399, a button 24 wide and a spacing of 6, the button starts at 369. The
    // result is already mirrored for the layout direction.
    const QRect r(QPoint(within.right() - size.width() - margin, within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::issuesAreaRect(QRect within)
{
    const QFont font;
    const auto aliasFont = makeAliasFont(font);
    // Moving the top keeps the bottom in place, so what remains is the area of the message boxes
    // and the grant button. A row from 100 with a fixed part of 74 gives an area from 174.
    within.setTop(within.top() + rootHeightWithoutMessages(QFontMetrics(font), QFontMetrics(aliasFont)));
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto aliasFont = makeAliasFont(option.font);
    const QFontMetrics fm(option.font);
    const QFontMetrics aliasFm(aliasFont);

    if (index.data(FolderStatusModel::AddButtonRole).toBool()) {
        const auto size = pushButtonSize(option, addFolderButtonText());
        // The button is centred in its row, so the added title height becomes half a line of space
        // above it and half below.
        return { size.width(), size.height() + aliasFm.height() };
    }

    // An index of another model, or an invalid one, gives null here and falls through to the
    // standard size.
    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    if (model && model->classify(index) == FolderStatusModel::SubFolder) {
        // The first sub-folder row measured stands for all others in the same font, which spares a
        // measurement per row in large trees. Its width therefore does not follow the text of the
        // other rows.
        const auto fontKey = option.font.key();
        if (_subFolderRowFont != fontKey || !_subFolderRowSize.isValid()) {
            _subFolderRowSize = QStyledItemDelegate::sizeHint(option, index);
            _subFolderRowFont = fontKey;
        }
        return _subFolderRowSize;
    }
    if (!model || model->classify(index) != FolderStatusModel::RootFolder) {
        return QStyledItemDelegate::sizeHint(option, index);
    }

    const int margin = fm.height() / 4;
    const int aliasMargin = aliasFm.height() / 2;
    int h = rootHeightWithoutMessages(fm, aliasFm);
    const int width = option.widget ? option.widget->rect().width() : option.rect.width();
    // Must equal the text width in drawMessageBox, or messages wrap differently when drawn. For a
    // row as wide as the widget, 400 with margins of 4 and 10, both give 378. The minimum of 1
    // keeps the width positive in a very narrow view.
    const int textWidth = std::max(1, width - 3 * margin - aliasMargin);

    for (const int role :
        { FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole, FolderStatusModel::InfoMessagesRole }) {
        const auto messages = index.data(role).toStringList();
        if (!messages.isEmpty()) {
            // Two margins are the padding inside the box, above and below the text; the third is
            // the gap to the next block.
            h += messagesHeight(messages, fm, textWidth) + 3 * margin;
        }
    }
    if (index.data(FolderStatusModel::GrantAccessRole).toBool()) {
        h += pushButtonSize(option, tr("Grant access")).height() + margin;
    }
    // Only the height matters: paint() fits the texts to the width the row gets.
    return { 0, h };
}

// The base class paints first, so the row's background and selection lie beneath what is added
// here. Sub-folder rows get nothing more than that.
void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(FolderStatusModel::AddButtonRole).toBool();
    if (isAddButton) {
        auto opt = option;
        opt.showDecorationSelected = false;
        QStyledItemDelegate::paint(painter, opt, index);
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }

    const auto textAlign = Qt::AlignLeft;
    const auto aliasFont = makeAliasFont(option.font);
    auto subFont = option.font;
    auto progressFont = option.font;
    progressFont.setPointSize(subFont.pointSize() - 2);
    const QFontMetrics subFm(subFont);
    const QFontMetrics aliasFm(aliasFont);
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = subFm.height() / 4;

    if (isAddButton) {
        QStyleOptionButton opt;
        static_cast<QStyleOption &>(opt) = option;
        // The button looks pressed only while the mouse is still over the row where the press was
        // recorded; dragging away raises it again.
        if ((opt.state & QStyle::State_Enabled) && (opt.state & QStyle::State_MouseOver) && index == _buttonPressedIndex) {
            opt.state |= QStyle::State_Sunken;
        } else {
            opt.state |= QStyle::State_Raised;
        }
        opt.text = addFolderButtonText();
        opt.rect = option.rect;
        // The button is placed across the whole viewport rather than the row's own, possibly
        // indented, rectangle. The option's widget may be the view itself or a child of it, so
        // both are tried. The left edge is set before the width, because setLeft() also changes
        // the width.
        if (const auto view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            opt.rect.setLeft(view->viewport()->rect().left());
            opt.rect.setWidth(view->viewport()->width());
        } else if (const auto parentView = option.widget ? qobject_cast<const QAbstractItemView *>(option.widget->parent()) : nullptr) {
            opt.rect.setLeft(parentView->viewport()->rect().left());
            opt.rect.setWidth(parentView->viewport()->width());
        }
        opt.rect = addFolderButtonRect(opt.rect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &opt, painter, option.widget);
        painter->restore();
        return;
    }

    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::RootFolder) {
        return;
    }
    painter->save();

    const auto statusIcon = qvariant_cast<QIcon>(index.data(FolderStatusModel::StatusIconRole));
    const auto aliasText = index.data(FolderStatusModel::TitleRole).toString();
    const auto pathText = index.data(FolderStatusModel::LocalPathRole).toString();
    const auto conflictTexts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    const auto errorTexts = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    const auto infoTexts = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    const auto overallPercent = index.data(FolderStatusModel::OverallPercentRole).toInt();
    const auto overallString = index.data(FolderStatusModel::OverallSyncTextRole).toString();
    const auto itemString = index.data(FolderStatusModel::ItemProgressTextRole).toString();
    const auto syncText = index.data(FolderStatusModel::SyncModeTextRole).toString();
    // Either text is enough to replace the two lines below the title with the progress bar and its
    // caption.
    const bool showProgress = !overallString.isEmpty() || !itemString.isEmpty();
    const bool accountConnected = index.data(FolderStatusModel::ConnectedRole).toBool();
    const bool showGrantAccess = index.data(FolderStatusModel::GrantAccessRole).toBool();

    const auto rect = option.rect;
    QRect iconRect = rect;
    iconRect.setLeft(rect.left() + aliasMargin);
    iconRect.setTop(rect.top() + aliasMargin);
    // Set after the edges, since setLeft() and setTop() resize the rectangle; moveTop() then
    // shifts it without changing the size. With a title margin of 10 in a row at 0, the icon
    // covers 14 to 37 vertically.
    iconRect.setSize(QSize(24, 24));
    iconRect.moveTop(iconRect.top() + 4);

    QRect aliasRect = rect;
    aliasRect.setTop(aliasRect.top() + aliasMargin);
    aliasRect.setBottom(aliasRect.top() + aliasFm.height());
    aliasRect.setRight(aliasRect.right() - aliasMargin);

    QRect localPathRect = aliasRect;
    localPathRect.setTop(aliasRect.bottom() + margin);
    localPathRect.setBottom(localPathRect.top() + subFm.height());

    QRect remotePathRect = localPathRect;
    remotePathRect.setTop(localPathRect.bottom() + margin);
    remotePathRect.setBottom(remotePathRect.top() + subFm.height());

    // The three text rectangles get their left edge only here, before any text is elided to their
    // widths.
    const int nextToIcon = iconRect.right() + aliasMargin;
    aliasRect.setLeft(nextToIcon);
    localPathRect.setLeft(nextToIcon);
    remotePathRect.setLeft(nextToIcon);

    // Already mirrored, so it is used for drawing as it is; a second visualRect() would put the
    // button back on the wrong side.
    const auto optionsButtonVisualRect = moreOptionsButtonRect(option.rect, option.direction);

    statusIcon.paint(painter, QStyle::visualRect(option.direction, option.rect, iconRect), Qt::AlignCenter,
        accountConnected ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    QPalette::ColorGroup cg = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    // An enabled row in a window without focus takes the inactive colours; a disabled row keeps
    // the disabled ones.
    if (cg == QPalette::Normal && !(option.state & QStyle::State_Active)) {
        cg = QPalette::Inactive;
    }
    painter->setPen(option.palette.color(cg, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));

    const auto elidedAlias = aliasFm.elidedText(aliasText, Qt::ElideRight, aliasRect.width());
    painter->setFont(aliasFont);
    painter->drawText(QStyle::visualRect(option.direction, option.rect, aliasRect), textAlign, elidedAlias);

    // The sync mode text takes the line of localPathRect and the local path the line of
    // remotePathRect. The path is cut in the middle, so its beginning and the last folder's name
    // stay visible.
    if (!showProgress) {
        painter->setFont(subFont);
        const auto elidedRemotePathText = subFm.elidedText(syncText, Qt::ElideRight, localPathRect.width());
        painter->drawText(QStyle::visualRect(option.direction, option.rect, localPathRect), textAlign, elidedRemotePathText);
        const auto elidedPathText = subFm.elidedText(pathText, Qt::ElideMiddle, remotePathRect.width());
        painter->drawText(QStyle::visualRect(option.direction, option.rect, remotePathRect), textAlign, elidedPathText);
    }

    // The top of the next block below the fixed part; each block drawn moves it down.
    int h = remotePathRect.bottom() + margin;

    // Draws one box around all the texts and advances h past it. The heights are measured first
    // because the box has to be painted before the text that lies on it. Texts 16 and 32 high with
    // a margin of 4 make a box 56 high, with the texts starting at 4 and 20.
    const auto drawMessageBox = [&](const QStringList &texts, const QColor &color) {
        // Taken over for its left edge, which lines the boxes up with the icon; the other edges
        // are set below.
        QRect boxRect = iconRect;
        boxRect.setTop(h);
        boxRect.setRight(option.rect.right() - margin);
        const int textWidth = std::max(1, boxRect.width() - 2 * margin);
        QList<int> heights;
        int total = 0;
        for (const auto &text : texts) {
            heights.append(subFm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, text).height());
            total += heights.last();
        }
        boxRect.setHeight(total + 2 * margin);

        painter->save();
        painter->setBrush(color);
        painter->setPen(QColor(0xaa, 0xaa, 0xaa));
        painter->drawRoundedRect(QStyle::visualRect(option.direction, option.rect, boxRect), 4, 4);
        painter->setPen(Qt::white);
        painter->setFont(subFont);
        int y = boxRect.top() + margin;
        for (int i = 0; i < texts.size(); ++i) {
            const QRect textRect(boxRect.left() + margin, y, textWidth, heights.at(i));
            painter->drawText(QStyle::visualRect(option.direction, option.rect, textRect), textAlign | Qt::TextWordWrap, texts.at(i));
            y += heights.at(i);
        }
        painter->restore();
        h = boxRect.bottom() + margin;
    };

    if (!conflictTexts.isEmpty()) {
        drawMessageBox(conflictTexts, QColor(0xba, 0xba, 0x4d));
    }
    if (!errorTexts.isEmpty()) {
        drawMessageBox(errorTexts, QColor(0xbb, 0x4d, 0x4d));
    }
    if (showGrantAccess) {
        QStyleOptionButton opt;
        static_cast<QStyleOption &>(opt) = option;
        opt.state |= QStyle::State_Raised;
        opt.text = tr("Grant access");
        opt.rect = QRect(QPoint(iconRect.left(), h), pushButtonSize(option, opt.text));
        opt.rect = QStyle::visualRect(option.direction, option.rect, opt.rect);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &opt, painter, option.widget);
        painter->restore();
        // Mirroring changes only horizontal positions, so the bottom edge is still right for the
        // next block.
        h = opt.rect.bottom() + margin;
    }
    if (!infoTexts.isEmpty()) {
        drawMessageBox(infoTexts, QColor(0x4d, 0x4d, 0xba));
    }

    if (showProgress) {
        painter->save();
        QRect pBRect;
        pBRect.setTop(localPathRect.top());
        pBRect.setLeft(nextToIcon);
        pBRect.setHeight(7);
        // Leaves room for the options button: with a right edge at 399, a start at 43, margins of
        // 10 and 4 and a button 24 wide, the bar is 314 wide.
        pBRect.setWidth(rect.right() - nextToIcon - aliasMargin - optionsButtonVisualRect.width() - 2 * margin);

        QStyleOptionProgressBar pBarOpt;
        // The state is not copied from the row, so the horizontal flag must be set for the style
        // to know the bar's direction.
        pBarOpt.state = QStyle::State_Horizontal;
        pBarOpt.minimum = 0;
        pBarOpt.maximum = 100;
        pBarOpt.progress = overallPercent;
        pBarOpt.rect = QStyle::visualRect(option.direction, option.rect, pBRect);
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &pBarOpt, painter, option.widget);

        QRect overallProgressRect = pBRect;
        overallProgressRect.setTop(pBRect.bottom() + margin);
        overallProgressRect.setHeight(subFm.boundingRect(tr("File")).height());
        painter->setFont(progressFont);
        // When only the overall text is set, the caption falls back to the sync mode text.
        painter->drawText(QStyle::visualRect(option.direction, option.rect, overallProgressRect), Qt::AlignLeft | Qt::AlignVCenter,
            itemString.isEmpty() ? syncText : itemString);
        painter->restore();
    }

    // The painter gets back its earlier pen and font before the options button is drawn.
    painter->restore();

    QStyleOptionToolButton btnOpt;
    btnOpt.state = option.state;
    // The button inherits the row's state, but without these flags, so a selected or focused row
    // does not make it look selected or focused too.
    btnOpt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    btnOpt.state |= QStyle::State_Raised;
    btnOpt.arrowType = Qt::NoArrow;
    btnOpt.subControls = QStyle::SC_ToolButton;
    btnOpt.rect = optionsButtonVisualRect;
    btnOpt.icon = _moreOptionsIcon;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    btnOpt.iconSize = QSize(e, e);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &btnOpt, painter);
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto me = static_cast<QMouseEvent *>(event);
            QModelIndex pressedIndex;
            // A move without a pressed button leaves the index invalid, which also clears a press
            // whose release never arrived here.
            if (me->buttons()) {
                pressedIndex = view->indexAt(me->position().toPoint());
            }
            // Repaints only when the pressed row changes, not on each mouse move.
            if (_buttonPressedIndex != pressedIndex) {
                _buttonPressedIndex = pressedIndex;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        _buttonPressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    // An invalid size makes sizeHint() measure again; a new style can change the row height while
    // the font key stays the same.
    _subFolderRowSize = QSize();
    _moreOptionsIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

}
