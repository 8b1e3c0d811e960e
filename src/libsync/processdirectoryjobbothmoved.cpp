// A move both sides made already: the entry is here at its new name, the
// server has it there too, and only the journal still knows the old one.

#include "processdirectoryjob.h"

#include "discoverylogging.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"

#include <QFileInfo>

namespace VRN {

bool ProcessDirectoryJob::takeMoveMadeOnBothSides(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // The user and another client moved it the same way, or a run applied
    // the server's move here and was killed before its records were
    // committed. Taken as two new entries, every file in it would be a
    // conflict, and an old version would come back as a conflict copy.
    if (dbEntry.isValid() || !localEntry.isValid() || localEntry.inode == 0 || serverEntry.fileId.isEmpty()
        || localEntry.isDirectory != serverEntry.isDirectory)
        return false;
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base) || !base.isValid() || base._fileId != serverEntry.fileId
        || base.path() == path.originalPath || base.isDirectory() != localEntry.isDirectory || base.isE2eEncrypted()
        || !base.e2eMangledName().isEmpty() || base._type == DorvEnums::ItemTypeVirtualFileDownload
        || base._type == DorvEnums::ItemTypeVirtualFileDehydration)
        return false;
    // A file changed here since is no move alone: a conflict keeps both.
    if (!localEntry.isDirectory && (localEntry.size != base._fileSize || localEntry.modtime != base._modtime))
        return false;
    const QString originalPath = base.path();
    const QFileInfo oldPlace(_phase->_localRootPath + _phase->adjustRenamedPath(originalPath, SyncFileItem::Up));
    if (_phase->isRenameSource(originalPath) || oldPlace.exists() || oldPlace.isSymLink())
        return false;

    qCInfo(lcDiscovery) << "Moved on both sides already:" << originalPath << "->" << path.targetPath;
    _phase->findAndCancelDeletedJob(originalPath);
    _phase->_serverRenames[originalPath] = path.targetPath;
    _phase->_serverRenamesOnServer[originalPath] = path.serverPath;
    _phase->_localRenames[originalPath] = path.targetPath;
    if (base.isDirectory()) {
        _phase->cancelRemovalsBelow(originalPath);
        _phase->followScheduledDiscovery(originalPath, path.targetPath);
    }

    item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_movedOnBothSides = true;
    item->_renameTarget = path.targetPath;
    item->_originalFile = originalPath;
    item->_inode = base._inode;
    if (base.isVirtualFile())
        item->_type = DorvEnums::ItemTypeVirtualFile;
    // What is below it is walked against its records at the old place.
    path.originalPath = originalPath;
    finishLocalAnalysis(item, path, localEntry, serverEntry, SyncJournalFileRecord(), _serverQueryMode);
    return true;
}

}
