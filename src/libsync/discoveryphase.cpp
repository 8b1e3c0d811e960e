#include "discoveryphase.h"

#include "asserts.h"
#include "configfile.h"
#include "discoverylogging.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "processdirectoryjob.h"
#include "propfindjob.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDiscovery, "brightmere.sync.discovery", QtInfoMsg)

namespace VRN {

QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &path)
{
    qsizetype from = path.size() - 1;
    for (;;) {
        const qsizetype slash = from < 0 ? -1 : path.lastIndexOf(QLatin1Char('/'), from);
        if (slash < 1)
            return path;
        const auto it = renamedFolders.constFind(path.left(slash));
        if (it != renamedFolders.constEnd())
            return *it + path.mid(slash);
        from = slash - 1;
    }
}

DiscoveryPhase::DiscoveryPhase() = default;

DiscoveryPhase::~DiscoveryPhase()
{
    // Jobs still alive (a run ended by a fatal error) go before the state
    // they point to.
    const auto jobs = findChildren<ProcessDirectoryJob *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(jobs);
    _deferredDeletedFolderJobs.clear();
    _deferredReplacedFolderJobs.clear();
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    ENFORCE(!_rootJob);
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { rootJobFinished(job); });
    _rootJob = job;
    job->start();
}

void DiscoveryPhase::rootJobFinished(ProcessDirectoryJob *job)
{
    ENFORCE(_rootJob == job);
    _rootJob = nullptr;
    if (job->_dirItem && (job->_hasModifiedChild || job->_hasRestoredChild))
        keepFoldersReplacedByFilesAbove(job->_folderPaths.originalPath);
    if (job->_dirItem)
        emit itemDiscovered(job->_dirItem);
    job->deleteLater();

    if (!_deferredReplacedFolderJobs.isEmpty()) {
        startJob(_deferredReplacedFolderJobs.take(_deferredReplacedFolderJobs.firstKey()));
        return;
    }
    if (!_deferredDeletedFolderJobs.isEmpty()) {
        auto nextJob = _deferredDeletedFolderJobs.take(_deferredDeletedFolderJobs.firstKey());
        startJob(nextJob);
        return;
    }
    markPermanentDeletionRequests();
    emit finished();
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _blackList = list;
    std::sort(_blackList.begin(), _blackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _whiteList = list;
    std::sort(_whiteList.begin(), _whiteList.end());
}

void DiscoveryPhase::scheduleSubJobs()
{
    const int limit = std::max(1, _options._parallelNetworkJobs);
    if (_rootJob && _activeListingCount < limit)
        _rootJob->processSubJobs(limit - _activeListingCount);
    if (!_parkedRenameChecks.empty() && _rootJob && waitsOnlyForParkedChecks(_rootJob)) {
        // The walks of folders removed or replaced here come after the
        // rest, and a folder may have gone below one of them on the server:
        // they are part of the walk the checks wait for.
        if (auto *job = takeDeferredJobApartFromParkedChecks()) {
            qCInfo(lcDiscovery) << "Walking" << job->_folderPaths.originalPath << "now: moves found on the server wait for it";
            job->_walkedLate = true;
            _rootJob->queueChildJob(job);
            _rootJob->processSubJobs(limit);
            return;
        }
        // The walk found nowhere else the folders went: the files are not
        // on the server where the journal has them.
        auto parked = std::move(_parkedRenameChecks);
        _parkedRenameChecks.clear();
        for (const auto &check : parked) {
            if (check.job)
                check.resume(HttpResult<QByteArray>(check.notFound));
        }
    }
}

ProcessDirectoryJob *DiscoveryPhase::takeDeferredJobApartFromParkedChecks()
{
    // Not one at, above or below an entry a check waits for: a move found
    // from there still takes back a removal of its walk.
    const auto apart = [this](const QString &folder) {
        return std::none_of(_parkedRenameChecks.cbegin(), _parkedRenameChecks.cend(), [&folder](const ParkedCheck &check) {
            const QString &path = check.originalPath;
            return path == folder || path.startsWith(folder + QLatin1Char('/')) || folder.startsWith(path + QLatin1Char('/'));
        });
    };
    for (auto *jobs : { &_deferredReplacedFolderJobs, &_deferredDeletedFolderJobs }) {
        for (auto it = jobs->begin(); it != jobs->end(); ++it) {
            if (apart(it.key())) {
                auto *job = it.value();
                jobs->erase(it);
                return job;
            }
        }
    }
    return nullptr;
}

bool DiscoveryPhase::waitsOnlyForParkedChecks(const ProcessDirectoryJob *job) const
{
    if (!job->_queuedSubJobs.empty())
        return false;
    const auto parked = std::count_if(_parkedRenameChecks.cbegin(), _parkedRenameChecks.cend(),
        [job](const ParkedCheck &check) { return check.job == job; });
    if (job->_pendingAsyncCount != parked)
        return false;
    return std::all_of(job->_runningSubJobs.cbegin(), job->_runningSubJobs.cend(),
        [this](const ProcessDirectoryJob *sub) { return waitsOnlyForParkedChecks(sub); });
}

bool DiscoveryPhase::parkRenameCheck(ProcessDirectoryJob *job, const QString &originalPath, const QByteArray &fileId,
    const HttpError &notFound, const ParkedCheckResume &resume, bool untilWalked)
{
    const auto park = [&] {
        _parkedRenameChecks.push_back({ job, originalPath, fileId, notFound, resume });
        // The rest of the walk may have ended already.
        QTimer::singleShot(0, this, &DiscoveryPhase::scheduleSubJobs);
        return true;
    };
    if (untilWalked) {
        qCInfo(lcDiscovery) << originalPath << "is not on the server where the journal has it: waiting for the walk to find where it went";
        return park();
    }
    for (auto slash = originalPath.lastIndexOf(QLatin1Char('/')); slash > 0; slash = originalPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const auto item = _deletedItems.value(originalPath.left(slash));
        if (!item || !item->isDirectory())
            continue;
        const bool goneFromServer = (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
            || (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up);
        if (!goneFromServer)
            continue;
        qCInfo(lcDiscovery) << originalPath << "is gone from the server with the folder" << item->_file
                            << "so far: waiting for the walk to find where it went";
        return park();
    }
    // The answer may come before the walk has seen a folder above it at
    // all: whether that folder moved on the server is not known yet.
    for (auto slash = originalPath.lastIndexOf(QLatin1Char('/')); slash > 0; slash = originalPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = originalPath.left(slash);
        const QString above = folder.left(std::max<qsizetype>(0, folder.lastIndexOf(QLatin1Char('/'))));
        if (_walkedFolders.contains(above))
            continue;
        qCInfo(lcDiscovery) << originalPath << "is not on the server where the journal has it, and the walk has not looked at"
                            << folder << "yet: waiting for it";
        return park();
    }
    return false;
}

void DiscoveryPhase::resumeParkedRenameCheck(const QString &originalPath, const QString &serverPath, const QByteArray &fileId,
    const QByteArray &etag)
{
    const auto it = std::find_if(_parkedRenameChecks.begin(), _parkedRenameChecks.end(), [&](const ParkedCheck &check) {
        return check.originalPath == originalPath && !fileId.isEmpty() && check.fileId == fileId;
    });
    // Only where its folder's rename took it: a file that moved on by
    // itself too is no move from the place the journal has.
    if (it == _parkedRenameChecks.end() || serverPathBeforeRun(originalPath) != serverPath)
        return;
    const auto check = *it;
    _parkedRenameChecks.erase(it);
    if (!check.job)
        return;
    qCInfo(lcDiscovery) << "Found" << originalPath << "on the server at" << serverPath;
    check.resume(HttpResult<QByteArray>(etag));
}

bool DiscoveryPhase::isSelectivelyExcluded(const QString &path) const
{
    return !_blackList.isEmpty() && SyncJournalDb::findPathInSelectiveSyncList(_blackList, path);
}

bool DiscoveryPhase::isSizeLimitActive() const
{
    return _options._newBigFolderSizeLimit > 0 && (!_options._vfs || _options._vfs->mode() == Vfs::Off);
}

bool DiscoveryPhase::isExistingFolderCheckActive() const
{
    return isSizeLimitActive() && ConfigFile().notifyExistingFoldersOverLimit();
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback)
{
    if (!isSizeLimitActive()) {
        callback(false);
        return;
    }

    const qint64 limit = _options._newBigFolderSizeLimit;
    auto job = new PropfindJob(_account, _remoteRootPath + path, this);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("http://harrowfield.org/ns:size")});
    connect(job, &PropfindJob::finishedWithError, this, [callback] { callback(false); });
    connect(job, &PropfindJob::result, this, [path, limit, callback](const QVariantMap &values) {
        bool ok = false;
        qint64 size = values.value(QStringLiteral("size")).toLongLong(&ok);
        if (!ok)
            size = 0;
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << size << "limit:" << limit;
        callback(size >= limit);
    });
    job->start();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions permissions,
    const std::function<void(bool)> &callback)
{
    const bool vfsOff = !_options._vfs || _options._vfs->mode() == Vfs::Off;
    if (_options._confirmExternalStorage && vfsOff && permissions.hasPermission(RemotePermissions::MountedItem)) {
        // Only an exact entry accepts external storage; a listed parent does not.
        if (_whiteList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        emit newBigFolder(path, true);
        callback(true);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(_whiteList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool isBig) {
        if (isBig) {
            emit newBigFolder(path, false);
            callback(true);
            return;
        }
        // Accepted: its sub-folders need not be measured again.
        const QString entry = Utility::trailingSlashPath(path);
        _whiteList.insert(std::upper_bound(_whiteList.begin(), _whiteList.end(), entry), entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (!isExistingFolderCheckActive())
        return;
    if (SyncJournalDb::findPathInSelectiveSyncList(_whiteList, path) || SyncJournalDb::findPathInSelectiveSyncList(_blackList, path))
        return;
    checkFolderSizeLimit(path, [this, path](bool isBig) {
        if (isBig)
            emit existingFolderNowBig(path);
    });
}

QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    return VRN::adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, path);
}

QString DiscoveryPhase::serverPathBeforeRun(const QString &path) const
{
    return VRN::adjustRenamedPath(_serverRenamesOnServer, path);
}

bool DiscoveryPhase::isRenameSource(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

bool DiscoveryPhase::isRemovedOnServer(const QString &path) const
{
    const auto item = _deletedItems.value(path);
    return item && item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down;
}

bool DiscoveryPhase::takeFolderInRemovedPlaceAsNew(const QString &path, quint64 movedInode)
{
    const auto job = _deferredDeletedFolderJobs.value(path);
    const auto item = _deletedItems.value(path);
    // The place's own walk may come later: it looks again then.
    if (!job)
        _removedPlacesTakenEarly.insert(path, movedInode);
    if (!job || !item || job->_dirItem != item || !isRemovedOnServer(path) || !item->isDirectory() || item->_inode == 0
        || item->_inode == movedInode) {
        return false;
    }
    const QFileInfo there(_localRootPath + path);
    if (!there.isDir() || there.isSymLink())
        return false;
    const auto perms = job->_parentDestinationPermissions;
    const bool mayAdd = perms.isNull() || perms.hasPermission(RemotePermissions::AddFolderAllowed);
    qCInfo(lcDiscovery) << path << "removed on the server holds another folder, its own moved away: it is a new one, may be added:" << mayAdd;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_type = DorvEnums::ItemTypeDirectory;
    // Nothing of the removed folder is the new one's, its rights neither.
    item->_fileId.clear();
    item->_etag.clear();
    item->_remotePerm = RemotePermissions();
    item->_checksumHeader.clear();
    item->_modtime = FileSystem::getModTime(there.absoluteFilePath());
    item->_size = there.size();
    // Its walk, still to come, takes what is in it as new.
    _deletedItems.remove(path);
    _replacedEntries.remove(path);
    if (!mayAdd)
        refuseNewFolder(item, job);
    return true;
}

void DiscoveryPhase::refuseNewFolder(const SyncFileItemPtr &item, ProcessDirectoryJob *job)
{
    // As any new folder where none may be added: it and what is in it
    // stay here, unsynced, with the folder's row.
    qCWarning(lcDiscovery) << "Not allowed because you don't have permission to add subfolders to that folder:" << item->_file;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = ProcessDirectoryJob::tr("Not allowed because you don't have permission to add subfolders to that folder");
    job->_insideRefusedFolder = true;
    job->_serverRemovalHolds = false;
    // The record is the removed folder's: the next run would remove this
    // one in its place.
    if (!_journal->deleteFileRecord(item->_file))
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << item->_file;
}

void DiscoveryPhase::deferDeletedFolderJob(const QString &path, ProcessDirectoryJob *job)
{
    if (auto previous = _deferredDeletedFolderJobs.value(path); previous && previous != job)
        previous->deleteLater();
    _deferredDeletedFolderJobs.insert(path, job);
    if (const auto movedInode = _removedPlacesTakenEarly.take(path))
        takeFolderInRemovedPlaceAsNew(path, movedInode);
    const auto &item = job->_dirItem;
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW)
        _foldersToRestore.append(path);
}

void DiscoveryPhase::deferReplacedFolderJob(const QString &path, ProcessDirectoryJob *job)
{
    job->setParent(this);
    qCInfo(lcDiscovery) << "Walking" << path << "after the main walk: a file took its place";
    _deferredReplacedFolderJobs.insert(path, job);
}

QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool result = false;
    QByteArray oldEtag;
    auto it = _deletedItems.find(originalPath);
    if (it != _deletedItems.end()) {
        const auto &item = *it;
        const auto instruction = item->_instruction;
        if (instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && item->_type == DorvEnums::ItemTypeVirtualFile) {
            // A virtual file's removal is an ignored placeholder; it stays ignored.
        } else if (instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
            // Its removal was held back already (below the source of a
            // refused move): the entry was moved, not removed.
        } else if (instruction == DorvEnums::DORV_INSTRUCTION_IGNORE || instruction == DorvEnums::DORV_INSTRUCTION_REMOVE
            || (instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_type == DorvEnums::ItemTypeVirtualFile)
            || (instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_isRestoration)) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        } else if (instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up && item->isDirectory()) {
            // A folder gone from the server whose walk came first and found
            // something changed here below it: it was to go up again, and
            // the server's rename found now carries it, with what changed.
            qCInfo(lcDiscovery) << originalPath << "was to go up again: it was moved on the server";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        } else if (instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down && item->isDirectory()) {
            // The same the other way: a folder gone here, whose walk found
            // something changed or put back on the server below it, was to
            // be made again here; the local rename found now carries it.
            qCInfo(lcDiscovery) << originalPath << "was to be made again here: it was moved here";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        } else {
            qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
            qCWarning(lcDiscovery) << "instruction == DORV_INSTRUCTION_REMOVE" << false;
            qCWarning(lcDiscovery) << "((*it)->_type == ItemTypeVirtualFile && instruction == DORV_INSTRUCTION_NEW)"
                                   << (item->_type == DorvEnums::ItemTypeVirtualFile && instruction == DorvEnums::DORV_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "((*it)->_isRestoration && instruction == DORV_INSTRUCTION_NEW))"
                                   << (item->_isRestoration && instruction == DorvEnums::DORV_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "instruction" << instruction;
            qCWarning(lcDiscovery) << "(*it)->_type" << item->_type;
            qCWarning(lcDiscovery) << "(*it)->_isRestoration " << item->_isRestoration;
            emit addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"), originalPath,
                ErrorCategory::General);
            emit fatalError(tr("Error while canceling deletion of %1").arg(originalPath), ErrorCategory::General);
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        }
        result = true;
        oldEtag = item->_etag;
        _deletedItems.erase(it);
    }

    if (auto job = _deferredDeletedFolderJobs.take(originalPath)) {
        oldEtag = job->_dirItem ? job->_dirItem->_etag : QByteArray();
        delete job;
        result = true;
    }
    return {result, oldEtag};
}

bool DiscoveryPhase::recursiveCheckForDeletedParents(const QString &path) const
{
    // Called for every new server entry: listing every deleted item here
    // would make a run quadratic, so the log names how many there are.
    qCDebug(lcDiscovery) << _deletedItems.size() << "deleted items";
    const QStringList parts = path.split(QLatin1Char('/'));
    QString prefix;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix = i == 0 ? parts.at(0) : prefix + QLatin1Char('/') + parts.at(i);
        qCDebug(lcDiscovery) << "checks" << prefix;
        if (_deletedItems.contains(prefix)) {
            qCDebug(lcDiscovery) << "deleted parent found";
            return true;
        }
    }
    return false;
}

void DiscoveryPhase::keepFoldersReplacedByFilesAbove(const QString &path)
{
    // A removed folder's walk comes after the main walk, when the folder
    // a file replaces above it was decided already: something below it
    // changed on the server, or may not go, so that folder comes back and
    // the file becomes a conflict copy, as the walk decides for what it
    // meets inside such a folder.
    for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const auto item = _filesReplacingFolders.value(path.left(slash));
        if (item && item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
            qCInfo(lcDiscovery) << "Changed or kept entry below" << item->_file << "which a file replaces: restoring the folder";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
            item->_type = DorvEnums::ItemTypeDirectory;
            item->_direction = SyncFileItem::Down;
        } else if (item) {
            restoreFolderReplacedByMove(*item, path.left(slash));
        }
    }
}

void DiscoveryPhase::restoreFolderReplacedByMove(SyncFileItem &item, const QString &folder)
{
    const auto folderItem = _foldersReplacedByMoves.constFind(folder);
    if (folderItem == _foldersReplacedByMoves.cend() || item._instruction != DorvEnums::DORV_INSTRUCTION_RENAME || !item._replacesFolder) {
        return;
    }
    qCInfo(lcDiscovery) << "Changed or kept entry below" << folder << "which" << item._originalFile << "moved into: restoring the folder";
    // The file stays here, where the user put it, as a conflict copy; the
    // server keeps it under its old name.
    _localRenames.remove(item._originalFile);
    _foldersBackFromMoves.insert(folderItem->_file, item._originalFile);
    item = *folderItem;
    item._instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
    item._type = DorvEnums::ItemTypeDirectory;
    item._direction = SyncFileItem::Down;
    item._replacesFolder = false;
}

bool DiscoveryPhase::isInFolderMovedOut(const QString &path, const QString &journalPath) const
{
    for (qsizetype slash = journalPath.lastIndexOf(QLatin1Char('/')); slash > path.size();
         slash = journalPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (_localRenames.contains(journalPath.left(slash)))
            return true;
    }
    return false;
}

void DiscoveryPhase::cancelRemovalsBelow(const QString &path)
{
    const QString prefix = path + QLatin1Char('/');
    _removalCancelledPaths.insert(prefix, true);
    // A subfolder that moved out on its own was walked at its new place:
    // what that walk found gone there does not move with `path`.
    for (auto it = _deletedItems.lowerBound(prefix); it != _deletedItems.end() && it.key().startsWith(prefix);) {
        if (isInFolderMovedOut(path, it.key())) {
            ++it;
            continue;
        }
        (*it)->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        it = _deletedItems.erase(it);
    }
    for (auto it = _deferredDeletedFolderJobs.lowerBound(prefix); it != _deferredDeletedFolderJobs.end() && it.key().startsWith(prefix);) {
        if (isInFolderMovedOut(path, it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = _deferredDeletedFolderJobs.erase(it);
    }
}

void DiscoveryPhase::blockRemovalsBelow(const QString &path)
{
    const QString prefix = path + QLatin1Char('/');
    _removalBlockedPaths.insert(prefix, true);
    for (auto it = _deletedItems.lowerBound(prefix); it != _deletedItems.end() && it.key().startsWith(prefix); ++it) {
        auto &item = *it;
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up
            && isRemovalBlocked(item->_file, item->_originalFile) && !isRemovedBeforeRefusedMove(*item)) {
            keepBlockedRemoval(*item);
            if (item->isDirectory() && _deferredDeletedFolderJobs.contains(it.key()))
                _foldersToRestore.append(it.key());
        }
    }
}

bool DiscoveryPhase::holdRemovalOfWalkedSource(const QString &path)
{
    const auto it = _deletedItems.constFind(path);
    if (it == _deletedItems.cend() || !_deferredDeletedFolderJobs.contains(path))
        return false;
    auto &item = **it;
    if (item._instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item._direction != SyncFileItem::Up || !item.isDirectory())
        return false;
    blockRemovalsBelow(path);
    if (!isRemovalBlocked(item._file, item._originalFile) || isRemovedBeforeRefusedMove(item))
        return false;
    keepBlockedRemoval(item);
    if (item._isRestoration && item._direction == SyncFileItem::Down && item._instruction == DorvEnums::DORV_INSTRUCTION_NEW)
        _foldersToRestore.append(path);
    return true;
}

// The nearest prefix of `prefixes` (folder paths with a trailing slash)
// that `path` is at or below, or empty. Each folder above is looked up: a
// sibling's prefix may sort between the path and the folder's.
static QString prefixAbove(const QMap<QString, bool> &prefixes, const QString &path)
{
    const QString pathSlash = path + QLatin1Char('/');
    for (qsizetype slash = pathSlash.size() - 1; slash > 0; slash = pathSlash.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString prefix = pathSlash.left(slash + 1);
        if (prefixes.contains(prefix))
            return prefix;
    }
    return {};
}

bool DiscoveryPhase::isRemovalCancelled(const QString &path, const QString &journalPath) const
{
    QString prefix = prefixAbove(_removalCancelledPaths, path);
    if (prefix.isEmpty() || !(journalPath + QLatin1Char('/')).startsWith(prefix)) {
        // In a folder moved here as well, the walk of the old name is at
        // that folder's new place.
        prefix = prefixAbove(_removalCancelledPaths, journalPath);
        if (prefix.isEmpty()
            || !(path + QLatin1Char('/')).startsWith(adjustRenamedPath(prefix.chopped(1), SyncFileItem::Up) + QLatin1Char('/')))
            return false;
    }
    // A folder that moved below its own old name is walked there: what that
    // walk finds gone was removed, not moved.
    const auto target = _localRenames.constFind(prefix.chopped(1));
    return target == _localRenames.cend() || !(path + QLatin1Char('/')).startsWith(*target + QLatin1Char('/'));
}

bool DiscoveryPhase::isRemovalBlocked(const QString &path, const QString &journalPath) const
{
    // An entry moved here into a held place waits with it, unless the
    // server no longer has anything there: the move into that place goes
    // ahead, and the removal with it.
    const QString pathSlash = path + QLatin1Char('/');
    const QString journalSlash = journalPath + QLatin1Char('/');
    for (qsizetype slash = pathSlash.indexOf(QLatin1Char('/')); slash > 0; slash = pathSlash.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString held = pathSlash.left(slash + 1);
        if (_removalBlockedPaths.contains(held) && (journalSlash.startsWith(held) || !_goneOnServer.contains(held.chopped(1))))
            return true;
    }
    const QString prefix = prefixAbove(_removalBlockedPaths, journalPath);
    return !prefix.isEmpty() && !isCarriedOutByMove(prefix, path, journalPath);
}

bool DiscoveryPhase::isCarriedOutByMove(const QString &prefix, const QString &path, const QString &journalPath) const
{
    // The nearest folder above the entry that this run moves here.
    for (qsizetype slash = journalPath.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = journalPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = journalPath.left(slash);
        const auto target = _localRenames.constFind(folder);
        if (target == _localRenames.cend())
            continue;
        if (!folder.startsWith(prefix) || !path.startsWith(*target + QLatin1Char('/')))
            return false;
        // A move the server refused, or one into such a move, goes back.
        for (QString above = *target; !above.isEmpty(); above = above.left(std::max<qsizetype>(0, above.lastIndexOf(QLatin1Char('/'))))) {
            if (_refusedMoves.contains(above))
                return false;
        }
        return true;
    }
    return false;
}

bool DiscoveryPhase::isRemovedBeforeRefusedMove(const SyncFileItem &item) const
{
    // A file the user removed from a folder before moving the folder is
    // not at the folder's new place: the move goes back, the removal goes
    // up. One moved on out of the folder is a move of its own.
    if (item.isDirectory() || item._file != item._originalFile || isRenameSource(item._file)
        || _removalBlockedPaths.contains(item._file + QLatin1Char('/'))) {
        return false;
    }
    QString held;
    for (qsizetype slash = item._file.lastIndexOf(QLatin1Char('/')); slash > 0 && held.isEmpty();
         slash = item._file.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (_removalBlockedPaths.contains(item._file.left(slash + 1)))
            held = item._file.left(slash);
    }
    if (held.isEmpty())
        return false;
    // A folder moved into one the server removed comes back at its old
    // place from the server, not from where it was moved to: what is not
    // there either, the user removed.
    const auto kept = _sourcesKeptForMovesIntoRemoved.constFind(held);
    if (kept != _sourcesKeptForMovesIntoRemoved.cend()) {
        const QString there = _localRootPath + kept.value() + item._file.mid(held.size());
        const bool suffixed = _options._vfs && _options._vfs->mode() == Vfs::WithSuffix;
        return !FileSystem::fileExists(there) && !(suffixed && FileSystem::fileExists(there + _options._vfs->fileSuffix()));
    }
    // Only a folder the server refused to move holds it, one that goes back
    // with a refused folder above it rather than to its old place, where
    // what the user removed from it is removed once it is back.
    for (auto it = _refusedMoves.cbegin(); it != _refusedMoves.cend(); ++it) {
        if (it.value() != held)
            continue;
        const QString &target = it.key();
        bool goesBackWithAnother = false;
        for (qsizetype slash = target.lastIndexOf(QLatin1Char('/')); slash > 0 && !goesBackWithAnother;
             slash = target.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            goesBackWithAnother = _refusedMoves.contains(target.left(slash));
        }
        return goesBackWithAnother && !FileSystem::fileExists(_localRootPath + target + item._file.mid(held.size()));
    }
    return false;
}

QString DiscoveryPhase::folderKeptForMoveIntoRemoved(const QString &path) const
{
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (_sourcesKeptForMovesIntoRemoved.contains(path.left(slash)))
            return path.left(slash);
    }
    return {};
}

void DiscoveryPhase::keepBlockedRemoval(SyncFileItem &item)
{
    // A placeholder where the server refused it reads the server's file
    // through this record: a second one would take it. Below a folder
    // renamed in this run the item goes back under the new name. One moved
    // into a folder the server removed goes with that folder: it comes back
    // at its old place.
    const bool movedPlaceholderGoes = item._type == DorvEnums::ItemTypeVirtualFile && item._file == item._originalFile
        && !folderKeptForMoveIntoRemoved(item._file).isEmpty();
    if ((item._type == DorvEnums::ItemTypeVirtualFile && !movedPlaceholderGoes) || item._file != item._originalFile) {
        qCInfo(lcDiscovery) << "Keeping" << item._originalFile << "on the server for the move the server refused";
        item._instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        if (item._type == DorvEnums::ItemTypeVirtualFile && item._file == item._originalFile)
            _placeholdersKeptForRefusedMoves.append(SyncFileItemPtr::create(item));
        return;
    }
    if (_refusedMoveRestoreReason.isEmpty())
        _refusedMoveRestoreReason = ProcessDirectoryJob::tr("Moved to invalid target, restoring");
    restoreInstead(item, _refusedMoveRestoreReason);
}

void DiscoveryPhase::restoreInstead(SyncFileItem &item, const QString &reason)
{
    item._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Down;
    item._isRestoration = true;
    item._errorString = reason;
    qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item._file << item._errorString;
}

void DiscoveryPhase::addRecordsBelowFoldersRemovedUnderMoves()
{
    for (auto folder = _foldersRemovedUnderMoves.cbegin(); folder != _foldersRemovedUnderMoves.cend(); ++folder) {
        const bool movedInto = std::any_of(_localRenames.cbegin(), _localRenames.cend(), [&folder](const QString &target) {
            return target == folder.key();
        });
        SyncJournalFileRecord removed;
        if (!movedInto || !_journal->getFileRecord(folder.key(), &removed) || !removed.isValid() || removed._fileId != folder.value()) {
            continue;
        }
        // The walk of the moved folder looks at its own records, at its old
        // place; those of the removed one are left below the name.
        QHash<QString, QByteArray> below;
        bool renameSource = isRenameSource(folder.key());
        if (!_journal->getFilesBelowPath(folder.key().toUtf8(), [&](const SyncJournalFileRecord &record) {
                if (record.path() == folder.key()) {
                    return;
                }
                renameSource = renameSource || isRenameSource(record.path());
                below.insert(record.path(), record._fileId);
            })) {
            qCWarning(lcDiscovery) << "Could not read the records below" << folder.key();
            continue;
        }
        if (renameSource) {
            // What moved out of it goes by its record.
            continue;
        }
        for (auto it = below.cbegin(); it != below.cend(); ++it) {
            qCInfo(lcDiscovery) << "Stale DB entry below" << folder.key() << "which a moved folder replaced: path=" << it.key();
            _staleRecords.insert(it.key(), it.value());
        }
    }
    _foldersRemovedUnderMoves.clear();
}

Result<void, QString> DiscoveryPhase::forgetStaleRecords()
{
    addRecordsBelowFoldersRemovedUnderMoves();
    for (auto it = _staleRecords.cbegin(); it != _staleRecords.cend(); ++it) {
        SyncJournalFileRecord record;
        const bool read = _journal->getFileRecord(it.key(), &record);
        // Only the record found gone, not one written there since.
        if (read && (!record.isValid() || record._fileId != it.value()))
            continue;
        // A move found from it goes by its record: it takes the record
        // along, or waits with it.
        if (isRenameSource(it.key())) {
            qCInfo(lcDiscovery) << "Keeping the record of" << it.key() << "for its move";
            continue;
        }
        // The records of excluded placeholders' files at or below it go with
        // it: kept, the placeholders are still told by them.
        QHash<QString, SyncJournalFileRecord> sources;
        const QString below = it.key() + QLatin1Char('/');
        for (const auto &source : std::as_const(_excludedPlaceholders)) {
            if (source == it.key()) {
                sources.insert(source, record);
            } else if (source.startsWith(below)) {
                SyncJournalFileRecord inner;
                if (_journal->getFileRecord(source, &inner) && inner.isValid()) {
                    sources.insert(source, inner);
                }
            }
        }
        // The file ids of the records below go with theirs: placeholders
        // of those files are still known by them.
        QHash<QString, QByteArray> forgottenBelow;
        _journal->getFilesBelowPath(it.key().toUtf8(), [&forgottenBelow, &it](const SyncJournalFileRecord &inner) {
            if (inner.path() != it.key() && !inner._fileId.isEmpty()) {
                forgottenBelow.insert(inner.path(), inner._fileId);
            }
        });
        if (!read || !_journal->deleteFileRecord(it.key(), true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << it.key();
            return tr("Error while deleting file record %1 from the database").arg(it.key());
        }
        for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
            _forgottenPlaceholderSources.insert(source.key(), source.value());
        }
        _forgottenFileIds.insert(it.key(), it.value());
        _forgottenFileIds.insert(forgottenBelow);
    }
    _staleRecords.clear();
    return {};
}

void DiscoveryPhase::fixNames()
{
    for (const auto &fix : std::as_const(_nameFixes)) {
        // Never replaces an entry that took the new name meanwhile.
        QString error;
        if (!FileSystem::rename(fix.from, fix.to, &error)) {
            qCWarning(lcDiscovery) << "Cannot rename" << fix.from << "to" << fix.to << error;
            fix.item->_errorString += QStringLiteral(" %1").arg(ProcessDirectoryJob::tr("Cannot be renamed or uploaded."));
        }
    }
    _nameFixes.clear();
}

void DiscoveryPhase::scheduleRemoteDiscovery(const QString &folder)
{
    // The root is listed every run.
    if (folder.isEmpty() || _remoteDiscoveryScheduled.contains(folder))
        return;
    _remoteDiscoveryScheduled.insert(folder);
    _journal->schedulePathForRemoteDiscovery(folder);
    // A folder above it that this run moves here, its move found already,
    // takes its record to the new place with the ETag it had: that place
    // is listed next time too.
    const QString movedTo = adjustRenamedPath(folder, SyncFileItem::Up);
    if (movedTo != folder)
        _journal->schedulePathForRemoteDiscovery(movedTo);
}

void DiscoveryPhase::followScheduledDiscovery(const QString &from, const QString &to)
{
    // The folder's move may have been found with the ETag it had before a
    // listing was scheduled at or below it.
    for (const auto &folder : std::as_const(_remoteDiscoveryScheduled)) {
        if (folder == from || folder.startsWith(from + QLatin1Char('/')))
            _journal->schedulePathForRemoteDiscovery(to + folder.mid(from.size()));
    }
}

void DiscoveryPhase::startRenameCheck(RequestEtagJob *job)
{
    _queuedRenameChecks.emplace_back(job);
    startQueuedRenameChecks();
}

void DiscoveryPhase::startQueuedRenameChecks()
{
    // Each request in flight costs memory and a timer; files moved one by
    // one ask as many checks as there are files.
    const int limit = std::max(1, _options._parallelNetworkJobs);
    while (_renameChecksInFlight < limit && !_queuedRenameChecks.empty()) {
        const QPointer<RequestEtagJob> job = _queuedRenameChecks.front();
        _queuedRenameChecks.pop_front();
        if (!job)
            continue;
        ++_renameChecksInFlight;
        connect(job, &RequestEtagJob::finishedWithResult, this, [this] {
            --_renameChecksInFlight;
            startQueuedRenameChecks();
        });
        job->start();
    }
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (const auto &path : std::as_const(_permanentDeletionPaths)) {
        const auto it = _deletedItems.constFind(path);
        if (it == _deletedItems.constEnd()) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        const auto &item = *it;
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_synchronizationOptions = SyncFileItem::WantsPermanentDeletion;
        } else {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not DORV_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up)
        _uploadErrorSeen = true;
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
        _localRemovalSeen = true;
}

}
