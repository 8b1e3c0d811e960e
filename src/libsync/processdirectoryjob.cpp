/*
 * Compares one folder's entries on the server, on disk and in the journal, and decides what the
 * sync does with them. start() launches the listings that are needed, and once both sides are in,
 * process() merges them by name, reports items and queues child jobs for folders. processSubJobs()
 * starts those children within a budget; subJobFinished() folds a child's flags into its parent,
 * so a folder's own item is settled only after what is below it. _pendingAsyncCount guards
 * completion: at -1 finished() has been emitted and must not be again.
 */
#include "processdirectoryjob.h"

#include "account.h"
#include "asserts.h"
#include "discoverye2e.h"
#include "discoverylogging.h"
#include "discoveryphase.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "excludebuiltins.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace VRN {

// The four paths differ once something above was renamed. With originalPath "a", targetPath "b"
// and the name "f", the result has "a/f" and "b/f"; a path equal to originalPath gets the string
// already joined for it.
ProcessDirectoryJob::PathTuple ProcessDirectoryJob::PathTuple::withName(const QString &name) const
{
    PathTuple result;
    result.originalPath = joinPath(originalPath, name);
    auto buildString = [&](const QString &other) {
        // Equal paths stay one shared string.
        return other == originalPath ? result.originalPath : joinPath(other, name);
    };
    result.targetPath = buildString(targetPath);
    result.serverPath = buildString(serverPath);
    result.localPath = buildString(localPath);
    return result;
}

// The root's job: it has no _dirItem, so a failed listing has no item to be noted on and is raised
// as a fatal error of the run.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _phase(data)
{
    qCDebug(lcDiscovery) << "PREPARING" << data;
    resolvePinState(basePinState);
}

// For a walk that begins at a given folder without a parent job: the caller supplies the pin state
// to inherit, and the server query mode keeps its default.
ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTimestamp,
    QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _localQueryMode(queryLocal)
    , _phase(data)
    , _folderPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPaths.serverPath << _serverQueryMode << _folderPaths.localPath << _localQueryMode;
    resolvePinState(basePinState);
}

// The parent job owns a child through its queue and deletes it, not as its
// QObject parent: Qt would search and shift the parent's list of children
// for every finished sibling.
ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(nullptr)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _serverQueryMode(queryServer)
    , _localQueryMode(queryLocal)
    , _replacesServerFile(dirItem && dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
          && dirItem->_direction == SyncFileItem::Up && dirItem->isDirectory())
    , _parentDestinationPermissions(parent->destinationPermissions())
    , _serverRemovalHolds(dirItem && dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE
          && dirItem->_direction == SyncFileItem::Down
          && (parent->_serverRemovalHolds
              || (!_parentDestinationPermissions.isNull()
                  && !_parentDestinationPermissions.hasPermission(RemotePermissions::AddFolderAllowed))))
    , _phase(parent->_phase)
    , _folderPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPaths.serverPath << _serverQueryMode << _folderPaths.localPath << _localQueryMode;
    // The parent's state is already resolved, so looking one level up is enough to inherit from
    // the whole chain.
    resolvePinState(parent->_folderPinState);
}

// Deletes the children that are still queued or running. A finished child has left these lists in
// subJobFinished() and goes by deleteLater(), so none is deleted twice.
ProcessDirectoryJob::~ProcessDirectoryJob()
{
    qDeleteAll(_queuedSubJobs);
    qDeleteAll(_runningSubJobs);
}

// start() refuses to list a folder beyond either limit. The depth limit also bounds the recursion
// of processSubJobs(), which descends one call per folder level.
int ProcessDirectoryJob::maxFolderDepth = 2048;
qsizetype ProcessDirectoryJob::maxPathLength = 32767;

// The base state stands unless the folder exists on disk and the vfs reports a state of its own
// for it. At the root even Inherited is taken as it is, as there is no folder above to ask.
void ProcessDirectoryJob::resolvePinState(PinState basePinState)
{
    _folderPinState = basePinState;
    if (_localQueryMode == ParentDontExist)
        return;
    if (!FileSystem::fileExists(_phase->_localRootPath + _folderPaths.localPath))
        return;
    if (auto vfs = _phase->_options._vfs) {
        // A folder below the root that inherits its state has its parent's.
        const auto state = vfs->pinState(_folderPaths.localPath);
        if (state && (*state != PinState::Inherited || _folderPaths.localPath.isEmpty()))
            _folderPinState = *state;
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _folderPaths.serverPath << _serverQueryMode << _folderPaths.localPath << _localQueryMode;

    _phase->_noCaseClashRecords = _phase->_journal->caseClashConflictRecordPaths().isEmpty();

    if (_dirItem) {
        const auto &deepest = _folderPaths.serverPath.size() >= _folderPaths.localPath.size() ? _folderPaths.serverPath
                                                                                            : _folderPaths.localPath;
        // Depth is the number of slashes plus one, so "a/b/c" counts as 3. The longer of the
        // server and local paths is measured, as a move can make them differ. No listing runs yet,
        // so rejectDirectory() finishes the job at once.
        if (deepest.count(QLatin1Char('/')) + 1 > maxFolderDepth || deepest.size() > maxPathLength) {
            qCWarning(lcDiscovery) << "Not listing a folder nested too deeply:" << deepest.left(200) << "...";
            _dirItem->_status = SyncFileItem::NormalError;
            rejectDirectory(tr("The folder is nested too deeply or its path is too long to be synchronized."));
            return;
        }
    }

    if (_serverQueryMode == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    if (_localQueryMode == NormalQuery && _phase->_localDiscoveryFilter) {
        const auto &filter = _phase->_localDiscoveryFilter;
        // The disk is left unlisted only if the filter passes over the folder under its local and
        // its original name, and the folder is not selectively excluded. A folder moved from "a"
        // to "b" is thus listed when the filter asks for either name.
        if (!filter(_folderPaths.localPath)
            && (_folderPaths.localPath == _folderPaths.originalPath || !filter(_folderPaths.originalPath))
            && !_phase->isSelectivelyExcluded(_folderPaths.originalPath)) {
            _localQueryMode = ParentNotChanged;
            qCDebug(lcDiscovery) << "adjusted discovery policy" << _folderPaths.serverPath << _serverQueryMode
                                 << _folderPaths.localPath << _localQueryMode;
        }
    }

    if (_localQueryMode == NormalQuery) {
        startAsyncLocalListing();
    } else {
        _localQueryDone = true;
    }

    // With neither listing started, no handler would come later to call process().
    if (_localQueryDone && _serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    // An encrypted folder whose own name is not mangled is the top of its encrypted tree. It has
    // to be in the set before the listing job is made, as the job is given the set.
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_encryptedFileName.isEmpty())
        _phase->_topLevelEncryptedFolders.insert(_phase->_remoteRootPath + _dirItem->_file);

    auto serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _folderPaths.serverPath, _phase->_remoteRootPath,
        _phase->_topLevelEncryptedFolders,
        _dirItem ? _dirItem->_encryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    if (!_dirItem)
        serverJob->setRootListing();

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    // Each listing is counted three times: against the run's budget, against this job's completion
    // in processSubJobs(), and as outstanding, which rejectDirectory() waits for. listingEnded()
    // takes all three back.
    ++_phase->_activeListingCount;
    ++_pendingAsyncCount;
    ++_outstandingListings;
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this, [this, serverJob](const HttpResult<QList<RemoteInfo>> &result) {
        if (result) {
            serverListingFinished(serverJob, true, *result, 0, QString());
        } else {
            serverListingFinished(serverJob, false, {}, result.error().code, result.error().message);
        }
    });
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { _listedFolderPermissions = perms; });
    serverJob->start();
    return serverJob;
}

// The one exit for success and failure. The encryption state is noted first, then the listing is
// counted down, and the entries or the error are used only if the folder was not rejected in the
// meantime.
void ProcessDirectoryJob::serverListingFinished(DiscoverySingleDirectoryJob *serverJob, bool ok, const QList<RemoteInfo> &entries,
    int httpCode, const QString &errorMessage)
{
    if (_dirItem) {
        if (_dirItem->isEncrypted()) {
            _dirItem->_isFileDropDetected = serverJob->fileDropDetected();
            SyncJournalFileRecord record;
            // Only a folder the journal already has is marked for a metadata update in this run;
            // one met for the first time gets a follow-up sync instead.
            const bool alreadyDownloaded = _phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
            _dirItem->_encryptedMetadataNeedsUpdate = alreadyDownloaded && serverJob->metadataNeedsUpgrade();
            _dirItem->_encryptionStatus = serverJob->listedEncryptionStatus();
            _dirItem->_remoteEncryptionStatus = serverJob->listedEncryptionStatus();
            _dirItem->_serverEncryptionCapability = serverJob->serverEncryptionCapability();
            qCDebug(lcDiscovery) << "encryption status" << _dirItem->_encryptionStatus << "server capability"
                                 << _dirItem->_serverEncryptionCapability;
            if (!alreadyDownloaded && serverJob->metadataNeedsUpgrade())
                requestFollowUpSync();
        }
        qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_file
                             << " and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                             << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                             << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
    }

    // If the folder was rejected while this listing ran, this call may emit finished(), so nothing
    // may be decided after it.
    listingEnded();
    if (_rejected)
        return;

    if (ok && !listsFolderFollowed(serverJob->folderFileId())) {
        qCInfo(lcDiscovery) << "Another folder is at" << _folderPaths.serverPath << "than" << _folderPaths.originalPath << ": nothing noted";
        rejectDirectory(QString());
        return;
    }
    if (ok) {
        _serverListing = entries;
        _serverQueryDone = true;
        // The first listing that brings a fingerprint sets it for the run; later ones leave it
        // alone.
        if (!serverJob->_folderDataFingerprint.isEmpty() && _phase->_serverDataFingerprint.isEmpty())
            _phase->_serverDataFingerprint = serverJob->_folderDataFingerprint;

        const auto refused = serverJob->refusedEntries();
        for (const auto &entry : refused) {
            const QString serverName = entry.serverPath.mid(entry.serverPath.lastIndexOf(QLatin1Char('/')) + 1);
            // Makes the path relative to the remote root: with the root "/docs/", "docs/ab/x"
            // loses 5 characters and becomes "ab/x"; with the root "/" nothing is cut. process()
            // looks up the journal's mangled names in this set.
            const QString relativeServerPath = entry.serverPath.mid(std::max<qsizetype>(0, _phase->_remoteRootPath.size() - 1));
            _refusedEncryptedPaths.insert(relativeServerPath);
            auto item = SyncFileItemPtr::create();
            item->_file = PathTuple::joinPath(_folderPaths.targetPath, serverName);
            item->_originalFile = item->_file;
            item->_encryptedFileName = relativeServerPath;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("The decrypted name of this file is not valid.");
            // Keeps this folder from being removed: processSubJobs() turns the removal of a folder
            // with an ignored child into no instruction.
            _hasIgnoredChild = true;
            emitItemDiscovered(item);
        }

        if (_localQueryDone)
            process();
        return;
    }

    qCWarning(lcDiscovery) << "Server error in directory" << _folderPaths.serverPath << httpCode;
    if (httpCode == 404 && noteServerRemovalsWhereFolderWent())
        return;
    // A status of 403 or more, or encryption metadata that failed, costs only this folder. A lower
    // code such as 401, or a failed listing of the root, ends the run.
    if (_dirItem && (httpCode >= 403 || serverJob->encryptedMetadataFailed())) {
        if (serverJob->encryptedMetadataFailed())
            _dirItem->_status = SyncFileItem::NormalError;
        rejectDirectory(errorMessage);
        return;
    }
    qCWarning(lcDiscovery) << "Error:" << errorMessage;
    emit _phase->fatalError(errorMessage, ErrorCategory::Network);
}

void ProcessDirectoryJob::startAsyncLocalListing()
{
    auto localJob = new DiscoverySingleLocalDirectoryJob(_phase->_localRootPath + _folderPaths.localPath, _phase->_options._vfs,
        _phase->_filesystemPermissionsReliable);
    // Only a new entry's hidden attribute matters, and only when hidden
    // files are skipped: handleExcluded() asks for it then.
    localJob->setHiddenAttributeLeftOut();

    ++_phase->_activeListingCount;
    ++_pendingAsyncCount;
    ++_outstandingListings;

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, this, [this](const SyncFileItemPtr &item) {
        emitItemDiscovered(item);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _hasIgnoredChild = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &message) {
        localListingFailed(message, true);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &message) {
        localListingFailed(message, false);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, &ProcessDirectoryJob::localListingFinished);

    // The listing runs on a pool thread, but its signals are connected with this job as context
    // and arrive on this job's thread, so the handlers need no lock for the members they change.
    QThreadPool::globalInstance()->start(localJob, 0);
}

void ProcessDirectoryJob::localListingFinished(const QList<LocalInfo> &entries)
{
    listingEnded();
    if (_rejected)
        return;
    _localListing = entries;
    _localQueryDone = true;
    if (_serverQueryDone)
        process();
}

// A failure that is not fatal is put on the folder's item and the run goes on. The root has no
// item, so there the same failure ends the run.
void ProcessDirectoryJob::localListingFailed(const QString &message, bool fatal)
{
    listingEnded();
    if (_rejected)
        return;
    if (fatal) {
        if (_serverListingJob)
            _serverListingJob->abort();
        emit _phase->fatalError(message, ErrorCategory::Network);
        return;
    }
    if (_dirItem) {
        rejectDirectory(message);
        return;
    }
    emit _phase->fatalError(message, ErrorCategory::General);
}

void ProcessDirectoryJob::listingEnded()
{
    --_phase->_activeListingCount;
    --_pendingAsyncCount;
    --_outstandingListings;
    // rejectDirectory() could not finish the job while a listing was still out; the last one to
    // report does it here.
    if (_rejected && _outstandingListings == 0 && _pendingAsyncCount != -1) {
        _pendingAsyncCount = -1;
        emit finished();
    }
}

// Needs a _dirItem to carry the refusal. The listing handlers call listingEnded() before this, so
// _outstandingListings counts only the other side's listing here.
void ProcessDirectoryJob::rejectDirectory(const QString &message)
{
    _rejected = true;
    _dirItem->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    _dirItem->_errorString = message;
    if (_outstandingListings > 0) {
        // The other listing still counts against the run's budget until it
        // reports; only then may the job be released.
        if (_serverListingJob)
            _serverListingJob->abort();
        return;
    }
    if (_pendingAsyncCount != -1) {
        _pendingAsyncCount = -1;
        emit finished();
    }
}

// Joins the server, journal and local entries in one hash by name, where a source that lacks the
// name leaves its member invalid, then decides the names one by one. Both listings are emptied on
// the way, so this works once per job.
void ProcessDirectoryJob::process()
{
    ASSERT(_localQueryDone && _serverQueryDone);

    // Looked up three times a name and walked once in name order: a hash
    // and its sorted keys cost less than a tree of names.
    QHash<QString, Entries> entries;
    entries.reserve(std::max(_serverListing.size(), _localListing.size()));
    // The listing jobs may still share the lists: moving out of them, or
    // clear(), would copy or allocate them whole once more.
    for (const auto &e : std::as_const(_serverListing))
        entries[e.name].serverEntry = e;
    _serverListing = {};

    const QByteArray pathU8 = _folderPaths.originalPath.toUtf8();
    // The records land in a map by name, where their order is lost; only
    // with suffix placeholders may two records share a name, and then the
    // later one in path order wins.
    const auto order = isSuffixVfs() ? SyncJournalDb::ListOrder::ByPath : SyncJournalDb::ListOrder::Any;
    const bool ok = _phase->_journal->listFilesInPath(pathU8, [&](const SyncJournalFileRecord &rec) {
        // Cuts the folder and its slash, counted in UTF-8 bytes: in "a/b", the record "a/b/c.txt"
        // loses 4 bytes and gives "c.txt". At the root nothing is cut, and the minimum keeps a
        // short record path from being cut beyond its end.
        const qsizetype prefixLength = pathU8.isEmpty() ? 0 : std::min(pathU8.size() + 1, rec._path.size());
        QString name = QString::fromUtf8(QByteArrayView(rec._path).sliced(prefixLength));
        if (rec.isVirtualFile() && isSuffixVfs())
            chopVirtualFileSuffix(name);
        auto &dbEntry = entries[name].dbEntry;
        dbEntry = rec;
        applyJournalPinState(dbEntry);
    }, order);
    if (!ok) {
        reportJournalError();
        return;
    }

    for (const auto &e : std::as_const(_localListing))
        entries[e.name].localEntry = e;
    if (isSuffixVfs()) {
        // Placeholders are processed under their plain names; a second pass
        // keeps the outcome independent of the listing's order.
        for (const auto &e : std::as_const(_localListing)) {
            if (!e.isVirtualFile)
                continue;
            auto &suffixedEntry = entries[e.name];
            // Asked before the next lookup in the hash, which may insert a name and leave this
            // reference invalid.
            const bool hasOtherData = suffixedEntry.serverEntry.isValid() || suffixedEntry.dbEntry.isValid();

            QString nonvirtualName = e.name;
            chopVirtualFileSuffix(nonvirtualName);
            auto &nonvirtualEntry = entries[nonvirtualName];
            // The map may have grown: look the suffixed entry up again.
            auto &suffixed = entries[e.name];
            // Say the suffix is ".ph" and "a.txt.ph" is on disk. With no local "a.txt", the
            // placeholder's local entry moves under "a.txt" and so meets its server and journal
            // data. The emptied "a.txt.ph" is dropped unless the server or the journal has an
            // entry of that very name.
            if (!nonvirtualEntry.localEntry.isValid()) {
                std::swap(nonvirtualEntry.localEntry, suffixed.localEntry);
                if (!hasOtherData)
                    entries.remove(e.name);
            } else if (!hasOtherData) {
                // Both the plain file and its placeholder are on disk: the placeholder keeps an
                // entry of its own, but its paths are built from the plain name.
                suffixed.processingName = nonvirtualName;
            }
        }
    }
    _localListing = {};

    // A move out of this folder, met before its source's entry, checks the
    // rights the server has for it now; a swap of two of its files sees
    // which of them the server changed.
    for (const auto &e : std::as_const(entries)) {
        // Equal file ids show that the server still has the entry the journal knows, and not
        // another one under the same name.
        if (e.serverEntry.isValid() && e.dbEntry.isValid() && e.serverEntry.fileId == e.dbEntry._fileId
            && e.serverEntry.remotePerm != e.dbEntry._remotePerm) {
            _phase->_changedPermissions.insert(e.dbEntry.path(), e.serverEntry.remotePerm);
        }
        if (e.serverEntry.isValid() && e.dbEntry.isValid() && !e.dbEntry.isDirectory() && e.serverEntry.fileId == e.dbEntry._fileId
            && e.serverEntry.etag != e.dbEntry._etag) {
            _phase->_changedOnServer.insert(e.dbEntry.path());
        }
    }

    // A hash has no fixed order from run to run. Sorting makes decisions that depend on entries
    // met earlier come out the same each time.
    QList<QString> names = entries.keys();
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names)) {
        const auto f = entries.constFind(name);
        const auto &e = f.value();

        auto path = _folderPaths.withName(e.processingName.isEmpty() ? f.key() : e.processingName);

        if (_notesServerRemovalsOnly) {
            noteServerRemoval(path, e);
            continue;
        }

        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path.serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path.serverPath << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        // The entries are merged under plain names, while the journal and the disk may have the
        // suffixed one. originalPath and localPath get those real names back, and a placeholder
        // known only to the journal gets the suffix added to its local path.
        if (isSuffixVfs()) {
            if (e.dbEntry.isValid()) {
                path.originalPath = e.dbEntry.path();
            } else if (e.localEntry.isVirtualFile) {
                path.originalPath = PathTuple::joinPath(_folderPaths.originalPath, e.localEntry.name);
            }
            if (e.localEntry.isValid()) {
                path.localPath = PathTuple::joinPath(_folderPaths.localPath, e.localEntry.name);
            } else if (e.dbEntry.isVirtualFile()) {
                appendVirtualFileSuffix(path.localPath);
            }
        }

        // The server knows an encrypted entry by its mangled name, so only serverPath changes; the
        // other paths keep the readable name. The root is cut off as for the refused entries.
        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            const qsizetype rootLength = std::max<qsizetype>(0, _phase->_remoteRootPath.size() - 1);
            path.serverPath = e.serverEntry.e2eMangledName.mid(rootLength);
        }

        // An encrypted entry whose decrypted name was refused: its journal
        // record stands for an entry the server still has.
        if (!e.serverEntry.isValid() && e.dbEntry.isValid() && !_refusedEncryptedPaths.isEmpty()
            && _refusedEncryptedPaths.contains(e.dbEntry.e2eMangledName())) {
            qCInfo(lcDiscovery) << "Keeping" << path.originalPath << "whose server entry has an unusable name";
            continue;
        }

        const bool isHidden = e.localEntry.isHidden || (!f.key().isEmpty() && f.key().at(0) == QLatin1Char('.'));
        const bool undecryptable = e.serverEntry.isValid() && e.serverEntry.isEncrypted
            && DiscoveryE2e::encryptionNotInitialized(_phase->_account);
        // For this run the folder counts as blacklisted through `undecryptable`; the journal's
        // lists are what later runs see.
        if (undecryptable)
            excludeUndecryptableFolder(path.serverPath + QLatin1Char('/'));

        const bool isBlacklisted = _serverQueryMode == InBlackList || _phase->isSelectivelyExcluded(path.originalPath) || undecryptable;

        if (handleExcluded(path.targetPath, e, entries, isHidden, isBlacklisted)) {
            // The engine's own files hold nothing of the user's; a name
            // Windows reserves is the user's file all the same.
            if (e.dbEntry.isValid()
                || (e.localEntry.isValid()
                    && (dorv_builtin_exclude_type(path.targetPath, false) != DORV_EXCLUDE_SILENT
                        || dorv_is_windows_reserved_word(QStringView(f.key()))))) {
                RemoteInfo serverEntry = e.serverEntry;
                serverEntry.etag = Utility::normalizeEtag(serverEntry.etag);
                observe(path, e.localEntry, serverEntry, e.dbEntry, nullptr, true);
            }
            continue;
        }

        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }

        RemoteInfo serverEntry = e.serverEntry;
        serverEntry.etag = Utility::normalizeEtag(serverEntry.etag);
        // processFile() is an argument and so runs first: observe() gets the entry together with
        // the outcome. Both are given the same normalized etag.
        observe(path, e.localEntry, serverEntry, e.dbEntry, processFile(path, e.localEntry, serverEntry, e.dbEntry), false);
    }
    // Cleared after one folder, so that the list does not filter the folders walked next.
    _phase->_listExclusiveFiles.clear();
    // A job that only notes removals has decided nothing about the folder's entries, so it does
    // not mark the folder as walked.
    if (!_notesServerRemovalsOnly)
        _phase->_walkedFolders.insert(_folderPaths.originalPath);
    // Left to the event loop because process() can run inside start(), which processSubJobs()
    // calls: scheduling directly would enter that loop again.
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleSubJobs);
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path.targetPath;
    item->_originalFile = path.originalPath;
    item->_inode = localEntry.inode;
    item->_fromSelectiveSync = true;
    // Only an unchanged copy is removed: a file's time and size must both match the journal, or
    // both entries must be folders. A file of 10 bytes in the journal and 12 on disk, or one never
    // synced, stays and is reported as ignored.
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction"
                            << item->_direction;
        _hasIgnoredChild = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction << item->isDirectory();

    // A folder is not removed unseen: the child job applies the blacklist to what is inside it. A
    // changed file there is ignored, and that flag travels up and cancels the folder's removal in
    // processSubJobs().
    if (item->isDirectory() && item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE) {
        auto job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this);
        queueChildJob(job);
    } else {
        emitItemDiscovered(item);
    }
}

// Lists the disk alone and treats the server as having nothing there. _insideRefusedFolder keeps
// the child's flags out of this folder's in subJobFinished(), and `announce` says whether the
// folder's own item is reported when the walk ends.
void ProcessDirectoryJob::walkRefusedFolder(const SyncFileItemPtr &item, const PathTuple &path, const QString &origin, bool announce)
{
    auto job = new ProcessDirectoryJob(path, item, NormalQuery, ParentDontExist, _lastSyncTimestamp, this);
    job->_insideRefusedFolder = true;
    job->_refusedFolderOrigin = origin;
    job->_announcesDirItem = announce;
    queueChildJob(job);
}

// The copy matters because a listing that fails writes an instruction and an error into its job's
// item; the waiting file's item must not pick those up.
void ProcessDirectoryJob::noteServerRemovalsBelowRefusedFile(const SyncFileItemPtr &item, const PathTuple &path)
{
    // The folder stays on the server while the file waits, and nothing
    // below it is decided. But a placeholder of a file in it, moved here
    // under a name never synced, stands for nothing once the server removed
    // that file: the run has to know, to let it go. The job has a copy of
    // the item, which it never reports.
    queueServerRemovalNotes(SyncFileItemPtr::create(*item), path);
}

void ProcessDirectoryJob::noteServerRemovalsBelowTakenPlace(const SyncJournalFileRecord &folder)
{
    // The refused folder's placeholders stand for the files at its old
    // place, which the server keeps, and which nothing here lists: a file
    // removed there leaves one that stands for nothing.
    const QString origin = folder.path();
    // Goes on only if something other than a real folder, such as a file or a link, is at the old
    // place and no server move gives that place another name. exists() follows links and is false
    // for a broken one, hence the separate question for links.
    const QFileInfo there(_phase->_localRootPath + origin);
    if ((!there.exists() && !there.isSymLink()) || (there.isDir() && !there.isSymLink())
        || _phase->adjustRenamedPath(origin, SyncFileItem::Down) != origin) {
        return;
    }
    qCInfo(lcDiscovery) << "Listing" << origin << "for what the server removed in it: another entry took its place here";
    queueServerRemovalNotes(SyncFileItem::fromSyncJournalFileRecord(folder), removalNotesPaths(origin, origin));
}

ProcessDirectoryJob::PathTuple ProcessDirectoryJob::removalNotesPaths(const QString &journalPath, const QString &serverPath)
{
    // Notes go by the journal's paths; only the listing is elsewhere.
    PathTuple path;
    path.originalPath = journalPath;
    path.targetPath = journalPath;
    path.serverPath = serverPath;
    path.localPath = journalPath;
    return path;
}

// The counterpart of walkRefusedFolder(): lists the server alone. The job reports no item and
// leaves this folder's flags as they are; process() hands its entries to noteServerRemoval().
void ProcessDirectoryJob::queueServerRemovalNotes(const SyncFileItemPtr &dirItem, const PathTuple &path)
{
    auto job = new ProcessDirectoryJob(path, dirItem, ParentDontExist, NormalQuery, _lastSyncTimestamp, this);
    job->_insideRefusedFolder = true;
    job->_announcesDirItem = false;
    job->_notesServerRemovalsOnly = true;
    queueChildJob(job);
}

// An entry the journal has and the server lacks is noted as gone, without a walk below it. A
// folder known to both is listed only when its etag differs, as an equal one is taken to mean that
// nothing in it changed.
void ProcessDirectoryJob::noteServerRemoval(const PathTuple &path, const Entries &entry)
{
    if (!entry.serverEntry.isValid() && entry.dbEntry.isValid()) {
        _phase->_goneOnServer.insert(path.originalPath);
        return;
    }
    if (entry.serverEntry.isValid() && entry.serverEntry.isDirectory && entry.dbEntry.isValid() && entry.dbEntry.isDirectory()
        && entry.serverEntry.etag != entry.dbEntry._etag) {
        queueServerRemovalNotes(SyncFileItem::fromSyncJournalFileRecord(entry.dbEntry), path);
    }
}

// Called on a 404. True means a second listing is under way and the error is dealt with. The
// comparison of the paths lets a job follow its folder once: after serverPath has changed, another
// 404 is an ordinary failure.
bool ProcessDirectoryJob::noteServerRemovalsWhereFolderWent()
{
    if (!_notesServerRemovalsOnly || !_dirItem || _dirItem->_fileId.isEmpty() || _folderPaths.serverPath != _folderPaths.originalPath)
        return false;
    QString found = _phase->_serverFoldersElsewhere.value(_dirItem->_fileId);
    // An earlier run may have found it there: the walk meets it as known
    // then, not as new.
    if (found.isEmpty())
        found = journalPlaceOfFolder(_dirItem->_fileId, _folderPaths.originalPath);
    if (found.isEmpty()) {
        // Not met yet: the item waits under its file id until noteFolderFoundElsewhere() picks it
        // up. It is a copy, because the caller rejects this job next and that writes into
        // _dirItem.
        _phase->_removalNotesAwaitingFolder.insert(_dirItem->_fileId, SyncFileItemPtr::create(*_dirItem));
        return false;
    }
    // The placeholders stand for the files there now, by the folder's
    // records: what is missing there is gone.
    qCInfo(lcDiscovery) << "Listing" << found << "for what the server removed in" << _folderPaths.originalPath << "which it moved there";
    _folderPaths.serverPath = found;
    // The failed listing was already counted down by listingEnded(), so the counts raised for the
    // new one come out even.
    _serverListingJob = startAsyncServerQuery();
    return true;
}

bool ProcessDirectoryJob::listsFolderFollowed(const QByteArray &listedFileId) const
{
    // A listing that follows the folder to another place notes removals
    // only when that place still holds that folder.
    if (!_notesServerRemovalsOnly || !_dirItem || _folderPaths.serverPath == _folderPaths.originalPath)
        return true;
    // The place may come from an older record and hold another folder by now; comparing that one
    // with these records would note files as removed that are not. A missing id counts as another
    // folder.
    return !listedFileId.isEmpty() && listedFileId == _dirItem->_fileId;
}

QString ProcessDirectoryJob::journalPlaceOfFolder(const QByteArray &fileId, const QString &besides)
{
    QString place;
    const bool ok = _phase->_journal->getFileRecordsByFileId(fileId, [&](const SyncJournalFileRecord &other) {
        // The first match is kept and later records change nothing. Encrypted folders are passed
        // over, as the path found here is used as a server path and theirs may be mangled there.
        if (place.isEmpty() && other.isValid() && other.isDirectory() && !other.isE2eEncrypted() && other.path() != besides)
            place = other.path();
    });
    if (!ok) {
        qCWarning(lcDiscovery) << "Cannot look up the other places of the folder" << besides;
        return {};
    }
    return place;
}

void ProcessDirectoryJob::noteFolderFoundElsewhere(const QByteArray &fileId, const QString &serverPath)
{
    if (fileId.isEmpty())
        return;
    // Works in either order: a folder found before its old place answers 404 is looked up in this
    // map, and one found afterwards has its item waiting. take() makes sure that item is listed
    // only once.
    _phase->_serverFoldersElsewhere.insert(fileId, serverPath);
    const auto waiting = _phase->_removalNotesAwaitingFolder.take(fileId);
    if (!waiting)
        return;
    qCInfo(lcDiscovery) << "Listing" << serverPath << "for what the server removed in" << waiting->_file << "which it moved there";
    queueServerRemovalNotes(waiting, removalNotesPaths(waiting->_file, serverPath));
}

void ProcessDirectoryJob::queueChildJob(ProcessDirectoryJob *job)
{
    // The job travels with the connection: sender() would search every
    // queued sibling's connection, for each of them.
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
    _queuedSubJobs.push_back(job);
}

// Starts at most `nbJobs` folder jobs in this subtree and returns how many. Running children are
// offered the budget first and the queue gets the rest: of 5, children that start 3 leave 2 for
// this folder's queue. Also the place where a folder completes.
int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    // Nothing is queued, running or pending, so what lies below is decided and the folder's own
    // item can be adjusted to it before finished() lets the parent report it.
    if (_queuedSubJobs.empty() && _runningSubJobs.empty() && _pendingAsyncCount == 0) {
        _pendingAsyncCount = -1; // never completes twice
        if (_dirItem) {
            // The server would refuse to make it again where nothing may be
            // added: its removal holds, and what changed in it is kept here
            // as any local-only content of a removed folder.
            if (_hasModifiedChild && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && !_serverRemovalHolds) {
                // A folder removed on one side while something inside it
                // changed on the other is made again on the removing side.
                qCInfo(lcDiscovery) << "Changed child in a folder to remove, restoring" << _dirItem->_file;
                // The direction turns round with the instruction: a removal that came down becomes
                // an upload of the folder, and one that was going up becomes a download.
                _dirItem->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
                _dirItem->_direction = _dirItem->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
                if (_dirItem->_direction == SyncFileItem::Up) {
                    bringBackNewInRemovedFolder();
                } else {
                    _phase->_foldersBackForServerChanges.insert(_dirItem->_file, _firstModifiedChild);
                }
            }
            if ((_hasModifiedChild || _hasRestoredChild) && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
                && !_dirItem->isDirectory()) {
                // A directory replaced by a file while something inside it
                // changed, or may not be removed on the server.
                _dirItem->_instruction = DorvEnums::DORV_INSTRUCTION_CONFLICT;
                // Going up, the local file was to take the place of the server's folder. That
                // folder is kept, so the item now describes the folder coming down.
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = DorvEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            if ((_hasModifiedChild || _hasRestoredChild) && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME
                && _dirItem->_replacesFolder) {
                // The same for a folder a file was moved into the place of.
                _phase->restoreFolderReplacedByMove(*_dirItem, _folderPaths.originalPath);
            }
            // Asked after the restoring above: a folder already turned into a new one is no longer
            // a removal and stays as decided.
            if (_hasIgnoredChild && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction" << _dirItem->_direction;
                _dirItem->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
        }
        emit finished();
    }

    int started = 0;
    for (auto *rj : std::as_const(_runningSubJobs)) {
        started += rj->processSubJobs(nbJobs - started);
        if (started >= nbJobs)
            return started;
    }

    while (started < nbJobs && !_queuedSubJobs.empty()) {
        auto f = _queuedSubJobs.front();
        _queuedSubJobs.pop_front();
        // Listed as running before start(), which may refuse the folder and emit finished() at
        // once; subJobFinished() then expects to find the job in this list.
        _runningSubJobs.push_back(f);
        f->start();
        started++;
    }
    return started;
}

void ProcessDirectoryJob::bringBackNewInRemovedFolder()
{
    // The folder comes back on the server for the changes made in it here
    // while another client removed it: what was new in it goes up with it,
    // instead of to the trash.
    _dirItem->_isRestoration = true;
    _dirItem->_errorString = tr("Made again on the server: another client removed it while it changed here");
    for (const auto &item : std::as_const(_newInRemovedFolder)) {
        // An item that is no longer a removal from the server, for whatever reason since it was
        // noted, keeps its later decision.
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Down) {
            continue;
        }
        qCInfo(lcDiscovery) << "Uploading" << item->_file << "with the folder" << _dirItem->_file << "that comes back";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_synchronizationOptions = SyncFileItem::NormalSynchronization;
        item->_checksumHeader.clear();
        if (item->isDirectory()) {
            // Its removal was not walked into: what it holds goes up with
            // the next run.
            requestFollowUpSync();
        }
    }
    _newInRemovedFolder.clear();
}

// Passes the child's findings up before its own item is reported and the job let go. Flags are
// only ever added, so one changed or ignored entry deep below reaches each removed folder above
// it, unless a refused folder lies between.
void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    // A refused folder changes nothing of this one.
    if (!job->_insideRefusedFolder) {
        _hasIgnoredChild |= job->_hasIgnoredChild;
        if (job->_hasModifiedChild)
            noteModifiedChild(job->_firstModifiedChild);
        _hasRestoredChild |= job->_hasRestoredChild;
        _newInRemovedFolder += job->_newInRemovedFolder;
    }

    if (job->_walkedLate && job->_dirItem && (job->_hasModifiedChild || job->_hasRestoredChild))
        _phase->keepFoldersReplacedByFilesAbove(job->_folderPaths.originalPath);
    if (job->_dirItem && job->_announcesDirItem)
        emitItemDiscovered(job->_dirItem);

    const auto count = _runningSubJobs.removeAll(job);
    ASSERT(count == 1);
    // The job is still inside its own emit, so it cannot be deleted here. It has left the running
    // list, so the destructor does not delete it a second time.
    job->deleteLater();
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleSubJobs);
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCInfo(lcDiscovery) << "Setting quota for folder" << _phase->_localRootPath + _folderPaths.localPath
                        << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    // An empty path is the root; the quota of other folders is kept but not announced.
    if (_folderPaths.originalPath.isEmpty())
        emit updatedRootFolderQuota(_folderQuota.bytesUsed, _folderQuota.bytesAvailable);
}

bool ProcessDirectoryJob::isSuffixVfs() const
{
    return _phase->_options._vfs && _phase->_options._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::endsWithVirtualFileSuffix(const QString &path) const
{
    return isSuffixVfs() && path.endsWith(_phase->_options._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &path) const
{
    if (!isSuffixVfs())
        return;
    if (endsWithVirtualFileSuffix(path)) {
        path.chop(_phase->_options._vfs->fileSuffix().size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << path;
    }
}

// Does not check the mode, unlike chopVirtualFileSuffix(): it needs a vfs with a suffix, so call
// it only where isSuffixVfs() holds.
void ProcessDirectoryJob::appendVirtualFileSuffix(QString &path) const
{
    path.append(_phase->_options._vfs->fileSuffix());
}

// Turns a pin state the record does not meet into work to do by changing its type: a full file
// that is to be online only becomes a dehydration, a placeholder that is to stay local a download.
// No state of its own, or Inherited, means the folder's. process() passes its merged copy, so the
// journal keeps the old type.
void ProcessDirectoryJob::applyJournalPinState(SyncJournalFileRecord &record)
{
    if (!isSuffixVfs())
        return;
    auto pin = _phase->_journal->internalPinStates().rawForPath(record._path);
    PinState state = (!pin || *pin == PinState::Inherited) ? _folderPinState : *pin;
    if (record._type == DorvEnums::ItemTypeFile && state == PinState::OnlineOnly) {
        record._type = DorvEnums::ItemTypeVirtualFileDehydration;
    } else if (record._type == DorvEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
        record._type = DorvEnums::ItemTypeVirtualFileDownload;
    }
}

void ProcessDirectoryJob::excludeUndecryptableFolder(const QString &path)
{
    const QString pathWithSlash = Utility::trailingSlashPath(path);
    for (auto type : {SyncJournalDb::SelectiveSyncExcludedList, SyncJournalDb::SelectiveSyncE2eRestoreList}) {
        bool ok = false;
        auto list = _phase->_journal->getSelectiveSyncList(type, &ok);
        // Looked up in the form with the trailing slash in which it is stored, so a folder met
        // again in a later run is not added twice.
        if (!list.contains(pathWithSlash))
            list.append(pathWithSlash);
        std::sort(list.begin(), list.end());
        _phase->_journal->setSelectiveSyncList(type, list);
    }
}

void ProcessDirectoryJob::reportJournalError()
{
    emit _phase->fatalError(tr("Error while reading the database"), ErrorCategory::General);
}

void ProcessDirectoryJob::requestFollowUpSync()
{
    _phase->_needsFollowUpSync = true;
}

// Asks for another run in one of two ways: plainly if no folder above has a move of its own, else
// tied to those moves through _followUpAfterMoves. For "a/b/c" the search looks at "a/b", then
// "a", and ends at the empty path; the entry itself is not asked about.
void ProcessDirectoryJob::followUpAfterMovesAbove(const QString &originalPath)
{
    const auto parentOf = [](const QString &path) { return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/')))); };
    bool folderMoves = false;
    for (QString folder = parentOf(originalPath); !folder.isEmpty(); folder = parentOf(folder)) {
        const auto target = _phase->_localRenames.constFind(folder);
        // A folder carried by the move of one above it has no move of its own.
        if (target != _phase->_localRenames.cend() && *target != _phase->adjustRenamedPath(folder, SyncFileItem::Up)) {
            _phase->_followUpAfterMoves.insert(folder);
            folderMoves = true;
        }
    }
    if (!folderMoves) {
        requestFollowUpSync();
        return;
    }
    qCInfo(lcDiscovery) << "The next run walks what took the old name" << originalPath << "once a move it waits for is made";
    _phase->_followUpAfterMoves.insert(originalPath);
}

void ProcessDirectoryJob::emitItemDiscovered(const SyncFileItemPtr &item)
{
    writeDiscoveryTrace(item);
    emit _phase->itemDiscovered(item);
}

// Balances one count a check added to _pendingAsyncCount. The folder is not completed here, even
// if this was the last thing it waited for: the next round of processSubJobs() does that.
void ProcessDirectoryJob::asyncCheckDone()
{
    --_pendingAsyncCount;
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleSubJobs);
}

}
