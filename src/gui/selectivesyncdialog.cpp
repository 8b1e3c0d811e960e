/*
 * Shows the folder tree with a name and a size column and works out from its check marks how many
 * bytes the chosen folders hold; the dialog adds only OK and Cancel and hands the tree's estimate
 * on.
 */
#include "selectivesyncdialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace VRN {

SelectiveSyncWidget::SelectiveSyncWidget(QWidget *parent)
    : QWidget(parent)
    , _folderTree(new QTreeWidget(this))
{
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _folderTree->setHeaderLabels({ tr("Name"), tr("Size") });
    layout->addWidget(_folderTree);
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    // Without an argument the first top-level item is the root; an empty tree has none and gives
    // -1.
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return -1;
    }
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, sizeRole).toLongLong();
    // Only a partly checked folder needs its children looked at, one by one.
    case Qt::PartiallyChecked:
        break;
    }
    qint64 result = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const auto childSize = estimatedSize(root->child(i));
        // One unknown size makes the whole sum unknown: checked children of 100 and -1 bytes give
        // -1, while 100 checked and 50 unchecked give 100.
        if (childSize < 0) {
            return childSize;
        }
        result += childSize;
    }
    return result;
}

SelectiveSyncDialog::SelectiveSyncDialog(QWidget *parent)
    : QDialog(parent)
    , _selectiveSync(new SelectiveSyncWidget(this))
{
    setWindowTitle(tr("Choose What to Sync"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

qint64 SelectiveSyncDialog::estimatedSize()
{
    return _selectiveSync->estimatedSize();
}

}
