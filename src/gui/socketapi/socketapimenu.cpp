/*
 * Answers a client's request for a context menu with text lines between a BEGIN and an END marker.
 * The selected paths are first reduced to one common sync folder; without it the menu is empty. A
 * single path under a connected account gets entries chosen from its journal record, its
 * permissions and the server's capabilities, while pin state entries follow for any number of
 * paths if the folder uses virtual files. The helpers write straight to the listener and send
 * nothing where an entry does not apply, so the order of the calls is the order of the menu. The
 * editor lookup also serves the edit command.
 */
#include "socketapi.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "socketlistener.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>

#include <optional>

namespace VRN {

namespace {
    // Builds "MENU_ITEM:<command>:<flags>:<text>". Empty flags leave two colons in a row, as in
    // "MENU_ITEM:SHARE::Share options"; "d" greys the entry out. The text is inserted unchanged,
    // so a caller has to remove line breaks, which would split the message.
    QString menuItem(const QString &command, const QString &flags, const QString &text)
    {
        return QStringLiteral("MENU_ITEM:") + command + QLatin1Char(':') + flags + QLatin1Char(':') + text;
    }

    // Gives the weaker statement that holds for both items: one pinned and one merely downloaded
    // are together "all hydrated". Mixed combined with anything stays Mixed, and so does a local
    // item with an online one. The result does not depend on the order of the paths.
    VfsItemAvailability mergeAvailability(VfsItemAvailability a, VfsItemAvailability b)
    {
        using A = VfsItemAvailability;
        if (a == b) {
            return a;
        }
        // Tests the pair in both orders, so each combination has to be written just once.
        const auto either = [a, b](A x, A y) { return (a == x && b == y) || (a == y && b == x); };
        if (either(A::AlwaysLocal, A::AllHydrated)) {
            return A::AllHydrated;
        }
        if (either(A::AllDehydrated, A::OnlineOnly)) {
            return A::AllDehydrated;
        }
        return A::Mixed;
    }

    // Either sign is enough. The sharing code tells the two apart: a folder flagged as encrypted
    // but without a mangled name may still be shared.
    bool isEncryptedPath(const SyncJournalFileRecord &record)
    {
        return record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    }

    bool isDirectoryPath(const QString &localPath)
    {
        return FileSystem::isDir(QFileInfo(localPath).absoluteFilePath());
    }
}

// Returns null when the path has no folder, the account is not connected, or no editor fits.
// Callers use the null both to choose a menu entry and to refuse the edit command.
DirectEditor *SocketApi::findDirectEditor(const QString &localFile) const
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected()) {
        return nullptr;
    }
    const auto capabilities = fileData.folder->accountState()->account()->capabilities();
    const auto record = fileData.journalRecord();
    // A virtual file has no content on disk to inspect, so its type is taken from the extension
    // alone; the default mode may read the file.
    const auto mode = record.isVirtualFile() ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault;
    const auto mimeType = QMimeDatabase().mimeTypeForFile(localFile, mode);
    // An editor registered for the type as its regular one wins over an editor that merely offers
    // to open it.
    if (auto editor = capabilities.getDirectEditorForMimetype(mimeType)) {
        return editor;
    }
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

// Each way out sends END, since the client has no other sign that the list is complete.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const auto paths = splitPathList(argument);

    Folder *syncFolder = nullptr;
    bool hasCommonFolder = true;
    for (const auto &path : paths) {
        auto folder = FolderMan::instance()->folderForPath(path);
        if (folder == syncFolder) {
            continue;
        }
        if (!syncFolder) {
            syncFolder = folder;
        } else {
            // Two paths in different sync folders end the search: the entries act on one folder,
            // so such a selection gets an empty menu.
            hasCommonFolder = false;
            break;
        }
    }
    if (!syncFolder || !hasCommonFolder) {
        listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
        return;
    }

    // The entries in this block need the server's capabilities and one item's record. Several
    // paths or an offline account skip it and can still get the pin state entries further down.
    if (paths.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected()) {
        const auto fileData = FileData::forPath(paths.first());
        const auto record = fileData.journalRecord();
        const bool isOnServer = record.isValid();
        const bool encryptedPath = isEncryptedPath(record);
        // Greys out the activity and browser entries for an item that the server does not have or
        // that is encrypted.
        const QString flags = isOnServer && !encryptedPath ? QString() : QStringLiteral("d");
        const bool isDirectory = isDirectoryPath(fileData.localPath);
        const auto account = syncFolder->accountState()->account();
        const auto &capabilities = account->capabilities();

        if (!isDirectory && capabilities.filesLockAvailable()
            && account->fileLockStatus(syncFolder->journalDb(), fileData.folderRelativePath) == SyncFileItemEnums::LockStatus::LockedItem) {
            QString owner = tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName);
            // One message is one line, so a line break in a display name would end this message
            // early and make the rest look like another one.
            owner.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            listener->sendMessage(menuItem(QStringLiteral("LOCKED_FILE_OWNER"), QStringLiteral("d"), owner));
            const auto expiry = QDateTime::fromSecsSinceEpoch(record._lockstate._lockTime + record._lockstate._lockTimeout);
            const auto remaining = QDateTime::currentDateTime().secsTo(expiry);
            // Whole minutes, rounded down, and 0 once the lock has expired. A lock time of 1000
            // with a timeout of 1800 expires at 2800; at 2050 there are 750 seconds left, shown as
            // 12 minutes.
            const int minutes = remaining > 0 ? int(remaining / 60) : 0;
            listener->sendMessage(menuItem(QStringLiteral("LOCKED_FILE_DATE"), QStringLiteral("d"),
                tr("Expires in %n minute(s)", "remaining time before lock expires", minutes)));
        }
        if (!isDirectory) {
            listener->sendMessage(menuItem(QStringLiteral("ACTIVITY"), flags, tr("Activity")));
        }
        // Both entries carry the same caption and exactly one is sent: the editor if there is one
        // for the type, otherwise the item's private link.
        if (findDirectEditor(fileData.localPath)) {
            listener->sendMessage(menuItem(QStringLiteral("EDIT"), flags, tr("Open in browser")));
        } else {
            listener->sendMessage(menuItem(QStringLiteral("OPEN_PRIVATE_LINK"), flags, tr("Open in browser")));
        }
        sendEncryptFolderCommandMenuEntries(fileData, record, encryptedPath, listener);
        if (!isDirectory) {
            sendLockFileCommandMenuEntries(fileData, record, listener);
        }
        // An unencrypted item only has to be on the server. An encrypted one must also be flagged
        // as such, have no mangled name, and belong to an account that supports secure file drop.
        const bool canShare = isOnServer
            && (!encryptedPath || (record.isE2eEncrypted() && record._e2eMangledName.isEmpty() && account->secureFileDropSupported()));
        sendSharingContextMenuOptions(fileData, listener, canShare);
        sendFileActionsMenuEntry(fileData, isOnServer, listener);
        if (capabilities.governanceAvailable() && !isDirectory) {
            // Sent without the "d" flag even for an item with no record; the command handler looks
            // for the record itself and ignores the request if there is none.
            listener->sendMessage(menuItem(QStringLiteral("FILES_GOVERNANCE_LABELS"), QString(), tr("Apply labels")));
        }
        sendConflictMenuEntries(fileData, record, listener);
    }

    // Stands outside the block above, because pin states are local and need neither a connection
    // nor a single selection.
    if (syncFolder->virtualFilesEnabled() && syncFolder->vfs().socketApiPinStateActionsShown()) {
        sendAvailabilityMenuEntries(paths, syncFolder, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// Offers encryption under the conditions that processEncryptRequest tests again. The two lists
// have to change together, or the menu would offer what the command refuses.
void SocketApi::sendEncryptFolderCommandMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record,
    bool isEncryptedPath, SocketListener *listener) const
{
    const auto state = fileData.folder->accountState();
    if (!state || !state->account() || !state->account()->capabilities().clientSideEncryptionAvailable()) {
        return;
    }
    if (!isDirectoryPath(fileData.localPath) || isEncryptedPath) {
        return;
    }
    // One entry is enough to know; a large folder is not listed for it.
    if (QDirIterator(fileData.localPath, QDir::AllEntries | QDir::NoDotAndDotDot).hasNext()) {
        return;
    }
    // Only folders directly below the sync folder's root are offered.
    if (fileData.parentDirectory().journalRecord().isValid()) {
        return;
    }
    // Without a valid record the entry is shown greyed out, as the job needs the folder's id from
    // the server.
    listener->sendMessage(menuItem(QStringLiteral("ENCRYPT"), record.isValid() ? QString() : QStringLiteral("d"), tr("Encrypt")));
}

// Sends one entry at most: lock for an unlocked file, unlock for a lock this account may release,
// and nothing for a lock it may not. It relies on the caller having checked the account state.
void SocketApi::sendLockFileCommandMenuEntries(const FileData &fileData, const SyncJournalFileRecord &, SocketListener *listener) const
{
    const auto account = fileData.folder->accountState()->account();
    if (!account->capabilities().filesLockAvailable()) {
        return;
    }
    const auto journal = fileData.folder->journalDb();
    if (account->fileLockStatus(journal, fileData.folderRelativePath) == SyncFileItemEnums::LockStatus::UnlockedItem) {
        listener->sendMessage(menuItem(QStringLiteral("LOCK_FILE"), QString(), tr("Lock file")));
    } else if (account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        listener->sendMessage(menuItem(QStringLiteral("UNLOCK_FILE"), QString(), tr("Unlock file")));
    }
}

// The enabled argument only sets the flag of the entries; which of them appear is decided here
// from the record, the theme and the capabilities.
void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled)
{
    const auto record = fileData.journalRecord();
    const bool isOnServer = record.isValid();
    const bool encryptedPath = isEncryptedPath(record);
    const QString flags = enabled ? QString() : QStringLiteral("d");
    const auto &capabilities = fileData.folder->accountState()->account()->capabilities();
    const auto theme = Theme::instance();
    // Needs the share API and at least one usable kind of sharing. If the theme allows only links
    // and the server has no public links, no entry is sent, not even the one for the internal
    // link.
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink()))) {
        return;
    }
    // Leaving makes sense only for something that another user shared; the owner of a share does
    // not get this entry.
    if (record._isShared && !record._sharedByMe && !encryptedPath) {
        listener->sendMessage(menuItem(QStringLiteral("LEAVESHARE"), flags, tr("Leave this share")));
    }
    // Null permissions mean that nothing is known, not that resharing is forbidden, so such an
    // item still gets the normal share entry.
    if (isOnServer && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::ReshareAllowed)) {
        const auto text = record.isDirectory() ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed");
        listener->sendMessage(menuItem(QStringLiteral("DISABLED"), QStringLiteral("d"), text));
    } else {
        listener->sendMessage(menuItem(QStringLiteral("SHARE"), flags, tr("Share options")));
    }
    if (!encryptedPath) {
        listener->sendMessage(menuItem(QStringLiteral("COPY_PRIVATE_LINK"), flags, tr("Copy internal link")));
    }
}

// Sent for every item it is called for, greyed out unless the item is on the server and the server
// has the integration.
void SocketApi::sendFileActionsMenuEntry(const FileData &fileData, bool isOnServer, SocketListener *listener) const
{
    const auto state = fileData.folder->accountState();
    const bool enabled = isOnServer && state && state->account() && state->account()->serverHasIntegration();
    listener->sendMessage(menuItem(QStringLiteral("FILE_ACTIONS"), enabled ? QString() : QStringLiteral("d"), tr("File actions")));
}

// Handles two kinds of item: conflict files, and files or folders that the server does not have.
// An ordinary synced item leaves at the first test.
void SocketApi::sendConflictMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener) const
{
    const bool isOnServer = record.isValid();
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    if (!isConflict && isOnServer) {
        return;
    }
    const auto parentRecord = fileData.parentDirectory().journalRecord();
    const QFileInfo info(fileData.localPath);
    const auto parentPerms = parentRecord._remotePerm;
    // A parent without a valid record sets no limit, as is the case for the sync root; otherwise
    // the permission must fit the kind of item, file or folder.
    const bool canAddToParent = !parentRecord.isValid()
        || (info.isFile() && parentPerms.hasPermission(RemotePermissions::AddFileAllowed))
        || (info.isDir() && parentPerms.hasPermission(RemotePermissions::AddFolderAllowed));
    const auto perms = record._remotePerm;
    // An item that exists only locally can be changed freely. One on the server needs all three
    // permissions, since resolving may delete, move or rename it.
    const bool canChange = !isOnServer
        || (perms.hasPermission(RemotePermissions::DeleteAllowed) && perms.hasPermission(RemotePermissions::MoveAllowed)
            && perms.hasPermission(RemotePermissions::RenameAllowed));

    if (isConflict && canChange) {
        if (canAddToParent) {
            // The conflict can be settled in place, because the parent accepts the resulting file.
            // In the other branch the user has to move the file elsewhere or give it up.
            listener->sendMessage(menuItem(QStringLiteral("RESOLVE_CONFLICT"), QString(), tr("Resolve conflict …")));
        } else {
            listener->sendMessage(menuItem(QStringLiteral("MOVE_ITEM"), QString(),
                isOnServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
            listener->sendMessage(menuItem(QStringLiteral("DELETE_ITEM"), QString(), tr("Delete local changes")));
        }
    } else if (!isConflict && !canAddToParent) {
        // A new item in a parent that accepts no additions cannot be uploaded where it is, so the
        // choice is to move it or to delete it.
        listener->sendMessage(menuItem(QStringLiteral("MOVE_ITEM"), QString(), tr("Move and upload …")));
        listener->sendMessage(menuItem(QStringLiteral("DELETE_ITEM"), QString(), tr("Delete")));
    }
}

// Merges the state of the selected paths into one and derives from it which of the two pin actions
// would still change something.
void SocketApi::sendAvailabilityMenuEntries(const QStringList &paths, Folder *folder, SocketListener *listener) const
{
    std::optional<VfsItemAvailability> merged;
    for (const auto &path : paths) {
        const auto fileData = FileData::forPath(path);
        if (fileData.folder != folder) {
            continue;
        }
        const auto result = folder->vfs().availability(fileData.folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        // Mixed is the fallback when the state cannot be read, as it leaves both actions enabled.
        // An item the virtual file system does not know is skipped instead, so it does not turn
        // the whole result into Mixed.
        VfsItemAvailability availability = VfsItemAvailability::Mixed;
        if (result) {
            availability = *result;
        } else if (result.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        // The first usable path sets the value and later ones are merged in: AlwaysLocal,
        // AllHydrated, OnlineOnly gives AlwaysLocal, then AllHydrated, then Mixed.
        merged = merged ? mergeAvailability(*merged, availability) : availability;
    }
    // Empty when every path was skipped; there is then no state to show and no entry is sent.
    if (!merged) {
        return;
    }
    bool makeLocal = true;
    bool freeSpace = true;
    // Pinned items need no "make local", and items without local content have no space to free.
    // AllHydrated and Mixed keep both actions: downloaded files can still be pinned, and they can
    // also be freed.
    switch (*merged) {
    case VfsItemAvailability::AlwaysLocal:
        makeLocal = false;
        break;
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        freeSpace = false;
        break;
    default:
        break;
    }
    listener->sendMessage(menuItem(QStringLiteral("CURRENT_PIN"), QStringLiteral("d"), Utility::vfsCurrentAvailabilityText(*merged)));
    // When the theme enforces virtual files, the entry for keeping items local is left out, while
    // the current state and the online-only entry remain.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
        listener->sendMessage(menuItem(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), makeLocal ? QString() : QStringLiteral("d"),
            Utility::vfsPinActionText()));
    }
    listener->sendMessage(menuItem(QStringLiteral("MAKE_ONLINE_ONLY"), freeSpace ? QString() : QStringLiteral("d"),
        Utility::vfsFreeSpaceActionText()));
}

}
