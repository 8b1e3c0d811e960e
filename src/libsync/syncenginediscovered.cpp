#include "syncengine.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "progressinfo.h"
#include "syncenginelogging.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfs.h"

#include <algorithm>

namespace VRN {

namespace {
    // Journal writes of discovery per commit, at the least. Each commit
    // rewrites the index pages its records touched, and the checkpoints that
    // follow wait for the disk: 500 per commit took twice as long as 2000.
    constexpr qint64 discoveryCommitInterval = 2000;
    // Past that, a batch is a tenth of what the run has written: the more
    // records a journal holds, the more pages a batch of the same size
    // touches. A kill loses at most the open batch.
    constexpr qint64 discoveryCommitShare = 10;
}

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    emit itemDiscovered(item);

    const bool isConflictFile = Utility::isConflictFile(item->_file);
    if (isConflictFile) {
        _conflictFilesSeen.insert(item->_file);
    }

    switch (item->_instruction) {
    case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
        if (!item->isDirectory()) {
            if (item->_direction == SyncFileItem::Down) {
                updateMetadataDownFromServer(item);
            } else {
                updateLocalMetadata(item);
            }
            discoveryJournalWritten();
            _sawUnchangedItem = true;
            return;
        }
        break;
    case DorvEnums::DORV_INSTRUCTION_NONE:
        _sawUnchangedItem = true;
        _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (isConflictFile && _account->capabilities().uploadConflictFiles()) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case DorvEnums::DORV_INSTRUCTION_REMOVE:
        if (!item->_fromSelectiveSync) {
            _sawRemoval = true;
        }
        break;
    case DorvEnums::DORV_INSTRUCTION_RENAME:
        _sawUnchangedItem = true;
        break;
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
    case DorvEnums::DORV_INSTRUCTION_SYNC:
        if (item->_direction == SyncFileItem::Up) {
            // The server keeps the file.
            _sawUnchangedItem = true;
        }
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    // Discovery has logged the trace; only removals log it again. Kept for
    // every item of a large run, traces would be most of its memory.
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE) {
        item->_discoveryTrace.clear();
    }
    insertRunItem(item);
    slotNewItem(item);

    if (item->isDirectory()) {
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
    }
}

void SyncEngine::discoveryJournalWritten()
{
    // Discovery writes inside the run's transaction; a commit per write
    // would cost more than the write. A batch either reaches the journal
    // whole or not at all, and the next run writes a lost one again.
    const qint64 batch = std::max(discoveryCommitInterval, _discoveryWritesCommitted / discoveryCommitShare);
    if (++_discoveryWritesSinceCommit >= batch) {
        _journal->commit(QStringLiteral("Discovered items"));
        _discoveryWritesCommitted += _discoveryWritesSinceCommit;
        _discoveryWritesSinceCommit = 0;
    }
}

void SyncEngine::insertRunItem(const SyncFileItemPtr &item)
{
    const auto it = std::lower_bound(_runItems.begin(), _runItems.end(), item);
    _runItems.insert(it, item);
}

void SyncEngine::updateMetadataDownFromServer(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;

    SyncJournalFileRecord prev;
    const bool knownAbsent = item->_noJournalRecord && item->_file == item->_originalFile;
    if (!knownAbsent && !_journal->getFileRecord(item->_file, &prev)) {
        prev = SyncJournalFileRecord();
    }

    const bool readOnly = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed);
    bool modificationHappened = false;
    if (prev.isValid()
        && prev._remotePerm.hasPermission(RemotePermissions::WriteAllowed) != item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed)) {
        modificationHappened = FileSystem::setFileReadOnlyWeak(filePath, readOnly);
    }
    if (item->_localPermissionsInvalid) {
        FileSystem::setFileReadOnly(filePath, readOnly);
    }
    // A placeholder names its server file by id: it follows a new one.
    if (item->_size != prev._fileSize || (prev.isValid() && prev._fileId != item->_fileId)) {
        modificationHappened = true;
    }

    // Discovery read the inode of the file it found; nothing has touched it since.
    auto rec = item->_inode != 0 ? item->toSyncJournalFileRecord() : item->toSyncJournalFileRecordWithInode(filePath);
    if (rec._checksumHeader.isEmpty()) {
        rec._checksumHeader = prev._checksumHeader;
    }
    rec._ignoredChildrenRemote = rec._ignoredChildrenRemote || prev._ignoredChildrenRemote;

    const auto &vfs = _syncOptions._vfs;
    if (item->_type == DorvEnums::ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(result.error());
            emit itemCompleted(item, ErrorCategory::General);
            return;
        }
        modificationHappened = true;
    }

    if (item->_type == DorvEnums::ItemTypeVirtualFile) {
        const auto expectedOwnerType = _account->capabilities().filesLockTypeAvailable() ? SyncFileItemEnums::LockOwnerType::TokenLock
                                                                                         : SyncFileItemEnums::LockOwnerType::UserLock;
        const bool lockedByOthers = item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != expectedOwnerType || item->_lockOwnerId != _account->davUser());
        if (lockedByOthers) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it" << (readOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, readOnly);
        }
    }

    if (modificationHappened && item->_type == DorvEnums::ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, QString());
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(result.error());
            emit itemCompleted(item, ErrorCategory::General);
            return;
        }
    } else if (prev.isValid() ? prev._modtime != item->_modtime : item->_previousModtime != item->_modtime) {
        // Without a record, the local file's time is the one discovery found.
        if (!FileSystem::setModTime(filePath, item->_modtime)) {
            // A failure like any other: the item is not reported with the
            // status it had before.
            item->_status = SyncFileItem::NormalError;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
            emit itemCompleted(item, ErrorCategory::General);
            return;
        }
    }

    if (!_journal->setFileRecord(rec)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(rec.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << rec.path();
    }

    emit itemCompleted(item, ErrorCategory::None);
}

void SyncEngine::updateLocalMetadata(const SyncFileItemPtr &item)
{
    SyncJournalFileLockInfo lockInfo;
    lockInfo._locked = item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    lockInfo._lockOwnerDisplayName = item->_lockOwnerDisplayName;
    lockInfo._lockOwnerId = item->_lockOwnerId;
    lockInfo._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
    lockInfo._lockEditorApp = item->_lockOwnerEditor;
    lockInfo._lockTime = item->_lockTime;
    lockInfo._lockTimeout = item->_lockTimeout;
    lockInfo._lockToken = item->_lockToken;
    if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode, lockInfo)) {
        qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
    }
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    if (_lastFolderProgressUpdate.isValid() && _lastFolderProgressUpdate.elapsed() < 200) {
        return;
    }
    _lastFolderProgressUpdate.start();

    if (local) {
        _progressInfo->_discoveringLocalFolder = folder;
        _progressInfo->_discoveringRemoteFolder.clear();
    } else {
        _progressInfo->_discoveringRemoteFolder = folder;
        _progressInfo->_discoveringLocalFolder.clear();
    }
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    if (_rootEtag.isEmpty()) {
        qCDebug(lcEngine) << "Root etag:" << etag;
        _rootEtag = etag;
        emit rootEtag(_rootEtag, time);
    }
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    if (!_haveRootFileId) {
        _rootFileId = fileId;
        _haveRootFileId = true;
        emit rootFileIdReceived(fileId);
    }
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

}
