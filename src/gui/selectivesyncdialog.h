#pragma once

#include <QDialog>
#include <QTreeWidget>

namespace VRN {

// The tree of server folders with check boxes from which the user picks
// what to sync; each item carries its size in bytes (-1 when unknown).
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SelectiveSyncWidget)

    static constexpr int sizeRole = Qt::UserRole + 1;

    QTreeWidget *folderTree() const { return _folderTree; }
    // What the checked part below `item` (the top-level item when none)
    // would sync; -1 when it cannot be told.
    qint64 estimatedSize(QTreeWidgetItem *item = nullptr) const;

private:
    QTreeWidget *_folderTree;
};

// The dialog around the selective-sync tree.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SelectiveSyncDialog(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SelectiveSyncDialog)

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }
    qint64 estimatedSize();

private:
    SelectiveSyncWidget *_selectiveSync;
};

}
