/*
 * Derives the status shown for each path from the events of a sync run and emits fileStatusChanged
 * as it changes. Before propagation the problem map is rebuilt from the items, and paths about to
 * be worked on are counted as syncing together with their parent folders. Completed items lower
 * those counts again, and the end of the run drops what is left. Shared state is updated before a
 * signal is sent, because the emitted status is resolved from the counts and maps at that moment.
 */
#include "syncfilestatustracker.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcStatusTracker, "brightmere.sync.statustracker", QtInfoMsg)

namespace VRN {

namespace {

    // SoftError is not listed, so unlike in SyncFileItem::hasErrorStatus it does not mark the path
    // as failed. Callers test this before hasExcludedStatus, so an item matching both counts as
    // failed.
    bool hasErrorStatus(const SyncFileItem &item)
    {
        const auto status = item._status;
        return item._instruction == DorvEnums::DORV_INSTRUCTION_ERROR || status == SyncFileItem::NormalError
            || status == SyncFileItem::FatalError || status == SyncFileItem::DetailError
            || status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
    }

    // Conflicts, restorations and locked files share the ignored status with real exclusions;
    // lookupProblem does not pass it on to the folders above.
    bool hasExcludedStatus(const SyncFileItem &item)
    {
        const auto status = item._status;
        return item._instruction == DorvEnums::DORV_INSTRUCTION_IGNORE || status == SyncFileItem::FileIgnored
            || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration || status == SyncFileItem::FileLocked;
    }

    // Decides whether slotAboutToPropagate raises the sync count and slotItemCompleted lowers it.
    // Both must get the same answer for an item, or its count and those of its parents no longer
    // balance.
    bool isPropagated(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_NONE:
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
        case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return false;
        default:
            return true;
        }
    }

    bool startsWithIgnoringCase(const QString &text, const QString &prefix)
    {
        return text.startsWith(prefix, Qt::CaseInsensitive);
    }

    // The parent of a non-empty path; the root for a top-level path.
    QString parentPath(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

}

SyncFileStatusTracker::SyncFileStatusTracker(EngineAccess engine)
    : _engine(std::move(engine))
{
}

// The hidden files setting is wrapped in a lambda so that each lookup reads its current value. The
// lambda holds the bare engine pointer, so the engine must outlive every lookup.
SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *engine)
    : SyncFileStatusTracker(EngineAccess{engine->localPath(), engine->journal(), &engine->excludedFiles(),
          [engine] { return engine->ignoreHiddenFiles(); }})
{
    connect(engine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(engine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(engine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(engine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    // Qt calls slots in the order they were connected, so slotSyncFinished has cleared the counts
    // before the root is resolved here. In the other order the root could still be reported as
    // syncing.
    connect(engine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatusTracker::SharedFlag SyncFileStatusTracker::sharedFlagOf(const SyncFileItem &item)
{
    return item._remotePerm.hasPermission(RemotePermissions::SharedItem) ? Shared : NotShared;
}

// Scans forward from the first entry not less than the path, which needs a map order that keeps
// paths with a common prefix together. With a failure at "a/b", looking up "a" finds "/" at index
// 1 and gives StatusProblem; a failure at "a-b" has "-" there and does not count. An exact match
// returns its own severity, ignored included.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        const SyncFileStatus::SyncFileStatusTag severity = it->second;

        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0) {
            return severity;
        }
        if (!startsWithIgnoringCase(problemPath, pathToMatch)) {
            break;
        }
        // Only failures mark the folders above them.
        if (severity == SyncFileStatus::StatusFailed
            && (pathToMatch.isEmpty()
                || (problemPath.size() > pathToMatch.size() && problemPath.at(pathToMatch.size()) == QLatin1Char('/')))) {
            return SyncFileStatus::StatusProblem;
        }
    }
    return SyncFileStatus::StatusNothing;
}

// The order of the checks sets the priority: exclusion beats a pending local change, which beats
// sync counts and recorded problems.
SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    if (relativePath.isEmpty()) {
        // The root folder's record is not in the journal.
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);
    }

    if (_engine.excludedFiles
        && _engine.excludedFiles->isExcluded(_engine.localPath + relativePath, _engine.localPath,
            _engine.ignoreHiddenFiles && _engine.ignoreHiddenFiles())) {
        return SyncFileStatus(SyncFileStatus::StatusIgnored);
    }

    if (_dirtyPaths.contains(relativePath)) {
        return SyncFileStatus(SyncFileStatus::StatusSyncing);
    }

    // Paths without a journal record are new, or not synced at all.
    SyncJournalFileRecord rec;
    if (_engine.journal && _engine.journal->getFileRecord(relativePath, &rec) && rec.isValid()) {
        return resolveSyncAndErrorStatus(relativePath,
            rec._remotePerm.hasPermission(RemotePermissions::SharedItem) ? Shared : NotShared, PathKnown);
    }
    // An unknown path ends up with StatusNothing unless a sync count or a recorded problem applies
    // to it.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

// The parts are simply joined, so localPath has to end with "/".
QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _engine.localPath + relativePath;
    // The root folder gives the local root without its final "/".
    if (systemPath.endsWith(QLatin1Char('/'))) {
        systemPath.chop(1);
    }
    return systemPath;
}

// To be called after the count has changed, since the status is resolved from it. A caller that
// holds the item passes its shared flag and saves the journal lookup; for parent folders the flag
// is unknown and fileStatus fetches it.
void SyncFileStatusTracker::emitStatusOfSyncCountChange(const QString &relativePath, SharedFlag sharedFlag)
{
    const SyncFileStatus status = sharedFlag == UnknownShared ? fileStatus(relativePath)
                                                              : resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown);
    emit fileStatusChanged(getSystemDestination(relativePath), status);
}

// A folder's count is the number of its direct children that are syncing, plus one if it is an
// item itself. For "a/b" and then "a/c", the first raises "a/b", "a" and the root to 1; the second
// raises "a" to 2 and stops, leaving the root at 1.
void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const int previous = _syncCount[relativePath]++;
    if (previous != 0) {
        return;
    }
    // The path just started syncing; so did its parent.
    emitStatusOfSyncCountChange(relativePath, sharedFlag);
    if (!relativePath.isEmpty()) {
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const auto it = _syncCount.find(relativePath);
    if (it == _syncCount.end()) {
        // Counts are gone once the run finished; nothing is syncing here.
        qCDebug(lcStatusTracker) << "No sync count for" << relativePath;
        return;
    }
    // Mirrors the increment: with "a" at 2, completing "a/b" lowers it to 1 and stops, and
    // completing "a/c" brings "a" and then the root to 0.
    if (--it.value() != 0) {
        return;
    }
    // The last syncing child completed; the path leaves the syncing state.
    _syncCount.erase(it);
    emitStatusOfSyncCountChange(relativePath, sharedFlag);
    if (!relativePath.isEmpty()) {
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    // Known paths fall back to in sync, unknown ones to nothing.
    SyncFileStatus status(isPathKnown ? SyncFileStatus::StatusInSync : SyncFileStatus::StatusNothing);
    // Syncing hides a recorded problem until the count is gone. value() inserts nothing, whereas
    // operator[] would leave a zero entry and break the assertion at the start of the next
    // propagation.
    if (_syncCount.value(relativePath)) {
        status.set(SyncFileStatus::StatusSyncing);
    } else {
        const auto problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::StatusNothing) {
            status.set(problem);
        }
    }

    ASSERT_X(sharedFlag != UnknownShared, "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == Shared) {
        status.setShared(true);
    }
    return status;
}

// Goes from the root downwards and leaves out the path itself: "a/b/c" refreshes the root, "a" and
// "a/b". The problem map must be up to date by then, as fileStatus reads it for each folder.
void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList splitPath = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < splitPath.size(); ++i) {
        const QString parent = QStringList(splitPath.mid(0, i)).join(QLatin1Char('/'));
        emit fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString &folderPath = _engine.localPath;
    ASSERT(fileName.startsWith(folderPath));

    // Takes an absolute path and stores it relative to the root. It counts as syncing until the
    // next slotAboutToPropagate clears it.
    _dirtyPaths.insert(fileName.mid(folderPath.size()));
    emit fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::StatusSyncing));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _syncProblems[folderPath] = SyncFileStatus::StatusIgnored;
    // slotAboutToPropagate rebuilds _syncProblems from scratch, while this second map keeps the
    // path until an item reports on it or it is removed explicitly.
    _silentlyExcludedPaths[folderPath] = SyncFileStatus::StatusIgnored;
    emit fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    // erase returns the number of entries removed, so a path that was never registered causes no
    // signal.
    if (_silentlyExcludedPaths.erase(folderPath) > 0) {
        emit fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus(SyncFileStatus::StatusInSync));
    }
}

// Handles the items first, then the leftover dirty paths, then the problems of the previous run
// that did not come back. The later steps rely on the counts and problems the first one has set.
void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    // The old problems are set aside so that the lookups below see just this run's, and the
    // difference can be worked out at the end.
    std::swap(_syncProblems, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString path = item->destination();
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << path << item->_status << item->_instruction << item->_type
                                    << item->_file << item->_originalFile << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << path << item->_status << item->_instruction << item->_type;
        }
        _dirtyPaths.remove(path);

        if (hasErrorStatus(*item)) {
            _syncProblems[path] = SyncFileStatus::StatusFailed;
            _silentlyExcludedPaths.erase(path);
            invalidateParentPaths(path);
        } else if (hasExcludedStatus(*item)) {
            _syncProblems[path] = SyncFileStatus::StatusIgnored;
            _silentlyExcludedPaths.erase(path);
        }

        // Removal jobs still log why the item goes.
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE) {
            item->_discoveryTrace.clear();
        }

        const SharedFlag sharedFlag = sharedFlagOf(*item);
        if (isPropagated(*item)) {
            incSyncCountAndEmitStatusChanged(path, sharedFlag);
        } else {
            emit fileStatusChanged(getSystemDestination(path), resolveSyncAndErrorStatus(path, sharedFlag, PathKnown));
        }
    }

    // Dirty paths that needed no propagation fall back to their resolved status.
    QSet<QString> oldDirtyPaths;
    // Emptied before the loop, because fileStatus reports StatusSyncing for a path that is still
    // in the set.
    std::swap(_dirtyPaths, oldDirtyPaths);
    for (const QString &oldDirtyPath : std::as_const(oldDirtyPaths)) {
        emit fileStatusChanged(getSystemDestination(oldDirtyPath), fileStatus(oldDirtyPath));
    }

    // Refresh the problems of the last run that are gone now.
    for (const auto &problem : std::as_const(_syncProblems)) {
        // Paths with a problem in this run were dealt with in the item loop, so they need no
        // second refresh.
        oldProblems.erase(problem.first);
    }
    for (const auto &[oldProblemPath, severity] : std::as_const(oldProblems)) {
        if (severity == SyncFileStatus::StatusFailed) {
            // A failure also marked the folders above it, so those have to be resolved again; an
            // ignored path affected only itself.
            invalidateParentPaths(oldProblemPath);
        }
        emit fileStatusChanged(getSystemDestination(oldProblemPath), fileStatus(oldProblemPath));
    }
}

// The outcome is recorded before the count drops. When a path or folder then leaves the syncing
// state, lookupProblem already finds the failure, and a folder turns to StatusProblem instead of
// briefly showing in sync.
void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString path = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << path << item->_status << item->_instruction;

    if (hasErrorStatus(*item)) {
        _syncProblems[path] = SyncFileStatus::StatusFailed;
        invalidateParentPaths(path);
    } else if (hasExcludedStatus(*item)) {
        _syncProblems[path] = SyncFileStatus::StatusIgnored;
    } else {
        // An item that went through clears the problem noted for it before propagation.
        _syncProblems.erase(path);
    }
    _silentlyExcludedPaths.erase(path);

    const SharedFlag sharedFlag = sharedFlagOf(*item);
    if (isPropagated(*item)) {
        decSyncCountAndEmitStatusChanged(path, sharedFlag);
    } else {
        emit fileStatusChanged(getSystemDestination(path), resolveSyncAndErrorStatus(path, sharedFlag, PathKnown));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Items that never completed would otherwise stay syncing.
    QHash<QString, int> oldSyncCount;
    // The counts are swapped out first so that fileStatus no longer sees these paths as syncing.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        // fileStatus asserts that its path has no trailing slash, so such keys are passed over.
        if (!it.key().endsWith(QLatin1Char('/'))) {
            emit fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
        }
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    // The root is resolved directly as known and not shared, the same way fileStatus treats the
    // empty path.
    emit fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

}
