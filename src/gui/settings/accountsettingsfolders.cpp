// The account page's folder list: clicks, context menus and the operations
// they offer on sync folders and their sub-folders.

#include "accountsettings.h"

#include "account.h"
#include "accountsettingsform.h"
#include "app/accountstate.h"
#include "app/userprompt.h"
#include "configfile.h"
#include "filesystembase.h"
#include "folderdialogs/foldercreationdialog.h"
#include "folderdialogs/folderwizard.h"
#include "folders/folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "guiutility.h"
#include "ignorefiledialog.h"
#include "integration/runnablefile.h"
#include "syncenabledguard.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QUuid>

namespace VRN {

// Turns clicks and menu choices in the folder list into operations on sync folders: adding,
// removing, pausing, syncing, browsing, and switching how files are kept locally. A click or
// context-menu request is first sorted by the kind of row it hit, then either handled on the spot
// or offered as menu actions. Most actions carry no folder with them; their slots read the view's
// current row again, so that row must be the one the menu was opened for. Questions and the wizard
// are opened without blocking, and their answers arrive later in handlers that look folders up
// again by alias. The add-folder path also holds syncing off from the opening of the wizard until
// its accepted or rejected handler turns it on again.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

QString AccountSettings::selectedFolderAlias() const
{
    // Reads the view's current row, the one the menu actions work on. With no current row the
    // alias is an empty string, which callers use as the sign to do nothing.
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        return {};
    }
    return _model->data(selected, FolderStatusModel::AliasRole).toString();
}

// Looks the folder up afresh on each call instead of keeping a pointer, since folders can be
// removed while the page is open. The result can be null, and the callers here test for that.
Folder *AccountSettings::currentFolder() const
{
    return FolderMan::instance()->folder(selectedFolderAlias());
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    if (!indx.isValid()) {
        return;
    }
    auto folderList = _ui->_folderList;
    // The row with the add button is handled completely in this branch: a click beside the button
    // ends here too and does nothing.
    if (indx.data(FolderStatusModel::AddButtonRole).toBool()) {
        const auto pos = folderList->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem opt;
        opt.initFrom(folderList);
        const auto btnRect = folderList->visualRect(indx);
        // The row's rectangle is wider than the button, so the clickable area is rebuilt from the
        // row's top left corner and the size the delegate reports.
        const QRect actual(btnRect.topLeft(), folderList->itemDelegateForIndex(indx)->sizeHint(opt, indx));
        // Mirrors the button's area for right-to-left layouts. In a row from x = 0 that is 400
        // wide, a button 120 wide covers 0 to 119 left-to-right and 280 to 399 right-to-left.
        if (QStyle::visualRect(opt.direction, btnRect, actual).contains(pos)) {
            if (indx.flags() & Qt::ItemIsEnabled) {
                slotAddFolder();
            } else {
                // With adding disabled, a click on the button shows the row's tooltip text at the
                // cursor instead of opening the wizard.
                QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
            }
        }
        return;
    }
    if (_model->classify(indx) == FolderStatusModel::RootFolder) {
        // The two special areas are tested before the expand toggle and each returns, so a click
        // on the options button or the issues area does not also open or close the row.
        const auto pos = folderList->mapFromGlobal(QCursor::pos());
        const auto rect = folderList->visualRect(indx);
        if (FolderStatusDelegate::moreOptionsButtonRect(rect, layoutDirection()).contains(pos)) {
            // The position is passed on in the list's coordinates, because the menu slot uses it
            // to find the row again and to place the menu.
            slotCustomContextMenuRequested(pos);
            return;
        }
        if (FolderStatusDelegate::issuesAreaRect(rect).contains(pos)) {
            emit showIssuesList(_accountState);
            return;
        }
        // Rows expand or collapse by click only while the account is connected; in other states a
        // click on the rest of the row has no effect.
        if (_accountState && _accountState->state() == AccountState::Connected) {
            folderList->setExpandedQuickly(indx, !folderList->isExpanded(indx));
        }
    }
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    auto folderList = _ui->_folderList;
    const auto index = folderList->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const auto kind = _model->classify(index);
    if (kind == FolderStatusModel::SubFolder) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    // Only root folder rows get the menu below. Sub-folders were handed on above, and other rows,
    // such as the one with the add button, have none.
    if (kind != FolderStatusModel::RootFolder) {
        return;
    }

    // The menu's slots work on the current row, so the clicked row has to become current first.
    // Without this, an action could hit a folder selected earlier.
    folderList->setCurrentIndex(index);
    const auto alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const auto folderPaused = _model->data(index, FolderStatusModel::PausedRole).toBool();
    const auto folderConnected = _model->data(index, FolderStatusModel::ConnectedRole).toBool();
    const auto folderMan = FolderMan::instance();
    const auto folder = folderMan->folder(alias);
    if (!folder) {
        return;
    }

    // popup() at the end returns at once, so the menu has to outlive this method: it lives on the
    // heap and deletes itself when closed.
    auto menu = new QMenu(folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentIgnoredFiles);

    auto createNewFolder = menu->addAction(tr("Create new folder"));
    connect(createNewFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    // Needs the folder's local directory to exist, as the new folder is created inside it.
    createNewFolder->setEnabled(FileSystem::fileExists(folder->path()));

    // Offered only while the row is collapsed, because the action does no more than expand the
    // list, where the sub-folders are then shown.
    if (!folderList->isExpanded(index) && folder->supportsSelectiveSync()) {
        auto chooseWhatToSync = menu->addAction(tr("Choose what to sync"));
        chooseWhatToSync->setEnabled(folderConnected);
        connect(chooseWhatToSync, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    // A paused folder gets no sync entry; it has to be resumed first. The caption depends on
    // whether a sync is running at the moment the menu is built.
    if (!folderPaused) {
        auto syncNow = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        syncNow->setEnabled(folderConnected);
        connect(syncNow, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }

    // triggered() passes its checked flag as the slot's terminate argument. The action is not
    // checkable, so that is false, and a busy folder leads to a question before it is stopped.
    connect(menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this, &AccountSettings::slotRemoveCurrentFolder);

    if (folder->virtualFilesEnabled()) {
        auto availabilityMenu = menu->addMenu(tr("Availability"));
        auto pin = availabilityMenu->addAction(Utility::vfsPinActionText());
        // When the theme enforces virtual files, pinning everything locally and disabling the
        // feature are greyed out, while freeing up space stays available.
        pin->setEnabled(!Theme::instance()->enforceVirtualFilesSyncFolder());
        connect(pin, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        auto freeSpace = availabilityMenu->addAction(Utility::vfsFreeSpaceActionText());
        connect(freeSpace, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        auto disableVfs = menu->addAction(tr("Disable virtual file support …"));
        disableVfs->setEnabled(!Theme::instance()->enforceVirtualFilesSyncFolder());
        connect(disableVfs, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    const auto mode = bestAvailableVfsMode();
    const auto theme = Theme::instance();
    // The entry appears only if the theme permits and shows the feature, the folder does not use
    // it yet, and a mode is available that also works at this path. Modes other than WindowsCfApi
    // additionally need the experimental options switched on, and their caption says so.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled() && mode != Vfs::Off
        && Vfs::checkAvailability(folder->path(), mode) && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        auto enableVfs = menu->addAction(
            tr("Enable virtual file support %1 …").arg(mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)")));
        // A drive's root cannot hold placeholders.
        enableVfs->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enableVfs, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(folderList->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &)
{
    // Can live on the stack, unlike the root folder's menu, because exec() blocks until the menu
    // is closed.
    QMenu menu;
    auto openFolder = menu.addAction(tr("Open folder"));
    connect(openFolder, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    const auto fileName = _model->data(idx, FolderStatusModel::LocalPathRole).toString();
    // A sub-folder may be known to the model without existing locally, for example when it is not
    // synced. Opening it and creating a folder in it are then greyed out.
    if (!FileSystem::fileExists(fileName)) {
        openFolder->setEnabled(false);
    }

    const auto info = _model->infoForIndex(idx);
    const auto account = _accountState->account();
    if (account->capabilities().clientSideEncryptionAvailable() && info) {
        // True only for direct children of a root folder row. For "Docs" the parent is the root
        // row, which has no parent itself, so the test holds; for "Docs/Work" the grandparent is
        // valid and it fails.
        const bool isTopLevelFolder = idx.parent().isValid() && !idx.parent().parent().isValid();
        // Encryption is offered only where neither the folder nor one above it is encrypted
        // already, and not for external folders or deeper levels.
        if (!info->_isEncrypted && !_model->isAnyAncestorEncrypted(idx) && !info->_isExternal && isTopLevelFolder) {
            // The node may be gone when the menu's action runs: find it again by path.
            const QPersistentModelIndex persistentIndex(idx);
            connect(menu.addAction(tr("Encrypt")), &QAction::triggered, this, [this, persistentIndex] {
                slotMarkSubfolderEncrypted(_model->infoForIndex(persistentIndex));
            });
        }
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);

    auto createNewFolder = menu.addAction(tr("Create new folder"));
    connect(createNewFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    createNewFolder->setEnabled(FileSystem::fileExists(fileName));

    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        auto availabilityMenu = menu.addMenu(tr("Availability"));
        auto folder = info->_folder;
        // Cuts the trailing slash, so "Docs/Work/" is looked up as "Docs/Work".
        const auto path = info->_path.left(info->_path.size() - 1);
        SyncJournalFileRecord rec;
        if (!folder->journalDb()->getFileRecordByE2eMangledName(path, &rec)) {
            qCWarning(lcAccountSettings) << "Could not get file record by E2E Mangled Name from local DB" << path;
        }
        // Inside an encrypted folder the server-side name differs from the local one. A matching
        // record supplies the plain path; without one the path is used as it stands, which is the
        // normal case for unencrypted folders.
        const auto remoteFolder = rec.isValid() ? rec.path() : path;
        const auto alias = folder->alias();
        // Captures the alias and the path by value, not the folder or the model's node, so the
        // action does nothing if the folder has gone by the time it runs.
        connect(availabilityMenu->addAction(Utility::vfsPinActionText()), &QAction::triggered, this, [this, alias, remoteFolder] {
            if (auto folder = FolderMan::instance()->folder(alias)) {
                slotSetSubFolderAvailability(folder, remoteFolder, PinState::AlwaysLocal);
            }
        });
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this, [this, alias, remoteFolder] {
            if (auto folder = FolderMan::instance()->folder(alias)) {
                slotSetSubFolderAvailability(folder, remoteFolder, PinState::OnlineOnly);
            }
        });
    }

    menu.exec(QCursor::pos());
}

// Expands every top-level row that is still collapsed, not just the one whose menu was used. Rows
// already open are left alone.
void AccountSettings::doExpand()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const auto index = _model->index(i);
        if (!_ui->_folderList->isExpanded(index)) {
            _ui->_folderList->setExpandedQuickly(index, true);
        }
    }
}

void AccountSettings::slotAddFolder()
{
    // open() returns while the wizard is still showing, so the result comes through the two
    // signals, and the wizard deletes itself on closing.
    auto folderWizard = new FolderWizard(_accountState->account(), this);
    folderWizard->setAttribute(Qt::WA_DeleteOnClose);
    // Syncing stays off while the wizard is open, and comes back however it ends.
    new SyncEnabledGuard(folderWizard);
    connect(folderWizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(folderWizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    folderWizard->open();
}

void AccountSettings::slotFolderWizardAccepted()
{
    // sender() is meaningful only while the slot is being run by a signal, so calling this method
    // directly ends at the check below.
    auto folderWizard = qobject_cast<FolderWizard *>(sender());
    if (!folderWizard) {
        return;
    }
    qCInfo(lcAccountSettings) << "Folder wizard completed";
    const auto guard = folderWizard->findChild<SyncEnabledGuard *>();

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    // Without the user's request the definition keeps its default mode. With it, the best mode can
    // still turn out to be Off, which is why the mode is tested again before the root pin state is
    // set.
    if (useVirtualFiles) {
        definition.virtualFilesMode = bestAvailableVfsMode();
    }

    const auto failed = [](const QString &text) {
        UserPrompt::ask({ UserPrompt::Warning, tr("Folder creation failed"), text, { tr("OK") } });
    };
    // Escaped because the path goes into messages written as HTML, where a name containing "<" or
    // "&" would otherwise be read as markup.
    const auto nativeLocalPath = Utility::escape(QDir::toNativeSeparators(definition.localPath));

    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!QDir().mkpath(definition.localPath)) {
            // This exit comes before the release further down, so syncing has to be handed back
            // here, or it would depend on the wizard's cleanup.
            if (guard) {
                guard->release();
            }
            failed(tr("<p>Could not create local folder <i>%1</i>.</p>").arg(nativeLocalPath));
            return;
        }
    }
    // Has to follow the creation step above, as both this call and the next work on a directory
    // that exists.
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);

    auto folderMan = FolderMan::instance();
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane()) {
        // Each added folder gets an identifier of its own, so that several folders can have
        // separate entries in the navigation pane.
        definition.navigationPaneClsid = QUuid::createUuid();
    }

    const auto selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    // On again before the folder is added, so that its first sync can start at once.
    if (guard) {
        guard->release();
    } else {
        folderMan->setSyncEnabled(true);
    }

    const auto folder = folderMan->addFolder(_accountState, definition);
    if (!folder) {
        failed(tr("<p>Could not add the folder sync connection for <i>%1</i>.</p>").arg(nativeLocalPath));
        return;
    }
    // New folders with virtual files start out online-only, so files appear as placeholders and
    // are not all downloaded.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles) {
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // Both lists are stored in the folder's own journal, so they can be written only once
    // addFolder() has returned a folder.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, selectiveSyncBlackList);
    // "/" confirms the whole folder: none of its sub-folders is held back as big.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, { QStringLiteral("/") });
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    if (auto folderWizard = qobject_cast<FolderWizard *>(sender())) {
        if (auto guard = folderWizard->findChild<SyncEnabledGuard *>()) {
            guard->release();
            return;
        }
    }
    // Reached when the sender is not a wizard or carries no guard; syncing is then switched on
    // directly so that cancelling does not leave it off.
    FolderMan::instance()->setSyncEnabled(true);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    const auto folder = currentFolder();
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder) {
        return;
    }
    const auto alias = folder->alias();
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    auto messageBox = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(folder->shortGuiLocalPath())),
        QMessageBox::NoButton, this);
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    const auto yesButton = messageBox->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    messageBox->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The folder may be gone when the user answers: it is looked up again.
    connect(messageBox, &QMessageBox::finished, this, [this, messageBox, yesButton, alias] {
        // Cancel and closing the box both count as no: only a click on the remove button goes
        // further.
        if (messageBox->clickedButton() != yesButton) {
            return;
        }
        if (const auto folder = FolderMan::instance()->folder(alias)) {
            FolderMan::instance()->removeFolder(folder);
            emit folderChanged();
        }
    });
    messageBox->open();
}

// Toggles the pause state of the current folder. Resuming, and pausing an idle folder, happen at
// once. Pausing a busy one stops its sync first if terminate is true; otherwise the user is asked
// and the pause is set in the answer's handler.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const auto alias = selectedFolderAlias();
    if (alias.isEmpty()) {
        return;
    }
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    const auto folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }

    const bool currentlyPaused = folder->syncPaused();
    if (currentlyPaused || terminate || !folder->isBusy()) {
        if (folder->isBusy() && terminate) {
            folder->slotTerminateSync();
        }
        // Uses the state read before the sync was stopped, so the toggle does not depend on what
        // stopping it may change.
        folder->setSyncPaused(!currentlyPaused);
        _model->slotUpdateFolderState(folder);
        return;
    }

    auto msgbox = new QMessageBox(QMessageBox::Question, tr("Sync Running"), tr("The syncing operation is running.<br/>Do you want to terminate it?"),
        QMessageBox::Yes | QMessageBox::No, this);
    msgbox->setAttribute(Qt::WA_DeleteOnClose);
    msgbox->setDefaultButton(QMessageBox::Yes);
    // The answer applies to the folder that was asked about, whatever is selected then.
    connect(msgbox, &QMessageBox::finished, this, [this, msgbox, alias] {
        if (msgbox->clickedButton() != msgbox->button(QMessageBox::Yes)) {
            return;
        }
        const auto folder = FolderMan::instance()->folder(alias);
        // The box does not block, so the folder may have been removed or paused in the meantime.
        // Nothing is left to do then, and toggling blindly would resume a paused folder.
        if (!folder || folder->syncPaused()) {
            return;
        }
        // The sync may have finished by itself while the question was open; the folder is then
        // just paused.
        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        folder->setSyncPaused(true);
        _model->slotUpdateFolderState(folder);
    });
    msgbox->open();
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (const auto folder = currentFolder()) {
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (const auto folder = currentFolder()) {
        // Clears the remembered errors and asks for a full remote discovery before scheduling, so
        // that the scheduled sync already works with both.
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (const auto folder = currentFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

void AccountSettings::slotOpenCurrentFolder()
{
    const auto alias = selectedFolderAlias();
    if (!alias.isEmpty()) {
        // Opening is left to whoever is connected to the signal; only the alias is passed on.
        emit openFolderAlias(alias);
    }
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    // The current row can be a root folder or another kind of row, for which this action is not
    // meant.
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder) {
        return;
    }
    // What stands at the folder's place locally may be a file.
    RunnableFile::openLocal(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto classification = _model->classify(selected);
    if (classification != FolderStatusModel::SubFolder && classification != FolderStatusModel::RootFolder) {
        return;
    }

    // Runs at once, so capturing the index by reference is fine. A sub-folder's path comes from
    // the model and a root folder's from its Folder; a missing node or folder gives an empty
    // string.
    auto fileName = [this, &selected, classification] {
        if (classification == FolderStatusModel::SubFolder) {
            return _model->data(selected, FolderStatusModel::LocalPathRole).toString();
        }
        const auto info = _model->infoForIndex(selected);
        return info && info->_folder ? info->_folder->path() : QString();
    }();
    // Removes one trailing slash, so "/data/Cloud/" becomes "/data/Cloud". A bare "/" becomes
    // empty and is turned away by the next check, as is a path that could not be found.
    if (fileName.endsWith(QLatin1Char('/'))) {
        fileName.chop(1);
    }
    if (fileName.isEmpty()) {
        return;
    }
    auto folderCreationDialog = new FolderCreationDialog(fileName, this);
    folderCreationDialog->setAttribute(Qt::WA_DeleteOnClose);
    folderCreationDialog->open();
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (const auto folder = currentFolder()) {
        openIgnoredFilesDialog(folder->path());
    }
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    // The root folder's menu has its own slot, which takes the path from the Folder; here it comes
    // from the model's row, so only sub-folder rows are accepted.
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder) {
        return;
    }
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    // The dialog frees itself when closed and knows only the file: it may
    // outlive the folder.
    IgnoreFileDialog::openForFolder(absFolderPath);
}

}
