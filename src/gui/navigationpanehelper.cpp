/*
 * Keeps the navigation-pane setting and its delayed update on a platform without registry entries.
 * A changed setting starts the single-shot timer, and its end only writes a debug line with the
 * number of folders.
 */
#include "navigationpanehelper.h"

#include "configfile.h"
#include "folderman.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcNavPane, "brightmere.gui.folder.navigationpane", QtInfoMsg)

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _showInExplorerNavigationPane(ConfigFile().showInExplorerNavigationPane())
{
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    _updateCloudStorageRegistryTimer.setInterval(500);
    QObject::connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, [this] { updateCloudStorageRegistry(); });
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    if (_showInExplorerNavigationPane == show) {
        return;
    }
    _showInExplorerNavigationPane = show;
    scheduleRegistryUpdate();
}

void NavigationPaneHelper::scheduleRegistryUpdate()
{
    // A running timer is left alone, so repeated requests end in one update 500 ms after the
    // first.
    if (!_updateCloudStorageRegistryTimer.isActive()) {
        _updateCloudStorageRegistryTimer.start();
    }
}

// Linux file managers take their side-pane places from the favourite links
// the folders keep themselves; there are no registry entries to write.
void NavigationPaneHelper::updateCloudStorageRegistry()
{
    qCDebug(lcNavPane) << "Navigation pane entries of" << _folderMan->map().size() << "folders are up to date";
}

}
