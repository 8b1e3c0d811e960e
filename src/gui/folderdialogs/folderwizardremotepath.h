#pragma once

#include "formatwarningswizardpage.h"
#include "syncfwd.h"

#include <QCollator>
#include <QHash>
#include <QIcon>
#include <QTimer>

#include <deque>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace VRN {

class LsColJob;

// The folder wizard's second page: the server folder to pair with the local
// one, picked from a tree listed one level at a time or typed as a path.
// May create a new server folder. Sets the wizard's "targetPath". A large
// listing joins the tree a slice per turn of the event loop.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(AccountPtr account);
    ~FolderWizardRemotePath() override;
    Q_DISABLE_COPY_MOVE(FolderWizardRemotePath)

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

    QTreeWidget *folderTreeWidget() const { return _folderTreeWidget; }
    QLineEdit *folderEntry() const { return _folderEntry; }
    QLabel *warnLabel() const { return _warnLabel; }
    QLabel *infoLabel() const { return _infoLabel; }
    QFrame *warnFrame() const { return _warnFrame; }

    // A listing is still joining the tree.
    bool isMergingListing() const { return !_pendingListings.empty(); }
    // The share of one event-loop turn that joining a listing may take: a
    // slice ends once it took `entries` entries and `ms` milliseconds.
    static void setListingSliceForTest(int ms, int entries);

public slots:
    void showWarn(const QString &message = QString());
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    struct PendingListing;

    LsColJob *startFolderListing(const QString &path);
    // Queues a listing to join the tree; `selectTypedPath` selects the
    // typed path once it has joined.
    void addListing(const QStringList &list, bool selectTypedPath);
    // Joins the pending listings for one slice of this turn; the rest
    // follows in later turns.
    void mergePendingListings();
    // False when the slice ended before the listing was joined.
    bool mergeListing(PendingListing &listing);
    bool selectTreeItemForPath(const QString &path);
    void insertFolderPath(QTreeWidgetItem *parent, QStringList parts);
    QTreeWidgetItem *childItemByName(QTreeWidgetItem *parent, const QString &name) const;
    QString davPath() const;

    AccountPtr _account;
    QTimer _listingTimer;
    // Relative to the WebDAV root, without leading or trailing "/".
    QStringList _encryptedPaths;
    QTreeWidget *_folderTreeWidget;
    // One icon for every folder item, and the items by their path: a
    // listing may bring tens of thousands of folders.
    QIcon _folderIcon;
    QCollator _nameCollator;
    QHash<QString, QTreeWidgetItem *> _itemByPath;
    // Listings in the order they came; the first is joining the tree.
    std::deque<std::unique_ptr<PendingListing>> _pendingListings;
    QTimer _mergeTimer;
    QPushButton *_addFolderButton;
    QPushButton *_refreshButton;
    QLineEdit *_folderEntry;
    QFrame *_warnFrame;
    QLabel *_infoLabel;
    QLabel *_warnLabel;
};

}
