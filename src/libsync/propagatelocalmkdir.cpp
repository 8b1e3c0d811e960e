/*
 * Makes a local folder in a fixed order: clear a file from its path, rule out a name clash, create
 * the folder, set its permissions, then write its journal record. Each step that fails ends the
 * job through done() with a status matching how serious it is. The parent folder's permissions are
 * opened just around the creation and put back on the success and failure paths alike.
 */
#include "propagatelocalmkdir.h"

#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "localdestructioncheck.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "brightmere.sync.propagator.localmkdir", QtInfoMsg)

PropagateLocalMkdir::PropagateLocalMkdir(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested) {
        return;
    }
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    auto *p = propagator();
    const QString newDirStr = QDir::toNativeSeparators(QDir(p->fullLocalPath(_item->_file)).path());

    // A file that is neither to be deleted nor part of a conflict stays here; mkpath() then fails
    // on the taken name and the job ends with NormalError.
    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (_deleteExistingFile) {
            // Only the file the journal knows there gives way to the folder.
            const auto finding = LocalDestructionCheck(*p).check(newDirStr, _item->_originalFile);
            if (!LocalDestructionCheck::mayGo(finding)) {
                // The kept file differs from what this run planned for, so another sync has to
                // look at it.
                p->_anotherSyncNeeded = true;
                done(SyncFileItem::SoftError, LocalDestructionCheck::keptText(finding, _item->_file), ErrorCategory::General);
                return;
            }
            QString removeError;
            if (!FileSystem::remove(newDirStr, &removeError)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, removeError), ErrorCategory::General);
                return;
            }
        } else if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT) {
            QString error;
            // Must succeed before the folder is made, as the file would still hold the path.
            if (!p->createConflict(_item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::General);
                return;
            }
        }
    }

    if (Utility::fsCasePreserving() && p->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::FileNameClash, tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
            ErrorCategory::General);
        return;
    }

    // A read-only parent is writable for the creation only.
    const QString parentPath = QFileInfo(newDirStr).path();
    bool parentNeedsRestore = false;
    // If the parent cannot be opened, the job goes on regardless, and mkpath() decides whether the
    // folder can be made.
    if (FileSystem::isFolderReadOnly(parentPath.toStdString())) {
        if (FileSystem::setFolderPermissions(parentPath, FileSystem::FolderPermissions::ReadWrite)) {
            parentNeedsRestore = true;
            emit p->touchedFile(parentPath);
        } else {
            qCWarning(lcPropagateLocalMkdir) << "exception when checking parent folder access rights" << parentPath;
        }
    }
    // Called on each way out after the parent was opened. The flag is cleared first, so a second
    // call does nothing, and a parent that was writable from the start is left alone.
    const auto restoreParent = [&] {
        if (!parentNeedsRestore) {
            return;
        }
        parentNeedsRestore = false;
        if (!FileSystem::setFolderPermissions(parentPath, FileSystem::FolderPermissions::ReadOnly)) {
            qCWarning(lcPropagateLocalMkdir) << "exception when checking parent folder access rights" << parentPath;
        }
        emit p->touchedFile(parentPath);
    };

    emit p->touchedFile(newDirStr);
    // Also creates missing folders above, and succeeds when the folder is there already.
    if (!QDir(p->localPath()).mkpath(_item->_file)) {
        restoreParent();
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDirStr), ErrorCategory::General);
        return;
    }

    // Unset permissions leave the folder writable. The read-only state can be set only now that
    // the folder exists, and a failure here leaves the folder on disk without a record from this
    // job.
    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite()) {
        if (!FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly)) {
            qCWarning(lcPropagateLocalMkdir) << "exception when checking parent folder access rights" << newDirStr;
            restoreParent();
            done(SyncFileItem::NormalError, tr("The folder %1 cannot be made read-only: %2").arg(_item->_file, tr("unknown exception")),
                ErrorCategory::General);
            return;
        }
    }

    restoreParent();

    // The folder's content is not known yet: its ETag stays invalid until
    // the folder job records it.
    auto newItem = *_item;
    // Set on a copy, so the item that done() announces keeps its own ETag.
    newItem._etag = QByteArrayLiteral("_invalid_");
    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    // A journal that cannot be written is fatal: done() then aborts the whole run. A locked folder
    // below is just a soft error for this item.
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file), ErrorCategory::General);
        return;
    }
    p->journalChanged(QStringLiteral("localMkdir"));

    const auto status = _item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success;
    done(status, {}, ErrorCategory::None);
}

}
