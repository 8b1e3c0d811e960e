/*
 * Turns queued virtual-file items into local placeholders in one synchronous pass.
 * addDownloadItem() filters and queues; scheduleSelfOrChild() runs start(), which sorts out name
 * clashes, hands the remaining items to the vfs in a single call and then writes journal records
 * and permissions item by item. Items must be queued before the job is scheduled, since an empty
 * queue makes that step do nothing. Results leave through reportItem() for an item and done() for
 * the job.
 */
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

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(HarrowfieldPropagator *propagator, PropagateDirectory *directoryJob,
    const QString &folder)
    : PropagatorJob(propagator)
    , _directoryJob(directoryJob)
    , _folder(folder)
{
}

// Gives "a/b" for "a/b/c.txt". For "c.txt" lastIndexOf() returns -1, which qMax() lifts to 0 for
// an empty result; left(-1) would return the whole name.
QString BulkPropagatorDownloadJob::folderOf(const SyncFileItem &item)
{
    const QString path = item.destination();
    return path.left(qMax(0, path.lastIndexOf(QLatin1Char('/'))));
}

// Refused items are only logged and not reported as completed, so the caller has to choose a job
// with the matching folder.
void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (item->_type != DorvEnums::ItemTypeVirtualFile && item->_type != DorvEnums::ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Failed to process bulk download for a non-virtual file" << item->_file;
        return;
    }
    if (folderOf(*item) != _folder) {
        // The batch is made in one folder: another folder's item would land
        // here under its name.
        qCWarning(lcBulkPropagatorDownloadJob) << "Not adding" << item->_file << "to the placeholders of the folder" << _folder;
        return;
    }
    _pendingItems.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_pendingItems.isEmpty()) {
        return false;
    }
    // start() emits finished() before it returns, so receivers of that signal still find the state
    // Running.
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

    // A name that clashes locally gets no placeholder; the others do.
    SyncFileItem::Status finalStatus = SyncFileItem::Success;
    // The first failure sticks and only a fatal one replaces it: FileNameClash followed by
    // SoftError stays FileNameClash, while a later FatalError takes over.
    const auto noteFailure = [&finalStatus](SyncFileItem::Status status) {
        if (finalStatus == SyncFileItem::Success || status == SyncFileItem::FatalError) {
            finalStatus = status;
        }
    };
    QList<SyncFileItemPtr> items;
    items.reserve(_pendingItems.size());
    for (const auto &item : std::as_const(_pendingItems)) {
        if (p->localFileNameClash(item->_file)) {
            qCWarning(lcBulkPropagatorDownloadJob) << "File" << QDir::toNativeSeparators(item->_file)
                                                   << "can not be downloaded because of a local file name clash!";
            reportItem(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(QDir::toNativeSeparators(item->_file)));
            noteFailure(SyncFileItem::FileNameClash);
            continue;
        }
        items.append(item);
    }

    if (!items.isEmpty()) {
        // The call succeeds or fails as a whole. On failure its one error is reported for each
        // item handed over, and the job ends before any journal record is written.
        const auto created = p->syncOptions()._vfs->createPlaceholders(items);
        if (!created) {
            qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
            for (const auto &item : std::as_const(items)) {
                reportItem(item, SyncFileItem::NormalError, created.error());
            }
            abortWithError({}, SyncFileItem::NormalError, created.error());
            return;
        }
    }

    for (const auto &item : std::as_const(items)) {
        if (!updateMetadata(item)) {
            // updateMetadata() has already reported the item; only its status is still needed for
            // the job's result.
            noteFailure(item->_status);
            continue;
        }
        // An item without known permissions is not made read-only.
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed)) {
            FileSystem::setFileReadOnly(p->fullLocalPath(item->_file), true);
        }
        reportItem(item, SyncFileItem::Success, {});
    }

    _pendingItems.clear();
    done(finalStatus);
}

// The journal comes first. If the record cannot be written or the file is in use, the method
// returns before it touches the local permissions.
bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    auto *p = propagator();
    const QString fullFileName = p->fullLocalPath(item->_file);

    const auto result = p->updateMetadata(*item, Vfs::AllMetadata);
    if (!result) {
        reportItem(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        reportItem(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    p->journalChanged(QStringLiteral("download file start2"));

    // A user or token lock of this account does not count as foreign. A lock of another owner type
    // does, even when the owner id matches.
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

// For a restoration the error text already holds the reason for restoring. Success keeps that text
// and changes the status, while a failure appends its error to it, as in "reason. Restoration
// failed: error".
void BulkPropagatorDownloadJob::reportItem(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    item->_status = status;
    if (!item->_isRestoration) {
        item->_errorString = error;
    } else if (status == SyncFileItem::Success) {
        // A placeholder put back says why, as every restoration does.
        item->_status = SyncFileItem::Restoration;
    } else {
        item->_errorString = tr("%1. Restoration failed: %2").arg(item->_errorString, error);
    }
    finalizeOneFile(item);
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    propagator()->emitItemCompleted(file, ErrorCategory::General);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    if (_finishedEmitted) {
        return;
    }
    _finishedEmitted = true;
    emit finished(status);
}

// The callers here pass a null item because they have reported the affected items themselves or
// have none to report; then only the job is ended.
void BulkPropagatorDownloadJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(AbortType::Synchronous);
    if (item) {
        reportItem(item, status, error);
    }
    done(status);
}

}
