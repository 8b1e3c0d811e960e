/*
 * Keeps the journal and the list of items in step with what a run is about to do and with what it
 * left on disk. finishSync() first lets restoreOldFiles() rewrite items where needed, then drops
 * the transfer records that no item of the run uses. The conflict records are brought up to date
 * once propagation has finished. The methods that look at local files take their paths from
 * _propagator, so it has to exist when they are called.
 */
#include "syncengine.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "filesystembase.h"
#include "harrowfieldpropagator.h"
#include "deletejob.h"
#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

namespace VRN {

namespace {

    // Instructions that move file content.
    bool transfersContent(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_NEW:
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
        case DorvEnums::DORV_INSTRUCTION_SYNC:
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
            return true;
        default:
            return false;
        }
    }

    // Virtual files and folders are left out, so a transfer record for one of them counts as
    // stale.
    QSet<QString> transferPaths(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> paths;
        for (const auto &item : items) {
            if (item->_direction == direction && item->_type == DorvEnums::ItemTypeFile && transfersContent(*item)) {
                paths.insert(item->_file);
            }
        }
        return paths;
    }

}

// Has the server listing of each folder with a recorded case clash read again. "a/b/c.txt"
// schedules "a/b", once however many clashes it holds; a path without a slash schedules nothing.
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parentPaths;
    for (const auto &path : _journal->caseClashConflictRecordPaths()) {
        auto parts = path.split('/');
        if (parts.size() >= 2) {
            parts.removeLast();
            parentPaths.insert(parts.join('/'));
        }
    }
    for (const auto &parent : std::as_const(parentPaths)) {
        _journal->schedulePathForRemoteDiscovery(parent);
    }
}

// Changes the items in place. It has to run before the stale transfer records are deleted, because
// transferPaths() goes by the instruction and direction set here.
void SyncEngine::restoreOldFiles(SyncFileItemVector &syncItems)
{
    // The server went back to an older state: keep local data from being
    // deleted or overwritten by it.
    for (const auto &item : std::as_const(syncItems)) {
        if (item->_direction != SyncFileItem::Down || item->_fromSelectiveSync) {
            continue;
        }
        switch (item->_instruction) {
        case DorvEnums::DORV_INSTRUCTION_REMOVE:
            // This break only leaves the switch: the item stays a removal with direction Down.
            if (item->_type == DorvEnums::ItemTypeVirtualFile || item->_type == DorvEnums::ItemTypeVirtualFileDownload) {
                break;
            }
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            // With the direction turned to Up, the removal of a local file becomes its upload as a
            // new file.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            break;
        case DorvEnums::DORV_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            // The direction stays Down, so the path still counts as a download and keeps its
            // download info.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
            break;
        default:
            break;
        }
    }
}

// The journal gives back the records it deleted, which are then the only trace of their temporary
// files; those are removed here.
void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    const auto keep = transferPaths(syncItems, SyncFileItem::Down);
    const auto deletedInfos = _journal->getAndDeleteStaleDownloadInfos(keep);
    for (const auto &info : deletedInfos) {
        const QString tmpPath = _propagator->fullLocalPath(info._tmpfile);
        if (FileSystem::fileExists(tmpPath)) {
            FileSystem::remove(tmpPath);
        }
    }
}

// The journal records go in any case; the folders on the server are deleted only where it supports
// the newer chunking. The run does not wait for these jobs.
void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    const auto keep = transferPaths(syncItems, SyncFileItem::Up);
    const auto transferIds = _journal->deleteStaleUploadInfos(keep);

    if (!_account->capabilities().chunkingNg()) {
        return;
    }
    // Chunk folders of abandoned uploads of the newer scheme stay on the
    // server otherwise.
    for (const auto transferId : transferIds) {
        // An id of 0 names no chunk folder to delete; an id of 42 gives a URL ending in the user's
        // name and /42.
        if (transferId == 0) {
            continue;
        }
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + QLatin1Char('/') + QString::number(transferId));
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

// Works in two passes: records whose file is gone are deleted, then conflict files that discovery
// saw get a record if they lack one.
void SyncEngine::conflictRecordMaintenance()
{
    const auto conflictRecordPaths = _journal->conflictRecordPaths();
    for (const auto &path : conflictRecordPaths) {
        const QString fsPath = _propagator->fullLocalPath(QString::fromUtf8(path));
        if (!FileSystem::fileExists(fsPath)) {
            _journal->deleteConflictRecord(path);
        }
    }

    for (const auto &path : std::as_const(_conflictFilesSeen)) {
        ASSERT(Utility::isConflictFile(path));
        const QByteArray bytePath = path.toUtf8();
        // The list was read before the first pass, so a record just deleted there is not made
        // again.
        if (conflictRecordPaths.contains(bytePath)) {
            continue;
        }
        ConflictRecord record;
        record._path = bytePath;
        record._initialBasePath = Utility::conflictFileBaseNameFromPattern(bytePath);
        SyncJournalFileRecord baseRecord;
        // A lookup can succeed without finding a record, hence isValid(). The conflict record is
        // stored either way, just without a base file id.
        if (_journal->getFileRecord(record._initialBasePath, &baseRecord) && baseRecord.isValid()) {
            record._baseFileId = baseRecord._fileId;
        }
        _journal->setConflictRecord(record);
    }
}

// Only removes records whose file is gone; unlike conflictRecordMaintenance(), it adds none.
void SyncEngine::caseClashConflictRecordMaintenance()
{
    const auto conflictRecordPaths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : conflictRecordPaths) {
        const QString fsPath = _propagator->fullLocalPath(QString::fromUtf8(path));
        if (!FileSystem::fileExists(fsPath)) {
            _journal->deleteCaseClashConflictByPathRecord(QString::fromUtf8(path));
        }
    }
}

}
