#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QObject>
#include <QString>

#include <set>

namespace VRN {

// Local paths to examine again, so that a run can limit its local discovery
// to them. Touched paths collect between runs; a partial discovery takes
// them over, and what does not sync successfully comes back for next time.
class QUILLMOORSYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();

    // A local change seen by the folder's watcher (relative path).
    void addTouchedPath(const QString &relativePath);

    // Call exactly one of these before each run.
    void startSyncFullDiscovery();
    void startSyncPartialDiscovery();

    // The paths for the next partial discovery.
    const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

public slots:
    void slotItemCompleted(const VRN::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    // Touched since the current run started, or since the last full discovery.
    std::set<QString> _localDiscoveryPaths;
    // Given to the running partial discovery and not synced yet.
    std::set<QString> _lastSyncLocalDiscoveryPaths;
};

}
