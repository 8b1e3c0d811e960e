/*
 * Moves paths between two sets across runs: one collects what to examine next time, the other
 * holds what the running partial discovery was given. Synced items are struck from the second,
 * failed ones go into the first, and the end of the run drops or merges back what is left. A start
 * method has to come before the run's items, and slotSyncFinished() after them.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "brightmere.sync.localdiscoverytracker", QtInfoMsg)

namespace VRN {

namespace {

    // NoStatus counts as synced just with the two instructions tested here; with a rename, for
    // example, the path is put back for the next run.
    bool isSynced(const SyncFileItem &item)
    {
        switch (item._status) {
        case SyncFileItem::Success:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileIgnored:
        case SyncFileItem::Restoration:
            return true;
        case SyncFileItem::NoStatus:
            return item._instruction == DorvEnums::DORV_INSTRUCTION_NONE
                || item._instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        default:
            return false;
        }
    }

}

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _localDiscoveryPaths.clear();
    _lastSyncLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

// localDiscoveryPaths() is empty after this call, so the paths for the run must be copied before
// it.
void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        const QStringList paths(_localDiscoveryPaths.cbegin(), _localDiscoveryPaths.cend());
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _lastSyncLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    // A moved-from set has unspecified content, and later touches need an empty one.
    _localDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (isSynced(*item)) {
        // A path touched again during the run is also in the collecting set, which this leaves
        // alone, so it is still examined next time.
        if (_lastSyncLocalDiscoveryPaths.erase(item->_file) > 0) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_file;
        }
        if (!item->_renameTarget.isEmpty() && _lastSyncLocalDiscoveryPaths.erase(item->_renameTarget) > 0) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_renameTarget;
        }
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up) {
            // A new entry may have taken the old name meanwhile: the next
            // run looks there again.
            _localDiscoveryPaths.insert(item->_file);
        }
    } else {
        _localDiscoveryPaths.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // Given a, b and c, with a synced and b failed, a failed run brings back b and c. After a
        // successful run c is dropped, but b stays, as slotItemCompleted() had already collected
        // it.
        _localDiscoveryPaths.insert(_lastSyncLocalDiscoveryPaths.cbegin(), _lastSyncLocalDiscoveryPaths.cend());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _lastSyncLocalDiscoveryPaths.clear();
}

}
