#pragma once

#include "foldernamesortkey.h"

#include <QTreeWidgetItem>

namespace VRN {

// A folder item of the folder wizard's tree of server folders; sorts by
// its name's sort key.
class RemoteFolderTreeItem : public QTreeWidgetItem
{
public:
    explicit RemoteFolderTreeItem(QTreeWidgetItem *parent);
    ~RemoteFolderTreeItem() override;
    Q_DISABLE_COPY_MOVE(RemoteFolderTreeItem)

    bool operator<(const QTreeWidgetItem &other) const override;

    // Shows `name` and keeps its sort key.
    void setName(const QString &name, const QCollator &collator);

private:
    FolderNameSortKey _nameKey;
};

}
