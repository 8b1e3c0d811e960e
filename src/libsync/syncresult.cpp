/*
 * Condenses the completed items of a sync run into flags, counters, error texts and one sample
 * item per kind. Each item passes through processCompletedItem() in stages: flags come first, then
 * errors and conflicts, which return early, and last the changes that came down from the server.
 * An item can therefore set several flags, but it reaches at most one of the new, removed, updated
 * and renamed counters.
 */
#include "syncresult.h"

#include <QCoreApplication>

namespace VRN {

namespace {

    // Keeps the earliest item of a kind; later ones only raise the counter.
    void rememberFirst(SyncFileItemPtr &first, const SyncFileItemPtr &item)
    {
        if (!first) {
            first = item;
        }
    }

}

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    return {};
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    const auto status = item->_status;
    const auto instruction = item->_instruction;

    // NoStatus is left out here, but an item with the ignore instruction can still set the flag
    // further down.
    if (status != SyncFileItem::NoStatus && status != SyncFileItem::Success) {
        _foundFilesNotSynced = true;
    }
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        _foundFailedItems = true;
        break;
    case SyncFileItem::SoftError:
    case SyncFileItem::FileLocked:
    case SyncFileItem::Restoration:
        _foundItemWarnings = true;
        break;
    default:
        break;
    }

    // Tested before the early returns, so a folder change counts in either direction and even when
    // the item failed.
    if (item->isDirectory()
        && (instruction == DorvEnums::DORV_INSTRUCTION_NEW || instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
            || instruction == DorvEnums::DORV_INSTRUCTION_REMOVE || instruction == DorvEnums::DORV_INSTRUCTION_RENAME)) {
        _folderStructureWasChanged = true;
    }

    if (status == SyncFileItem::FileLocked) {
        ++_numLockedItems;
        rememberFirst(_firstItemLocked, item);
    }

    // Errors and conflicts return from here, so a failed download is not also counted as a new or
    // updated file.
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        _errors.append(QCoreApplication::translate("VRN::SyncResult", "%1: %2").arg(item->_file, item->_errorString));
        ++_numErrorItems;
        rememberFirst(_firstItemError, item);
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // The instruction separates a conflict found in this run from one that already existed;
        // invalid or clashing names without that instruction land in the old count.
        if (instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT) {
            ++_numNewConflictItems;
            rememberFirst(_firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        return;
    default:
        break;
    }

    // Uploads stop here, because the counters below cover only changes made locally on behalf of
    // the server: a new file sent up leaves _numNewItems unchanged.
    if (item->hasErrorStatus() || status == SyncFileItem::FileIgnored || item->_direction != SyncFileItem::Down) {
        if (instruction == DorvEnums::DORV_INSTRUCTION_IGNORE) {
            _foundFilesNotSynced = true;
        }
        return;
    }

    // A type change counts as a new item, since something of another kind takes the old one's
    // place.
    switch (instruction) {
    case DorvEnums::DORV_INSTRUCTION_NEW:
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
        ++_numNewItems;
        rememberFirst(_firstItemNew, item);
        break;
    case DorvEnums::DORV_INSTRUCTION_REMOVE:
        ++_numRemovedItems;
        rememberFirst(_firstItemDeleted, item);
        break;
    case DorvEnums::DORV_INSTRUCTION_SYNC:
        ++_numUpdatedItems;
        rememberFirst(_firstItemUpdated, item);
        break;
    case DorvEnums::DORV_INSTRUCTION_RENAME:
        rememberFirst(_firstItemRenamed, item);
        ++_numRenamedItems;
        break;
    default:
        break;
    }
}

}
