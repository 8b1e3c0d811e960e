/*
 * Decides whether an item that failed before is skipped in this run or tried again. The journal's
 * entry for the item's path holds it back until its wait time ends or the item differs from the
 * one that failed. The first function leaves a mark on each item that has an entry, and the second
 * gathers the marked paths for the journal's clean-up, so it needs the items after they were
 * checked.
 */
#include "syncengine.h"

#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>

namespace VRN {

// True means the item was turned into an ignored one with an error text; false leaves its
// instruction as it was. An item that goes neither up nor down is held back by time alone.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid()) {
        return false;
    }
    // Set before the tests below, so an item that is tried again still counts as having an entry
    // in the clean-up.
    item._hasBlacklistEntry = true;

    const qint64 now = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
    // With a last try at 1000 and a duration of 300, the entry holds at 1299 and has expired at
    // 1300.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // A time of 0 can't prove the file unchanged, so the upload is tried.
        if (item._modtime == 0 || entry._lastTryModtime == 0) {
            return false;
        }
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        // An entry for a rename to "b" holds back neither a rename to "c" nor a plain upload.
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
        // A failed move holds back that move only: a refused one is put
        // back, and what the run skipped in its folder comes with the next.
        if (!entry._renameTarget.isEmpty() && item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    }

    // Above 0 here, as expired entries have returned already; the unsigned cast below relies on
    // it.
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another" << waitSeconds << "s";

    item._instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(quint64(waitSeconds) * 1000));

    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        slotInsufficientRemoteStorage();
    }
    return true;
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> blacklistFilePaths;
    for (const auto &item : syncItems) {
        if (item->_hasBlacklistEntry) {
            blacklistFilePaths.insert(item->_file);
        }
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(blacklistFilePaths)) {
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
    }
}

}
