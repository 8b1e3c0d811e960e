/*
 * Once a new document has been uploaded, looks in its local folder for a lock file that belongs to
 * it and reports that file through lockFileDetected.
 */
#include "syncengine.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>

namespace VRN {

// Called for each completed item, so the cheap checks come first and the journal and the folder
// are read only for a document that passes them. Does not lock anything itself.
void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    const bool isNewDocumentUploaded = !item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW
        && item->_direction == SyncFileItem::Up && item->_status == SyncFileItem::Success
        && item->_lockStatus != SyncFileItemEnums::LockStatus::LockedItem;
    if (!isNewDocumentUploaded || !_account->capabilities().filesLockAvailable()) {
        return;
    }
    if (!FileSystem::isMatchingOfficeFileExtension(item->_file) && !FileSystem::isMatchingAutoCADDocumentExtension(item->_file)
        && !FileSystem::isMatchingAdobeDocumentExtension(item->_file) && !FileSystem::isMatchingAffinityDocumentExtension(item->_file)) {
        return;
    }

    SyncJournalFileRecord record;
    // A successful lookup may still have found no record, so both are checked.
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it." << item->_file;
        return;
    }
    // The propagator supplies the local path below, and it is gone once a run has been finalized.
    if (!_propagator) {
        return;
    }

    const QString localFilePath = _propagator->fullLocalPath(item->_file);
    const QString directory = QFileInfo(localFilePath).absolutePath();
    const auto lockFiles = FileSystem::findAllLockFilesInDir(directory);
    for (const auto &lockFile : lockFiles) {
        const auto pattern = FileSystem::filePathLockFilePatternMatch(lockFile);
        const auto info = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        // The folder may hold lock files of other documents: only one whose target is exactly this
        // path counts. The loop goes on after a match, so each matching lock file is reported.
        if (info.type == FileSystem::FileLockingInfo::Type::Locked && info.path == localFilePath) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..." << item->_file;
            emit lockFileDetected(lockFile);
        }
    }
}

}
