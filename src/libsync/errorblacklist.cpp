/*
 * Keeps the journal's record of failing paths and decides how long each is skipped.
 * blacklistUpdate() reads the old entry, lets createBlacklistEntry() derive its successor within
 * the two duration limits, stores that, and then adjusts the item's status from it.
 */
#include "errorblacklist.h"

#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcBlacklist, "brightmere.sync.propagator.blacklist", QtInfoMsg)

qint64 blacklistMinimumIgnoreDuration()
{
    // An unset or unparsable variable converts to 0, which the lower bound turns into 25.
    static const qint64 value = std::max<qint64>(25, qEnvironmentVariable("HARROWFIELD_BLACKLIST_TIME_MIN").toLongLong());
    return value;
}

qint64 blacklistMaximumIgnoreDuration()
{
    static const qint64 value = [] {
        auto v = qEnvironmentVariable("HARROWFIELD_BLACKLIST_TIME_MAX").toLongLong();
        if (v <= 0) {
            v = 24 * 60 * 60;
        }
        // Raising the maximum to the minimum keeps the later clamp valid: a minimum of 100 and a
        // maximum of 60 give 100.
        return std::max(v, blacklistMinimumIgnoreDuration());
    }();
    return value;
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._retryCount = old._retryCount + 1;
    entry._errorString = item._errorString;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
    entry._file = item._file;
    entry._renameTarget = item._renameTarget;
    entry._requestId = item._requestId;

    const auto minimum = blacklistMinimumIgnoreDuration();
    const auto maximum = blacklistMaximumIgnoreDuration();
    // The wait grows fivefold per failure: after 25 seconds come 125, then 625, until the maximum
    // cuts it off. An old duration of 0 stays 0 here and is lifted to the minimum below.
    entry._ignoreDuration = old._ignoreDuration * 5;

    if (item._httpErrorCode == 403) {
        qCWarning(lcBlacklist) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 60 * 60);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcBlacklist) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maximum;
    }

    entry._ignoreDuration = std::max(std::min(entry._ignoreDuration, maximum), minimum);

    // This must follow the clamp, which would otherwise raise 0 to the minimum. A stored 0 also
    // makes a later hard error start again from the minimum.
    if (item._status == SyncFileItem::SoftError) {
        // Counted, but the path is not skipped.
        entry._ignoreDuration = 0;
    }

    if (item._httpErrorCode == 507) {
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    }
    return entry;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item, const QString &path)
{
    const QString file = path.isEmpty() ? item._file : path;
    const auto oldEntry = journal->errorBlacklistEntry(file);

    const bool mayBlacklist = (item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                                  || item._status == SyncFileItem::DetailError)
        && item._httpErrorCode != 0;

    if (!mayBlacklist) {
        if (oldEntry.isValid()) {
            journal->wipeErrorBlacklistEntry(file);
        }
        return;
    }

    auto newEntry = createBlacklistEntry(oldEntry, item);
    // The entry must be stored under the key used for the lookup above, or the retry count would
    // never build up when a separate path is given.
    newEntry._file = file;
    journal->setErrorBlacklistEntry(newEntry);

    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcBlacklist) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                            << newEntry._retryCount;
        return;
    }

    // Soft errors have duration 0 and so get past the branch above. An old count of 1 becomes 2
    // and escalates; a first failure stays soft.
    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcBlacklist) << "escalating soft error on " << item._file << " to normal error, " << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

}
