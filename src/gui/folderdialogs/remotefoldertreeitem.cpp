#include "remotefoldertreeitem.h"

#include <QTreeWidget>

namespace VRN {

RemoteFolderTreeItem::RemoteFolderTreeItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent)
{
}

RemoteFolderTreeItem::~RemoteFolderTreeItem() = default;

bool RemoteFolderTreeItem::operator<(const QTreeWidgetItem &other) const
{
    // The same order as the names' own comparison, without collating them
    // at each step: a listing of thousands sorts again as more join.
    const auto view = treeWidget();
    if ((!view || view->sortColumn() == 0) && !_nameKey.isNull()) {
        const auto folder = dynamic_cast<const RemoteFolderTreeItem *>(&other);
        if (folder && !folder->_nameKey.isNull()) {
            return _nameKey.compare(folder->_nameKey) < 0;
        }
    }
    return QTreeWidgetItem::operator<(other);
}

void RemoteFolderTreeItem::setName(const QString &name, const QCollator &collator)
{
    _nameKey = FolderNameSortKey(name, collator);
    setText(0, name);
}

}
