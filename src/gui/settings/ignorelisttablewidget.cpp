/*
 * Shows one exclude file as table rows, lets the user add, edit and remove patterns, and writes
 * the rows back in the same syntax. readPatternFile() takes off the "]" markers that patternLine()
 * puts on, so the two must change together. Rows from a file and rows typed by the user both go
 * through addPatternRow(), which marks a read-only row by clearing the enabled flag of its cells;
 * saving and the Remove button go by that flag. Between loading and saving the table is the only
 * store: edits stay in it until slotWriteIgnoreFile() runs, which also schedules the sync folders
 * again.
 */
#include "ignorelisttablewidget.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QTableWidget>

#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcIgnoreListTable, "brightmere.gui.ignorelisttable", QtInfoMsg)

namespace {
    constexpr int ignorePatternColumn = 0;
    constexpr int ignoreDeletableColumn = 1;
    // The "#!version" line that decides whether the pattern below it applies.
    constexpr int ignoreVersionDirectiveRole = Qt::UserRole + 1;

    const QLatin1String ignoreVersionDirectivePrefix("#!version");
    // "]" at the start of a line means "deletable", so a pattern that itself
    // starts with "]" is written as the one-character class "[\]]".
    const QLatin1String ignoreEscapedBracket("[\\]]");
}

namespace Ui {
    // Creates and lays out the child widgets and holds plain pointers to them. The widgets belong
    // to their Qt parent, so deleting this object frees none of them.
    class IgnoreListTableWidget
    {
    public:
        QGridLayout *gridLayout_2;
        QTableWidget *tableWidget;
        QPushButton *addPushButton;
        QPushButton *removePushButton;
        QPushButton *removeAllPushButton;
        QLabel *descriptionLabel;

        void setupUi(QWidget *widget)
        {
            if (widget->objectName().isEmpty()) {
                widget->setObjectName(QStringLiteral("VRN__IgnoreListTableWidget"));
            }
            widget->resize(342, 378);
            gridLayout_2 = new QGridLayout(widget);
            gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
            tableWidget = new QTableWidget(widget);
            tableWidget->setObjectName(QStringLiteral("tableWidget"));
            tableWidget->setColumnCount(2);
            // Header items must exist before retranslateUi() runs, since it calls setText() on
            // them without a null check.
            tableWidget->setHorizontalHeaderItem(ignorePatternColumn, new QTableWidgetItem);
            tableWidget->setHorizontalHeaderItem(ignoreDeletableColumn, new QTableWidgetItem);
            QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
            expanding.setVerticalStretch(1);
            tableWidget->setSizePolicy(expanding);
            tableWidget->setMinimumHeight(120);
            tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
            tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
            // The table spans grid rows 0 to 3: three buttons and a spacer stand beside it, which
            // keeps the buttons at the top. The description goes below, in row 4, across both
            // columns.
            gridLayout_2->addWidget(tableWidget, 0, 0, 4, 1);
            addPushButton = new QPushButton(widget);
            addPushButton->setObjectName(QStringLiteral("addPushButton"));
            gridLayout_2->addWidget(addPushButton, 0, 1);
            removePushButton = new QPushButton(widget);
            removePushButton->setObjectName(QStringLiteral("removePushButton"));
            gridLayout_2->addWidget(removePushButton, 1, 1);
            removeAllPushButton = new QPushButton(widget);
            removeAllPushButton->setObjectName(QStringLiteral("removeAllPushButton"));
            gridLayout_2->addWidget(removeAllPushButton, 2, 1);
            gridLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
            descriptionLabel = new QLabel(widget);
            descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
            descriptionLabel->setTextFormat(Qt::PlainText);
            descriptionLabel->setWordWrap(true);
            descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            gridLayout_2->addWidget(descriptionLabel, 4, 0, 1, 2);
            retranslateUi(widget);
        }

        void retranslateUi(QWidget *widget)
        {
            // This helper class is no QObject, so the texts are looked up explicitly under the
            // widget's own translation context.
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::IgnoreListTableWidget", text); };
            widget->setWindowTitle(tr("IgnoreListTableWidget"));
            tableWidget->horizontalHeaderItem(ignorePatternColumn)->setText(tr("Pattern"));
            tableWidget->horizontalHeaderItem(ignoreDeletableColumn)->setText(tr("Allow Deletion"));
            addPushButton->setText(tr("Add"));
            removePushButton->setText(tr("Remove"));
            removeAllPushButton->setText(tr("Remove all"));
        }
    };
}

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::IgnoreListTableWidget)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    _ui->descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                      "Items where deletion is allowed will be deleted if they prevent a directory from being "
                                      "removed. This is useful for meta data."));
    // Nothing is selected yet; slotItemSelectionChanged() turns the button on once an editable row
    // is current.
    _ui->removePushButton->setEnabled(false);
    connect(_ui->tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_ui->removePushButton, &QPushButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_ui->addPushButton, &QPushButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_ui->removeAllPushButton, &QPushButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);
    _ui->tableWidget->resizeColumnsToContents();
    // The pattern column takes all width the "Allow Deletion" column leaves over.
    _ui->tableWidget->horizontalHeader()->setSectionResizeMode(ignorePatternColumn, QHeaderView::Stretch);
    _ui->tableWidget->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget()
{
    delete _ui;
}

// The deletable case comes first because its leading "]" already keeps a following "#" or "]" from
// being read as a marker: "]tmp" and deletable gives "]]tmp", which reads back as "]tmp". Not
// deletable, "#tmp" becomes "\#tmp" and "]tmp" becomes "[\]]tmp".
QString IgnoreListTableWidget::patternLine(const QString &pattern, bool deletable)
{
    if (deletable) {
        return QLatin1Char(']') + pattern;
    }
    if (pattern.startsWith(QLatin1Char('#'))) {
        return QLatin1Char('\\') + pattern;
    }
    if (pattern.startsWith(QLatin1Char(']'))) {
        return ignoreEscapedBracket + pattern.mid(1);
    }
    return pattern;
}

// Turns each line into a row by its first characters. Blank lines and comments get no row, so they
// are gone from a file once it has been written from this table. The "\" before a leading "#"
// stays in the shown pattern; patternLine() then sees no "#" in front and writes the line
// unchanged.
void IgnoreListTableWidget::readPatternFile(const QString &filePath, bool readOnly)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QString versionDirective;
    while (!file.atEnd()) {
        auto line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
        // Files with Windows line ends leave a "\r" after the "\n" is cut; left in place it would
        // become part of the pattern.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // A version line governs the line right after it only.
        const auto directive = std::exchange(versionDirective, QString());
        // Must be tested before the comment check, because a version line starts with "#" too and
        // would be dropped there.
        if (line.startsWith(ignoreVersionDirectivePrefix)) {
            versionDirective = line;
            continue;
        }
        if (line == QLatin1String("\\#*#") || line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        bool deletable = false;
        if (line.startsWith(QLatin1Char(']'))) {
            deletable = true;
            line.remove(0, 1);
        } else if (line.startsWith(ignoreEscapedBracket)) {
            // Undoes the escape of patternLine(): the four characters "[\]]" shrink to "]", so
            // "[\]]tmp" is shown as "]tmp" and stays not deletable.
            line.replace(0, ignoreEscapedBracket.size(), QStringLiteral("]"));
        }
        addPatternRow(line, deletable, readOnly, directive);
    }
}

// Appends one row and returns its index, which is the row count before the call: with three rows
// present the new one is row 3. The table owns both items once setItem() has taken them.
int IgnoreListTableWidget::addPatternRow(const QString &pattern, bool deletable, bool readOnly, const QString &versionDirective)
{
    const int row = _ui->tableWidget->rowCount();
    _ui->tableWidget->setRowCount(row + 1);

    auto patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    if (!versionDirective.isEmpty()) {
        // The directive travels with the item under its own role, so it stays with its pattern
        // when other rows are removed, and slotWriteIgnoreFile() can put it back in front.
        patternItem->setData(ignoreVersionDirectiveRole, versionDirective);
    }
    _ui->tableWidget->setItem(row, ignorePatternColumn, patternItem);

    auto deletableItem = new QTableWidgetItem;
    // These flags replace the defaults: the cell can be ticked but has no text to edit and can't
    // be selected by itself.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _ui->tableWidget->setItem(row, ignoreDeletableColumn, deletableItem);

    if (readOnly) {
        // The cleared enabled flag is the record of "read-only" that the other methods test.
        // Dropping it would let rows from a fixed file be edited and written into the user's file.
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyToolTip);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
    }
    _ui->removeAllPushButton->setEnabled(true);
    return row;
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    // QSaveFile collects the data in a temporary file and puts it in place of the target at
    // commit(). If a write fails or commit() isn't reached, the old file stays as it was.
    QSaveFile ignores(file);
    bool written = ignores.open(QIODevice::WriteOnly);
    for (int row = 0; written && row < _ui->tableWidget->rowCount(); ++row) {
        const auto patternItem = _ui->tableWidget->item(row, ignorePatternColumn);
        const auto deletableItem = _ui->tableWidget->item(row, ignoreDeletableColumn);
        if (!patternItem || !(patternItem->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        QByteArray lines;
        const auto directive = patternItem->data(ignoreVersionDirectiveRole).toString();
        if (!directive.isEmpty()) {
            // The directive has to come directly before its pattern, as the reader applies it to
            // the very next line and then forgets it.
            lines += directive.toUtf8() + '\n';
        }
        const bool deletable = deletableItem && deletableItem->checkState() == Qt::Checked;
        lines += patternLine(patternItem->text(), deletable).toUtf8() + '\n';
        // A short write counts as a failure and ends the loop through its condition; commit() is
        // then skipped as well.
        written = ignores.write(lines) == lines.size();
    }
    if (!written || !ignores.commit()) {
        qCWarning(lcIgnoreListTable) << "Could not write" << file << ignores.errorString();
        QMessageBox::warning(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file), QMessageBox::Ok);
    }

    // The new rules may include or exclude anything: every folder reads the server tree again.
    const auto folders = FolderMan::instance()->map();
    for (auto folder : folders) {
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

// Adds five title bar heights to the text width as room for icon and buttons: a title 200 pixels
// wide with a bar of 30 gives 350. The window title must be set before the call, or only the extra
// room is returned.
int IgnoreListTableWidget::minimumWidthForTitle(const QWidget &window)
{
    // The title bar holds the title, in the title font (often bold), beside
    // the window's icon and its buttons.
    auto titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const auto titleBarHeight = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QFontMetrics(titleFont).horizontalAdvance(window.windowTitle()) + 5 * titleBarHeight;
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    _ui->tableWidget->setRowCount(0);
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    // Removing the row deletes its items, so the loop below counts what is left afterwards. It
    // stops at the first enabled pattern item.
    _ui->tableWidget->removeRow(_ui->tableWidget->currentRow());
    // Only read-only rows left (or none): nothing the user could remove.
    bool editableLeft = false;
    for (int row = 0; row < _ui->tableWidget->rowCount() && !editableLeft; ++row) {
        const auto patternItem = _ui->tableWidget->item(row, ignorePatternColumn);
        editableLeft = patternItem && (patternItem->flags() & Qt::ItemIsEnabled);
    }
    _ui->removeAllPushButton->setEnabled(editableLeft);
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const auto item = _ui->tableWidget->currentItem();
    // The current cell may lie in either column. Both cells of a read-only row are disabled, so
    // either one gives the right answer.
    _ui->removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotAddPattern()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Add Ignore Pattern"));
    dialog.setLabelText(tr("Add a new ignore pattern:"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    // The dialog's layout decides its width: the field gets what the title needs.
    if (auto edit = dialog.findChild<QLineEdit *>()) {
        const auto margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        // The field sits inside the dialog's margins, so these are taken off: 350 needed with 9 on
        // each side leaves 332. Without a layout the margins count as zero.
        edit->setMinimumWidth(minimumWidthForTitle(dialog) - margins.left() - margins.right());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const auto pattern = dialog.textValue();
    if (pattern.isEmpty()) {
        return;
    }
    // New patterns start as not deletable and editable, without a version directive. They reach
    // the disk when slotWriteIgnoreFile() is called.
    addPatternRow(pattern, false, false);
    _ui->tableWidget->scrollToBottom();
}

}
