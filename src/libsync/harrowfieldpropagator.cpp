/*
 * Turns the list of differences a sync run has to settle into a tree of jobs and drives that tree
 * to its end. start() filters and indexes the items, then builds the tree with a stack of open
 * folders, holding back folder removals and files that replace folders for the end. Timer steps
 * then start jobs within limits on how many are active, until the root job finishes or abort()
 * cuts the run short. The path queries answer from lookups that start() resets, so their answers
 * hold for the current run only.
 */
#include "harrowfieldpropagator.h"

#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "filesystembase.h"
#include "propagatedirectory.h"
#include "propagatelocalmoveaside.h"
#include "propagatemoveaside.h"
#include "propagatedownload.h"
#include "propagateignorejob.h"
#include "propagatelocalmkdir.h"
#include "propagatelocalremove.h"
#include "propagatelocalrename.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagateuploadfileng.h"
#include "propagateuploadfilev1.h"
#include "propagaterootdirectory.h"
#include "propagaterecordjob.h"
#include "propagatevfsupdatemetadatajob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagator, "brightmere.sync.propagator", QtInfoMsg)

namespace {
    bool isFolderItem(const SyncFileItem &item)
    {
        return item._type == DorvEnums::ItemTypeDirectory || item._type == DorvEnums::ItemTypeVirtualDirectory;
    }
}

// Both roots get a trailing slash, and the path helpers count on it: fullRemotePath() simply
// concatenates, and goesToTrash() takes the length of _localPath as its stopping point.
HarrowfieldPropagator::HarrowfieldPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
    SyncJournalDb *progressDb, const QSet<QString> &bulkUploadBlackList)
    : _journal(progressDb)
    , _bandwidthManager(this)
    , _account(std::move(account))
    , _journalBatch(progressDb)
    , _localPath(Utility::trailingSlashPath(localDir))
    , _remotePath(Utility::trailingSlashPath(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    // abort() sends an AbortType through a queued call, which needs the type registered.
    // String-based calls go by the type's name, hence the short spelling beside the qualified one.
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    qRegisterMetaType<VRN::PropagatorJob::AbortType>();
    qRegisterMetaType<VRN::SyncFileItem::Status>();
    qRegisterMetaType<VRN::ErrorCategory>();
}

// The root job is destroyed in the body, while the members of this object still exist; member
// destruction starts only afterwards.
HarrowfieldPropagator::~HarrowfieldPropagator()
{
    _delayedTasks.clear();
    // Jobs still alive are children and go with this object.
    _rootJob.reset();
}

void HarrowfieldPropagator::setSyncOptions(const SyncOptions &options)
{
    _syncOptions = options;
    // A chunk size of 0 (from the environment, say) would send nothing
    // forever: such sizes fall back to the defaults.
    const SyncOptions defaults;
    // The initial size is repaired first because both bounds below are derived from it. If the
    // minimum is 0 and the initial size is smaller than the default minimum, the minimum becomes
    // the initial size, so the fallback cannot lie above it. The maximum is handled the same way
    // in the other direction.
    if (_syncOptions._initialChunkSize <= 0) {
        qCWarning(lcPropagator) << "invalid initial chunk size" << _syncOptions._initialChunkSize << "- using the default";
        _syncOptions._initialChunkSize = defaults._initialChunkSize;
    }
    if (_syncOptions._minChunkSize <= 0) {
        _syncOptions._minChunkSize = std::min(defaults._minChunkSize, _syncOptions._initialChunkSize);
    }
    if (_syncOptions._maxChunkSize <= 0) {
        _syncOptions._maxChunkSize = std::max(defaults._maxChunkSize, _syncOptions._initialChunkSize);
    }
    _chunkSize = _syncOptions._initialChunkSize;
}

QString HarrowfieldPropagator::fullLocalPath(const QString &tmp_file_name) const
{
    // An empty name stands for the sync root, returned with its trailing slash.
    if (tmp_file_name.isEmpty()) {
        return _localPath;
    }
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localPath, tmp_file_name));
}

QString HarrowfieldPropagator::fullRemotePath(const QString &tmp_file_name) const
{
    return _remotePath + tmp_file_name;
}

// Strips the remote root by length without comparing it, so the path must lie below that root.
// With the root "/Docs/", "/Docs/a/b" loses six characters and becomes "a/b". With the root "/"
// the whole path is kept and only its leading slash goes.
QString HarrowfieldPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    auto result = _remotePath == QLatin1String("/") ? fullRemotePath : fullRemotePath.mid(_remotePath.size());
    if (result.startsWith(QLatin1Char('/'))) {
        result.remove(0, 1);
    }
    return result;
}

QString HarrowfieldPropagator::adjustRenamedPath(const QString &path) const
{
    return VRN::adjustRenamedPath(_renamedFolders, path);
}

// Maps a path to where it is on the server at this moment by looking up the folders above it,
// nearest first; the path itself is not looked up. For "a/b/c.txt" it tries "a/b", then "a"; if
// "a" was renamed to "x", the result is "x/b/c.txt". The first folder found decides, and without
// one the path comes back unchanged.
QString HarrowfieldPropagator::serverPathNow(const QString &path) const
{
    qsizetype from = path.size() - 1;
    for (;;) {
        // The check for a negative start is needed because lastIndexOf() would count it from the
        // end of the string and the walk would begin again. A slash at position 0 ends the walk
        // too, as no folder name precedes it.
        const qsizetype slash = from < 0 ? -1 : path.lastIndexOf(QLatin1Char('/'), from);
        if (slash < 1) {
            return path;
        }
        const QString folder = path.left(slash);
        const auto renamed = _renamedFolders.constFind(folder);
        if (renamed != _renamedFolders.constEnd()) {
            return *renamed + path.mid(slash);
        }
        // A folder of a swap waits at its name aside until its own move.
        const auto aside = _movedAside.constFind(folder);
        if (aside != _movedAside.constEnd()) {
            return *aside + path.mid(slash);
        }
        from = slash - 1;
    }
}

// Tells whether the item now at the place `replacing` wants has yet to leave it. A move that
// failed counts like one that has not run: only Success frees the place.
bool HarrowfieldPropagator::stillToMoveAway(const SyncFileItem &replacing) const
{
    // In a folder moved here too, the file's place is the folder's old one
    // under the new name of the folder above.
    auto rename = _movingAway.value(replacing._file);
    if (!rename) {
        rename = _movingAway.value(replacing._originalFile);
    }
    if (!rename) {
        // Its move was held back before the run began.
        return replacing._folderMovesAway;
    }
    return rename->_status != SyncFileItem::Success;
}

bool HarrowfieldPropagator::moveAwayStillToRun(const QString &path) const
{
    // A path without a planned move yields a null pointer here, and the answer is no.
    const auto rename = _movingAway.value(path);
    return rename && rename->_status != SyncFileItem::Success;
}

void HarrowfieldPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    emit progress(item, bytes);
}

// Builds the whole tree before the first job starts. A folder has to come before its contents in
// `items`, because the folder stack is only unwound and never searched. Instructions are rewritten
// on the shared items along the way, and later rounds of the loop act on the new values.
void HarrowfieldPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;

    const auto regex = _syncOptions.fileRegex();
    if (regex.isValid()) {
        QSet<QString> names;
        for (const auto &item : std::as_const(items)) {
            // A match keeps the folders above it as well: "a/b/c.txt" also keeps "a/b" and "a".
            // Everything else is dropped from the run, including unmatched files inside a folder
            // whose own name matched.
            if (regex.match(item->_file).hasMatch()) {
                names.insert(item->_file);
                auto idx = item->_file.lastIndexOf(QLatin1Char('/'));
                while (idx > 0) {
                    names.insert(item->_file.left(idx));
                    idx = item->_file.lastIndexOf(QLatin1Char('/'), idx - 1);
                }
            }
        }
        items.erase(std::remove_if(items.begin(), items.end(), [&names](const SyncFileItemPtr &item) { return !names.contains(item->_file); }),
            items.end());
    }

    // Has to run before the jobs are built, since it can turn a folder's removal into an upload
    // and the kind of job follows from the instruction.
    adjustDeletedFoldersWithNewChildren(items);
    resetDelayedUploadTasks();

    _rootJob = std::make_unique<PropagateRootDirectory>(this);
    // These lookups describe a single run. An entry left from an earlier one would send paths to
    // the wrong place or report moves that are not planned now.
    _movedAside.clear();
    _movedAsideHere.clear();
    _movingAway.clear();
    _replacingFolders.clear();
    _folderRemovals.clear();
    _serverContentMoves.clear();
    const bool onlineOnly = _syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off;
    for (const auto &item : std::as_const(items)) {
        // Collects server-side moves of content that may not be present locally: virtual files
        // and, while a virtual file mode is on, folders, which can contain such files.
        // serverContentMoveLeftIn() searches this list.
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
            && (item->_type == DorvEnums::ItemTypeVirtualFile || (onlineOnly && item->isDirectory()))) {
            _serverContentMoves.append(item);
        }
        // Only moves whose current path is still the journal's path are indexed. If the two
        // differ, a folder above has been renamed and _file no longer names the place being
        // vacated.
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
            && item->_file == item->_originalFile && !item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
            _movingAway.insert(item->_file, item);
        }
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up && item->_replacesFolder) {
            _replacingFolders.insert(item->_renameTarget, item);
        }
        // The journal's path is preferred as the key because _file may already carry the new name
        // of a folder above.
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up && item->isDirectory()) {
            _folderRemovals.insert(item->_originalFile.isEmpty() ? item->_file : item->_originalFile, item);
        }
    }
    if (!PropagateMoveAside::sourcesInTheWay(items).isEmpty()) {
        // Before anything else, and alone.
        _rootJob->appendJob(new PropagateMoveAside(this, items));
    }
    if (!PropagateLocalMoveAside::sourcesInTheWay(items).isEmpty()) {
        _rootJob->appendJob(new PropagateLocalMoveAside(this, items));
    }

    // The root's prefix is the empty string, with which every destination starts. The unwinding
    // loop below therefore stops at the root at the latest, and the stack never runs empty.
    DirectoryStack directories;
    directories.push(qMakePair(QString(), static_cast<PropagateDirectory *>(_rootJob.get())));
    QList<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const auto &item : std::as_const(items)) {
        // The stored prefix ends in a slash, so "a/" covers "a/b" but not a sibling "ab". Removals
        // and new folders below it get no job of their own and are only counted on the job that
        // removes the folder.
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            // Removals are prepended, so the first entry is the one added last. When that is a
            // file replacing a folder, the cast yields null and nothing is counted.
            auto *deletingJob = directoriesToRemove.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
            const bool newFolder = isFolderItem(*item)
                && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE);
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE || newFolder) {
                if (item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
                    if (deletingJob) {
                        deletingJob->willDeleteItemToClientTrashBin(item);
                    }
                }
                if (deletingJob) {
                    deletingJob->increaseAffectedCount();
                }
                continue;
            }
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE) {
                continue;
            }
            // A rename is expected here: the item leaves the removed folder, so it carries on
            // below and is filed under its destination.
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!" << item->_file
                                        << item->_instruction;
            }
        }

        // Items below a conflicting path are switched to NONE and skipped. The first item outside
        // that path clears the prefix, which relies on the folder's contents following it directly
        // in the list.
        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        // Closes the folders that the list has left behind. After "a/b/x", an item "a/c" pops
        // "a/b/" and stops at "a/", whose job then receives it.
        while (!item->destination().startsWith(directories.top().first)) {
            directories.pop();
        }

        if (isFolderItem(*item)) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory, items);
        } else if (!directories.top().second->_item->_isFileDropDetected) {
            // Files in a folder with a detected file drop do not get here: the folder's metadata
            // job deals with the drop, and the next run brings them down.
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    // A file moving into the place of a folder may come from a folder the
    // run removes: the moves go first, and the removals wait for them.
    std::stable_partition(directoriesToRemove.begin(), directoriesToRemove.end(), [](PropagatorJob *job) {
        return qobject_cast<PropagateRemoteMove *>(job) != nullptr;
    });
    for (auto *job : std::as_const(directoriesToRemove)) {
        _rootJob->appendDirDeletionJob(job);
    }

    connect(_rootJob.get(), &PropagatorJob::finished, this, &HarrowfieldPropagator::emitFinished);
    // If the flag were still set, scheduleNextJob() would return without arming its timer and the
    // new tree would never start.
    _jobScheduled = false;
    scheduleNextJob();
}

void HarrowfieldPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, const SyncFileItemVector &items)
{
    auto *directoryPropagationJob = new PropagateDirectory(this, item);

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // The folder must exist on the server before its contents go up: the
        // next run uploads them.
        const auto prefix = item->destination() + QLatin1Char('/');
        // The items are shared pointers, so this change is seen by the loop in start() when it
        // reaches them, and createJob() has no job for NONE. Another run is requested only if the
        // folder actually has contents in the list.
        for (const auto &other : items) {
            if (other->destination().startsWith(prefix)) {
                other->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                _anotherSyncNeeded = true;
            }
        }
    }

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
        // A removal stays out of the folder's regular jobs and is collected for the end of the
        // run. Its prefix makes start() pass over the contents that vanish with it.
        directoriesToRemove.prepend(directoryPropagationJob);
        removedDirectory = item->_file + QLatin1Char('/');
        // No parent folder's metadata may be written before the removal ran.
        for (const auto &pair : std::as_const(directories)) {
            auto &parentItem = pair.second->_item;
            if (parentItem->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
                parentItem->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
        }
    } else {
        directories.top().second->appendJob(directoryPropagationJob);
    }

    // The key is the destination rather than _file, so that the contents of a renamed folder are
    // matched by where they will end up. Removed folders are pushed too, which keeps the stack in
    // step with the list.
    directories.push(qMakePair(item->destination() + QLatin1Char('/'), directoryPropagationJob));

    if (item->_isFileDropDetected) {
        // The dropped files join the folder's file list; another run then
        // brings them down.
        directoryPropagationJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_encryptedMetadataNeedsUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

void HarrowfieldPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory)
{
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
        || (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_replacesFolder)) {
        // A file replacing a folder: runs with the folder removals at the end.
        if (auto *job = createJob(item)) {
            directoriesToRemove.prepend(job);
        }
        // Set even when no job was created. The contents of the replaced folder are listed after
        // this item and must not get jobs that work inside a folder about to give way to a file.
        removedDirectory = item->destination() + QLatin1Char('/');
    } else if (item->_direction == SyncFileItem::Down
        && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC)
        && item->_type == DorvEnums::ItemTypeVirtualFile && _syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WindowsCfApi
        && !item->isEncrypted()) {
        // Only new or changed, unencrypted placeholders in the Windows Cloud Files mode are
        // batched. Every other file goes to the folder's job as a task of its own.
        addBulkPropagateDownloadItem(item, directories);
    } else {
        directories.top().second->appendTask(item);
    }

    // Where one side has a folder at this path, its contents follow in the list and are skipped
    // through this prefix. For a plain file nothing matches, and the prefix is dropped at the next
    // item.
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT) {
        maybeConflictDirectory = item->_file + QLatin1Char('/');
    }
}

void HarrowfieldPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // The placeholders of one folder are created in one go. A folder
    // without an item of its own in this run has no directory job: its
    // files come to the job of a folder above, with a batch of their own.
    auto *directoryJob = directories.top().second;
    const QString folder = BulkPropagatorDownloadJob::folderOf(*item);
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    // Looks for a batch already queued for the same folder. Comparing the folder matters because
    // one directory job can hold batches for several folders, and without a match a new batch is
    // queued.
    for (auto *job : std::as_const(directoryJob->_subJobs._queuedJobs)) {
        auto *candidate = qobject_cast<BulkPropagatorDownloadJob *>(job);
        if (candidate && candidate->folder() == folder) {
            bulkJob = candidate;
            break;
        }
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, directoryJob, folder);
        directoryJob->appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

// Keeps a new local folder from being lost when a folder above it is marked for local removal.
// With "a" to be removed locally and "a/b" new for upload, "a" itself becomes a new folder to
// upload, so the server gets the parent back before the child.
void HarrowfieldPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto &newFolder = *it;
        if (newFolder->_instruction != DorvEnums::DORV_INSTRUCTION_NEW || newFolder->_direction != SyncFileItem::Up
            || !isFolderItem(*newFolder) || newFolder->_file == QLatin1String("/")) {
            continue;
        }
        const auto parts = newFolder->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty()) {
            continue;
        }
        const auto &topName = parts.first();
        // Searches backwards from the new folder for its top-level folder, which precedes it in
        // the list. If that folder has no item in this run, the new folder is left as it is.
        auto topIt = it;
        while (topIt != items.rend() && (*topIt)->_file != topName) {
            ++topIt;
        }
        if (topIt == items.rend()) {
            continue;
        }
        // Forward from the top-level item up to the new folder itself.
        for (auto fwd = topIt.base() - 1; fwd != items.end(); ++fwd) {
            auto &candidate = *fwd;
            if (fwd != topIt.base() - 1 && candidate->_file == newFolder->_file) {
                break;
            }
            // The added slash limits the match to real ancestors: removing "a" concerns "a/b" but
            // not a new folder "ab".
            if (isFolderItem(*candidate) && candidate->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE
                && candidate->_direction == SyncFileItem::Down && newFolder->_file.startsWith(candidate->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << newFolder->_file << "is in the removed directories tree "
                                        << candidate->_file << " This should not happen! But, we are going to reupload the entire folder structure.";
                candidate->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
                candidate->_direction = SyncFileItem::Up;
            }
        }
    }
}

// Returns the first move out of `folder` that has not succeeded, or null when there is none. A
// removal can use this to see that the folder still holds content on the server that belongs
// elsewhere. Failed moves count as well as pending ones.
SyncFileItemPtr HarrowfieldPropagator::serverContentMoveLeftIn(const SyncFileItem &folder) const
{
    // The moves name their sources as the journal had them: below a folder
    // moved here the removed folder's journal path is its old one.
    const QString prefix = folder._file + QLatin1Char('/');
    // If "A" was moved to "B", a removed folder "B/x" still has the journal path "A/x", and a move
    // out of it may name its source either way. Both prefixes are therefore compared.
    const QString journalPrefix = (folder._originalFile.isEmpty() ? folder._file : folder._originalFile) + QLatin1Char('/');
    for (const auto &move : _serverContentMoves) {
        if ((move->_originalFile.startsWith(prefix) || move->_originalFile.startsWith(journalPrefix))
            && move->_status != SyncFileItem::Success) {
            return move;
        }
    }
    return {};
}

// True for an HTTP answer from 400 to 499 on an item that has a status and did not fail fatally. A
// 403 with NormalError counts; a 503, or a 403 that ended in FatalError, does not.
bool HarrowfieldPropagator::isRefusal(SyncFileItem::Status status, int httpErrorCode)
{
    return status != SyncFileItem::NoStatus && status != SyncFileItem::FatalError && httpErrorCode >= 400 && httpErrorCode < 500;
}

// Finds a folder move above the item that has not succeeded although the item's path already
// assumes it. For an item at "B/f" that was "A/f", this is the move from "A" to "B". Equal paths
// mean that no folder above was renamed, so the search is skipped.
SyncFileItemPtr HarrowfieldPropagator::folderMoveNotMadeAbove(const SyncFileItem &item) const
{
    if (item._file == item._originalFile) {
        return {};
    }
    for (const auto &move : _movingAway) {
        if (move->isDirectory() && move->_status != SyncFileItem::Success && item._file.startsWith(move->_renameTarget + QLatin1Char('/'))
            && item._originalFile.startsWith(move->_originalFile + QLatin1Char('/'))) {
            return move;
        }
    }
    return {};
}

// Picks the job from instruction, direction and type. Callers must expect null: for instructions
// without work, for a folder's metadata record, and for an upload put into the delayed queue. Down
// means a change made locally, Up one made on the server.
PropagateItemJob *HarrowfieldPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool deleteExisting = item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case DorvEnums::DORV_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return new PropagateLocalRemove(this, item);
        }
        return new PropagateRemoteDelete(this, item);
    case DorvEnums::DORV_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return new PropagateRemoteMove(this, item);
        }
        return new PropagateLocalRename(this, item);
    case DorvEnums::DORV_INSTRUCTION_NEW:
    case DorvEnums::DORV_INSTRUCTION_CONFLICT:
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
    case DorvEnums::DORV_INSTRUCTION_SYNC:
        if (isFolderItem(*item) && item->_instruction != DorvEnums::DORV_INSTRUCTION_SYNC) {
            if (item->_direction == SyncFileItem::Up) {
                auto *job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        if (item->_direction == SyncFileItem::Up) {
            // An upload that replaces a folder is never delayed, because the job itself has to be
            // told to delete what is in its way.
            if (!deleteExisting && isDelayedUploadItem(item)) {
                pushDelayedUploadTask(item);
                return nullptr;
            }
            return createUploadJob(item, deleteExisting);
        } else {
            auto *job = new PropagateDownloadFile(this, item);
            job->setDeleteExistingFolder(deleteExisting);
            return job;
        }
    case DorvEnums::DORV_INSTRUCTION_IGNORE:
    case DorvEnums::DORV_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA:
        // A folder's record is written by its directory job.
        return isFolderItem(*item) ? nullptr : new PropagateRecordJob(this, item);
    case DorvEnums::DORV_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(this, item, fullRemotePath(item->_file), remotePath());
    default:
        return nullptr;
    }
}

// The pointer refers to the entry inside _trashOrders, so it must not be kept across a change to
// that container. Null means there is no order for exactly this path; goesToTrash() also considers
// the folders above.
const TrashOrder *HarrowfieldPropagator::trashOrder(const QString &absolutePath) const
{
    const auto order = _trashOrders.constFind(absolutePath);
    return order != _trashOrders.cend() ? &*order : nullptr;
}

bool HarrowfieldPropagator::goesToTrash(const QString &absolutePath) const
{
    if (_trashOrders.isEmpty()) {
        return false;
    }
    // Climbs from the path through its parent folders, as an order for a folder covers what is
    // inside it. With the root "/home/u/sync/", the path "/home/u/sync/a/b" is tried, then
    // "/home/u/sync/a"; "/home/u/sync" is shorter than the root with its slash and ends the loop.
    // The same length check ends it when no slash is left.
    for (QString path = QDir::fromNativeSeparators(absolutePath); path.size() >= _localPath.size();
         path.truncate(qMax(0, path.lastIndexOf(QLatin1Char('/'))))) {
        if (_trashOrders.contains(path)) {
            return true;
        }
    }
    return false;
}

PropagateUploadFileCommon *HarrowfieldPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    PropagateUploadFileCommon *job = nullptr;
    // A file of exactly the initial chunk size still goes up in the simple way; chunks need a
    // larger file and a server that announces support for them.
    if (item->_size > _syncOptions._initialChunkSize && _account->capabilities().chunkingNg()) {
        job = new PropagateUploadFileNG(this, item);
    } else {
        job = new PropagateUploadFileV1(this, item);
    }
    job->setDeleteExisting(deleteExisting);
    return job;
}

// Answers no for every item, and with that answer createJob() gives each upload a job of its own
// instead of queuing it.
bool HarrowfieldPropagator::isDelayedUploadItem(const SyncFileItemPtr &) const
{
    return false;
}

void HarrowfieldPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

void HarrowfieldPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.insert(file);
}

void HarrowfieldPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.remove(file);
}

bool HarrowfieldPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlackList.contains(file);
}

// Ends the run early in two stages: the jobs are first asked to stop asynchronously, and
// abortTimeout() forces the matter if they have not finished after five seconds. Repeated calls
// are ignored while an abort is under way. Without a root job there is nothing to wait for, so the
// end is reported at once.
void HarrowfieldPropagator::abort()
{
    if (_abortRequested) {
        return;
    }
    _abortRequested = true;
    if (_rootJob) {
        connect(_rootJob.get(), &PropagatorJob::abortFinished, this, &HarrowfieldPropagator::emitFinished);
        // The queued call lets the caller's stack unwind before any job is aborted, so a job that
        // triggers the abort is not torn down in the middle of its own code.
        QMetaObject::invokeMethod(_rootJob.get(), "abort", Qt::QueuedConnection,
            Q_ARG(VRN::PropagatorJob::AbortType, PropagatorJob::AbortType::Asynchronous));
        QTimer::singleShot(5000, this, &HarrowfieldPropagator::abortTimeout);
    } else {
        emitFinished(SyncFileItem::NormalError);
    }
}

void HarrowfieldPropagator::abortTimeout()
{
    // The timer is not cancelled when the run ends in time, so it has to find out here that
    // nothing is left to do.
    if (_finishedEmitted) {
        return;
    }
    if (_rootJob) {
        _rootJob->abort(PropagatorJob::AbortType::Synchronous);
    }
    emitFinished(SyncFileItem::NormalError);
}

void HarrowfieldPropagator::emitFinished(SyncFileItem::Status status)
{
    // The engine commits the rest of the run's last batch.
    _journalBatch.end();
    // The end can be reported by the root job finishing, by its abort completing and by the
    // timeout. Only the first report is passed on, while the journal batch is ended on each.
    if (!_finishedEmitted) {
        emit finished(status);
    }
    _abortRequested = false;
    _finishedEmitted = true;
}

void HarrowfieldPropagator::emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // An error text alone is enough for a warning, even when the status is not one of the failures
    // listed.
    if (item->_status == SyncFileItem::FatalError || item->_status == SyncFileItem::NormalError
        || item->_status == SyncFileItem::SoftError || !item->_errorString.isEmpty()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this << "with status"
                                << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status" << item->_status;
    }
    emit itemCompleted(item, category);
}

// --- scheduling

void HarrowfieldPropagator::scheduleNextJob()
{
    // Many requests to schedule may arrive in a burst; while a timer is pending they collapse into
    // a single step.
    if (_jobScheduled) {
        return;
    }
    _jobScheduled = true;
    QTimer::singleShot(3, this, &HarrowfieldPropagator::scheduleNextJobImpl);
}

// Below the soft limit a job may start, at the hard limit none may. In between, each of the first
// jobs that is likely to finish quickly frees one more place. With a soft limit of 3, a hard limit
// of 6 and 4 active jobs, two quick ones among the first three give 4 < 5, so another may start;
// with one quick job, 4 is not below 4 and it must wait.
bool HarrowfieldPropagator::mayStartAnotherJob() const
{
    const auto active = _activeJobList.size();
    const auto soft = maximumActiveTransferJob();
    if (active < soft) {
        return true;
    }
    if (active >= hardMaximumActiveJob()) {
        return false;
    }
    int likelyFinishedQuicklyCount = 0;
    // Only as many jobs as the soft limit are looked at, so the allowance at most doubles that
    // limit.
    for (int i = 0; i < soft && i < active; ++i) {
        if (_activeJobList.at(i)->isLikelyFinishedQuickly()) {
            ++likelyFinishedQuicklyCount;
        }
    }
    if (active >= soft + likelyFinishedQuicklyCount) {
        return false;
    }
    qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << active;
    return true;
}

void HarrowfieldPropagator::scheduleNextJobImpl()
{
    _jobScheduled = false;
    if (!_rootJob) {
        return;
    }
    // Returns without arming the timer again, so the run goes on only when scheduleNextJob() is
    // called once more, for instance after an active job has ended.
    if (!mayStartAnotherJob()) {
        return;
    }
    // A job that finished within its start sent no request: the next one
    // starts in the same step, up to a bound that keeps the step short.
    for (int finishedAtOnce = 0;; ++finishedAtOnce) {
        // Cleared before every start; otherwise a job that finished at once in the previous round
        // would be taken for the one started now.
        _startedJobFinishedAtOnce = false;
        if (!_rootJob->scheduleSelfOrChild()) {
            return;
        }
        // A job that is still running, a used-up bound or a full job list ends the step. The timer
        // is armed again because the tree did start something and may have more to offer.
        if (!_startedJobFinishedAtOnce || finishedAtOnce + 1 >= maxJobsFinishedAtOncePerStep || !mayStartAnotherJob()) {
            scheduleNextJob();
            return;
        }
    }
}

// The soft limit on parallel jobs. Any bandwidth limit, whichever its sign or direction, brings it
// down to one.
int HarrowfieldPropagator::maximumActiveTransferJob() const
{
    if (_downloadLimit != 0 || _uploadLimit != 0) {
        return 1;
    }
    const auto parallel = _syncOptions._parallelNetworkJobs;
    if (parallel == 0) {
        return 1;
    }
    // Half of the parallel jobs, rounded up and capped at three: 1 gives 1, 3 gives 2, and 6 or 20
    // give 3.
    return std::min(3, static_cast<int>(std::ceil(parallel * 0.5)));
}

int HarrowfieldPropagator::hardMaximumActiveJob() const
{
    const auto parallel = _syncOptions._parallelNetworkJobs;
    // A setting of 0 still allows one job, since otherwise nothing could ever start.
    return parallel == 0 ? 1 : parallel;
}

}
