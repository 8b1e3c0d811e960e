#pragma once

#include "quillmoorsynclib.h"

#include "syncjournalerrorblacklistrecord.h"

namespace VRN {

class SyncFileItem;
class SyncJournalDb;

// Shortest and longest time a failing path is left alone, in seconds; from
// "HARROWFIELD_BLACKLIST_TIME_MIN" (at least 25) and
// "HARROWFIELD_BLACKLIST_TIME_MAX" (default one day), read once.
QUILLMOORSYNC_EXPORT qint64 blacklistMinimumIgnoreDuration();
QUILLMOORSYNC_EXPORT qint64 blacklistMaximumIgnoreDuration();

// The entry recording one more failure of the item's path after `old`.
QUILLMOORSYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
    const SyncFileItem &item);

// Records the failure of a finished item at `path`, where the next run finds
// it (the item's path by default), or wipes the entry when the failure may
// not be blacklisted; may turn the item's status into BlacklistedError or
// escalate a repeated soft error.
QUILLMOORSYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item, const QString &path = QString());

}
