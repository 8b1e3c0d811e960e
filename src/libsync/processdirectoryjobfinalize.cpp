// Conflicts, the last step of every item and the server permission checks
// of a directory job.

#include "processdirectoryjob.h"

#include "account.h"
#include "asserts.h"
#include "discoverye2e.h"
#include "discoverylogging.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>

namespace VRN {

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Directories have no content to conflict on.
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    if (dbEntry.isVirtualFile() || localEntry.isVirtualFile)
        item->_type = DorvEnums::ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        const bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime
            || (dbEntry.isValid() && dbEntry._modtime != localEntry.modtime && serverEntry.modtime == localEntry.modtime);
        if (isConflict) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        } else {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_inode = localEntry.inode;
        }
        qCDebug(lcDiscovery) << "DORV_INSTRUCTION_CONFLICT: File" << item->_file << "if (serverEntry.checksumHeader.isEmpty())";
        qCDebug(lcDiscovery) << "DORV_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size << "localEntry.size:" << localEntry.size
                             << "serverEntry.modtime:" << serverEntry.modtime << "localEntry.modtime:" << localEntry.modtime;
        return;
    }

    qCDebug(lcDiscovery) << "DORV_INSTRUCTION_CONFLICT: File" << item->_file << "if (!serverEntry.checksumHeader.isEmpty())";
    qCDebug(lcDiscovery) << "DORV_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size << "localEntry.size:" << localEntry.size
                         << "serverEntry.modtime:" << serverEntry.modtime << "localEntry.modtime:" << localEntry.modtime;

    const auto up = _phase->_journal->getUploadInfo(path.originalPath);
    if (up._valid && up._contentChecksum == serverEntry.checksumHeader) {
        // The server holds the content of an upload whose reply was lost.
        const bool same = localEntry.modtime == up._modtime && localEntry.size == up._size;
        item->_instruction = same ? DorvEnums::DORV_INSTRUCTION_NONE : DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: File" << item->_file
                             << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: up._valid:" << up._valid << "up._contentChecksum:" << up._contentChecksum
                             << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;

        SyncJournalFileRecord rec;
        if (_phase->_journal->getFileRecord(path.originalPath, &rec)) {
            rec._path = path.originalPath.toUtf8();
            rec._etag = serverEntry.etag;
            rec._fileId = serverEntry.fileId;
            rec._modtime = serverEntry.modtime;
            rec._type = item->_type;
            rec._fileSize = serverEntry.size;
            rec._remotePerm = serverEntry.remotePerm;
            rec._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::SharedItem) || serverEntry.isShared;
            rec._sharedByMe = serverEntry.isShared;
            rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            rec._checksumHeader = serverEntry.checksumHeader;
            const auto result = _phase->_journal->setFileRecord(rec);
            if (!result)
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << rec._path << result.error();
        }
        return;
    }

    qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: File" << item->_file
                         << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)";
    qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: up._valid:" << up._valid << "up._contentChecksum:" << up._contentChecksum
                         << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
    QueryMode recurseQueryServer)
{
    if (item->isEncrypted() && !_phase->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        emitItemDiscovered(item);
        return;
    }

    settleVirtualFileInstruction(item, path);

    if (path.originalPath != path.targetPath
        && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE || item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA)) {
        // A child of a renamed directory moves with it.
        ASSERT(_dirItem && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME);
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::Up;
        if (direction == SyncFileItem::Down) {
            _phase->_serverRenames[path.originalPath] = path.targetPath;
            _phase->_serverRenamesOnServer[path.originalPath] = path.serverPath;
        } else {
            _phase->_localRenames[path.originalPath] = path.targetPath;
        }
        item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
        item->_renameTarget = path.targetPath;
        item->_direction = direction;
    }

    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE) {
        writeDiscoveryTrace(item);
        qCInfo(lcDiscovery).noquote() << item->_discoveryTrace;
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        if (lcDiscovery().isDebugEnabled())
            writeDiscoveryTrace(item);
        qCDebug(lcDiscovery).noquote() << item->_discoveryTrace;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && !DiscoveryE2e::canEncrypt(_phase->_account)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC)
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up
        && _phase->isRemovalCancelled(path.localPath, path.originalPath)) {
        // Found gone by the walk of a moved folder's old name, after its
        // move was found: it moved with the folder.
        qCInfo(lcDiscovery) << item->_file << "moved with its folder: not removed";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        recurse = false;
    }

    const auto instructionBeforePermissionCheck = item->_instruction;
    if (!settleRecursion(item, path, recurse, recurseQueryLocal, recurseQueryServer, instructionBeforePermissionCheck))
        return;

    // Only an item with something to do keeps its trace past discovery.
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE || instructionBeforePermissionCheck != DorvEnums::DORV_INSTRUCTION_NONE)
        writeDiscoveryTrace(item);
    else
        dropDiscoveryTrace(item);

    if (item->_type == DorvEnums::ItemTypeVirtualDirectory) {
        qCDebug(lcDiscovery) << "do not recurse inside a virtual folder" << item->_file;
        recurse = false;
    }

    if (recurse) {
        queueWalkBelow(item, path, recurseQueryLocal, recurseQueryServer, instructionBeforePermissionCheck);
        return;
    }

    if (instructionBeforePermissionCheck == DorvEnums::DORV_INSTRUCTION_REMOVE
        || (item->_type == DorvEnums::ItemTypeVirtualFile && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW)) {
        _phase->_deletedItems[path.originalPath] = item;
    }
    emitItemDiscovered(item);
}

// What a placeholder's instruction and names become with the folder's
// kind of virtual files, or with none.
void ProcessDirectoryJob::settleVirtualFileInstruction(const SyncFileItemPtr &item, PathTuple &path)
{
    if (isSuffixVfs()) {
        if (item->_type == DorvEnums::ItemTypeVirtualFile) {
            appendVirtualFileSuffix(path.targetPath);
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
                appendVirtualFileSuffix(item->_renameTarget);
            } else {
                appendVirtualFileSuffix(item->_file);
            }
        }
        if (item->_type == DorvEnums::ItemTypeVirtualFileDehydration && item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            appendVirtualFileSuffix(item->_renameTarget);
        }
    }

    const auto vfs = _phase->_options._vfs;
    const bool vfsOn = vfs && vfs->mode() != Vfs::Off;
    if (vfsOn && (item->_type == DorvEnums::ItemTypeFile || item->_type == DorvEnums::ItemTypeDirectory)
        && item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE && !vfs->isPlaceHolderInSync(_phase->_localRootPath + path.localPath)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE && !item->isDirectory() && !vfsOn
        && (item->_type == DorvEnums::ItemTypeVirtualFile || item->_type == DorvEnums::ItemTypeVirtualFileDownload
            || item->_type == DorvEnums::ItemTypeVirtualFileDehydration)) {
        // Placeholders without virtual-file support: the journal stops treating them as such.
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = DorvEnums::ItemTypeFile;
    }
}

// Whether the entry is walked below, after the server's rights and the
// folder it is in had their say; false where a refused folder's walk took
// the item over.
bool ProcessDirectoryJob::settleRecursion(const SyncFileItemPtr &item, PathTuple &path, bool &recurse, QueryMode recurseQueryLocal,
    QueryMode recurseQueryServer, DorvEnums::SyncInstructions instructionBeforePermissionCheck)
{
    const auto vfs = _phase->_options._vfs;
    const bool vfsOn = vfs && vfs->mode() != Vfs::Off;
    const bool wouldRecurse = recurse;
    if (!checkPermissions(item)) {
        recurse = false;
        if (wouldRecurse && !item->isDirectory() && instructionBeforePermissionCheck == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
            && recurseQueryServer == NormalQuery) {
            noteServerRemovalsBelowRefusedFile(item, path);
        }
        if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && recurseQueryLocal == NormalQuery) {
            writeDiscoveryTrace(item);
            walkRefusedFolder(item, path, QString(), true);
            return false;
        }
    } else if (item->_isRestoration && item->isDirectory()) {
        recurse = true;
    } else if (!recurse && item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE
        && item->_direction == SyncFileItem::Up && holdsUndeletable(path.originalPath)) {
        // Its entries are not walked, but the journal knows one the server
        // does not let go: the folder's removal would take it along.
        DiscoveryPhase::restoreInstead(*item, tr("Not allowed to remove, restoring"));
        _hasRestoredChild = true;
        recurse = true;
    }
    if (_dirItem && !_dirItem->isDirectory() && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE
        && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down) {
        // The folder's place here holds a file that stays as it is: nothing
        // can be made below it. What the server has there waits with that
        // file, and stays on the server.
        qCInfo(lcDiscovery) << "Not making" << item->_file << "here: a file waits in its folder's place";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        item->_isRestoration = false;
        item->_errorString.clear();
        recurse = false;
    }
    if (_dirItem && !_dirItem->isDirectory() && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE
        && item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Down) {
        // Nor can the server's move of an entry into that folder be made
        // here: the entry stays where it is, and its row says why. The
        // removal at its old place stays cancelled.
        qCInfo(lcDiscovery) << "Not moving" << item->_file << "to" << item->_renameTarget << "here: a file waits in its folder's place";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        item->_status = SyncFileItem::SoftError;
        item->_rowStaysUntilSettled = true;
        item->_errorString = tr("Not moved here yet: a file waits in the place of the folder \"%1\" it goes into").arg(_dirItem->_file);
        recurse = false;
        if (vfsOn) {
            // What is left unread in it is read where the server has it now.
            vfs->noteWaitingServerMove(item->_fileId, item->_renameTarget);
        }
    }
    return true;
}

// The walk below the entry: now, after everything else for a removed
// folder, or once the file replacing the folder is decided.
void ProcessDirectoryJob::queueWalkBelow(const SyncFileItemPtr &item, PathTuple &path, QueryMode recurseQueryLocal,
    QueryMode recurseQueryServer, DorvEnums::SyncInstructions instructionBeforePermissionCheck)
{
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_replacesFolder) {
        // The walk below is the replaced folder's, where it was, not the
        // moved file's.
        path = _folderPaths.withName(path.localPath.mid(path.localPath.lastIndexOf(QLatin1Char('/')) + 1));
        _phase->_filesReplacingFolders.insert(path.originalPath, item);
    }
    const bool fileReplacesFolder =
        item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up && !item->isDirectory();
    if (fileReplacesFolder)
        _phase->_filesReplacingFolders.insert(path.originalPath, item);
    auto job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
    job->setInsideEncryptedTree(_isInsideEncryptedTree || item->isEncrypted());
    if (instructionBeforePermissionCheck == DorvEnums::DORV_INSTRUCTION_REMOVE) {
        // Removed folders are walked after everything else, so that a
        // rename found meanwhile can still take them back.
        job->setParent(_phase);
        _phase->_deletedItems[path.originalPath] = item;
        _phase->deferDeletedFolderJob(path.originalPath, job);
    } else if (fileReplacesFolder) {
        _phase->deferReplacedFolderJob(path.originalPath, job);
    } else {
        queueChildJob(job);
    }
}

bool ProcessDirectoryJob::holdsUndeletable(const QString &path) const
{
    const auto found = _phase->_journal->hasFileBelowPathWithout(path.toUtf8(), RemotePermissions::DeleteAllowed);
    if (!found) {
        // Unknown: nothing below it is given up for a removal.
        qCWarning(lcDiscovery) << "Could not read the journal below" << path << found.error();
        return true;
    }
    return *found;
}

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    switch (item->_instruction) {
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
        // The old entry has to go on the server first.
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::DeleteAllowed)) {
            if (item->isDirectory()) {
                qCWarning(lcDiscovery) << "checkForPermission: Not allowed to remove the file a folder replaces:" << item->_file;
                item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
                item->_errorString = tr("Not allowed to replace the file on the server: you don't have permission to remove it");
                return false;
            }
            // The folder comes back with what is in it; the file here
            // becomes a conflict copy.
            DiscoveryPhase::restoreInstead(*item, tr("Not allowed to remove, restoring"));
            item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
            item->_type = DorvEnums::ItemTypeDirectory;
            _phase->_foldersToRestore.append(item->_file);
            return true;
        }
        [[fallthrough]];
    case DorvEnums::DORV_INSTRUCTION_NEW: {
        const auto perms = destinationPermissions();
        if (perms.isNull())
            return true;
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::AddFolderAllowed)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:"
                                   << item->_file;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            // Refused, not ignored: it stays unsynced until the rights
            // change, and shows as a problem. Never blacklisted.
            item->_status = SyncFileItem::SoftError;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::AddFileAllowed)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
                                   << item->_file;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::SoftError;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            return false;
        }
        break;
    }
    case DorvEnums::DORV_INSTRUCTION_SYNC: {
        const auto perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::WriteAllowed))
            return true;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        // The item now describes the server's version.
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    case DorvEnums::DORV_INSTRUCTION_REMOVE: {
        // Below a folder renamed in this run the old path counts as well.
        const bool blocked = _phase->isRemovalBlocked(item->_file, item->_originalFile);
        // The folder above comes back for the refused move, not for this.
        const bool removedBeforeMove = blocked && _phase->isRemovedBeforeRefusedMove(*item);
        if (blocked && !removedBeforeMove) {
            _phase->keepBlockedRemoval(*item);
            return true;
        }
        const auto perms = item->_remotePerm;
        if (perms.isNull())
            return true;
        if (!perms.hasPermission(RemotePermissions::DeleteAllowed) || (!removedBeforeMove && isAnyParentBeingRestored(item->_file))) {
            DiscoveryPhase::restoreInstead(*item, tr("Not allowed to remove, restoring"));
            // No folder above it may give way to a file.
            _hasRestoredChild = true;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

}
