#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>

class ExcludedFiles;

namespace VRN {

class SyncEngine;
class SyncJournalDb;

// The per-path status of one sync folder as the file manager shows it
// (syncing, in sync, warning, error, ignored, shared), kept up to date from
// the sync engine's run and announced on every change.
//
// Paths are relative to the folder root, "/"-separated, never with a
// trailing "/"; the empty path is the root.
class QUILLMOORSYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    // What the tracker reads of the folder's sync engine.
    struct EngineAccess
    {
        // The local root, ending in "/".
        QString localPath;
        SyncJournalDb *journal = nullptr;
        const ExcludedFiles *excludedFiles = nullptr;
        std::function<bool()> ignoreHiddenFiles;
    };

    // The engine connects its run signals to the slots below.
    explicit SyncFileStatusTracker(EngineAccess engine);
    // Follows the runs of `engine`, which must outlive the tracker.
    explicit SyncFileStatusTracker(SyncEngine *engine);

    Q_INVOKABLE VRN::SyncFileStatus fileStatus(const QString &relativePath);

public slots:
    // A local change of `fileName` (absolute path inside the folder).
    void slotPathTouched(const QString &fileName);
    // Discovery skipped the path without reporting an item.
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

    void slotAboutToPropagate(VRN::SyncFileItemVector &items);
    void slotItemCompleted(const VRN::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

signals:
    void fileStatusChanged(const QString &systemFileName, VRN::SyncFileStatus fileStatus);

private:
    struct CaseInsensitiveLess
    {
        bool operator()(const QString &a, const QString &b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, CaseInsensitiveLess>;

    enum SharedFlag { UnknownShared, NotShared, Shared };
    enum PathKnownFlag { PathUnknown = 0, PathKnown };

    static SharedFlag sharedFlagOf(const SyncFileItem &item);
    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);

    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void emitStatusOfSyncCountChange(const QString &relativePath, SharedFlag sharedFlag);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown);

    void invalidateParentPaths(const QString &path);
    QString getSystemDestination(const QString &relativePath) const;

    EngineAccess _engine;
    // Problems of the current run: StatusFailed or StatusIgnored.
    ProblemsMap _syncProblems;
    ProblemsMap _silentlyExcludedPaths;
    // Local paths changed since they were last examined.
    QSet<QString> _dirtyPaths;
    // Per path being synced: how many of its direct children, and itself
    // when it is a propagated item, are being synced.
    QHash<QString, int> _syncCount;
};

}
