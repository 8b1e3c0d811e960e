#pragma once

#include <QTimer>

namespace VRN {

class FolderMan;

// Keeps the file manager's navigation-pane entries of the sync folders in
// the user's registry store.
// The folder manager holds it by value. GUI thread only.
class NavigationPaneHelper
{
public:
    explicit NavigationPaneHelper(FolderMan *folderMan);
    Q_DISABLE_COPY_MOVE(NavigationPaneHelper)

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);
    // Rewrites the entries of all folders 500 ms from now, once however
    // often it is asked meanwhile.
    void scheduleRegistryUpdate();
    bool isRegistryUpdatePending() const { return _updateCloudStorageRegistryTimer.isActive(); }

private:
    // Writes an entry in the user's registry for every folder with a class
    // id and removes our entries that no folder claims.
    void updateCloudStorageRegistry();

    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane;
    QTimer _updateCloudStorageRegistryTimer;
};

}
