#pragma once

#include "foldernamesortkey.h"
#include "result.h"
#include "syncfwd.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QTimer>
#include <QTreeWidgetItem>

#include <deque>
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

    // Shows `name` in the name column and keeps its sort key.
    void setName(const QString &name, const QCollator &collator);

private:
    FolderNameSortKey _nameKey;
};

// The server folders below one remote folder as a tree with check boxes,
// listed one level at a time as the user expands them. Turns the check
// states into a black list (folders not to sync, each ending in "/"; "/"
// alone is the whole folder) and an estimate of the bytes to download.
// A large listing joins the tree a slice per turn of the event loop; the
// user's ticks meanwhile hold for the folders that join later too.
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

    // The black list below `root`, the whole tree when null. Listings still
    // joining the tree join it first.
    QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The bytes the selection below `root` will sync; -1 when unknown.
    // Listings still joining the tree join it first.
    qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    // A listing is still joining the tree.
    bool isMergingListing() const { return !_pendingListings.empty(); }
    // The share of one event-loop turn that joining a listing may take: a
    // slice ends once it took `entries` entries and `ms` milliseconds.
    static void setListingSliceForTest(int ms, int entries);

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
    struct PendingListing;

    void reloadListing();
    // Joins the pending listings for one slice of this turn; the rest
    // follows in later turns.
    void mergePendingListings();
    // Joins what is left of the pending listings at once.
    void finishPendingListings();
    // False when the slice ended before the listing was joined.
    bool mergeListing(PendingListing &listing, bool sliced);
    void insertPath(QTreeWidgetItem *parent, QStringList parts, const QString &path, qint64 size, quint64 checksBefore);
    // What the user ticked, after `checksBefore` ticks, on `item` or the
    // nearest item above it that was ticked later.
    Optional<Qt::CheckState> userCheckAbove(QTreeWidgetItem *item, quint64 checksBefore) const;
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
    QCollator _nameCollator;
    QHash<QPair<QTreeWidgetItem *, QString>, SelectiveSyncTreeViewItem *> _childByName;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    // Relative to the listed remote folder, each ending in "/".
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
    // Listings in the order they came; the first is joining the tree.
    std::deque<std::unique_ptr<PendingListing>> _pendingListings;
    QTimer _mergeTimer;
    // The user's ticks while listings join the tree, by item, numbered:
    // each holds for what the listings that came before it add below it.
    QHash<QTreeWidgetItem *, QPair<quint64, Qt::CheckState>> _userChecks;
    quint64 _userCheckCount = 0;
    int _itemChangedDepth = 0;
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
