#pragma once

#include "formatwarningswizardpage.h"
#include "syncfwd.h"

#include <QHash>
#include <QIcon>
#include <QTimer>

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
// May create a new server folder. Sets the wizard's "targetPath".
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
    LsColJob *startFolderListing(const QString &path);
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
    QHash<QString, QTreeWidgetItem *> _itemByPath;
    QPushButton *_addFolderButton;
    QPushButton *_refreshButton;
    QLineEdit *_folderEntry;
    QFrame *_warnFrame;
    QLabel *_infoLabel;
    QLabel *_warnLabel;
};

}
