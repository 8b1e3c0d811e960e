// Local-side analysis of a directory job: what changed on disk for one
// name, compared with the journal, and the finishing checks of every item.

#include "processdirectoryjob.h"

#include "account.h"
#include "asserts.h"
#include "checksums.h"
#include "computechecksum.h"
#include "discoverylogging.h"
#include "discoveryphase.h"
#include "encryptionstatusmapping.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "localonlycheck.h"
#include "platform/filefront.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "utilitywin.h"
#include "vfs.h"

#include <QDirIterator>
#include <QMimeDatabase>

#include <algorithm>
#include <vector>

namespace VRN {

namespace {

    constexpr qint64 invalidModtimeLimit = 4294967295LL;

    bool isInvalidModtime(qint64 modtime)
    {
        return modtime <= 0 || modtime >= invalidModtimeLimit;
    }

    QString parentOf(const QString &path)
    {
        return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    }

    // Where below `root` the file `record` knows is as recorded (a
    // placeholder standing for it, or its size and time), relative to
    // `root`; empty when nowhere.
    QString recordedFileFoundAt(const QString &root, const SyncJournalFileRecord &record, Vfs *vfs)
    {
        if (record._inode == 0) {
            return {};
        }
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            quint64 inode = 0;
            if (!it.fileInfo().isDir() && FileSystem::getInode(path, &inode) && inode == record._inode) {
                const bool recorded = (vfs && vfs->mode() != Vfs::Off && vfs->isDehydratedPlaceholder(path))
                    || !FileSystem::fileChanged(path, record._fileSize, record._modtime);
                return recorded ? path.mid(root.size()) : QString();
            }
        }
        return {};
    }

    bool recordedFileIsHere(const QString &root, const SyncJournalFileRecord &record, Vfs *vfs)
    {
        return !recordedFileFoundAt(root, record, vfs).isEmpty();
    }

}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;

    bool serverModified = item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC
        || item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME || item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;

    if (serverModified && _isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverModified" << "true"
                               << "_isInsideEncryptedTree" << _isInsideEncryptedTree << "item->isDirectory()" << item->isDirectory()
                               << "item->isEncrypted()" << item->isEncrypted();
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    }

    qCDebug(lcDiscovery) << "File" << item->_file << "- servermodified:" << serverModified << "noServerEntry:" << noServerEntry
                         << "type:" << item->_type;

    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota();

    // A server change of a placeholder only refreshes the placeholder; a
    // folder there is no file it could stand for.
    const bool virtualOnThisSide = localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && dbEntry.isVirtualFile());
    if (serverModified && item->_instruction != DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
        && item->_type != DorvEnums::ItemTypeVirtualFileDownload && virtualOnThisSide && !serverEntry.isDirectory) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_type = DorvEnums::ItemTypeVirtualFile;
        serverModified = false;
    }
    if (dbEntry.isVirtualFile() && (!localEntry.isValid() || localEntry.isVirtualFile)
        && item->_type != DorvEnums::ItemTypeVirtualFileDownload && item->_instruction != DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
        item->_type = DorvEnums::ItemTypeVirtualFile;
    }

    if (serverModified)
        noteModifiedChild(item->_file);

    if (!localEntry.isValid()) {
        analyzeRecordGoneHere(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry, recurseQueryServer);
        return;
    }
    if (holdsOnlyLeftOverPlaceholder(path, localEntry, serverEntry, dbEntry, serverModified)) {
        requestFollowUpSync();
        processFileAnalyzeLocalInfo(item, path, LocalInfo(), serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (dbEntry.isValid()) {
        analyzeRecordedEntryHere(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry, recurseQueryServer);
        return;
    }
    analyzeNewHere(item, path, localEntry, serverEntry, dbEntry, serverModified, recurseQueryServer);
}

// Nothing here at the name: the record's entry is gone here, or was not
// listed (the journal stands in), or the journal never knew the name.
void ProcessDirectoryJob::analyzeRecordGoneHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };

    if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
        if (noServerEntry) {
            qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._type == DorvEnums::ItemTypeVirtualFileDehydration) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
            item->_type = DorvEnums::ItemTypeVirtualFileDehydration;
        }
        finalize();
        return;
    }

    if (noServerEntry) {
        if (!dbEntry.isValid())
            return;
        qCInfo(lcDiscovery) << "Stale DB entry (missing local/server entries)"
                            << " path=" << path.originalPath << " db_etag=" << dbEntry._etag << " db_inode=" << dbEntry._inode;
        _phase->_staleRecords.insert(path.originalPath, dbEntry._fileId);
        return;
    }

    if (dbEntry.isValid()) {
        // Deleted locally.
        if (dbEntry._isLivePhoto
            && QMimeDatabase().mimeTypeForFile(item->_file, QMimeDatabase::MatchExtension).inherits(QStringLiteral("video/quicktime"))) {
            qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
        } else if (!serverModified && !dbEntry._ignoredChildrenRemote) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
    }
    finalize();
}

// Whether what is here is only a placeholder that stands for nothing any
// more, so that the name is decided as if nothing were here.
bool ProcessDirectoryJob::holdsOnlyLeftOverPlaceholder(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry, bool serverModified)
{
    // Another client changed this path's file meanwhile: that version comes
    // here, whatever the placeholder in its place stood for.
    const bool serverChangedSinceSync = serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag != dbEntry._etag;
    if (dbEntry.isValid() && !dbEntry.isDirectory() && !serverModified && !serverChangedSinceSync
        && holdsOnlyForgottenPlaceholder(path, localEntry, dbEntry)) {
        // The placeholder here stands for nothing any more, and this path's
        // own file is gone from this computer: the user removed it (or saved
        // over it elsewhere). It is decided as removed here; the placeholder
        // goes with the next run, as one the journal knows nothing of.
        qCInfo(lcDiscovery) << path.originalPath << "holds a placeholder of a forgotten file; its own file is nowhere here";
        return true;
    }
    if (dbEntry.isValid() && dbEntry.isDirectory() && !serverModified && !serverChangedSinceSync
        && _phase->_foldersRemovedUnderForgottenPlaceholders.contains(path.originalPath)
        && holdsOnlyForgottenPlaceholder(path, localEntry, dbEntry) && !holdsUndeletable(path.originalPath)) {
        // The walk before this one's restart found the folder removed here
        // while it still knew the placeholder's file: that removal goes up.
        qCInfo(lcDiscovery) << path.originalPath << "holds a placeholder of a forgotten file; its own folder was removed here";
        return true;
    }
    if (dbEntry.isValid() && dbEntry.isDirectory() && serverEntry.isDirectory && !serverModified && !serverChangedSinceSync
        && holdsOnlyForgottenPlaceholder(path, localEntry, dbEntry) && holdsPlaceholderOfFileHereElsewhere(path)
        && !holdsUndeletable(path.originalPath)) {
        // The placeholder's file was not removed on the server but moved,
        // and is here under its new name too: this one holds nothing. The
        // folder is nowhere here: the user removed it, and that goes up. The
        // placeholder goes with the next run.
        qCInfo(lcDiscovery) << path.originalPath << "holds a placeholder of a file here elsewhere; its own folder is nowhere here";
        return true;
    }
    return false;
}

// The journal has a record at the name and an entry is here: a move into
// the record's place, a placeholder, unchanged, or changed here.
void ProcessDirectoryJob::analyzeRecordedEntryHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer)
{
    const bool typeChange = dbEntry.isDirectory() != localEntry.isDirectory;
    if (localEntry.inode != dbEntry._inode && (dbEntry._inode != 0 || typeChange)) {
        // Another entry took the name; the entry that was here may show
        // up elsewhere as a move.
        _phase->_replacedEntries.insert(path.originalPath, item);
    }
    item->_inode = localEntry.inode;
    const bool unchanged = localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize
        && !holdsAnotherKnownFile(path, localEntry, dbEntry);

    if (analyzeEntryInFolderTheServerMoves(item, path, localEntry, serverEntry, dbEntry, typeChange, recurseQueryServer))
        return;
    if (analyzePlaceholderMovedOverRecord(item, path, localEntry, serverEntry, dbEntry, typeChange, recurseQueryServer))
        return;
    if (analyzeMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, typeChange, serverModified, noServerEntry, recurseQueryServer))
        return;
    if (!typeChange && localEntry.isVirtualFile) {
        analyzePlaceholderOfRecord(item, path, localEntry, serverEntry, dbEntry, unchanged, noServerEntry, recurseQueryServer);
        return;
    }
    if (!typeChange && (unchanged || localEntry.isDirectory)) {
        analyzeUnchangedHere(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry, recurseQueryServer);
        return;
    }
    analyzeChangeHere(item, path, localEntry, serverEntry, dbEntry, typeChange, serverModified, noServerEntry, recurseQueryServer);
}

// The entry here in a folder the server moves in this run, where the
// records move with the folder first. True when that decides the item.
bool ProcessDirectoryJob::analyzeEntryInFolderTheServerMoves(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };

    SyncJournalFileRecord movedHere;
    if (!typeChange && localEntry.inode != dbEntry._inode && path.originalPath != path.targetPath
        && isPlaceholderOfAnotherRecord(path.localPath, path.originalPath, localEntry, &movedHere)) {
        // In a folder that moves, this path's record moves with it first
        // and the next run sees the placeholder's move. Until then the
        // server's file under its old name is all there is of it: no
        // removal or upload of this run may take it.
        qCInfo(lcDiscovery) << path.targetPath << "holds the placeholder of" << movedHere.path() << "in a folder that moves";
        _phase->_placeholderContentSources.insert(movedHere.path());
        requestFollowUpSync();
    }
    if (!typeChange && !localEntry.isVirtualFile && dbEntry.isVirtualFile() && path.originalPath != path.targetPath
        && path.localPath == path.originalPath && holdsAnotherKnownFile(path, localEntry, dbEntry)
        && holdsOwnPlaceholderInOthersPlace(localEntry, dbEntry)) {
        // This unread file swapped names with another one, which was read
        // (and maybe saved) here, in a folder the server moves: the
        // records move with the folder first, and the next run sees the
        // swap. What is here is the other file's content, not this one's.
        qCInfo(lcDiscovery) << path.targetPath << "holds another file swapped with its placeholder, in a folder the server moves";
        requestFollowUpSync();
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        item->_type = dbEntry._type;
        finalize();
        return true;
    }
    if (!typeChange && path.originalPath != path.targetPath && path.localPath == path.originalPath
        && isSwapWithServerChange(path, localEntry, dbEntry)) {
        // Two read files swapped names while the server changed one of
        // them and moves their folder: the records move with the folder
        // first, each with its own file's inode, and the next run lists
        // the folder again and sees the swap as two moves. As a change of
        // content here, the server's change would meet the other file.
        qCInfo(lcDiscovery) << path.targetPath << "holds another file swapped with it, in a folder the server moves";
        _phase->scheduleRemoteDiscovery(_folderPaths.targetPath);
        requestFollowUpSync();
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        item->_type = dbEntry._type;
        item->_inode = dbEntry._inode;
        finalize();
        return true;
    }
    return false;
}

// Another record's placeholder moved over this record's entry. True when
// that decides the item.
bool ProcessDirectoryJob::analyzePlaceholderMovedOverRecord(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    SyncJournalFileRecord movedHere;
    if (!typeChange && localEntry.inode != dbEntry._inode && path.originalPath == path.targetPath
        && isPlaceholderOfAnotherRecord(path.localPath, path.originalPath, localEntry, &movedHere)) {
        // Another file's placeholder, moved over this one: this file went
        // elsewhere (where the walk meets it) or was removed. In a folder
        // that moves, this path's record moves with it first.
        qCInfo(lcDiscovery) << path.originalPath << "holds the placeholder of" << movedHere.path();
        // In a swap, this file read here and unchanged took the
        // placeholder's old name: the other client's edit follows it there.
        const auto ownFile = localInfoAt(movedHere.path());
        const bool swapped = !dbEntry.isVirtualFile() && !dbEntry.isDirectory() && ownFile.inode == dbEntry._inode
            && ownFile.size == dbEntry._fileSize && ownFile.modtime == dbEntry._modtime;
        if (serverEntry.isValid() && serverEntry.etag != dbEntry._etag && !swapped) {
            // Another client changed this file meanwhile: it is not
            // replaced, and the moved file's content stays where it is.
            qCWarning(lcDiscovery) << "Not moving" << movedHere.path() << "over" << path.originalPath << "changed on the server";
            _phase->_placeholderContentSources.insert(movedHere.path());
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_direction = SyncFileItem::None;
            item->_status = SyncFileItem::SoftError;
            item->_errorString = tr("Changed on the server while \"%1\" was moved here: move one of them elsewhere").arg(movedHere.path());
            finalize();
            return true;
        }
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, false))
            return true;
        // No move in this run, as when the walk met the placeholder's
        // record moving with its folder first: the server's file is all
        // there is of it, and the placeholder stays for the next run.
        _phase->_placeholderContentSources.insert(movedHere.path());
    }
    return false;
}

// Another known entry moved into the record's place: a swap, a rotation
// of names, a folder moved over its own destination or into a name the
// server removed. True when such a move decides the item.
bool ProcessDirectoryJob::analyzeMoveIntoRecordsPlace(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, bool serverModified, bool noServerEntry,
    QueryMode &recurseQueryServer)
{
    // Asked last, only where it decides: for a folder it reads the
    // journal below it.
    const auto mayGoOnServer = [&] {
        return dbEntry._remotePerm.isNull()
            || (dbEntry._remotePerm.hasPermission(RemotePermissions::DeleteAllowed)
                && !(dbEntry.isDirectory() && holdsUndeletable(path.originalPath)));
    };
    if (typeChange && (mayGoOnServer() || fileMovesAway(path.originalPath, dbEntry))
        && isEntryOfAnotherRecord(path.localPath, path.originalPath, localEntry)) {
        // Another entry moved into this one's place (a folder and a file
        // that swap names): its move, whatever became of this one. An
        // entry the server keeps here is a type change it refuses; a
        // file it may not remove but may move leaves as its own move.
        qCInfo(lcDiscovery) << path.originalPath << "holds an entry moved here from elsewhere";
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, true))
            return true;
    }
    if (!typeChange && localEntry.isDirectory && localEntry.inode != dbEntry._inode && path.originalPath == path.targetPath
        && isFolderOfRotation(path, localEntry, dbEntry)) {
        // Another folder took this one's name while this one moved on and
        // a file took the other's place: a rotation of names, which goes
        // as the moves it is; as a change of content here it would wait
        // for the file, which waits for what the folder here holds.
        qCInfo(lcDiscovery) << path.originalPath << "holds a folder moved here in a rotation of names";
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, false))
            return true;
    }
    if (!typeChange && localEntry.isDirectory && localEntry.inode != dbEntry._inode && path.originalPath == path.targetPath
        && isFolderMovedOverItsOwnDestination(path, localEntry, dbEntry)) {
        // Another folder took this one's name, and this one moved into
        // it: the two moves they are. As a change of content here, the
        // folder here would wait for this one's move, which goes into it.
        qCInfo(lcDiscovery) << path.originalPath << "holds a folder moved here, into which its own folder moved";
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, false))
            return true;
    }
    if (!typeChange && noServerEntry && localEntry.isDirectory && localEntry.inode != dbEntry._inode
        && path.originalPath == path.targetPath && isFolderMovedInFromElsewhere(path, localEntry, dbEntry)) {
        // The server removed this name, and another folder moved in here:
        // that folder's move. The folder the journal has here is gone or
        // elsewhere; as a removal here it would take the moved one along.
        qCInfo(lcDiscovery) << path.originalPath << "removed on the server holds a folder moved here";
        const QString name = path.originalPath;
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, false)) {
            _phase->_foldersRemovedUnderMoves.insert(name, dbEntry._fileId);
            return true;
        }
    }
    if (!typeChange && !serverModified && !localEntry.isVirtualFile && dbEntry.isVirtualFile() && path.originalPath == path.targetPath
        && mayGoOnServer() && holdsAnotherKnownFile(path, localEntry, dbEntry)
        && isEntryOfAnotherRecord(path.localPath, path.originalPath, localEntry) && holdsOwnPlaceholderInOthersPlace(localEntry, dbEntry)) {
        // A read file and this unread one swapped names: the read one is
        // here unchanged, and this one's placeholder took its name, which
        // is this one's move. Both go as moves; an upload here would wait
        // for that move, which waits for this one. When it is no move
        // after all, what is here goes up in this one's place.
        qCInfo(lcDiscovery) << path.originalPath << "holds a file the journal knows elsewhere, moved here";
        const auto instruction = item->_instruction;
        const auto direction = item->_direction;
        const auto type = item->_type;
        item->_instruction = noServerEntry ? DorvEnums::DORV_INSTRUCTION_NEW : DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        item->_type = DorvEnums::ItemTypeFile;
        noteModifiedChild(item->_file);
        if (detectMoveIntoRecordsPlace(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, false))
            return true;
        item->_instruction = instruction;
        item->_direction = direction;
        item->_type = type;
    }
    if (!typeChange && path.originalPath == path.targetPath && isSwapWithServerChange(path, localEntry, dbEntry) && mayGoOnServer()) {
        // Two read files swapped names while the server changed one of
        // them: each is the other's move, and the server's change follows
        // the file it was made to. As changes of content, it would meet
        // the other file here. When it is no move after all, the item is
        // decided as without the swap.
        qCInfo(lcDiscovery) << path.originalPath << "holds a read file swapped with it, one of them changed on the server";
        if (moveOfSwappedFile(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry, recurseQueryServer))
            return true;
    }
    return false;
}

// A placeholder here of the journal's type.
void ProcessDirectoryJob::analyzePlaceholderOfRecord(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool unchanged, bool noServerEntry, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    if (noServerEntry) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry.isVirtualFile() || !isSuffixVfs()) {
        // the remote decision stands
    } else if (unchanged) {
        qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << item->_file;
        item->_direction = SyncFileItem::Down;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_type = DorvEnums::ItemTypeVirtualFileDehydration;
        appendVirtualFileSuffix(item->_file);
        item->_renameTarget = item->_file;
    } else {
        qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    }
    finalize();
}

// The record's entry here as the journal knows it (or a folder, whose
// time is its entries'): the server's side decides.
void ProcessDirectoryJob::analyzeUnchangedHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    if (noServerEntry && localEntry.type == DorvEnums::ItemTypeVirtualDirectory
        && localOnlyCheck().treeHoldsLocalOnly(_phase->_localRootPath + path.localPath)) {
        // Gone on the server, but its entries were never walked:
        // walked now as a removed folder, so that moves into it are
        // seen and the content keeper decides for what exists only here.
        qCWarning(lcDiscovery) << "Virtual directory" << path.localPath << "removed on the server holds local files, walking it";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        item->_type = DorvEnums::ItemTypeDirectory;
    } else if (noServerEntry) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry._type == DorvEnums::ItemTypeVirtualFileDehydration
        || localEntry.type == DorvEnums::ItemTypeVirtualFileDehydration) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_type = DorvEnums::ItemTypeVirtualFileDehydration;
    } else if (!serverModified) {
        const auto vfs = _phase->_options._vfs;
        if (localEntry.inode != dbEntry._inode
            || (localEntry.isPlaceholderMissing && item->_type == DorvEnums::ItemTypeFile && !FileSystem::isLnkFile(item->_file))
            || (vfs && vfs->needsMetadataUpdate(*item))) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
    }
    finalize();
}

// The entry here changed: a placeholder whose content the user asked
// for, another type than the journal's, or other content.
void ProcessDirectoryJob::analyzeChangeHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, bool serverModified, bool noServerEntry,
    QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    if (!typeChange && isSuffixVfs() && dbEntry.isVirtualFile() && !localEntry.isVirtualFile && localEntry.inode == dbEntry._inode
        && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
        // The user asked for the placeholder's content.
        item->_direction = SyncFileItem::Down;
        if (noServerEntry) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
            item->_type = DorvEnums::ItemTypeFile;
        } else {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
            item->_type = DorvEnums::ItemTypeVirtualFileDownload;
            item->_previousSize = 1;
        }
        finalize();
        return;
    }

    // Changed locally.
    if (typeChange && localEntry.isDirectory && item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC
        && item->_direction == SyncFileItem::Down && serverEntry.isValid() && !serverEntry.isDirectory) {
        // A folder in the place of a file another client changed: the
        // folder takes the name, and the other client's version goes
        // beside it as a conflict copy, here and on the server. What is
        // in the folder waits for it.
        qCInfo(lcDiscovery) << item->_file << "is a folder here and a changed file on the server: that file goes aside";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        item->_type = DorvEnums::ItemTypeDirectory;
        item->_movesServerFileAside = true;
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        noteModifiedChild(item->_file);
    } else if (typeChange) {
        takeTypeChange(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry);
    } else {
        takeContentChange(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry);
    }
    finalize();
}

// An entry the journal has no record of: a placeholder, a conflict with
// the server's new entry, or new here.
void ProcessDirectoryJob::analyzeNewHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    // New locally: no journal record. A placeholder where the server has a
    // folder waits, as one in a known folder's place does.
    if (localEntry.isVirtualFile && serverEntry.isDirectory) {
        waitForPlaceholderContent(item, localEntry);
        finalize();
        return;
    }
    SyncJournalFileRecord movedHere;
    if (localEntry.isVirtualFile && serverEntry.isValid()
        && isPlaceholderOfAnotherRecord(path.localPath, path.originalPath, localEntry, &movedHere)) {
        // Another file's placeholder, moved to a name where the server has a
        // file of its own now: it is no placeholder of that file. Its move
        // cannot go up over it, and the server's file under the old name is
        // all there is of what it stands for.
        qCWarning(lcDiscovery) << "Not moving" << movedHere.path() << "to" << item->_file << "where the server has another file";
        _phase->_placeholderContentSources.insert(movedHere.path());
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        item->_status = SyncFileItem::SoftError;
        item->_errorString = tr("The server has another file at this name, added while \"%1\" was moved here: move one of them elsewhere")
                                 .arg(movedHere.path());
        finalize();
        return;
    }
    if (localEntry.isVirtualFile && serverEntry.isValid()) {
        ASSERT(item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA);
        ASSERT(item->_type == DorvEnums::ItemTypeVirtualFile);
        finalize();
        return;
    }

    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        finalize();
        return;
    }

    // Its removal here, as its upload, is of the entry that is here.
    item->_type = newLocalItemType(localEntry);
    // A folder whose removal here the run undoes is no removed folder for
    // what is new below it.
    if (!isBelowFolderTheServerKeeps(item->_file, true) && !isNewInFolderMovedIntoRemovedHere(path) && checkNewDeleteConflict(item)) {
        keepSourceOfMoveIntoRemovedFolder(item, localEntry);
        SyncJournalFileRecord synced;
        if (localEntry.inode == 0 || !_phase->_journal->getFileRecordByInode(localEntry.inode, &synced) || !synced.isValid()) {
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            _newInRemovedFolder.append(item);
        }
        return;
    }

    item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    noteModifiedChild(item->_file);

    const auto conflictRecord = _phase->_noCaseClashRecords ? ConflictRecord()
                                                            : _phase->_journal->caseConflictRecordByBasePath(item->_file);
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(QStringLiteral("(case clash from"))) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflictRecord._path;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        return;
    }
    analyzeUploadOrMove(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

// A new entry here that goes up: a move of a known entry (rename
// detection) or an upload.
void ProcessDirectoryJob::analyzeUploadOrMove(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer)
{
    const auto finalize = [&] { finishLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    SyncJournalFileRecord base;
    const auto notMoved = [item, localEntry, serverEntry] {
        if (localEntry.type == DorvEnums::ItemTypeVirtualDirectory && !serverEntry.isValid()) {
            // A known folder moved here whose old place is gone on the
            // server: walked, as below.
            item->_type = DorvEnums::ItemTypeDirectory;
        }
    };
    if (detectUploadRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base, notMoved))
        return;
    if (_insideRefusedFolder) {
        // New here: it waits with its folder.
        if (localEntry.isDirectory)
            walkRefusedFolder(item, path, QString(), false);
        else if (!base.isValid() && placeholderWaitsWithRefusedFolder(item, path, localEntry))
            finalize();
        return;
    }

    if (base.isValid() && base.isE2eEncrypted()) {
        item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->_account->capabilities().clientSideEncryptionVersion());
        item->_encryptionStatus = item->_serverEncryptionCapability;
    }
    if (localEntry.type == DorvEnums::ItemTypeVirtualDirectory && !serverEntry.isValid()) {
        if (base.isValid() || localOnlyCheck().treeHoldsLocalOnly(_phase->_localRootPath + path.localPath)) {
            // A folder moved here (its old name may be taken again) or one
            // holding files of its own: uploaded as a new folder, so that
            // its entries are walked and moved or uploaded one by one.
            qCWarning(lcDiscovery) << "Virtual directory without db entry for" << path.localPath
                                   << "was moved here or holds local files, keeping it";
            item->_type = DorvEnums::ItemTypeDirectory;
        } else if (isServerFolderUnlisted()) {
            qCWarning(lcDiscovery) << "Virtual directory without db entry for" << path.localPath << "in a folder not listed, listing it next run";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            listFolderAgainNextRun();
        } else {
            qCWarning(lcDiscovery) << "Wiping virtual directory without db entry for" << path.localPath;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
            item->_type = DorvEnums::ItemTypeVirtualDirectory;
        }
    } else {
        newVirtualFileCheck(item, path, localEntry);
    }
    finalize();
}

void ProcessDirectoryJob::takeContentChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry)
{
    if (serverModified || (isSuffixVfs() && dbEntry.isVirtualFile())) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
    } else if (dbEntry._modtime > 0 && isInvalidModtime(localEntry.modtime) && localEntry.size == dbEntry._fileSize) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        item->_type = localEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
        qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: File" << item->_file << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                             << "dbEntry._modtime:" << dbEntry._modtime << "localEntry.modtime:" << localEntry.modtime;
        noteModifiedChild(item->_file);
    } else if (!noServerEntry && localEntry.size == dbEntry._fileSize && localEntry.modtime == dbEntry._modtime
        && dbEntry._inode == 0 && localEntry.inode != 0) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    } else if (removeWithHeldFolder(item, localEntry, noServerEntry)) {
        // an edit of a file whose folder stays removed
    } else {
        item->_instruction = noServerEntry ? DorvEnums::DORV_INSTRUCTION_NEW : DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        noteModifiedChild(item->_file);
        qCDebug(lcDiscovery) << "Local file was changed: File" << item->_file << "item->_instruction:" << item->_instruction
                             << "noServerEntry:" << noServerEntry << "item->_direction:" << item->_direction
                             << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;

        if (path.originalPath.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) && localEntry.size == dbEntry._fileSize
            && !dbEntry._checksumHeader.isEmpty()) {
            if (computeLocalChecksum(dbEntry._checksumHeader, _phase->_localRootPath + path.localPath, item)
                && item->_checksumHeader == dbEntry._checksumHeader) {
                qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << path.localPath;
                item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
            }
        }
    }
}

bool ProcessDirectoryJob::moveOfSwappedFile(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry,
    QueryMode &recurseQueryServer)
{
    const SyncFileItem decided = *item;
    // Looked at as what is here now, going up.
    item->_instruction = noServerEntry ? DorvEnums::DORV_INSTRUCTION_NEW : DorvEnums::DORV_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    item->_type = DorvEnums::ItemTypeFile;
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_checksumHeader.clear();
    noteModifiedChild(item->_file);
    const auto notMoved = [this, item, path, localEntry, serverEntry, dbEntry, decided, serverModified, noServerEntry] {
        // Held back for the move of its own file out of this place: it
        // waits for the next run, as that move does.
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE)
            return;
        *item = decided;
        takeContentChange(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry);
    };
    SyncJournalFileRecord base;
    if (detectUploadRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base, notMoved))
        return true;
    *item = decided;
    return false;
}

DorvEnums::ItemType ProcessDirectoryJob::newLocalItemType(const LocalInfo &localEntry)
{
    if (localEntry.isDirectory) {
        return localEntry.type == DorvEnums::ItemTypeVirtualDirectory ? DorvEnums::ItemTypeVirtualDirectory : DorvEnums::ItemTypeDirectory;
    }
    return localEntry.isVirtualFile ? DorvEnums::ItemTypeVirtualFile : DorvEnums::ItemTypeFile;
}

bool ProcessDirectoryJob::holdsAnotherKnownFile(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const
{
    // Another file the journal knows, of the same size and time, took this
    // name (two files swapped names): what is here now is that file's
    // content, not this one's.
    if (localEntry.isDirectory || localEntry.isVirtualFile || localEntry.inode == 0 || dbEntry._inode == 0
        || localEntry.inode == dbEntry._inode || dbEntry.isDirectory()) {
        return false;
    }
    SyncJournalFileRecord other;
    return _phase->_journal->getFileRecordByInode(localEntry.inode, &other) && other.isValid() && other.path() != path.originalPath
        && !other.isDirectory();
}

bool ProcessDirectoryJob::fileMovesAway(const QString &originalPath, const SyncJournalFileRecord &dbEntry) const
{
    if (dbEntry.isDirectory() || dbEntry._remotePerm.isNull())
        return false;
    const QString there = recordedFileFoundAt(_phase->_localRootPath, dbEntry, _phase->_options._vfs.data());
    if (there.isEmpty() || there == originalPath)
        return false;
    const bool rename = parentOf(there) == parentOf(originalPath);
    return dbEntry._remotePerm.hasPermission(rename ? RemotePermissions::RenameAllowed : RemotePermissions::MoveAllowed);
}

bool ProcessDirectoryJob::isKnownFolderMovedHere(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry, SyncJournalFileRecord *moved) const
{
    return dbEntry.isDirectory() && isEntryOfAnotherRecord(path.localPath, path.originalPath, localEntry)
        && _phase->_journal->getFileRecordByInode(localEntry.inode, moved) && moved->isValid();
}

bool ProcessDirectoryJob::isFolderOfRotation(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const
{
    SyncJournalFileRecord moved;
    if (!isKnownFolderMovedHere(path, localEntry, dbEntry, &moved))
        return false;
    // A file of the journal's in the moved folder's old place: two folders
    // that swap names only are not this.
    const LocalInfo oldPlace = localInfoAt(moved.path());
    SyncJournalFileRecord there;
    if (!oldPlace.isValid() || oldPlace.isDirectory || oldPlace.inode == 0
        || !_phase->_journal->getFileRecordByInode(oldPlace.inode, &there) || !there.isValid() || there.isDirectory()
        || there.path() == moved.path()) {
        return false;
    }
    // This name's own folder moved on, not removed.
    return isInodeInLocalTree(dbEntry._inode, true);
}

bool ProcessDirectoryJob::isFolderMovedInFromElsewhere(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry) const
{
    SyncJournalFileRecord moved;
    if (!isKnownFolderMovedHere(path, localEntry, dbEntry, &moved))
        return false;
    // Two folders that swap names are not this.
    const LocalInfo oldPlace = localInfoAt(moved.path());
    return !oldPlace.isValid() || !oldPlace.isDirectory;
}

bool ProcessDirectoryJob::isFolderMovedOverItsOwnDestination(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry) const
{
    SyncJournalFileRecord moved;
    if (dbEntry._inode == 0 || !isKnownFolderMovedHere(path, localEntry, dbEntry, &moved) || localInfoAt(moved.path()).isValid())
        return false;
    // The journal's folder here is below the moved one, as the journal
    // knew it: the inode alone may have been given out again.
    constexpr int maxEntries = 200000;
    int seen = 0;
    const QString root = _phase->_localRootPath + path.localPath;
    const QString realRoot = Platform::FileFront::pathBelow(root);
    QDirIterator it(realRoot, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext() && ++seen <= maxEntries) {
        quint64 inode = 0;
        const QString found = it.next();
        if (!it.fileInfo().isSymLink() && FileSystem::getInode(found, &inode) && inode == dbEntry._inode) {
            return isKnownFolder(root + found.mid(realRoot.size()), it.fileInfo().lastModified().toSecsSinceEpoch(), dbEntry);
        }
    }
    return false;
}

bool ProcessDirectoryJob::holdsOnlyForgottenPlaceholder(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry) const
{
    const auto vfs = _phase->_options._vfs;
    // The record's own file may have been read here before it went; the
    // record may be a folder's too.
    const bool recordOfFile = dbEntry.isVirtualFile() || dbEntry._type == DorvEnums::ItemTypeFile || dbEntry.isDirectory();
    if (!vfs || vfs->mode() != Vfs::WindowsCfApi || !localEntry.isVirtualFile || localEntry.isDirectory || localEntry.inode == 0
        || !recordOfFile || dbEntry._inode == 0 || localEntry.inode == dbEntry._inode || path.originalPath != path.targetPath
        || (!dbEntry._remotePerm.isNull() && !dbEntry._remotePerm.hasPermission(RemotePermissions::DeleteAllowed))
        || !vfs->isDehydratedPlaceholder(_phase->_localRootPath + path.localPath)) {
        return false;
    }
    // A placeholder of this record's size and time is its own, whatever its
    // inode (a tree copied back gets new ones).
    if (isSameFile(dbEntry, localEntry.modtime, localEntry.size))
        return false;
    SyncJournalFileRecord other;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &other) || other.isValid())
        return false;
    if (dbEntry.isDirectory()) {
        // A folder's inode on a file is a new entry that reused it.
        return !isInodeInLocalTree(dbEntry._inode, true, dbEntry.path());
    }
    // A file under a name whose record was kept for the file now there
    // (without its inode) is that record's changed file, not this one. An
    // unread file is, wherever it went, a placeholder of its own identity:
    // another entry no record knows got its inode again.
    return !anyLocalEntryWithInode(dbEntry._inode, [&](const QString &found, const QFileInfo &) {
        SyncJournalFileRecord own;
        if (found == dbEntry.path() || !_phase->_journal->getFileRecord(found, &own))
            return true;
        if (!own.isValid())
            return !dbEntry.isVirtualFile() || vfs->isPlaceholderOf(_phase->_localRootPath + found, dbEntry._fileId);
        return own._inode != dbEntry._inode && own._inode != 0;
    });
}

bool ProcessDirectoryJob::holdsPlaceholderOfFileHereElsewhere(const PathTuple &path) const
{
    // The placeholder names its server file: a record of that file at
    // another name, on the entry it was synced as, is that file here.
    const auto vfs = _phase->_options._vfs;
    const QByteArray fileId = vfs ? vfs->placeholderFileId(_phase->_localRootPath + path.localPath) : QByteArray();
    if (fileId.isEmpty())
        return false;
    std::vector<SyncJournalFileRecord> records;
    if (!_phase->_journal->getFileRecordsByFileId(fileId, [&records](const SyncJournalFileRecord &record) { records.push_back(record); }))
        return false;
    return std::any_of(records.cbegin(), records.cend(), [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || record.isDirectory() || record._inode == 0 || record.path() == path.originalPath)
            return false;
        const LocalInfo there = localInfoAt(record.path());
        return there.isValid() && !there.isDirectory && there.inode == record._inode;
    });
}

bool ProcessDirectoryJob::anyLocalEntryWithInode(quint64 inode, const std::function<bool(const QString &, const QFileInfo &)> &accept) const
{
    // Below the front: looking does not populate online-only folders.
    constexpr int maxEntries = 200000;
    int seen = 0;
    const QDir root(Platform::FileFront::pathBelow(_phase->_localRootPath));
    QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (++seen > maxEntries)
            return true;
        quint64 found = 0;
        if (!FileSystem::getInode(it.next(), &found) || found != inode)
            continue;
        if (accept(root.relativeFilePath(it.filePath()), it.fileInfo()))
            return true;
    }
    return false;
}

bool ProcessDirectoryJob::isInodeInLocalTree(quint64 inode, bool foldersOnly, const QString &recordPath) const
{
    return anyLocalEntryWithInode(inode, [&](const QString &path, const QFileInfo &info) {
        if (foldersOnly && !info.isDir())
            return false;
        SyncJournalFileRecord own;
        return recordPath.isEmpty() || path == recordPath || !_phase->_journal->getFileRecord(path, &own) || !own.isValid()
            || own._inode != inode;
    });
}

bool ProcessDirectoryJob::isKnownFolderInLocalTree(const SyncJournalFileRecord &folder) const
{
    // The file system hands a removed folder's inode to a new one: that one
    // is the journal's folder only when the walk would take it so. One the
    // journal knows there as another server folder (made anew in a file's
    // place) is no longer this one: no move of it frees the old place.
    return anyLocalEntryWithInode(folder._inode, [&](const QString &path, const QFileInfo &info) {
        SyncJournalFileRecord own;
        if (path != folder.path() && _phase->_journal->getFileRecord(path, &own) && own.isValid() && own.isDirectory()
            && own._inode == folder._inode && !own._fileId.isEmpty() && own._fileId != folder._fileId) {
            return false;
        }
        return info.isDir() && isKnownFolder(_phase->_localRootPath + path, info.lastModified().toSecsSinceEpoch(), folder);
    });
}

bool ProcessDirectoryJob::holdsOwnPlaceholderInOthersPlace(const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const
{
    SyncJournalFileRecord other;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &other) || !other.isValid())
        return false;
    const LocalInfo there = localInfoAt(other.path());
    return there.isVirtualFile && there.inode == dbEntry._inode;
}

bool ProcessDirectoryJob::isSwapWithServerChange(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry) const
{
    if (localEntry.isVirtualFile || dbEntry.isVirtualFile() || dbEntry.isDirectory() || !holdsAnotherKnownFile(path, localEntry, dbEntry))
        return false;
    SyncJournalFileRecord other;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &other) || !other.isValid() || other.isVirtualFile()
        || other._modtime != localEntry.modtime || other._fileSize != localEntry.size) {
        return false;
    }
    if (parentOf(other.path()) != parentOf(path.originalPath))
        return false;
    if (!_phase->_changedOnServer.contains(path.originalPath) && !_phase->_changedOnServer.contains(other.path()))
        return false;
    const QString otherName = other.path().mid(other.path().lastIndexOf(QLatin1Char('/')) + 1);
    const QString otherPlace = PathTuple::joinPath(parentOf(path.localPath), otherName);
    const LocalInfo there = localInfoAt(otherPlace);
    return there.isValid() && !there.isDirectory && !there.isVirtualFile && there.inode == dbEntry._inode
        && there.size == dbEntry._fileSize && there.modtime == dbEntry._modtime;
}

bool ProcessDirectoryJob::isNewInFolderMovedIntoRemovedHere(const PathTuple &path) const
{
    // The server's move of its folder into a folder the user removed brings
    // that folder back: the entry goes up in the moved folder, where the
    // server has it. Only removals here: the server still has those folders.
    if (path.targetPath == path.originalPath || _phase->recursiveCheckForDeletedParents(path.originalPath)
        || _phase->recursiveCheckForDeletedParents(path.localPath)) {
        return false;
    }
    bool belowRemoval = false;
    for (auto slash = path.targetPath.indexOf(QLatin1Char('/')); slash > 0; slash = path.targetPath.indexOf(QLatin1Char('/'), slash + 1)) {
        const auto deleted = _phase->_deletedItems.constFind(path.targetPath.left(slash));
        if (deleted == _phase->_deletedItems.constEnd()) {
            continue;
        }
        if ((*deleted)->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || (*deleted)->_direction != SyncFileItem::Up) {
            return false;
        }
        belowRemoval = true;
    }
    return belowRemoval;
}

void ProcessDirectoryJob::keepSourceOfMoveIntoRemovedFolder(const SyncFileItemPtr &item, const LocalInfo &localEntry)
{
    // A source that goes as a whole is followed by the run's removal of
    // it. One whose name another entry took is not: what is below it
    // stays on the server and comes back there.
    SyncJournalFileRecord base;
    if (localEntry.inode == 0 || !_phase->_journal->getFileRecordByInode(localEntry.inode, &base) || !base.isValid()
        || base.isDirectory() != localEntry.isDirectory) {
        return;
    }
    const bool sameItem = localEntry.isDirectory
        ? isKnownFolder(_phase->_localRootPath + item->_file, localEntry.modtime, base)
        : isSameFile(base, localEntry.modtime, localEntry.size);
    if (!sameItem || !isOldPathTakenByAnother(localEntry, base, base.path()))
        return;
    qCInfo(lcDiscovery) << "Keeping" << base.path() << "on the server: it was moved to" << item->_file
                        << "in a folder removed there, and another entry took its name";
    if (localEntry.isDirectory)
        _phase->_sourcesKeptForMovesIntoRemoved.insert(base.path(), item->_file);
    _phase->blockRemovalsBelow(base.path());
}

void ProcessDirectoryJob::waitForPlaceholderContent(const SyncFileItemPtr &item, const LocalInfo &localEntry)
{
    // A placeholder has no content here to upload. When it is a known file
    // moved here, the server's copy under the old name is all there is.
    SyncJournalFileRecord source;
    if (localEntry.inode != 0 && _phase->_journal->getFileRecordByInode(localEntry.inode, &source)) {
        if (source.isValid() && source.path() != item->_file) {
            _phase->_placeholderContentSources.insert(source.path());
        } else if (!source.isValid()) {
            // No record has it: a run that stopped after its discovery
            // forgot the file it stood for, removed on the server. It holds
            // nothing.
            _phase->_placeholdersOfRemovedFiles.insert(item->_file);
        }
    }
    qCWarning(lcDiscovery) << "Not uploading the online-only file" << item->_file << "in place of a folder";
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_direction = SyncFileItem::None;
    item->_type = DorvEnums::ItemTypeFile;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = tr("An online-only file cannot take the place of a folder on the server; make it available on this computer "
                            "under its former name first");
}

bool ProcessDirectoryJob::placeholderWaitsWithRefusedFolder(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry)
{
    const auto vfs = _phase->_options._vfs;
    const QString absolutePath = _phase->_localRootPath + path.localPath;
    if (!vfs || !localEntry.isVirtualFile || !vfs->isDehydratedPlaceholder(absolutePath))
        return false;
    // It holds nothing here, and the server's file it stands for, if any,
    // cannot move where the server has no folder.
    const QString folder = _dirItem ? _dirItem->_file : _folderPaths.localPath;
    QString knownAt;
    const QByteArray fileId = vfs->placeholderFileId(absolutePath);
    if (!fileId.isEmpty()) {
        _phase->_journal->getFileRecordsByFileId(fileId, [&knownAt](const SyncJournalFileRecord &record) { knownAt = record.path(); });
    }
    qCInfo(lcDiscovery) << "The placeholder" << item->_file << "that no record knows waits with its folder" << folder << knownAt;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_direction = SyncFileItem::None;
    item->_type = DorvEnums::ItemTypeVirtualFile;
    item->_status = SyncFileItem::SoftError;
    _phase->_placeholdersInRefusedFolders.insert(item->_file);
    item->_errorString = knownAt.isEmpty()
        ? tr("Left here: this online-only file stands for no file known here, and its folder \"%1\" is not on the server").arg(folder)
        : tr("Left here: this online-only file stands for \"%1\", which cannot move into \"%2\", not on the server").arg(knownAt, folder);
    return true;
}

void ProcessDirectoryJob::takeTypeChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry)
{
    if (serverModified || (isSuffixVfs() && dbEntry.isVirtualFile())) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    if (localEntry.isVirtualFile && dbEntry.isDirectory() && !noServerEntry && holdsOnlyForgottenPlaceholder(path, localEntry, dbEntry)) {
        // The placeholder stands for a file the server removed, and the
        // folder whose place it took is nowhere here (it went with a folder
        // the server removed, or the user's moves): the placeholder goes and
        // the folder comes back with what is in it, as the server has it.
        qCInfo(lcDiscovery) << path.originalPath << "holds a placeholder of a forgotten file; the folder here comes back";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Down;
        item->_type = DorvEnums::ItemTypeDirectory;
        if (holdsPlaceholderOfFileHereElsewhere(path) || _phase->_foldersRemovedUnderForgottenPlaceholders.contains(path.originalPath)) {
            // Its file is here under another name, not removed, or a walk
            // that still knew the file found the folder removed here: the
            // user removed the folder, and it comes back only for the
            // server's changes in it. What it held goes up as removed.
            qCInfo(lcDiscovery) << path.originalPath << "is a folder the user removed; only the server's changes come back";
            return;
        }
        item->_isRestoration = true;
        _phase->_foldersToRestore.append(item->_file);
        return;
    }
    if (localEntry.isVirtualFile) {
        waitForPlaceholderContent(item, localEntry);
        return;
    }
    if (removeWithHeldFolder(item, localEntry, noServerEntry))
        return;
    // Where the server removed the old entry there is nothing to replace
    // (nor to keep for its rights): the entry here is new.
    item->_instruction = noServerEntry ? DorvEnums::DORV_INSTRUCTION_NEW : DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    noteModifiedChild(item->_file);
}

bool ProcessDirectoryJob::removeWithHeldFolder(const SyncFileItemPtr &item, const LocalInfo &localEntry, bool noServerEntry)
{
    if (!noServerEntry || !_serverRemovalHolds)
        return false;
    qCWarning(lcDiscovery) << "Removing changed local entry inside a remotely deleted folder that cannot come back" << item->_file;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_type = localEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    item->_synchronizationOptions = SyncFileItem::MoveToClientTrashBin;
    return true;
}

bool ProcessDirectoryJob::detectMoveIntoRecordsPlace(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer, bool ofAnotherType)
{
    // Looked at as what is here now; when it is no move, the item is what
    // the journal knows again.
    const auto instruction = item->_instruction;
    const auto direction = item->_direction;
    SyncFileItem folderItem = *item;
    if (ofAnotherType) {
        // A new entry here, as far as the server's rights go.
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_type = localEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    }
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_checksumHeader.clear();
    // A file moved into the place of a folder that is gone here, not moved
    // elsewhere.
    item->_replacesFolder =
        ofAnotherType && dbEntry.isDirectory() && !localEntry.isDirectory && !isKnownFolderInLocalTree(dbEntry);
    if (item->_replacesFolder) {
        // The folder's own item, should what it held on the server keep it.
        _phase->_foldersReplacedByMoves.insert(path.originalPath, folderItem);
        item->_replacedFolderEtag = serverEntry.isValid() ? serverEntry.etag : dbEntry._etag;
    }
    SyncJournalFileRecord base;
    // Back to what the journal knows here, the decision too where it was
    // changed for the look.
    const auto asRecorded = [item, dbEntry, instruction, direction](bool decisionToo) {
        item->_replacesFolder = false;
        item->_replacedFolderEtag.clear();
        if (decisionToo) {
            item->_instruction = instruction;
            item->_direction = direction;
            item->_type = dbEntry._type;
        }
        item->_size = dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_checksumHeader = dbEntry._checksumHeader;
    };
    const auto notMoved = [this, item, path, localEntry, serverEntry, dbEntry, instruction, asRecorded] {
        item->_replacesFolder = false;
        item->_replacedFolderEtag.clear();
        if (!dbEntry.isDirectory() && recordedFileIsHere(_phase->_localRootPath, dbEntry, _phase->_options._vfs.data())) {
            // The journal's file here is elsewhere as it was, its own move
            // (the walk may meet it later): nothing of it is replaced here.
            return;
        }
        // What it is when the journal's entry here is no longer in its
        // place: as when no move was looked for.
        asRecorded(true);
        const bool serverModified = instruction == DorvEnums::DORV_INSTRUCTION_NEW || instruction == DorvEnums::DORV_INSTRUCTION_SYNC
            || instruction == DorvEnums::DORV_INSTRUCTION_RENAME || instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
        const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
            || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
        takeTypeChange(item, path, localEntry, serverEntry, dbEntry, serverModified, noServerEntry);
    };
    if (detectUploadRename(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, base,
            ofAnotherType ? std::function<void()>(notMoved) : std::function<void()>()))
        return true;
    asRecorded(ofAnotherType);
    return false;
}

bool ProcessDirectoryJob::isEntryOfAnotherRecord(const QString &localPath, const QString &journalPath, const LocalInfo &localEntry) const
{
    SyncJournalFileRecord record;
    if (!localEntry.isValid() || localEntry.inode == 0 || !_phase->_journal->getFileRecordByInode(localEntry.inode, &record)
        || !record.isValid() || record.path() == journalPath || record.isDirectory() != localEntry.isDirectory) {
        return false;
    }
    return localEntry.isDirectory ? isKnownFolder(_phase->_localRootPath + localPath, localEntry.modtime, record)
                                  : isSameFile(record, localEntry.modtime, localEntry.size);
}

LocalOnlyCheck ProcessDirectoryJob::localOnlyCheck() const
{
    const auto &vfs = _phase->_options._vfs;
    return LocalOnlyCheck(_phase->_localRootPath, vfs.data(), _phase->_journal, _phase->_excludeRules);
}

void ProcessDirectoryJob::newVirtualFileCheck(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry)
{
    if (!localEntry.isVirtualFile)
        return;
    const QString absolutePath = _phase->_localRootPath + path.localPath;
    const auto vfs = _phase->_options._vfs;
    const bool dehydrated = vfs && vfs->isDehydratedPlaceholder(absolutePath) && !localOnlyCheck().isLocalOnly(absolutePath);
    if (dehydrated && isServerFolderUnlisted()) {
        // The folder was not listed on the server: what it has at this name
        // is not known. Kept until the next run lists it.
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << absolutePath << "in a folder not listed, listing it next run";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        listFolderAgainNextRun();
    } else if (dehydrated) {
        qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << absolutePath;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        // The removal is of the placeholder found here, none other.
        item->_inode = localEntry.inode;
    } else {
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << absolutePath << "but looks odd, keeping";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        SyncJournalFileRecord source;
        if (isPlaceholderOfAnotherRecord(path.localPath, path.originalPath, localEntry, &source)) {
            // Its move is not carried out: the server's file under its old
            // name is all there is of it.
            _phase->_placeholderContentSources.insert(source.path());
        }
    }
}

bool ProcessDirectoryJob::isServerFolderUnlisted() const
{
    if (_serverQueryMode != ParentNotChanged)
        return false;
    // Only a folder the journal knows as one is listed again once asked;
    // a new folder in a file's place has no server folder to list.
    SyncJournalFileRecord folder;
    return _phase->_journal->getFileRecord(_folderPaths.originalPath, &folder) && folder.isValid() && folder.isDirectory();
}

void ProcessDirectoryJob::listAgainForRecordOfFileElsewhere(const SyncFileItemPtr &item, const PathTuple &path,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE || !dbEntry.isValid() || dbEntry.isDirectory()
        || _serverQueryMode == ParentNotChanged || serverEntry.isValid()
        || !recordedFileIsHere(_phase->_localRootPath, dbEntry, _phase->_options._vfs.data())) {
        return;
    }
    // The record stays for its file elsewhere, by which the next run finds
    // that file's move; that run lists this folder again and sees the file
    // gone here on the server.
    qCInfo(lcDiscovery) << "The record of" << path.originalPath << "stays for its file elsewhere, gone here on the server";
    _phase->scheduleRemoteDiscovery(_folderPaths.originalPath);
    if (_folderPaths.targetPath != _folderPaths.originalPath)
        _phase->scheduleRemoteDiscovery(_folderPaths.targetPath);
    requestFollowUpSync();
}

void ProcessDirectoryJob::listFolderAgainNextRun()
{
    _phase->_journal->schedulePathForRemoteDiscovery(_folderPaths.originalPath);
    if (_folderPaths.targetPath != _folderPaths.originalPath)
        _phase->_journal->schedulePathForRemoteDiscovery(_folderPaths.targetPath);
    _phase->_needsFollowUpSync = true;
}

bool ProcessDirectoryJob::isPinnedFolderNeverListed(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    const auto &vfs = _phase->_options._vfs;
    if (!vfs || vfs->mode() != Vfs::WindowsCfApi || dbEntry._type != DorvEnums::ItemTypeVirtualDirectory || !localEntry.isDirectory
        || item->isEncrypted() || dbEntry.isE2eEncrypted())
        return false;
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE && item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA)
        return false;
    if (!serverEntry.isValid() && _serverQueryMode != ParentNotChanged)
        return false;
    const auto own = vfs->pinState(path.localPath);
    const auto pin = own && *own != PinState::Inherited ? *own : _folderPinState;
    return pin == PinState::AlwaysLocal;
}

void ProcessDirectoryJob::listPinnedFolderNeverListed(const SyncFileItemPtr &item, QueryMode *recurseQueryServer)
{
    // Its record becomes a folder's once everything in it came down; until
    // then the next run lists it again.
    qCInfo(lcDiscovery) << "Listing" << item->_file << "on the server: it is kept on this device and was never listed here";
    *recurseQueryServer = NormalQuery;
    item->_type = DorvEnums::ItemTypeDirectory;
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
}

void ProcessDirectoryJob::finishLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT && !item->isDirectory())
        recurse = false;
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery)
        recurse = false;
    if (localEntry.hasInvalidPermissions)
        recurse = true;

    const bool wouldDownload = item->_direction == SyncFileItem::Down
        || ((item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT
                || item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC)
            && item->_direction != SyncFileItem::Up);
    if (wouldDownload && isInvalidModtime(item->_modtime)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 folderQuotaAvailable = folderBytesAvailable(item, serverEntry.isValid());
    if (folderQuotaAvailable >= 0 && item->_size > folderQuotaAvailable) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << folderQuotaAvailable;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
        if (_folderPaths.serverPath.isEmpty()) {
            item->_errorString = tr("Upload of %1 exceeds %2 of space left in personal files.")
                                     .arg(Utility::octetsToString(item->_size), Utility::octetsToString(folderQuotaAvailable));
        } else {
            item->_errorString = tr("Upload of %1 exceeds %2 of space left in folder %3.")
                                     .arg(Utility::octetsToString(item->_size), Utility::octetsToString(folderQuotaAvailable),
                                         _folderPaths.serverPath);
        }
        item->_status = SyncFileItem::NormalError;
        requestFollowUpSync();
        _phase->_delayedSyncPaths.insert(path.originalPath, 60);
    }

    if (item->_type != DorvEnums::ItemTypeVirtualFile) {
        const auto editors = queryEditorsHoldingFileOpen(item, path);
        if (!editors.isEmpty()) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
            const QString editorsString = editors.join(QStringLiteral(", "));
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << item->_file << "direction" << item->_direction
                                << editorsString;
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(editorsString);
            item->_status = SyncFileItem::SoftError;
            requestFollowUpSync();
            _phase->_delayedSyncPaths.insert(path.originalPath, 60);
        }
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_encryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
                _phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    if (localEntry.hasInvalidPermissions && item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_localPermissionsInvalid = localEntry.hasInvalidPermissions;

    const bool replacesFolder = item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_replacesFolder;
    QueryMode recurseQueryLocal = ParentDontExist;
    if (_localQueryMode == ParentNotChanged) {
        recurseQueryLocal = ParentNotChanged;
    } else if (localEntry.isDirectory || (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && !replacesFolder)) {
        recurseQueryLocal = NormalQuery;
    }
    if (replacesFolder) {
        // The walk below is the replaced folder's: what it held is gone here.
        recurseQueryServer = _serverQueryMode == NormalQuery && serverEntry.etag != dbEntry._etag ? NormalQuery : ParentNotChanged;
    }

    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    if (isPinnedFolderNeverListed(item, path, localEntry, serverEntry, dbEntry))
        listPinnedFolderNeverListed(item, &recurseQueryServer);

    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const
{
    const bool isUpload = (item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC || item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW)
        && item->_direction == SyncFileItem::Up && !item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file
                         << "isTypeChange?" << (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE)
                         << "isUpdateMetadataOrRename?"
                         << (item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA
                                || item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME)
                         << "isFileDownloadOrDirectory?" << (item->_direction == SyncFileItem::Down || item->isDirectory())
                         << "_dirItem?" << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem) << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;

    if (item->_size == 0 || item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE || !isUpload) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    if (serverEntryValid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirItemDbRecord;
        if (_phase->_journal->getFileRecord(_dirItem->_file, &dirItemDbRecord) && dirItemDbRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                                 << dirItemDbRecord._folderQuota.bytesAvailable;
            return dirItemDbRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return -3;
}

QStringList ProcessDirectoryJob::queryEditorsHoldingFileOpen(const SyncFileItemPtr &item, const PathTuple &path) const
{
    QStringList editors;
    if (item->_type != DorvEnums::ItemTypeFile || item->_direction != SyncFileItem::Up
        || !path.localPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        return editors;
    }
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(_phase->_localRootPath + path.localPath);
    for (const auto &process : processes) {
        if (process.processName.startsWith(QLatin1String("PowerPDF"), Qt::CaseInsensitive))
            editors.append(process.processName);
    }
    if (!editors.isEmpty())
        editors.append(QStringLiteral("PowerPDF.exe"));
    return editors;
}

bool ProcessDirectoryJob::computeLocalChecksum(const QByteArray &checksumHeader, const QString &absolutePath,
    const SyncFileItemPtr &item) const
{
    const QByteArray type = parseChecksumHeaderType(checksumHeader);
    if (type.isEmpty())
        return false;
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(absolutePath, type);
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

}
