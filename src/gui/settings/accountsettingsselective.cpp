// The account page's selective-sync panel, the big-folder notice, switching
// virtual files on and off, and the availability of folders.

#include "accountsettings.h"

#include "accountsettingsform.h"
#include "app/accountstate.h"
#include "asserts.h"
#include "configfile.h"
#include "filesystembase.h"
#include "folders/folderman.h"
#include "folderstatusview.h"
#include "guiutility.h"
#include "utility.h"
#include "vfs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>

namespace VRN {

// Only declares the category. The matching Q_LOGGING_CATEGORY has to be in this same namespace, or
// linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::slotHideSelectiveSyncWidget()
{
    // Apply stays disabled until slotSelectiveSyncChanged sees the next change of a check box.
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Reacts to check box changes in the folder model: shows the removal warning when it applies,
// enables the buttons, and animates the panel when it has to open or close.
void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    // A change reported with an empty role list is ignored as well, so the model has to name
    // CheckStateRole for the panel to react.
    if (!roles.contains(Qt::CheckStateRole)) {
        return;
    }
    const auto info = _model->infoForIndex(topLeft);
    if (!info) {
        return;
    }

    // The label warns about local removal, so it appears just for a pending change on a connected
    // account whose first changed row is now unchecked. Partially checked rows do not trigger it.
    const bool showWarning = _model->isDirty() && _accountState && _accountState->isConnected() && info->_checked == Qt::Unchecked;
    // The warning stays once something was unchecked.
    if (showWarning) {
        _ui->selectiveSyncLabel->show();
    }

    const bool shouldBeVisible = _model->isDirty();
    // Must be read before setVisible below; afterwards both values would be equal and the opening
    // animation would never start.
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible) {
        _ui->selectiveSyncStatus->setVisible(true);
    }
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    if (shouldBeVisible != wasVisible) {
        // Measured after the label and buttons were shown, so their height is included in the
        // target.
        const auto hint = _ui->selectiveSyncStatus->sizeHint();
        if (shouldBeVisible) {
            // The animation has no start value and begins at the property's current one. With a
            // hint of 48, setting 0 here makes the panel grow from 0 to 48.
            _ui->selectiveSyncStatus->setMaximumHeight(0);
        }
        auto anim = new QPropertyAnimation(_ui->selectiveSyncStatus, "maximumHeight", _ui->selectiveSyncStatus);
        anim->setEndValue(shouldBeVisible ? hint.height() : 0);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
        // Once the animation ends, the height limit is lifted, so the panel can grow if its text
        // later wraps onto more lines. When closing, the widget is hidden as well, so it no longer
        // takes part in the layout.
        connect(anim, &QPropertyAnimation::finished, this, [this, shouldBeVisible] {
            _ui->selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!shouldBeVisible) {
                _ui->selectiveSyncStatus->hide();
            }
        });
    }
}

// Rebuilds the big-folder notice from the journals of this account's folders. Undecided paths are
// split into two lists, and the notice is shown if at least one of them has an entry.
void AccountSettings::refreshSelectiveSyncStatus()
{
    QString msg;
    QString msgGrown;
    _ui->bigFolderUi->setVisible(false);
    static const auto separator = tr(", ");

    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const auto undecidedList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok);
        auto blacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
        std::sort(blacklist.begin(), blacklist.end());

        for (const auto &it : undecidedList) {
            // A shortened copy for the model lookup and the display, "Photos/" becoming "Photos".
            // The original entry is still needed for the blacklist check.
            auto myFolder = it;
            if (myFolder.endsWith(QLatin1Char('/'))) {
                myFolder.chop(1);
            }
            // Paths come from the server: as a link or as plain text, never as markup.
            const auto theIndex = _model->indexForPath(folder, myFolder);
            // A path the model knows becomes a link: "Photos" in the folder with alias "1" gives
            // the target "Photos?folder=1". Passing both values to a single arg() call matters,
            // because a "%2" inside a folder name is then not taken for a placeholder.
            const auto entry = theIndex.isValid()
                ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>").arg(Utility::escape(myFolder), Utility::escape(folder->alias()))
                : Utility::escape(myFolder);

            // An undecided path that is also on the blacklist is not being synchronized and goes
            // to msg. One that is not on it goes to msgGrown, the list of folders that outgrew the
            // limit.
            auto &target = SyncJournalDb::findPathInSelectiveSyncList(blacklist, Utility::trailingSlashPath(it)) ? msg : msgGrown;
            if (!target.isEmpty()) {
                target += separator;
            }
            target += entry;
        }
    }

    const ConfigFile cfg;
    QString info;
    if (!msg.isEmpty()) {
        // The wording follows the settings: with confirmation of external storage and the size
        // limit both on, either cause is named; with the limit off, just external storage; without
        // that confirmation, just the size.
        if (cfg.confirmExternalStorage()) {
            info = cfg.newBigFolderSizeLimit().first
                ? tr("There are folders that were not synchronized because they are too big or external storages: ")
                : tr("There are folders that were not synchronized because they are external storages: ");
        } else {
            info = tr("There are folders that were not synchronized because they are too big: ");
        }
        info += msg;
    }
    if (!msgGrown.isEmpty()) {
        if (!info.isEmpty()) {
            info += QLatin1Char('\n');
        }
        info += tr("There are folders that have grown in size beyond %1MB: %2").arg(QString::number(cfg.newBigFolderSizeLimit().second), msgGrown);
    }

    _ui->selectiveSyncNotification->setText(info);
    // An empty text means there is nothing to decide, so the whole block with its buttons stays
    // hidden.
    _ui->bigFolderUi->setVisible(!info.isEmpty());
}

// Stores the new lists first and schedules the folder last, so the run queued here starts from the
// updated journal. The paths taken off the blacklist are marked for remote discovery before that
// for the same reason.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist) const
{
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, blackList);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, {});
    for (const auto &pathToRemoteDiscover : foldersToRemoveFromBlacklist) {
        folder->journalDb()->schedulePathForRemoteDiscovery(pathToRemoteDiscover);
    }
    FolderMan::instance()->scheduleFolder(folder);
}

// Stops the folder's sync and applies the blacklist when syncFinished arrives, not while the run
// is still using the journal. One change per alias can be waiting: a second call in the meantime
// is logged and dropped together with its list.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist)
{
    const auto alias = folder->alias();
    if (_folderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    // The folder may be removed before its sync ends: it is looked up again then.
    const auto connection = connect(folder, &Folder::syncFinished, this, [this, alias, blackList, foldersToRemoveFromBlacklist] {
        // Removing both the connection and the map entry makes this a one-time action. Otherwise
        // later runs would write the same old list again, and new calls for this alias would be
        // turned away.
        const auto it = _folderConnections.find(alias);
        if (it != _folderConnections.end()) {
            disconnect(it.value());
            _folderConnections.erase(it);
        }
        if (const auto folder = FolderMan::instance()->folder(alias)) {
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }
    });
    // Registered before the sync is terminated, so the handler finds its entry even if
    // syncFinished is emitted from within that call.
    _folderConnections.insert(alias, connection);
    folder->slotTerminateSync();
}

// Runs the step at once when the folder is idle; otherwise terminates the sync and runs it when
// that has finished. The step may therefore execute long after this function has returned and must
// not rely on the page still existing.
void AccountSettings::switchVfs(Folder *folder, const std::function<void(Folder *)> &step)
{
    FolderMan::instance()->navigationPaneHelper().scheduleRegistryUpdate();
    if (!folder->isSyncRunning()) {
        step(folder);
        return;
    }
    const auto alias = folder->alias();
    // The lambda needs the connection in order to cut it, but connect() returns it after the
    // lambda has been created. The shared object lets the handle be filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Bound to the folder, not to the page: the switch completes also when
    // the settings window closes before the terminated run has ended.
    *connection = connect(folder, &Folder::syncFinished, folder, [alias, connection, step] {
        // Once: the next run's end must not switch again.
        QObject::disconnect(*connection);
        if (const auto folder = FolderMan::instance()->folder(alias)) {
            step(folder);
        }
    });
    // Marks the switch as pending while the old run winds down. The steps passed in by the two
    // callers clear the mark again, and a new step has to do the same.
    folder->setVfsOnOffSwitchPending(true);
    folder->slotTerminateSync();
    _ui->_folderList->doItemsLayout();
}

// Asks for confirmation, then switches the current folder to virtual files. The answer may come
// late, so the callback keeps an alias and a guarded pointer, and checks both again before acting.
void AccountSettings::slotEnableVfsCurrentFolder()
{
    const auto folder = currentFolder();
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder) {
        return;
    }
    const auto alias = folder->alias();
    QPointer<AccountSettings> self(this);
    Utility::confirmExperimentalVirtualFiles(this, [self, alias](bool enable) {
        const auto folder = FolderMan::instance()->folder(alias);
        if (!enable || !self || !folder) {
            return;
        }
        self->switchVfs(folder, [self](Folder *folder) {
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();

            // Folders that were left out become online-only instead.
            bool ok = false;
            // Read before the next line empties the list; these entries are needed below to give
            // the formerly excluded folders their pin state.
            const auto oldBlacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, {});

            folder->setVirtualFilesEnabled(true);
            folder->setVfsOnOffSwitchPending(false);
            folder->setRootPinState(PinState::Unspecified);

            for (const auto &entry : oldBlacklist) {
                folder->journalDb()->schedulePathForRemoteDiscovery(entry);
                // The entry is relative to the sync folder, not to the working
                // directory; pin states are kept by path without the list's "/".
                const auto path = Utility::noTrailingSlashPath(entry);
                // The two parts are joined without a separator, so this relies on folder->path()
                // ending in a slash. A pin state is set just for paths that exist locally, and a
                // failure is logged without stopping the loop.
                if (FileSystem::fileExists(folder->path() + path) && !folder->vfs().setPinState(path, PinState::OnlineOnly)) {
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
                }
            }
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);

            // Checked a second time because the step can run after the settings window has closed.
            // The folder is switched in either case; only the view update is skipped.
            if (self) {
                self->_ui->_folderList->doItemsLayout();
                self->_ui->selectiveSyncStatus->setVisible(false);
            }
        });
    });
}

// The reverse of slotEnableVfsCurrentFolder, behind a question box: the folder's root becomes
// always local and the blacklist is emptied, so previously online-only content gets downloaded.
void AccountSettings::slotDisableVfsCurrentFolder()
{
    const auto folder = currentFolder();
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder) {
        return;
    }
    const auto alias = folder->alias();

    // Created without a parent and shown with open(), which returns immediately. The box can
    // therefore outlive the page, and it deletes itself through the finished handler.
    auto msgBox = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are currently marked as "
           "\"available online only\" will be downloaded."
           "\n\n"
           "The only advantage of disabling virtual file support is that the selective sync feature will become available again."
           "\n\n"
           "This action will abort any currently running synchronization."),
        QMessageBox::NoButton);
    const auto acceptButton = msgBox->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPointer<AccountSettings> self(this);
    connect(msgBox, &QMessageBox::finished, msgBox, [msgBox, acceptButton, self, alias] {
        msgBox->deleteLater();
        const auto folder = FolderMan::instance()->folder(alias);
        // Compares against the accept button itself, so Cancel, Escape and closing the box all
        // count as a no.
        if (msgBox->clickedButton() != acceptButton || !self || !folder) {
            return;
        }
        self->switchVfs(folder, [self](Folder *folder) {
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsOnOffSwitchPending(false);
            folder->setRootPinState(PinState::AlwaysLocal);
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, {});
            // Requested before scheduling, so that the queued run already looks through the whole
            // local folder with the new mode in place.
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            if (self) {
                self->_ui->_folderList->doItemsLayout();
            }
        });
    });
    msgBox->open();
}

// Sets the pin state of the current sync folder's root. Just online-only and always-local are
// accepted; Unspecified is reserved for the switch to virtual files.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    const auto folder = currentFolder();
    const auto selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder) {
        return;
    }
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// Sets the availability of one path inside a sync folder. If the pin state cannot be stored, that
// is logged and a sync is still scheduled.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder) {
        return;
    }
    if (!folder->vfs().setPinState(path, state)) {
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << static_cast<int>(state);
    }
    // Marks the path before the sync is scheduled, so that the coming run examines it locally.
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

}
