#include "bulkpropagatordownloadjob.h"

#include "account.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "propagatedirectory.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "brightmere.sync.propagator.bulkdownload", QtInfoMsg)

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(HarrowfieldPropagator *propagator, PropagateDirectory *directoryJob)
    : PropagatorJob(propagator)
    , _directoryJob(directoryJob)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (item->_type != DorvEnums::ItemTypeVirtualFile && item->_type != DorvEnums::ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Failed to process bulk download for a non-virtual file" << item->_file;
        return;
    }
    _pendingItems.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_pendingItems.isEmpty()) {
        return false;
    }
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        abortWithError({}, SyncFileItem::NormalError, {});
        return;
    }

    // A clash stops the whole folder's batch before anything is created.
    for (const auto &item : std::as_const(_pendingItems)) {
        if (p->localFileNameClash(item->_file)) {
            item->_status = SyncFileItem::FileNameClash;
            finalizeOneFile(item);
            qCWarning(lcBulkPropagatorDownloadJob) << "File" << QDir::toNativeSeparators(item->_file)
                                                   << "can not be downloaded because of a local file name clash!";
            abortWithError(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(QDir::toNativeSeparators(item->_file)));
            return;
        }
    }

    const auto created = p->syncOptions()._vfs->createPlaceholders(_pendingItems);
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        for (const auto &item : std::as_const(_pendingItems)) {
            item->_status = SyncFileItem::NormalError;
            finalizeOneFile(item);
        }
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const auto &item : std::as_const(_pendingItems)) {
        if (!updateMetadata(item)) {
            abortWithError(item, SyncFileItem::NormalError,
                tr("Unable to update metadata of new file %1.", "error with update metadata of new Win VFS file").arg(item->_file));
            return;
        }
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed)) {
            FileSystem::setFileReadOnly(p->fullLocalPath(item->_file), true);
        }
        item->_status = SyncFileItem::Success;
        finalizeOneFile(item);
    }

    _pendingItems.clear();
    done(SyncFileItem::Success);
}

bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    auto *p = propagator();
    const QString fullFileName = p->fullLocalPath(item->_file);

    const auto result = p->updateMetadata(*item, Vfs::AllMetadata);
    if (!result) {
        abortWithError(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        abortWithError(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    p->_journal->commit(QStringLiteral("download file start2"));

    const bool isMine = item->_lockOwnerId == p->account()->davUser();
    const bool isLockedByOther = item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        && !(item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock && isMine)
        && !(item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock && isMine);
    if (isLockedByOther) {
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fullFileName, true);
    } else {
        const bool readOnly = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed);
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is not locked: making it" << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(fullFileName, readOnly);
    }
    return true;
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    propagator()->emitItemCompleted(file, ErrorCategory::General);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    emit finished(status);
}

void BulkPropagatorDownloadJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(AbortType::Synchronous);
    if (item) {
        item->_errorString = error;
        item->_status = status;
        finalizeOneFile(item);
    }
    done(status);
}

}
