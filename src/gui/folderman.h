#pragma once

#include "folder.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace VRN {

class SocketApi;

// The one owner of the sync folders. What start-up, the command-line account
// set-up and the remote wipe need of it: folders restored from and added to
// the settings, found by path, wiped and unloaded. Scheduling and watching
// come with the folder management itself. GUI thread only.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    static FolderMan *instance();
    // Null while no folder manager was made.
    static FolderMan *existingInstance();
    ~FolderMan() override;

    int setupFolders();
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    int unloadAndDeleteAllFolders();
    Folder *folderForPath(const QString &path) const;
    QMap<QString, Folder *> map() const { return _folders; }
    SocketApi *socketApi() const { return _socketApi.get(); }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    bool isSyncEnabled() const { return _syncEnabled; }
    bool showInExplorerNavigationPane() const;

    // A free local folder for a new sync folder: `basePath`, or the first of
    // `basePath` + 2, 3, ... that does not exist yet.
    static QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl);
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void setSyncEnabled(bool enabled);
    void slotAccountStateChanged();
    void slotServerVersionChanged(VRN::AccountPtr account);
    void slotScheduleAppRestart();
    void slotWipeFolderForAccount(VRN::AccountState *accountState);
    void slotRemoveFoldersForAccount(VRN::AccountState *accountState);

signals:
    void folderSyncStateChange(VRN::Folder *folder);
    void folderListChanged(const QMap<QString, VRN::Folder *> &folders);
    void wipeDone(VRN::AccountState *accountState, bool dataWiped);

private:
    FolderMan();

    QMap<QString, Folder *> _folders;
    std::unique_ptr<SocketApi> _socketApi;
    bool _syncEnabled = true;
    bool _ignoreHiddenFiles = true;
    bool _appRestartRequired = false;
};

}
