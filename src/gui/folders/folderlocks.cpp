// A sync folder's reactions that involve the user or another party: office
// file locks, the mass-deletion prompt, large and external folders,
// encrypted folders and the selective-sync lists.

#include "folder.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "logger.h"
#include "syncengine.h"
#include "theme.h"
#include "syncjournalfilerecord.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

QString Folder::folderRelativePath(const QString &fullPath) const
{
    // cleanPath() has no trailing slash, so the extra one skips the separator: with the root
    // /data/sync (10 characters), /data/sync/a/b.odt is cut at 11 and gives a/b.odt. The path must
    // lie below this folder.
    return fullPath.mid(cleanPath().length() + 1);
}

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const auto &file : files) {
        SyncJournalFileRecord record;
        if (_journal.getFileRecord(folderRelativePath(file), &record) && record.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            _vfs->updatePlaceholderMarkInSync(path() + record._path, *item);
        }
    }
}

// Follows exactly one lock or unlock request: the account reports every
// request's outcome, and only the one for this path and kind counts.
void Folder::connectLockRequest(const QString &remoteFilePath, bool lock)
{
    const auto account = _accountState->account();
    const auto kind = lock ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    // The handle exists only once connect has returned, yet the lambda needs it to disconnect
    // itself. Both share it through this pointer, which the assignment below fills.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(account.data(), &Account::lockFileRequestFinished, this,
        [this, connection, remoteFilePath, kind = kind, lock](const QString &requestPath, SyncFileItemEnums::LockStatus status, bool success,
            const QString &message) {
            // Outcomes of other requests leave the connection in place. With a.odt and b.odt both
            // requested, each connection sees both outcomes and acts on one.
            if (requestPath != remoteFilePath || status != kind) {
                return;
            }
            // Cut on failure too: otherwise a later request for the same path and kind would be
            // handled by this connection as well as by its own.
            disconnect(*connection);
            if (!success) {
                qCWarning(lcFolder) << (lock ? "Failed to lock a file:" : "Failed to unlock a file:") << remoteFilePath << message;
                return;
            }
            qCDebug(lcFolder) << (lock ? "Locking file succeeded" : "Unlocking an office file succeeded") << remoteFilePath;
            // Through the queue: a paused folder stays paused, and no run
            // starts beside another folder's.
            FolderMan::instance()->scheduleFolder(this);
        });
    (lock ? _fileLockSuccess : _officeFileLockReleaseUnlockSuccess) = *connection;
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    const auto account = _accountState->account();
    for (const auto &file : files) {
        SyncJournalFileRecord record;
        _journal.getFileRecord(folderRelativePath(file), &record);
        if (!record.isValid() || record._lockstate._locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId << "and davUser:" << account->davUser();
            continue;
        }
        const auto remoteFilePath = remotePathTrailingSlash() + record._path;
        qCDebug(lcFolder) << "Automatically locking file on server" << remoteFilePath;
        // Connected before the request goes out, so that its outcome cannot be missed. The path
        // must equal the one given to setLockFileState, since the lambda compares it with the
        // reported one.
        connectLockRequest(remoteFilePath, true);
        account->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal,
            SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
    }
}

// Refreshes the placeholder of each file the journal knows, then asks the server to unlock those
// locked by this user. The refresh also happens for files whose lock is left in place.
void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const auto account = _accountState->account();
    for (const auto &file : files) {
        SyncJournalFileRecord record;
        _journal.getFileRecord(folderRelativePath(file), &record);
        if (record.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            _vfs->updatePlaceholderMarkInSync(path() + record._path, *item);
        }
        const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
        // Where the server does not tell lock types apart, any lock qualifies. Where it does, only
        // a token lock does, the type slotLockedFilesFound asks for, so that locks of another type
        // are not released.
        const bool ourKindOfLock = !account->capabilities().filesLockTypeAvailable() || ownerType == SyncFileItemEnums::LockOwnerType::TokenLock;
        if (!record.isValid() || !record._lockstate._locked || !ourKindOfLock || record._lockstate._lockOwnerId != account->davUser()) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId << "and lock type:" << ownerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        const auto remoteFilePath = remotePathTrailingSlash() + record._path;
        qCDebug(lcFolder) << "Unlocking an office file" << remoteFilePath;
        connectLockRequest(remoteFilePath, false);
        account->setLockFileState(remoteFilePath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal,
            SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    }
}

void Folder::slotCapabilitiesChanged()
{
    // Lock support may become known only after the watcher was set up, so the signals are
    // connected from here too.
    if (_folderWatcher && _accountState->account()->capabilities().filesLockAvailable()) {
        connectWatcherLockSignals();
    }
}

// Asks whether a mass deletion should go on, without blocking: the method returns once the box is
// open, and the answer arrives later through the callback, where true means restore. Down means
// the files vanished on the server, so restoring uploads the local copies.
void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    const bool fromServer = direction == SyncFileItem::Down;
    const auto text = fromServer
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with these "
             "deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the server.")
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to proceed with "
             "these deletions.\nAlternatively, you can restore all deleted files by downloading them from the server.");
    auto box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"), text.arg(shortGuiLocalPath()), QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    auto restoreButton = box->addButton(fromServer ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole);

    // The folder stays paused while the question is open. The former state is kept so that a
    // folder the user had paused is not resumed by the answer.
    const bool oldPaused = syncPaused();
    setSyncPaused(true);
    connect(box, &QMessageBox::finished, this, [this, box, callback, restoreButton, oldPaused] {
        const bool restore = box->clickedButton() == restoreButton;
        callback(restore);
        if (restore) {
            FileSystem::setFolderMinimumPermissions(path());
            // A journal entry whose file is missing on one side reads as a deletion. With the
            // table emptied, the same file looks new on the side that still has it and is copied
            // across. The remembered etag goes too, so that an unchanged one does not pass for
            // nothing to do.
            _journal.clearFileTable();
            _lastEtag.clear();
            slotScheduleThisFolder();
        }
        setSyncPaused(oldPaused);
    });
    // The box has no parent, so it is tied to the folder here; otherwise it would stay on screen
    // with nobody left to receive the answer.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

QStringList Folder::selectiveSyncList(SyncJournalDb::SelectiveSyncListType type, bool *ok)
{
    return _journal.getSelectiveSyncList(type, ok);
}

// Puts a folder on the list of those waiting for the user's decision and
// announces it once; false when the list cannot be read.
bool Folder::addToPendingList(const QString &folderPath)
{
    bool ok = false;
    auto undecided = selectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok);
    if (!ok) {
        return false;
    }
    // An entry already waiting is neither added nor announced again, but the result is still true,
    // so both callers go on to post their own message.
    if (!undecided.contains(folderPath)) {
        undecided.append(folderPath);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, undecided);
        emit newBigFolderDiscovered(folderPath);
    }
    return true;
}

// Holds back a newly found folder until the user decides: the excluded list keeps it from being
// downloaded, and the pending list raises the question. Size and external storage differ only in
// the message.
void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    auto folderPath = newFolder;
    // The lists are searched by exact text and hold paths with a trailing slash, so Photos has to
    // become Photos/ to be found.
    if (!folderPath.endsWith(QLatin1Char('/'))) {
        folderPath.append(QLatin1Char('/'));
    }

    bool ok1 = false;
    bool ok2 = false;
    auto blacklist = selectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok1);
    const auto whitelist = selectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok2);
    // If either list is unreadable nothing is excluded, because writing back a list that failed to
    // load could lose entries. A confirmed folder was already accepted, and an excluded one needs
    // no second entry.
    if (ok1 && ok2 && !blacklist.contains(folderPath) && !whitelist.contains(folderPath)) {
        blacklist.append(folderPath);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, blacklist);
    }

    if (!addToPendingList(folderPath)) {
        return;
    }

    const auto message = isExternal ? tr("A folder from an external storage has been added.\n")
                                    : tr("A new folder larger than %1 MB has been added: %2.\n")
                                          .arg(ConfigFile().newBigFolderSizeLimit().second)
                                          .arg(newFolder);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        message + tr("Please go in the settings to select it if you wish to download it."));
}

// Handles a folder already being synced that has outgrown the limit. It is excluded only if the
// setting asks for that; otherwise it joins the confirmed list and keeps syncing while the user is
// asked.
void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    auto trailing = folderPath;
    if (!trailing.endsWith(QLatin1Char('/'))) {
        trailing.append(QLatin1Char('/'));
    }
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool ok1 = false;
    bool ok2 = false;
    auto blacklist = selectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok1);
    auto whitelist = selectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok2);
    // An entry in either list settles the matter. For Photos with the setting off, the first call
    // adds Photos/ to the confirmed list, and the second ends here without another message.
    if (blacklist.contains(trailing) || whitelist.contains(trailing)) {
        return;
    }
    if (ok1 && ok2) {
        auto &list = stopSyncing ? blacklist : whitelist;
        list.append(trailing);
        _journal.setSelectiveSyncList(
            stopSyncing ? SyncJournalDb::SelectiveSyncExcludedList : SyncJournalDb::SelectiveSyncConfirmedList, list);
        if (stopSyncing) {
            // The running sync began with the old excluded list, so it is ended and a new one
            // follows.
            slotTerminateSync();
            scheduleThisFolderSoon();
        }
    }

    if (!addToPendingList(trailing)) {
        return;
    }

    logFolderOverSizeLimit(folderPath);
    notifyFolderOverSizeLimit(folderPath);
}

void Folder::logFolderOverSizeLimit(const QString &path)
{
    ConfigFile cfg;
    const auto tail = cfg.stopSyncingExistingFoldersOverLimit() ? QStringLiteral("Synchronisation of this folder has been disabled.")
                                                                : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.");
    // The two-argument arg fills %2 and %3 in one pass, so a percent sign with a digit inside the
    // folder name is not taken for a placeholder.
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3").arg(cfg.newBigFolderSizeLimit().second).arg(path, tail));
}

void Folder::notifyFolderOverSizeLimit(const QString &path)
{
    // The tray's activity list is where the user decides; without a tray
    // user for the account nothing is added.
    const auto user = UserModel::instance()->findUserForAccount(accountState());
    if (!user) {
        qCInfo(lcFolder) << "Folder over the size limit, no tray user to tell:" << cleanPath() + QLatin1Char('/') + path;
        return;
    }
    const ConfigFile cfg;
    Activity activity;
    activity._type = Activity::NotificationType;
    activity._dateTime = QDateTime::currentDateTime();
    activity._subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.").arg(path).arg(cfg.newBigFolderSizeLimit().second);
    activity._message = tr("Would you like to stop syncing this folder?");
    activity._accountDisplayName = accountState()->account()->displayName();
    activity._folderAlias = alias();
    activity._filePath = cleanPath() + QLatin1Char('/') + path + (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"));

    ActivityLink keep;
    keep._label = tr("Keep syncing");
    keep._verb = "WHITELIST_FOLDER";
    keep._primary = false;
    activity._links.append(keep);
    // With the setting on, excluding the folder is already the job of slotExistingFolderNowBig, so
    // stopping is offered only when it is off.
    if (!cfg.stopSyncingExistingFoldersOverLimit()) {
        ActivityLink stop;
        stop._label = tr("Stop syncing");
        stop._verb = "BLACKLIST_FOLDER";
        stop._primary = true;
        activity._links.append(stop);
    }
    activity._id = qHash(activity._filePath, 0);
    user->slotAddNotification(this, activity);
}

// Deletes nothing itself. It excludes the topmost encrypted folders and has an immediate sync act
// on the changed list. What this call newly excludes is also noted in the restore list.
void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    QStringList e2eFoldersToBlacklist;
    const auto isEncryptedRecord = [](const SyncJournalFileRecord &record) {
        return record.isValid() && record.isE2eEncrypted();
    };
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!isEncryptedRecord(record) || !record.isDirectory()) {
            return;
        }
        auto parent = record._path;
        // Climbs towards the top: a/b/c looks up a/b and then a. An encrypted ancestor already
        // covers this folder, so for Safe and Safe/in only Safe/ is collected. An ancestor that
        // cannot be read is passed over and the climb goes on.
        for (auto slash = parent.lastIndexOf('/'); slash > 0; slash = parent.lastIndexOf('/')) {
            parent.truncate(slash);
            SyncJournalFileRecord ancestor;
            if (!_journal.getFileRecord(parent, &ancestor)) {
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
                continue;
            }
            if (isEncryptedRecord(ancestor)) {
                return;
            }
        }
        e2eFoldersToBlacklist.append(QString::fromUtf8(record._path) + QLatin1Char('/'));
    });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (e2eFoldersToBlacklist.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << e2eFoldersToBlacklist;

    bool ok = false;
    const auto existing = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
    QSet<QString> newList(existing.cbegin(), existing.cend());
    QStringList newlyAdded;
    for (const auto &folder : std::as_const(e2eFoldersToBlacklist)) {
        // Folders excluded earlier stay out of newlyAdded, so the restore list does not claim a
        // folder that had been deselected before this call.
        if (!existing.contains(folder)) {
            newlyAdded.append(folder);
        }
        newList.insert(folder);
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, QStringList(newList.cbegin(), newList.cend()));
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, newlyAdded);

    if (newlyAdded.isEmpty()) {
        return;
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});
    if (isBusy()) {
        slotTerminateSync();
    }
    // Nothing changed in these folders on disk or on the server, so discovery on both sides has to
    // be told to visit them.
    for (const auto &folder : std::as_const(newlyAdded)) {
        _journal.schedulePathForRemoteDiscovery(folder);
        schedulePathForLocalDiscovery(folder);
    }
    FolderMan::instance()->scheduleFolderForImmediateSync(this);
}

void Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    qCInfo(lcFolder) << "going to delete case clash conflict record" << relativePath;
    _journal.deleteCaseClashConflictByPathRecord(relativePath);
    qCInfo(lcFolder) << "going to delete" << path() + relativePath;
    FileSystem::remove(path() + relativePath);
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    _engine->addAcceptedInvalidFileName(filePath);
}

// Reads the list, changes it and writes it back. If reading fails it stops, because writing would
// replace the stored entries with the new one alone. Duplicates are not filtered;
// removeFromSelectiveSyncList clears all copies.
void Folder::addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (!ok) {
        return;
    }
    list.append(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(type, list);
}

void Folder::removeFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(type, &ok);
    if (!ok) {
        return;
    }
    list.removeAll(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(type, list);
}

// Leaves the other two lists before joining the excluded one, so that a path is not both chosen
// and deselected. Starting a sync is up to the caller.
void Folder::markPathExcluded(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncConfirmedList);
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncExcludedList);
}

void Folder::markPathConfirmed(const QString &path)
{
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncPendingList);
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncExcludedList);
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncConfirmedList);
}

// Rewrites an entry stored with a leading slash to the relative form: /Photos/ is removed and
// Photos/ added. Entries without that slash are left alone, so repeating the migration on its own
// result does nothing.
void Folder::migrateLegacyExcludedEntry(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return;
    }
    removeFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncExcludedList);
    markPathExcluded(path.mid(1));
}

}
