/*
 * Mirrors the sync folders into the Windows registry so that Explorer lists them in its navigation
 * pane. The setter gives each folder a fresh class id, or a null one when the pane is switched
 * off, and starts a single-shot timer. When that fires, the update collects the entries carrying
 * our name, writes one entry per folder with a class id, and deletes the collected entries no
 * folder claimed. The class id is thus the link between a folder and its registry keys.
 */
#include "navigationpanehelper.h"

#include "configfile.h"
#include "folders/folderman.h"
#include "registryutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcNavPane, "brightmere.gui.folder.navigationpane", QtInfoMsg)

namespace {
    using namespace Utility;

    const auto namespaceRoot = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
    const auto desktopIconsKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
    const auto applicationName = QStringLiteral("Quillmoor");
    // Entries marked with this name also count as ours in the update, so they are removed unless a
    // folder still claims them. New entries are marked with applicationName only.
    const auto formerApplicationName = QStringLiteral("Brightmere");

    QString classKey(const QString &clsid)
    {
        return QStringLiteral("Software\\Classes\\CLSID\\") + clsid;
    }

    // The same class under the 32-bit registry view, which 32-bit programs see in place of the
    // normal one. Both keys are written and deleted together.
    QString classKey32(const QString &clsid)
    {
        return QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\") + clsid;
    }
}

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _showInExplorerNavigationPane(ConfigFile().showInExplorerNavigationPane())
{
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    // The lambda needs no context object: the timer is a member, so it cannot fire after this
    // helper is gone.
    QObject::connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, [this] { updateCloudStorageRegistry(); });
    // Applied as a switch, so that the first update brings the entries in
    // line with the folders and the setting at every start.
    _showInExplorerNavigationPane = !_showInExplorerNavigationPane;
    // The field now holds the opposite of the setting, so the setter does not return early. With
    // the setting on, the field is false here, the call passes true, and class ids are handed out
    // and an update is scheduled.
    setShowInExplorerNavigationPane(!_showInExplorerNavigationPane);
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    if (_showInExplorerNavigationPane == show) {
        return;
    }
    _showInExplorerNavigationPane = show;
    for (auto folder : _folderMan->map()) {
        // Switching on always creates new ids, never reusing old ones. Entries under the earlier
        // ids are then claimed by nobody and the next update removes them.
        folder->setNavigationPaneClsid(show ? QUuid::createUuid() : QUuid());
    }
    scheduleRegistryUpdate();
}

void NavigationPaneHelper::scheduleRegistryUpdate()
{
    // Starting an active timer would restart it, and a steady stream of requests could put off the
    // update for as long as it lasts. This way the first request fixes the time.
    if (!_updateCloudStorageRegistryTimer.isActive()) {
        _updateCloudStorageRegistryTimer.start(500);
    }
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    // Entries marked as ours that no current folder claims go at the end.
    QList<QUuid> entriesToRemove;
    if (registryKeyExists(HKEY_CURRENT_USER, namespaceRoot)) {
        // The walk only collects; deleting subkeys while they are being enumerated could make the
        // enumeration skip some.
        registryWalkSubKeys(HKEY_CURRENT_USER, namespaceRoot, [&entriesToRemove](HKEY key, const QString &subKey) {
            const auto appName = registryGetKeyValue(key, subKey, QStringLiteral("ApplicationName"));
            qCDebug(lcNavPane) << "Searching for user with subKey:" << subKey << "for appName:" << appName;
            const auto name = appName.toString();
            if (appName.isValid() && (name == applicationName || name == formerApplicationName)) {
                qCDebug(lcNavPane) << "Going to remove:" << subKey;
                entriesToRemove.append(QUuid::fromString(subKey));
            }
        });
    }

    // With the setting off nothing is claimed below, so all the entries collected above are
    // deleted.
    if (_showInExplorerNavigationPane) {
        const auto executable = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        for (auto folder : _folderMan->map()) {
            const auto clsid = folder->navigationPaneClsid();
            if (clsid.isNull()) {
                continue;
            }
            // A claimed entry is kept and overwritten in place, so a changed title or path reaches
            // it under the same class id.
            entriesToRemove.removeOne(clsid);
            const auto clsidText = clsid.toString(QUuid::WithBraces);
            const auto key = classKey(clsidText);
            const auto key32 = classKey32(clsidText);
            const auto namespaceKey = namespaceRoot + QLatin1Char('\\') + clsidText;
            const auto title = folder->sidebarDisplayName();
            const auto targetFolderPath = QDir::toNativeSeparators(folder->cleanPath());
            qCDebug(lcNavPane) << "Folder" << folder->cleanPath() << "will use shortcutname" << title;
            qCDebug(lcNavPane) << "Explorer Cloud storage provider: saving path" << targetFolderPath << "to CLSID" << clsidText;

            const auto both = [&](const QString &suffix, const QString &valueName, DWORD type, const QVariant &value) {
                registrySetKeyValue(HKEY_CURRENT_USER, key + suffix, valueName, type, value);
                registrySetKeyValue(HKEY_CURRENT_USER, key32 + suffix, valueName, type, value);
            };
            both({}, {}, REG_SZ, title);
            both(QStringLiteral("\\DefaultIcon"), {}, REG_SZ, executable);
            both({}, QStringLiteral("System.IsPinnedToNameSpaceTree"), REG_DWORD, 0x1);
            both({}, QStringLiteral("SortOrderIndex"), REG_DWORD, 0x41);
            both(QStringLiteral("\\InProcServer32"), {}, REG_EXPAND_SZ, QStringLiteral("%systemroot%\\system32\\shell32.dll"));
            both(QStringLiteral("\\Instance"), QStringLiteral("CLSID"), REG_SZ, QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
            both(QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("Attributes"), REG_DWORD, 0x11);
            both(QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("TargetFolderPath"), REG_SZ, targetFolderPath);
            both(QStringLiteral("\\ShellFolder"), QStringLiteral("FolderValueFlags"), REG_DWORD, 0x28);
            // The literal does not fit a signed int and would be unsigned; the cast keeps its 32
            // bits and makes the variant an int like the other numbers here.
            both(QStringLiteral("\\ShellFolder"), QStringLiteral("Attributes"), REG_DWORD, QVariant::fromValue(int(0xF080004D)));
            registrySetKeyValue(HKEY_CURRENT_USER, namespaceKey, {}, REG_SZ, title);
            // A value of 1 under the class id hides the folder's icon on the desktop, where a
            // NameSpace entry would otherwise show up as well.
            registrySetKeyValue(HKEY_CURRENT_USER, desktopIconsKey, clsidText, REG_DWORD, 0x1);
            // This mark is what the walk above looks for. Without it a later update would not
            // recognise the entry and would leave it behind.
            registrySetKeyValue(HKEY_CURRENT_USER, namespaceKey, QStringLiteral("ApplicationName"), REG_SZ, applicationName);
        }
    }

    for (const auto &clsid : std::as_const(entriesToRemove)) {
        // A matching key whose name is no class id names nothing to delete.
        if (clsid.isNull()) {
            continue;
        }
        const auto clsidText = clsid.toString(QUuid::WithBraces);
        qCInfo(lcNavPane) << "Explorer Cloud storage provider: now unused, removing own CLSID" << clsidText;
        registryDeleteKeyTree(HKEY_CURRENT_USER, classKey(clsidText));
        registryDeleteKeyTree(HKEY_CURRENT_USER, classKey32(clsidText));
        registryDeleteKeyTree(HKEY_CURRENT_USER, namespaceRoot + QLatin1Char('\\') + clsidText);
        registryDeleteKeyValue(HKEY_CURRENT_USER, desktopIconsKey, clsidText);
    }
}

}
