#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QTreeWidgetItem>

#include <memory>

class ExcludedFiles;
class QLabel;
class QNetworkReply;
class QPushButton;
class QTreeWidget;

namespace VRN {

// A folder item of the selective-sync tree; sorts by bytes in the size column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent);
    ~SelectiveSyncTreeViewItem() override;
    Q_DISABLE_COPY_MOVE(SelectiveSyncTreeViewItem)

    bool operator<(const QTreeWidgetItem &other) const override;
};

// The server folders below one remote folder as a tree with check boxes,
// listed one level at a time as the user expands them. Turns the check
// states into a black list (folders not to sync, each ending in "/"; "/"
// alone is the whole folder) and an estimate of the bytes to download.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);
    ~SelectiveSyncWidget() override;
    Q_DISABLE_COPY_MOVE(SelectiveSyncWidget)

    // Lists `folderPath` (relative to the WebDAV root) afresh; the check
    // states start from `blackList`.
    void setRemoteFolder(const QString &folderPath, const QString &rootLabel, const QStringList &blackList);

    // The black list below `root`, the whole tree when null.
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The bytes the selection below `root` will sync; -1 when unknown.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    QSize sizeHint() const override;

    QTreeWidget *folderTree() const { return _folderTree; }
    QLabel *loadingLabel() const { return _loadingLabel; }

private slots:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void reloadListing();
    void insertPath(QTreeWidgetItem *parent, QStringList parts, const QString &path, qint64 size);
    QString listingPrefix() const;
    QString davPath() const;
    qint64 estimatedSizeBelow(QTreeWidgetItem *item) const;

    AccountPtr _account;
    QString _folderPath;
    QString _rootLabel;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loadingLabel;
    QTreeWidget *_folderTree;
    // One icon for every folder item, and each item's children by name:
    // a listing may bring tens of thousands of folders.
    QIcon _folderIcon;
    QHash<QPair<QTreeWidgetItem *, QString>, SelectiveSyncTreeViewItem *> _childByName;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    // Relative to the listed remote folder, each ending in "/".
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

// The dialog around the selective-sync tree; the caller reads the choice
// back once it was accepted.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList, QWidget *parent = nullptr,
        Qt::WindowFlags flags = {});
    ~SelectiveSyncDialog() override;
    Q_DISABLE_COPY_MOVE(SelectiveSyncDialog)

    QStringList createBlackList() const;
    qint64 estimatedSize() const;

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }

private:
    SelectiveSyncWidget *_selectiveSync;
    QPushButton *_okButton;
};

}
