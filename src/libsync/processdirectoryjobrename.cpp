// Rename detection of a directory job: a deletion at one path and a new
// entry at another that are the same file become one rename.

#include "processdirectoryjob.h"

#include "account.h"
#include "discoverylogging.h"
#include "discoveryphase.h"
#include "filesystembase.h"
#include "platform/filefront.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"
#include "vio/dorvviolocal.h"

#include <QFileInfo>
#include <QTimer>

#include <functional>
#include <memory>

namespace VRN {

bool ProcessDirectoryJob::isDirectChild(const QString &path) const
{
    const QString &dir = _folderPaths.originalPath;
    return path.startsWith(dir) && path.lastIndexOf(QLatin1Char('/')) == dir.size();
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &path) const
{
    for (const auto &folder : std::as_const(_phase->_foldersToRestore)) {
        if (path.startsWith(folder + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << path << " is within the tree that's being restored" << folder;
            return true;
        }
    }
    return false;
}

RemotePermissions ProcessDirectoryJob::destinationPermissions() const
{
    // Nothing may arrive where the server has no folder to take it.
    if (_insideRefusedFolder)
        return RemotePermissions::fromDbValue(QByteArrayLiteral(" "));
    if (_replacesServerFile)
        return _parentDestinationPermissions;
    return !_listedFolderPermissions.isNull() ? _listedFolderPermissions
        : _dirItem                           ? _dirItem->_remotePerm
                                             : _listedFolderPermissions;
}

ProcessDirectoryJob::MovePermissionChecks ProcessDirectoryJob::checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath,
    bool isDirectory)
{
    const auto destPerms = destinationPermissions();
    const bool isRename = isDirectChild(srcPath);

    MovePermissionChecks checks;
    checks.destinationNewOK = destPerms.isNull()
        || destPerms.hasPermission(isDirectory ? RemotePermissions::AddFolderAllowed : RemotePermissions::AddFileAllowed);
    checks.sourceOK = srcPerm.isNull()
        || srcPerm.hasPermission(isRename ? RemotePermissions::RenameAllowed : RemotePermissions::MoveAllowed);
    checks.destinationOK = isRename || checks.destinationNewOK;
    return checks;
}

bool ProcessDirectoryJob::isMove(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &base, const QString &originalPath)
{
    if (!base.isValid()) {
        qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    if (!localEntry.isDirectory && !isSameFile(base, localEntry.modtime, localEntry.size)) {
        qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                            << "modtime:" << base._modtime << localEntry.modtime << ", "
                            << "size:" << base._fileSize << localEntry.size;
        return false;
    }
    // The file system hands a removed folder's inode to a new one: the inode
    // alone does not make a folder the one the journal knows.
    if (localEntry.isDirectory && !isKnownFolder(_phase->_localRootPath + path.localPath, localEntry.modtime, base)) {
        qCInfo(lcDiscovery) << "Not a move, the folder holds nothing of" << originalPath;
        return false;
    }

    // The old path must be gone; a change of letter case alone on a
    // case-preserving file system is a move.
    bool originalExists = FileSystem::fileExists(_phase->_localRootPath + originalPath);
    if (originalExists && Utility::fsCasePreserving() && originalPath.compare(path.localPath, Qt::CaseInsensitive) == 0)
        originalExists = originalPath == path.localPath;
    if (originalExists && isOldPathTakenByAnother(localEntry, base, originalPath)) {
        qCInfo(lcDiscovery) << "Base file" << originalPath << "was replaced by another entry";
        originalExists = false;
    }
    SyncJournalFileRecord other;
    if (originalExists && localEntry.isVirtualFile && base.isVirtualFile()
        && isPlaceholderOfAnotherRecord(originalPath, originalPath, localInfoAt(originalPath), &other)) {
        // Its own move is found where the walk meets it.
        qCInfo(lcDiscovery) << "Base file" << originalPath << "holds the placeholder of" << other.path() << "moved there";
        originalExists = false;
    }
    if (originalExists) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << originalPath;
        return false;
    }

    if (!base._checksumHeader.isEmpty() && item->_type == DorvEnums::ItemTypeFile && base._type == DorvEnums::ItemTypeFile) {
        if (computeLocalChecksum(base._checksumHeader, _phase->_localRootPath + path.localPath, item)) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << path.originalPath << item->_checksumHeader
                                << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                return false;
            }
        }
    }

    if (_phase->isRenameSource(originalPath)) {
        qCInfo(lcDiscovery) << "Not a move, base path already renamed";
        return false;
    }
    return true;
}

bool ProcessDirectoryJob::isSameFile(const SyncJournalFileRecord &record, qint64 modtime, qint64 size) const
{
    // Only a cloud-files placeholder shows its file's size and time.
    const auto vfs = _phase->_options._vfs;
    if (record.isVirtualFile() && !(vfs && vfs->mode() == Vfs::WindowsCfApi))
        return true;
    return record._modtime == modtime && record._fileSize == size;
}

bool ProcessDirectoryJob::isKnownFolder(const QString &absolutePath, qint64 modtime, const SyncJournalFileRecord &base) const
{
    const QString realPath = Platform::FileFront::pathBelow(absolutePath);
    // There when the journal last recorded what is on disk, it is the one
    // the journal knew with its inode.
    const QDateTime born = QFileInfo(realPath).birthTime();
    if (born.isValid() && born.toMSecsSinceEpoch() < _phase->_lastRecordedMs)
        return true;

    // Otherwise it still holds something the journal knows below the old
    // path, unchanged; a few entries show it for any real folder.
    constexpr int maxEntries = 1000;
    const QByteArray prefix = base._path + '/';
    const auto vfs = _phase->_options._vfs;
    QStringList folders { realPath };
    int seen = 0;
    while (!folders.isEmpty() && seen < maxEntries) {
        const QString folder = folders.takeFirst();
        auto *handle = dorv_vio_local_opendir(folder, false);
        if (!handle)
            continue;
        bool found = false;
        while (auto entry = dorv_vio_local_readdir(handle, vfs.data())) {
            if (++seen > maxEntries)
                break;
            const bool isFolder = entry->type == DorvEnums::ItemTypeDirectory || entry->type == DorvEnums::ItemTypeVirtualDirectory;
            SyncJournalFileRecord record;
            if (entry->type != DorvEnums::ItemTypeSkip && entry->inode != 0
                && _phase->_journal->getFileRecordByInode(entry->inode, &record) && record.isValid() && record._path.startsWith(prefix)
                && record.isDirectory() == isFolder
                && (isFolder ? record._modtime == entry->modtime : isSameFile(record, entry->modtime, entry->size))) {
                found = true;
                break;
            }
            if (isFolder)
                folders.append(folder + QLatin1Char('/') + QString::fromUtf8(entry->path));
        }
        dorv_vio_local_closedir(handle);
        if (found)
            return true;
    }
    if (seen > 0 || modtime != base._modtime)
        return false;
    // An empty folder, untouched since the last run, that was empty then.
    bool hadEntries = false;
    _phase->_journal->listFilesInPath(base._path, [&hadEntries](const SyncJournalFileRecord &) { hadEntries = true; });
    return !hadEntries;
}

bool ProcessDirectoryJob::isOldPathTakenByAnother(const LocalInfo &localEntry, const SyncJournalFileRecord &base,
    const QString &originalPath) const
{
    const QString absolutePath = _phase->_localRootPath + originalPath;
    // A folder in a file's place, or the reverse, is not the item that
    // was there.
    const QFileInfo info(absolutePath);
    if ((info.exists() || info.isSymLink()) && info.isDir() != base.isDirectory())
        return true;
    dorv_file_stat_s stat;
    if (base._inode == 0 || dorv_vio_local_stat(absolutePath, &stat) != 0 || stat.inode == base._inode)
        return false;
    // A placeholder at the old name came from elsewhere: its own move is
    // not known here, so nothing is decided for it.
    const auto vfs = _phase->_options._vfs;
    return !(localEntry.isVirtualFile && base.isVirtualFile() && vfs && vfs->isDehydratedPlaceholder(absolutePath));
}

bool ProcessDirectoryJob::removesEmptyPlaceholderAt(const QString &originalPath, const SyncJournalFileRecord &base) const
{
    const auto removal = _phase->_deletedItems.value(originalPath);
    const auto vfs = _phase->_options._vfs;
    if (!removal || removal->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Down
        || removal->isDirectory() || !vfs || base._inode == 0) {
        return false;
    }
    const QString absolutePath = _phase->_localRootPath + removal->_file;
    dorv_file_stat_s stat;
    if (QFileInfo(absolutePath).isDir() || dorv_vio_local_stat(absolutePath, &stat) != 0 || stat.inode == 0 || stat.inode == base._inode
        || !vfs->isDehydratedPlaceholder(absolutePath)) {
        return false;
    }
    SyncJournalFileRecord record;
    return _phase->_journal->getFileRecordByInode(stat.inode, &record) && !record.isValid();
}

bool ProcessDirectoryJob::canGoBack(const QString &originalPath, const QString &currentPath) const
{
    // Its old place is free, below folders that are there or can be made.
    const QString oldPlace = _phase->adjustRenamedPath(originalPath, SyncFileItem::Up);
    QString place = _phase->_localRootPath + oldPlace;
    if (FileSystem::fileExists(place) || isInItsMovedFolder(oldPlace, currentPath))
        return false;
    while (place.size() > _phase->_localRootPath.size()) {
        place.truncate(place.lastIndexOf(QLatin1Char('/')));
        const QFileInfo folder(place);
        if (folder.exists() || folder.isSymLink())
            return folder.isDir();
    }
    return true;
}

bool ProcessDirectoryJob::isInItsMovedFolder(const QString &oldPlace, const QString &currentPath) const
{
    // A folder above the old place that is gone from there is, by its
    // inode, a folder above the item now: the folder moved with the item in
    // it, whatever name the item took in there since.
    for (qsizetype slash = oldPlace.lastIndexOf(QLatin1Char('/')); slash > 0; slash = oldPlace.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = oldPlace.left(slash);
        if (QFileInfo(_phase->_localRootPath + folder).isDir())
            return false;
        SyncJournalFileRecord record;
        if (!_phase->_journal->getFileRecord(folder, &record) || !record.isValid() || !record.isDirectory() || record._inode == 0)
            continue;
        for (qsizetype up = currentPath.lastIndexOf(QLatin1Char('/')); up > 0; up = currentPath.lastIndexOf(QLatin1Char('/'), up - 1)) {
            dorv_file_stat_s stat;
            if (dorv_vio_local_stat(_phase->_localRootPath + currentPath.left(up), &stat) == 0 && stat.inode == record._inode)
                return true;
        }
    }
    return false;
}

void ProcessDirectoryJob::forgetRemovedPlaceholderSource(const SyncFileItemPtr &item, const QString &originalPath)
{
    // The file the placeholder stands for was removed on the server: nothing
    // is behind it. The journal forgets that file, and the next run removes
    // the placeholder as one it knows nothing of.
    qCInfo(lcDiscovery) << "The file" << originalPath << "that" << item->_file << "stands for was removed on the server";
    // A file with content of its own that took the old name is decided as
    // a change of the file known there, not as a new one (which in a folder
    // the server removed goes to the trash): only the record's link to the
    // placeholder goes. A placeholder or an unchanged file there is another
    // file's move, which the walk finds without the record.
    const LocalInfo oldPlace = localInfoAt(_phase->adjustRenamedPath(originalPath, SyncFileItem::Up));
    SyncJournalFileRecord movedThere;
    const bool ownContent = oldPlace.isValid() && !oldPlace.isDirectory && !oldPlace.isVirtualFile
        && !(_phase->_journal->getFileRecordByInode(oldPlace.inode, &movedThere) && movedThere.isValid()
            && isSameFile(movedThere, oldPlace.modtime, oldPlace.size));
    SyncJournalFileRecord record;
    if (ownContent && _phase->_journal->getFileRecord(originalPath, &record) && record.isValid()) {
        qCInfo(lcDiscovery) << "Keeping the record of" << originalPath << "for the file now there, without its inode";
        record._inode = 0;
        if (const auto result = _phase->_journal->setFileRecord(record); !result) {
            qCWarning(lcDiscovery) << "Failed to update a file record in the local DB" << originalPath << result.error();
        }
    } else if (!_phase->_journal->deleteFileRecord(originalPath)) {
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
    }
    _phase->_placeholdersOfRemovedFiles.insert(item->_file);
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_direction = SyncFileItem::None;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = tr("\"%1\", which this file stands for, was removed on the server: it goes with the next sync").arg(originalPath);
    requestFollowUpSync();
}

void ProcessDirectoryJob::keepPlaceholderOfFileMovedOnServer(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const QString &originalPath)
{
    const QString there = _phase->_serverRenames.value(originalPath);
    qCInfo(lcDiscovery) << "The file" << originalPath << "that" << item->_file << "stands for was moved to" << there << "on the server";
    if (_phase->_serverRenameSourcesHere.value(originalPath) == path.localPath) {
        // The placeholder follows that move from here: a placeholder holds
        // nothing of its own, and the server's move stands.
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        return;
    }
    // The run takes its record along elsewhere: the placeholder's move goes
    // up from there with the next run. Until then the server's file is all
    // there is of it.
    newVirtualFileCheck(item, path, localEntry);
    _phase->_placeholderContentSources.insert(originalPath);
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_direction = SyncFileItem::None;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = tr("Not moved on the server yet: \"%1\", which this online-only file stands for, was moved to \"%2\" there "
                            "meanwhile; it moves from there with the next sync")
                             .arg(originalPath, there);
    requestFollowUpSync();
}

bool ProcessDirectoryJob::keepPlaceholderOfFileInFolderElsewhere(const SyncFileItemPtr &item, const QString &originalPath)
{
    // A folder above the file went elsewhere on the server, where the walk
    // did not look: the file may be in it there. Its record stays, and the
    // placeholder reads it there meanwhile.
    for (auto slash = originalPath.lastIndexOf(QLatin1Char('/')); slash > 0; slash = originalPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = originalPath.left(slash);
        SyncJournalFileRecord record;
        if (!_phase->_journal->getFileRecord(folder, &record) || !record.isValid() || !record.isDirectory() || record._fileId.isEmpty())
            continue;
        const QString there = _phase->_serverFoldersElsewhere.value(record._fileId);
        if (there.isEmpty())
            continue;
        if (_phase->_walkedFolders.contains(there))
            return false;
        qCInfo(lcDiscovery) << "The folder" << folder << "of" << originalPath << "that" << item->_file << "stands for is at" << there
                            << "on the server, not looked into: keeping its record";
        if (const auto vfs = _phase->_options._vfs)
            vfs->noteWaitingServerMove(record._fileId, there);
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        item->_status = SyncFileItem::SoftError;
        item->_errorString = tr("Not moved on the server yet: the folder \"%1\" of \"%2\", which this online-only file stands for, is at "
                                "\"%3\" on the server now")
                                 .arg(folder, originalPath, there);
        return true;
    }
    return false;
}

bool ProcessDirectoryJob::removeFolderOfForgottenPlaceholder(const SyncFileItemPtr &item, const PathTuple &path,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    // Only now is it known that the folder is gone: in a later run the
    // placeholder looks the same as one whose folder went with a folder the
    // server removed, and that folder comes back.
    const auto folderItem = _phase->_foldersReplacedByMoves.constFind(path.originalPath);
    if (!item->_replacesFolder || folderItem == _phase->_foldersReplacedByMoves.cend() || !dbEntry.isDirectory()
        || (serverEntry.isValid() && !serverEntry.isDirectory)
        || (!dbEntry._remotePerm.isNull() && !dbEntry._remotePerm.hasPermission(RemotePermissions::DeleteAllowed))
        || holdsUndeletable(path.originalPath) || isInodeInLocalTree(dbEntry._inode, true, dbEntry.path())) {
        return false;
    }
    if (folderItem->_instruction != DorvEnums::DORV_INSTRUCTION_NONE || (serverEntry.isValid() && serverEntry.etag != dbEntry._etag)) {
        if (serverEntry.isValid()) {
            // The server changed the folder: it comes back with the next
            // run, which no longer knows the file, for those changes only.
            // The user's removals in it go up then.
            qCInfo(lcDiscovery) << path.originalPath
                                << "holds a placeholder of a removed file; its own folder, changed on the server, is nowhere here";
            _phase->_foldersRemovedUnderForgottenPlaceholders.insert(path.originalPath);
            _phase->_folderRemovalsLeftToNextRun.insert(path.originalPath);
        }
        return false;
    }
    qCInfo(lcDiscovery) << path.originalPath << "holds a placeholder of a removed file; its own folder is nowhere here";
    item->_instruction = folderItem->_instruction;
    item->_direction = folderItem->_direction;
    item->_type = dbEntry._type;
    item->_size = dbEntry._fileSize;
    item->_modtime = dbEntry._modtime;
    item->_checksumHeader = dbEntry._checksumHeader;
    item->_status = SyncFileItem::NoStatus;
    item->_errorString.clear();
    item->_replacesFolder = false;
    item->_replacedFolderEtag.clear();
    _phase->_foldersReplacedByMoves.erase(folderItem);
    _phase->_foldersRemovedUnderForgottenPlaceholders.insert(path.originalPath);
    processFileAnalyzeLocalInfo(item, path, LocalInfo(), serverEntry, dbEntry, recurseQueryServer);
    return true;
}

bool ProcessDirectoryJob::isRemovedFileOfCopiedFolder(const PathTuple &path, const QString &originalPath) const
{
    return !_copiedFolderOrigin.isEmpty()
        && originalPath == PathTuple::joinPath(_copiedFolderOrigin, path.localPath.mid(path.localPath.lastIndexOf(QLatin1Char('/')) + 1));
}

void ProcessDirectoryJob::dropRemovedFileOfCopiedFolder(const SyncFileItemPtr &item, const SyncJournalFileRecord &base)
{
    // The move was refused, so the file did not move: the server's removal
    // of it holds, and the copy does not bring it back.
    qCInfo(lcDiscovery) << "The file" << base.path() << "that came to" << item->_file
                        << "with a refused folder move was removed on the server";
    item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_originalFile = base.path();
    _phase->_filesOfRemovedRecords.insert(item->_file, base);
}

void ProcessDirectoryJob::markCopyOfRefusedMove(const SyncFileItemPtr &item, const QString &originalPath)
{
    if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up
        && !_queuedSubJobs.empty() && _queuedSubJobs.back()->_dirItem == item) {
        _queuedSubJobs.back()->_copiedFolderOrigin = originalPath;
    }
}

bool ProcessDirectoryJob::isPlaceholderOfAnotherRecord(const QString &localPath, const QString &journalPath, const LocalInfo &localEntry,
    SyncJournalFileRecord *base) const
{
    const auto vfs = _phase->_options._vfs;
    if (!localEntry.isVirtualFile || localEntry.isDirectory || localEntry.inode == 0 || !vfs || vfs->mode() != Vfs::WindowsCfApi
        || !vfs->isDehydratedPlaceholder(_phase->_localRootPath + localPath)) {
        return false;
    }
    SyncJournalFileRecord record;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &record) || !record.isValid() || record.path() == journalPath
        || !record.isVirtualFile() || record._fileSize != localEntry.size) {
        return false;
    }
    *base = record;
    return true;
}

LocalInfo ProcessDirectoryJob::localInfoAt(const QString &localPath) const
{
    LocalInfo info;
    dorv_file_stat_s stat;
    const QString absolutePath = _phase->_localRootPath + localPath;
    if (dorv_vio_local_stat(absolutePath, &stat) != 0) {
        return info;
    }
    const auto vfs = _phase->_options._vfs;
    info.name = localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1);
    info.inode = stat.inode;
    info.size = stat.size;
    info.modtime = stat.modtime;
    info.isDirectory = QFileInfo(absolutePath).isDir();
    info.isVirtualFile = !info.isDirectory && vfs && vfs->isDehydratedPlaceholder(absolutePath);
    return info;
}

bool ProcessDirectoryJob::isOldNameReplaced(const QString &originalPath) const
{
    // Found under the name a moved folder gave it, which the local path
    // of the old name does not show. A placeholder there, or an entry
    // found moved itself, is another file's move: swaps are two moves.
    // A file of its own there keeps the record's type until it goes up.
    const auto replaced = _phase->_replacedEntries.value(originalPath);
    if (!replaced || replaced->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME)
        return false;
    const auto vfs = _phase->_options._vfs;
    return replaced->_type != DorvEnums::ItemTypeVirtualFile
        || !(vfs && vfs->isDehydratedPlaceholder(_phase->_localRootPath + replaced->_file));
}

void ProcessDirectoryJob::holdBackOldNameChange(const QString &originalPath)
{
    const auto replaced = _phase->_replacedEntries.take(originalPath);
    if (replaced && replaced->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && replaced->_direction == SyncFileItem::Up) {
        // The entry there moved from elsewhere too (a swap): both moves go
        // up in this run, one of them by way of a name aside.
        qCInfo(lcDiscovery) << replaced->_file << "moves to" << replaced->_renameTarget << "while" << originalPath << "moves away";
        return;
    }
    const auto movedInAcrossTypes = [&] {
        const LocalInfo there = localInfoAt(originalPath);
        SyncJournalFileRecord record;
        return _phase->_journal->getFileRecord(originalPath, &record) && record.isValid() && record.isDirectory() != there.isDirectory
            && isEntryOfAnotherRecord(originalPath, originalPath, there);
    };
    if ((replaced && replaced->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE) || movedInAcrossTypes()) {
        // Refused with its own row (a move of its own, or an entry the
        // server does not take there), which the next run would show
        // again; or a move of its own into the old name, still being
        // checked or met where the walk reaches the old name in this run.
        return;
    }
    if (replaced) {
        qCInfo(lcDiscovery) << "Holding back" << replaced->_file << replaced->_instruction << "until the entry it replaced has moved";
        if (replaced->isDirectory()) {
            // What was discovered inside the new folder waits with it; what
            // was found gone from it went along with the move.
            _phase->_heldBackPaths.insert(replaced->_file);
            _phase->cancelRemovalsBelow(originalPath);
        }
        replaced->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        replaced->_direction = SyncFileItem::None;
    }
    // When the walk reaches the old name later it is skipped as a rename
    // source; either way the next run takes the new entry, once the move
    // is made.
    _phase->_followUpAfterMoves.insert(originalPath);
}

void ProcessDirectoryJob::applyUploadRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
    const QString &originalPath)
{
    const QString serverOriginalPath = _phase->adjustRenamedPath(originalPath, SyncFileItem::Down);
    _phase->_localRenames[originalPath] = path.targetPath;
    // Held back while its own move was still being checked (a folder and a
    // file that swap names): it is that move, and what is in it goes along.
    _phase->_heldBackPaths.remove(path.targetPath);
    if (base.isDirectory()) {
        // What the walk of its old name (now another entry's) found gone
        // below it moves with it; its own content is walked where it is now.
        _phase->cancelRemovalsBelow(originalPath);
        _phase->followScheduledDiscovery(originalPath, path.targetPath);
    }

    item->_renameTarget = path.targetPath;
    path.serverPath = serverOriginalPath;
    item->_file = serverOriginalPath;
    path.originalPath = originalPath;
    item->_originalFile = originalPath;

    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    item->_fileId = base._fileId;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_sharedByMe = base._sharedByMe;
    item->_etag = base._etag;
    item->_type = base._type;
    if (item->_type == DorvEnums::ItemTypeVirtualFileDownload)
        item->_type = DorvEnums::ItemTypeVirtualFile;
    if (item->_type == DorvEnums::ItemTypeVirtualFileDehydration) {
        item->_type = DorvEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
}

bool ProcessDirectoryJob::detectUploadRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer, SyncJournalFileRecord &base,
    const std::function<void()> &notMoved)
{
    bool isE2eMove = false;
    bool isOnlineOnlyItem = false;
    switch (uploadRenameCandidate(item, path, localEntry, base, isE2eMove, isOnlineOnlyItem)) {
    case UploadRenameCandidate::Decided:
        return true;
    case UploadRenameCandidate::NotMoved:
        return false;
    case UploadRenameCandidate::Moved:
        break;
    }
    const QString originalPath = base.path();

    const bool serverHasMountRootProperty = _phase->_account->serverHasMountRootProperty();
    const bool isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::MountedItem) && base.isDirectory();
    // The server may have changed the entry's rights since the journal
    // recorded them: its listing of this run decides.
    const auto checks = checkMovePermissions(_phase->_changedPermissions.value(originalPath, base._remotePerm), originalPath,
        item->isDirectory());

    if (checks.sourceOK && checks.destinationOK && !(serverHasMountRootProperty && isExternalStorage)
        && !(isE2eMove && isOnlineOnlyItem)) {
        checkUploadRenameOnServer(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base, isOnlineOnlyItem, notMoved);
        return true;
    }

    takeUploadRenameWithoutPermission(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base, checks, isExternalStorage,
        isE2eMove, isOnlineOnlyItem, notMoved);
    return true;
}

// Whether the entry is the journal record its inode names, moved here: not
// a move, a move decided already (or a journal error), or a move to check.
ProcessDirectoryJob::UploadRenameCandidate ProcessDirectoryJob::uploadRenameCandidate(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, SyncJournalFileRecord &base, bool &isE2eMove, bool &isOnlineOnlyItem)
{
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportJournalError();
        return UploadRenameCandidate::Decided;
    }
    const QString originalPath = base.path();
    if (_insideRefusedFolder && !_refusedFolderOrigin.isEmpty()
        && originalPath == PathTuple::joinPath(_refusedFolderOrigin, path.localPath.mid(path.localPath.lastIndexOf(QLatin1Char('/')) + 1))) {
        // It moved with its folder, which goes back or stays as a whole.
        if (localEntry.isDirectory)
            walkRefusedFolder(item, path, originalPath, false);
        return UploadRenameCandidate::Decided;
    }
    const bool isMoveResult = isMove(item, path, localEntry, base, originalPath);

    const auto vfs = _phase->_options._vfs;
    isE2eMove = isMoveResult && (base.isE2eEncrypted() || _isInsideEncryptedTree);
    isOnlineOnlyItem = vfs && vfs->mode() == Vfs::WindowsCfApi
        && (localEntry.isDirectory || vfs->isDehydratedPlaceholder(_phase->_localRootPath + path.localPath));

    if (isE2eMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << originalPath;
        _phase->_permanentDeletionPaths.insert(originalPath);
        if (isOnlineOnlyItem) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Moved to invalid target, restoring");
        }
    }

    if (!isMoveResult || (isE2eMove && !isOnlineOnlyItem))
        return UploadRenameCandidate::NotMoved;
    return UploadRenameCandidate::Moved;
}

// What took the old place of a move, which decides whether the server's
// file there is still the content the move carries.
ProcessDirectoryJob::UploadRenameOldPlace ProcessDirectoryJob::uploadRenameOldPlace(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry, const SyncJournalFileRecord &base, const QString &originalPath)
{
    UploadRenameOldPlace oldPlace;
    oldPlace.taken = isOldPathTakenByAnother(localEntry, base, originalPath);
    // A folder in a file's old place, or the reverse: the swap's other
    // half moves in there, so the file cannot stay.
    const QFileInfo oldEntry(_phase->_localRootPath + originalPath);
    oldPlace.takenByOtherType = oldPlace.taken && oldEntry.exists() && oldEntry.isDir() != base.isDirectory();
    // A read file swapped with another record's placeholder: the edit
    // another client made follows the file, as the placeholder holds
    // nothing of it.
    SyncJournalFileRecord swappedWith;
    oldPlace.swappedWithPlaceholder = oldPlace.taken && !base.isDirectory() && !base.isVirtualFile()
        && isPlaceholderOfAnotherRecord(originalPath, originalPath, localInfoAt(originalPath), &swappedWith);
    // Or with this record's read file, as it was: the edit follows the
    // file too, as the file in its old place goes where this one was.
    oldPlace.swappedWithReadFile = oldPlace.taken && !base.isDirectory() && !base.isVirtualFile()
        && path.originalPath == path.targetPath && isSwapWithServerChange(path, localEntry, dbEntry);
    return oldPlace;
}

// A move the server allows: taken at once where the walk found its old
// path removed, otherwise once the server says what is at the old path.
void ProcessDirectoryJob::checkUploadRenameOnServer(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer, const SyncJournalFileRecord &base,
    bool isOnlineOnlyItem, const std::function<void()> &notMoved)
{
    const QString originalPath = base.path();
    const UploadRenameOldPlace oldPlace = uploadRenameOldPlace(path, localEntry, dbEntry, base, originalPath);
    // The server removed the old place: no move there to make, the
    // server's answer decides what goes up.
    const auto [found, oldEtag] =
        _phase->isRemovedOnServer(originalPath) ? QPair<bool, QByteArray>() : _phase->findAndCancelDeletedJob(originalPath);
    if (found) {
        recurseQueryServer = oldEtag == base._etag ? ParentNotChanged : NormalQuery;
        if (oldPlace.taken || isOldNameReplaced(originalPath))
            holdBackOldNameChange(originalPath);
        applyUploadRename(item, path, base, originalPath);
        finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    // The old path's deletion was not discovered yet: ask the server
    // whether it is still the same item.
    ++_pendingAsyncCount;
    using Check = std::function<void(const HttpResult<QByteArray> &)>;
    const auto check = std::make_shared<Check>();
    const auto ask = [this, base, weakCheck = std::weak_ptr<Check>(check)](const QString &askedPath) {
        QString serverOriginalPath = _phase->_remoteRootPath + askedPath;
        if (base.isVirtualFile() && isSuffixVfs())
            chopVirtualFileSuffix(serverOriginalPath);
        auto job = new RequestEtagJob(_phase->_account, serverOriginalPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [check = weakCheck.lock()](const HttpResult<QByteArray> &etag) { (*check)(etag); });
        _phase->startRenameCheck(job);
    };
    UploadRenameCheck state{item, path, localEntry, serverEntry, dbEntry, base, originalPath, oldPlace, isOnlineOnlyItem,
        recurseQueryServer, notMoved};
    *check = [this, state, askedPath = _phase->serverPathBeforeRun(originalPath), ask, waited = false,
                 weakCheck = std::weak_ptr<Check>(check)](const HttpResult<QByteArray> &etag) mutable {
        const QString &originalPath = state.originalPath;
        if (!etag && etag.error().code == 404 && _phase->serverPathBeforeRun(originalPath) != askedPath) {
            // The walk found it, or a folder above it, renamed on the
            // server since it was asked for: asked again there.
            askedPath = _phase->serverPathBeforeRun(originalPath);
            qCInfo(lcDiscovery) << originalPath << "was renamed on the server meanwhile: asking for it at" << askedPath;
            ask(askedPath);
            return;
        }
        if (!etag && etag.error().code == 404 && !waited) {
            // A folder above it may yet turn out renamed on the
            // server: the walk decides, not the order of answers.
            waited = true;
            const auto keep = weakCheck.lock();
            // An unread file's placeholder holds nothing of its
            // own: it is not decided gone before the walk showed
            // whether the server moved the file itself.
            if (keep && _phase->parkRenameCheck(this, originalPath, state.base._fileId, etag.error(),
                            [keep](const HttpResult<QByteArray> &answer) { (*keep)(answer); },
                            state.isOnlineOnlyItem && !state.item->isDirectory())) {
                return;
            }
        }
        decideUploadRenameFromServer(state, etag);
    };
    ask(_phase->serverPathBeforeRun(originalPath));
}

// The server's answer about a move's old path: the move goes up, the
// placeholder waits or goes, or the entry is no move after all.
void ProcessDirectoryJob::decideUploadRenameFromServer(UploadRenameCheck &state, const HttpResult<QByteArray> &etag)
{
    const auto &item = state.item;
    auto &path = state.path;
    const auto &localEntry = state.localEntry;
    const auto &serverEntry = state.serverEntry;
    const auto &dbEntry = state.dbEntry;
    const auto &base = state.base;
    const QString &originalPath = state.originalPath;
    const auto &oldPlace = state.oldPlace;
    const bool isOnlineOnlyItem = state.isOnlineOnlyItem;
    const auto &notMoved = state.notMoved;
    const QueryMode initialRecurseQueryServer = state.initialRecurseQueryServer;
    QueryMode recurseQueryServer = initialRecurseQueryServer;
    // A placeholder holds nothing of its own: the server's file
    // moves as it is now, edited or not, and comes down later.
    // So does a file unchanged here whose old place another type
    // of entry took: the other client's edit follows it.
    const bool sameContent = etag && (*etag == base._etag || item->isDirectory() || isOnlineOnlyItem || oldPlace.takenByOtherType
                                        || oldPlace.swappedWithPlaceholder || oldPlace.swappedWithReadFile);
    // The walk may have listed the source's new rights meanwhile;
    // a placeholder that may not move is left to the server's
    // refusal, which puts it back.
    const bool mayStillMove = (isOnlineOnlyItem && !item->isDirectory())
        || checkMovePermissions(_phase->_changedPermissions.value(originalPath, base._remotePerm), originalPath,
            item->isDirectory())
               .sourceOK;
    if (!etag && etag.error().code == 404 && isOnlineOnlyItem && !item->isDirectory()
        && _phase->_serverRenames.contains(originalPath)) {
        keepPlaceholderOfFileMovedOnServer(item, path, localEntry, originalPath);
    } else if (!etag && etag.error().code == 404 && isOnlineOnlyItem && !item->isDirectory()) {
        if (!keepPlaceholderOfFileInFolderElsewhere(item, originalPath)) {
            forgetRemovedPlaceholderSource(item, originalPath);
            if (removeFolderOfForgottenPlaceholder(item, path, serverEntry, dbEntry, initialRecurseQueryServer)) {
                asyncCheckDone();
                return;
            }
        }
    } else if (!etag && etag.error().code == 404 && !item->isDirectory() && isRemovedFileOfCopiedFolder(path, originalPath)) {
        dropRemovedFileOfCopiedFolder(item, base);
    } else if (!etag || !sameContent || !mayStillMove || _phase->isRenameSource(originalPath)
        || (isAnyParentBeingRestored(originalPath) && !isDirectChild(originalPath))) {
        qCInfo(lcDiscovery) << "Can't rename because the etag has changed, the directory is gone, the server no longer "
                               "allows the move or we are restoring one of the file's parents."
                            << originalPath;
        // The server removed the old place: what took it here is
        // not what the server removed.
        if (!etag && etag.error().code == 404 && oldPlace.taken && item->isDirectory())
            _phase->takeFolderInRemovedPlaceAsNew(originalPath, base._inode);
        if (notMoved)
            notMoved();
        newVirtualFileCheck(item, path, localEntry);
        listAgainForRecordOfFileElsewhere(item, path, serverEntry, dbEntry);
    } else {
        _phase->findAndCancelDeletedJob(originalPath);
        // The walk may have met what took the old name while
        // the server was asked.
        if (oldPlace.taken || isOldNameReplaced(originalPath))
            holdBackOldNameChange(originalPath);
        applyUploadRename(item, path, base, originalPath);
        item->_movesWithServerChange = *etag != base._etag && !item->isDirectory();
        // A directory whose content changed is still the same directory.
        recurseQueryServer = *etag == base._etag ? ParentNotChanged : NormalQuery;
    }
    // A file in a removed folder's place walks what the folder held.
    const bool replacesFolder = item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_replacesFolder;
    // So does one that, no move after all, goes up in the place of
    // a folder the server has: what another client put there is
    // seen before the folder goes.
    const bool replacesServerFolder = !replacesFolder && serverEntry.isDirectory && !item->isDirectory()
        && item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up;
    processFileFinalize(item, path, item->isDirectory() || replacesFolder || replacesServerFolder,
        replacesFolder || replacesServerFolder ? ParentDontExist : NormalQuery,
        replacesFolder ? initialRecurseQueryServer : recurseQueryServer);
    if (etag && !mayStillMove)
        markCopyOfRefusedMove(item, originalPath);
    asyncCheckDone();
}

// A move the server does not allow, or that may not go up as a move: the
// entry goes up as a copy, or is refused and goes back or stays.
void ProcessDirectoryJob::takeUploadRenameWithoutPermission(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer, const SyncJournalFileRecord &base,
    const MovePermissionChecks &checks, bool isExternalStorage, bool isE2eMove, bool isOnlineOnlyItem,
    const std::function<void()> &notMoved)
{
    const QString originalPath = base.path();
    const bool serverHasMountRootProperty = _phase->_account->serverHasMountRootProperty();
    qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                        << "source:" << checks.sourceOK << ", target:" << checks.destinationOK
                        << ", targetNew:" << checks.destinationNewOK << ", isExternalStorage:" << isExternalStorage
                        << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                        << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << base.path();
    if (localEntry.type == DorvEnums::ItemTypeVirtualDirectory && !serverEntry.isValid()) {
        // What was moved into it is seen only when it is walked.
        qCInfo(lcDiscovery) << "Virtual directory" << path.localPath << "moved here is walked as a folder";
        item->_type = DorvEnums::ItemTypeDirectory;
    }
    // A placeholder holds no content to go up as a copy: it goes back.
    const bool placeholderMayNotMove = !checks.sourceOK && isOnlineOnlyItem && !localEntry.isDirectory;
    if (placeholderMayNotMove) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_errorString = tr("Not allowed because you don't have permission to move \"%1\"").arg(originalPath);
    } else {
        // Copied, not moved: what it replaced here is decided as without a
        // move. Refused where it is, it goes back instead.
        if (notMoved && checks.destinationNewOK && !isExternalStorage && !(isE2eMove && isOnlineOnlyItem))
            notMoved();
        newVirtualFileCheck(item, path, localEntry);
        const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
            || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
        if (localEntry.isDirectory && !checks.destinationNewOK && item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE && noServerEntry) {
            // In the place of a folder the server no longer has here: it is
            // not that folder, and may not go up as itself.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_direction = SyncFileItem::Up;
        }
    }
    finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
    if (!checks.sourceOK)
        markCopyOfRefusedMove(item, originalPath);

    if (!checks.destinationNewOK || isExternalStorage || (isE2eMove && isOnlineOnlyItem) || placeholderMayNotMove) {
        const bool refused = item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE;
        // The placeholder that took the old name stands for nothing: its
        // removal holds, and the refused item waits where it is.
        const bool placeholderGoes = refused && removesEmptyPlaceholderAt(originalPath, base);
        if (placeholderGoes)
            qCInfo(lcDiscovery) << "The placeholder at" << originalPath << "stands for nothing and goes; the move from there waits";
        // Left here for good, what it holds stands for what the server has
        // at the old place: whichever of the two walks came first, the
        // source's walk lists what the server changed there.
        const bool sourceHeld = refused && !placeholderGoes && !canGoBack(originalPath, path.localPath)
            && _phase->holdRemovalOfWalkedSource(originalPath);
        const auto [found, oldEtag] =
            placeholderGoes || sourceHeld ? QPair<bool, QByteArray>() : _phase->findAndCancelDeletedJob(originalPath);
        Q_UNUSED(oldEtag)
        if (refused) {
            // The engine puts the item back where it came from, or leaves it
            // where the user put it; the old path keeps its journal records
            // and its place on the server either way.
            _phase->_refusedMoves.insert(item->_file, originalPath);
            // Nothing below a refused folder is propagated: a placeholder
            // left in one shows its row through the content keeper.
            if (_insideRefusedFolder && isOnlineOnlyItem && !localEntry.isDirectory)
                _phase->_placeholdersInRefusedFolders.insert(item->_file);
            emit _phase->remnantReadOnlyFolderDiscovered(item);
            // What moved with a refused folder is no move of its own.
            if (item->isDirectory() && !_queuedSubJobs.empty() && _queuedSubJobs.back()->_dirItem == item)
                _queuedSubJobs.back()->_refusedFolderOrigin = originalPath;
            if (item->isDirectory() && base.isDirectory() && !sourceHeld)
                noteServerRemovalsBelowTakenPlace(base);
        }
        if (found && !refused) {
            qCInfo(lcDiscovery) << "Undid remove instruction on source" << originalPath;
            if (!_phase->_journal->deleteFileRecord(originalPath, true))
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
            _phase->_journal->schedulePathForRemoteDiscovery(originalPath);
            requestFollowUpSync();
        } else {
            if (!found && !placeholderGoes)
                qCInfo(lcDiscovery) << "Preventing future remove on source" << originalPath;
            // Removals below it found already or later are held alike.
            _phase->blockRemovalsBelow(originalPath);
            // Taken as a copy, the folder leaves its old records to no walk;
            // a refused one goes back, where the walk meets them.
            if (!found && !placeholderGoes && !refused && item->isDirectory())
                removeFilesGoneBelowTakenPlace(originalPath);
        }
        if (refused) {
            // What the server changed at the old place meanwhile arrives once
            // the item is back there: the run after this one lists it.
            const qsizetype slash = std::max<qsizetype>(0, originalPath.lastIndexOf(QLatin1Char('/')));
            _phase->scheduleRemoteDiscovery(base.isDirectory() ? originalPath : originalPath.left(slash));
            if (canGoBack(originalPath, path.localPath))
                requestFollowUpSync();
        }
    }
}

void ProcessDirectoryJob::removeFilesGoneBelowTakenPlace(const QString &origin)
{
    // The folder keeps its old place on the server. Where another entry took
    // that place here, no walk meets the records below it: a file of them
    // that is nowhere here by its inode was removed by the user, and goes.
    const QFileInfo there(_phase->_localRootPath + origin);
    if ((!there.exists() && !there.isSymLink()) || (there.isDir() && !there.isSymLink())
        || _phase->adjustRenamedPath(origin, SyncFileItem::Down) != origin) {
        return;
    }
    std::vector<SyncJournalFileRecord> below;
    const bool read = _phase->_journal->getFilesBelowPath(origin.toUtf8(), [&](const SyncJournalFileRecord &record) {
        const bool file = record._type == DorvEnums::ItemTypeFile || record._type == DorvEnums::ItemTypeVirtualFile;
        const bool mayGo = record._remotePerm.isNull() || record._remotePerm.hasPermission(RemotePermissions::DeleteAllowed);
        if (file && mayGo && !record.isE2eEncrypted() && record._inode != 0 && record.path() != origin)
            below.push_back(record);
    });
    if (!read) {
        reportJournalError();
        return;
    }
    for (const auto &record : below) {
        // A folder given the file's inode again is not the file.
        const bool here = anyLocalEntryWithInode(record._inode, [](const QString &, const QFileInfo &info) {
            return !info.isDir() || info.isSymLink();
        });
        if (here)
            continue;
        auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        item->_originalFile = item->_file;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
        qCInfo(lcDiscovery) << "Removing" << item->_file << "on the server: the user removed it from the folder whose move was refused";
        emitItemDiscovered(item);
    }
}

void ProcessDirectoryJob::applyDownloadRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
    const QString &originalPath, const QString &movedSource)
{
    const QString localSource = movedSource.isEmpty() ? _phase->adjustRenamedPath(originalPath, SyncFileItem::Up) : movedSource;
    _phase->_serverRenames[originalPath] = path.targetPath;
    if (!movedSource.isEmpty())
        _phase->_serverRenameSourcesHere.insert(originalPath, movedSource);
    _phase->_serverRenamesOnServer[originalPath] = path.serverPath;

    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path.targetPath;
    item->_file = localSource;
    item->_originalFile = originalPath;
    path.originalPath = originalPath;
    path.localPath = localSource;
    qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

QString ProcessDirectoryJob::placeholderMovedFrom(const QString &localSource, const SyncJournalFileRecord &base) const
{
    const auto vfs = _phase->_options._vfs;
    if (!base.isVirtualFile() || base._inode == 0 || !vfs || vfs->mode() != Vfs::WindowsCfApi)
        return {};
    const LocalInfo there = localInfoAt(localSource);
    SyncJournalFileRecord other;
    if (!there.isValid() || there.inode == base._inode || !isPlaceholderOfAnotherRecord(localSource, base.path(), there, &other))
        return {};
    QString moved;
    anyLocalEntryWithInode(base._inode, [&](const QString &found, const QFileInfo &info) {
        if (info.isDir() || !vfs->isDehydratedPlaceholder(_phase->_localRootPath + found))
            return false;
        moved = found;
        return true;
    });
    if (!moved.isEmpty())
        qCInfo(lcDiscovery) << "The placeholder of" << base.path() << "is at" << moved << "and" << localSource << "holds that of" << other.path();
    return moved;
}

bool ProcessDirectoryJob::isBelowFolderMovedAway(const QString &localPath) const
{
    for (auto slash = localPath.lastIndexOf(QLatin1Char('/')); slash > 0; slash = localPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = localPath.left(slash);
        const QFileInfo info(_phase->_localRootPath + folder);
        if (info.isDir())
            return isFolderTakenByAnother(folder);
        if (_phase->_localRenames.contains(folder))
            return true;
        if (info.exists() || info.isSymLink()) {
            // Another entry took its name. The folder's move may not be
            // checked yet, but the folder is elsewhere here by its inode:
            // not a folder that got the inode again once it was removed.
            SyncJournalFileRecord record;
            return _phase->_journal->getFileRecord(folder, &record) && record.isValid() && record.isDirectory() && record._inode != 0
                && isKnownFolderInLocalTree(record);
        }
    }
    return false;
}

bool ProcessDirectoryJob::isFolderTakenByAnother(const QString &folder) const
{
    // A new folder took the name of one that moved away here (two folders
    // that swap names): the server's folder belongs where that one is now,
    // whether its move is found yet or not.
    if (_phase->_localRenames.contains(folder))
        return true;
    SyncJournalFileRecord record;
    if (!_phase->_journal->getFileRecord(folder, &record) || !record.isValid() || !record.isDirectory() || record._inode == 0)
        return false;
    const LocalInfo there = localInfoAt(folder);
    return there.inode != 0 && there.inode != record._inode && isKnownFolderInLocalTree(record);
}

void ProcessDirectoryJob::checkDownloadRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, const SyncJournalFileRecord &base, bool &done, bool &async)
{
    if (done || !base.isValid())
        return;

    if (base._type == DorvEnums::ItemTypeVirtualFileDownload) {
        item->_type = DorvEnums::ItemTypeVirtualFileDownload;
        done = true;
        return;
    }
    if (base._type == DorvEnums::ItemTypeVirtualFileDehydration) {
        done = true;
        return;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "file types different, not a rename";
        done = true;
        return;
    }
    if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
        qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
        done = true;
        return;
    }

    const QString originalPath = base.path();
    if (_phase->isRenameSource(originalPath)) {
        qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
        return;
    }
    // The server's folder is walked here at the old place of its local one,
    // which moved away: the walk of its new place takes the move in.
    if (isBelowFolderMovedAway(path.targetPath)) {
        qCInfo(lcDiscovery) << "Not a rename into" << path.targetPath << "whose folder moved away here";
        done = true;
        return;
    }
    if (!base.e2eMangledName().isEmpty()) {
        qCWarning(lcDiscovery) << "Encrypted file can not rename";
        done = true;
        return;
    }

    // The placeholder follows the server's move from wherever it is here.
    const QString movedSource = base.isDirectory() ? QString() : placeholderMovedFrom(_phase->adjustRenamedPath(originalPath, SyncFileItem::Up), base);
    const QString localSource = movedSource.isEmpty() ? _phase->adjustRenamedPath(originalPath, SyncFileItem::Up) : movedSource;
    const QString absoluteLocalSource = _phase->_localRootPath + localSource;
    // The server moved the folder into one that was moved into it here: no
    // folder goes into itself, the server's comes as a new one.
    if (base.isDirectory() && path.targetPath.startsWith(localSource + QLatin1Char('/'))) {
        qCInfo(lcDiscovery) << "Not a rename of" << localSource << "into" << path.targetPath << "below itself";
        done = true;
        return;
    }
    if (base.isDirectory()) {
        if (!QFileInfo(absoluteLocalSource).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << localSource;
            return;
        }
        // Another known folder moved into its name here (two folders that
        // swap names): moving that one would take the server's move for it.
        const LocalInfo there = localInfoAt(localSource);
        if (base._inode != 0 && there.inode != 0 && there.inode != base._inode
            && isEntryOfAnotherRecord(localSource, originalPath, there)) {
            qCInfo(lcDiscovery) << "The local directory at" << localSource << "is another one, not a rename of it";
            return;
        }
    } else {
        dorv_file_stat_s buf;
        if (dorv_vio_local_stat(absoluteLocalSource, &buf) != 0) {
            qCInfo(lcDiscovery) << "Local file does not exist anymore." << localSource;
            return;
        }
        if (buf.modtime != base._modtime || buf.size != base._fileSize || buf.type == DorvEnums::ItemTypeDirectory
            || QFileInfo(absoluteLocalSource).isDir()) {
            qCInfo(lcDiscovery) << "File has changed locally, not a rename." << originalPath;
            return;
        }
    }

    if (base.isVirtualFile())
        item->_type = DorvEnums::ItemTypeVirtualFile;

    const auto [found, oldEtag] = _phase->findAndCancelDeletedJob(originalPath);
    Q_UNUSED(oldEtag)
    if (found) {
        applyDownloadRename(item, path, base, originalPath, movedSource);
        done = true;
        return;
    }

    // The old path's deletion was not discovered yet: it is a rename only
    // when the old path is gone from the server.
    ++_pendingAsyncCount;
    auto job = new RequestEtagJob(_phase->_account, _phase->_remoteRootPath + originalPath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [this, item, path, localEntry, serverEntry, dbEntry, base, originalPath, movedSource](const HttpResult<QByteArray> &etag) mutable {
            asyncCheckDone();
            // The folder's move may have been found meanwhile.
            if (etag || etag.error().code != 404 || _phase->isRenameSource(originalPath) || isBelowFolderMovedAway(path.targetPath)) {
                postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                return;
            }
            _phase->findAndCancelDeletedJob(originalPath);
            applyDownloadRename(item, path, base, originalPath, movedSource);
            // A change in this folder on the server, as when the old path's
            // removal was found first.
            noteModifiedChild(item->_file);
            processFileFinalize(item, path, item->isDirectory(),
                item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist, _serverQueryMode);
        });
    _phase->startRenameCheck(job);
    done = true;
    async = true;
}

}
