// Remote-side analysis of a directory job: what changed on the server for
// one name, compared with the journal.

#include "processdirectoryjob.h"

#include "account.h"
#include "discoverylogging.h"
#include "discoveryphase.h"
#include "encryptionstatusmapping.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QStringBuilder>

#include <utility>

namespace VRN {

namespace {

    constexpr qint64 e2eTagSize = 16;

    QString boolText(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }

}

QString ProcessDirectoryJob::discoveryTrace(const TraceSource &source)
{
    const auto presence = [](bool valid, QueryMode mode) {
        return valid ? QStringLiteral("true") : mode == ParentNotChanged ? QStringLiteral("db") : QStringLiteral("false");
    };
    const auto lockText = [](bool locked) { return locked ? QStringLiteral("locked") : QStringLiteral("not locked"); };
    const bool serverLocked = source.serverEntry->lockState == SyncFileItemEnums::LockStatus::LockedItem;
    // One allocation for the whole text: pieces from the server may be long.
    return QStringLiteral("Processing ") % source.originalPath % QStringLiteral(" | (db/local/remote)")
        % QStringLiteral(" | valid: ") % boolText(source.dbEntry->isValid()) % QLatin1Char('/') % presence(source.localEntry->isValid(), source.localQueryMode)
        % QLatin1Char('/') % presence(source.serverEntry->isValid(), source.serverQueryMode)
        % QStringLiteral(" | mtime: ") % QString::number(source.dbEntry->_modtime) % QLatin1Char('/') % QString::number(source.localEntry->modtime)
        % QLatin1Char('/') % QString::number(source.serverEntry->modtime)
        % QStringLiteral(" | size: ") % QString::number(source.dbEntry->_fileSize) % QLatin1Char('/') % QString::number(source.localEntry->size)
        % QLatin1Char('/') % QString::number(source.serverEntry->size)
        % QStringLiteral(" | etag: ") % QString::fromUtf8(source.dbEntry->_etag) % QStringLiteral("//") % QString::fromUtf8(source.serverEntry->etag)
        % QStringLiteral(" | checksum: ") % QString::fromUtf8(source.dbEntry->_checksumHeader) % QStringLiteral("//")
        % QString::fromUtf8(source.serverEntry->checksumHeader)
        % QStringLiteral(" | perm: ") % source.dbEntry->_remotePerm.toString() % QStringLiteral("//") % source.serverEntry->remotePerm.toString()
        % QStringLiteral(" | fileid: ") % QString::fromUtf8(source.dbEntry->_fileId) % QStringLiteral("//") % QString::fromUtf8(source.serverEntry->fileId)
        % QStringLiteral(" | inode: ") % QString::number(source.dbEntry->_inode) % QLatin1Char('/') % QString::number(source.localEntry->inode)
        % QLatin1Char('/') % QStringLiteral(" | type: ") % QString::number(source.dbEntry->_type) % QLatin1Char('/')
        % QString::number(source.localEntry->type) % QLatin1Char('/')
        % QString::number(source.serverEntry->isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile)
        % QStringLiteral(" | e2ee: ") % boolText(source.dbEntry->isE2eEncrypted()) % QLatin1Char('/') % boolText(source.serverEntry->isEncrypted)
        % QStringLiteral(" | e2eeMangledName: ") % source.dbEntry->e2eMangledName() % QLatin1Char('/') % source.serverEntry->e2eMangledName
        % QStringLiteral(" | file lock: ") % lockText(source.dbEntry->_lockstate._locked) % QStringLiteral("//")
        % (source.serverEntry->isValid() ? lockText(serverLocked) : QString())
        % QStringLiteral(" | file lock type: ")
        % (source.dbEntry->_lockstate._locked ? QString::number(source.dbEntry->_lockstate._lockOwnerType) : QString()) % QStringLiteral("//")
        % (source.serverEntry->isValid() ? QString::number(static_cast<int>(source.serverEntry->lockOwnerType)) : QString())
        % QStringLiteral(" | live photo: ") % boolText(source.dbEntry->_isLivePhoto) % QStringLiteral("//") % boolText(source.serverEntry->isLivePhoto)
        % QStringLiteral(" | metadata missing: /") % boolText(source.localEntry->isPlaceholderMissing) % QLatin1Char('/');
}

void ProcessDirectoryJob::writeDiscoveryTrace(const SyncFileItemPtr &item)
{
    if (!item || _traceSource.item != item.data())
        return;
    item->_discoveryTrace = discoveryTrace(_traceSource);
    _traceSource.item = nullptr;
}

void ProcessDirectoryJob::dropDiscoveryTrace(const SyncFileItemPtr &item)
{
    if (item && _traceSource.item == item.data())
        _traceSource.item = nullptr;
}

SyncFileItemPtr ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    // A file moved here whose server answer waits for the walk: its
    // folder's new place lists it.
    if (serverEntry.isValid() && dbEntry.isValid())
        _phase->resumeParkedRenameCheck(path.originalPath, path.serverPath, serverEntry.fileId, serverEntry.etag);
    if (_phase->isRenameSource(path.originalPath)) {
        SyncJournalFileRecord other;
        const bool localRename = _phase->_localRenames.contains(path.originalPath);
        const bool placeholderOfAnother = localRename && isPlaceholderOfAnotherRecord(path.localPath, path.originalPath, localEntry, &other);
        if (placeholderOfAnother && path.originalPath == path.targetPath) {
            // What the journal and the server had here moves away in this
            // run; the placeholder here now is another file's, moved here.
            qCInfo(lcDiscovery) << "The old name" << path.originalPath << "holds the placeholder of" << other.path();
            return processEntries(path, localEntry, RemoteInfo(), SyncJournalFileRecord());
        }
        if (localRename && localEntry.isValid() && localEntry.isDirectory != dbEntry.isDirectory()
            && isEntryOfAnotherRecord(path.localPath, path.originalPath, localEntry)) {
            // A folder in a file's place, or the reverse, moved here from
            // elsewhere while what was here moves away: its own move. In a
            // folder that moves too, in this run: the entry that left may
            // go where this one was, and waits until it has moved.
            qCInfo(lcDiscovery) << "The old name" << path.originalPath << "holds an entry moved here from elsewhere";
            return processEntries(path, localEntry, RemoteInfo(), SyncJournalFileRecord());
        }
        if (localRename && path.originalPath == path.targetPath && localEntry.isValid() && localEntry.isDirectory
            && dbEntry.isDirectory() && isFolderOfRotation(path, localEntry, dbEntry)) {
            // A rotation of names whose move away was found before the walk
            // got here: the folder here is still looked at, with what the
            // journal has below it, and then waits as when the move away is
            // found later. Skipped, it would never be looked at while the
            // moves wait for each other.
            qCInfo(lcDiscovery) << "The old name" << path.originalPath << "holds a folder moved here in a rotation of names";
            auto item = processEntries(path, localEntry, serverEntry, dbEntry);
            holdBackOldNameChange(path.originalPath);
            return item;
        }
        SyncJournalFileRecord swapped;
        if (localRename && path.originalPath != path.targetPath && localEntry.isValid() && localEntry.isDirectory
            && dbEntry.isDirectory() && isKnownFolderMovedHere(path, localEntry, dbEntry, &swapped)
            && swapped.path() == _phase->_localRenames.value(path.originalPath)) {
            // Two folders swapped names, and the folder holding this name
            // moved: the folder here is the one whose name the journal's
            // folder here takes. Its own move clears that name; left to the
            // next run, the move into the name would wait for it on every run.
            qCInfo(lcDiscovery) << "The old name" << path.originalPath << "at" << path.targetPath << "holds" << swapped.path()
                                << "whose name its own folder takes";
            return processEntries(path, localEntry, RemoteInfo(), SyncJournalFileRecord());
        }
        if (localRename && path.originalPath != path.targetPath && localEntry.isValid()) {
            // In a folder that moves, what took the old name is walked by
            // the next run, in the folder's new place, once this file's
            // move and the folder's are made.
            qCInfo(lcDiscovery) << "The old name" << path.originalPath << "holds another entry at" << path.targetPath;
            if (placeholderOfAnother) {
                // Until then the server's file is all there is of what the
                // placeholder stands for, under its old name or where its
                // folder's move takes it.
                qCInfo(lcDiscovery) << path.targetPath << "holds the placeholder of" << other.path();
                _phase->_placeholderContentSources.insert(other.path());
                _phase->_placeholderContentSources.insert(_phase->adjustRenamedPath(other.path(), SyncFileItem::Up));
            }
            followUpAfterMovesAbove(path.originalPath);
        }
        qCInfo(lcDiscovery) << "Ignoring renamed" << path.originalPath;
        return {};
    }
    QString movedTo;
    if (isLeftOverFolderRecord(dbEntry, localEntry, serverEntry, &movedTo)) {
        // Another entry took the name after the folder moved away: it is
        // looked at as new here, and may be a move of its own.
        qCInfo(lcDiscovery) << "The record of" << path.originalPath << "was left behind by its move to" << movedTo;
        return processEntries(path, localEntry, serverEntry, SyncJournalFileRecord());
    }
    return processEntries(path, localEntry, serverEntry, dbEntry);
}

bool ProcessDirectoryJob::isLeftOverFolderRecord(const SyncJournalFileRecord &dbEntry, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, QString *movedTo) const
{
    if (!dbEntry.isValid() || !dbEntry.isDirectory() || dbEntry._inode == 0 || dbEntry._fileId.isEmpty() || !localEntry.isValid()
        || localEntry.inode == dbEntry._inode || _serverQueryMode != NormalQuery || serverEntry.isValid()) {
        return false;
    }
    _phase->_journal->getFileRecordsByFileId(dbEntry._fileId, [&](const SyncJournalFileRecord &record) {
        if (record.isValid() && record._path != dbEntry._path && record.isDirectory() && record._inode == dbEntry._inode) {
            *movedTo = record.path();
        }
    });
    return !movedTo->isEmpty();
}

SyncFileItemPtr ProcessDirectoryJob::processEntries(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry, path.targetPath);
    item->_originalFile = path.originalPath;
    item->_noJournalRecord = !dbEntry.isValid() && path.originalPath == path.targetPath;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;

    // The trace describes the entries as they are now, but its text is only
    // made for an item that is reported, logged or left waiting: the many
    // unchanged items of a run would each make a long text for nothing.
    const TraceSource outerTraceSource = std::exchange(_traceSource,
        TraceSource{item.data(), path.originalPath, &localEntry, &serverEntry, &dbEntry, _localQueryMode, _serverQueryMode});
    const auto restoreTraceSource = qScopeGuard([this, &item, &outerTraceSource] {
        writeDiscoveryTrace(item); // still undecided: an asynchronous check goes on
        _traceSource = outerTraceSource;
    });

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == DorvEnums::ItemTypeVirtualFile
        && localEntry.type == DorvEnums::ItemTypeFile) {
        item->_type = DorvEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    // Pending hydration or dehydration requests are decided again below.
    if (item->_type == DorvEnums::ItemTypeVirtualFileDownload) {
        item->_type = DorvEnums::ItemTypeVirtualFile;
    }
    if (item->_type == DorvEnums::ItemTypeVirtualFileDehydration) {
        item->_type = DorvEnums::ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (isSuffixVfs()
        && ((serverEntry.isValid() && endsWithVirtualFileSuffix(serverEntry.name))
            || (localEntry.isVirtualFile && !dbEntry.isVirtualFile() && dbEntry.isValid() && endsWithVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        _hasIgnoredChild = true;
        emitItemDiscovered(item);
        return item;
    }

    if (!serverEntry.isValid() && dbEntry.isValid() && _serverQueryMode != ParentNotChanged) {
        _phase->_goneOnServer.insert(path.originalPath);
        if (path.serverPath != path.originalPath && path.serverPath == _phase->adjustRenamedPath(path.originalPath, SyncFileItem::Down)) {
            _phase->_goneOnServerUnderNewName.insert(path.originalPath);
        }
    }
    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return item;
    }

    // Downloading a virtual file is like a server action and can happen even
    // when the server side was not listed.
    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == DorvEnums::ItemTypeVirtualFileDownload || localEntry.type == DorvEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_type = DorvEnums::ItemTypeVirtualFileDownload;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
    return item;
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    takeServerEntry(item, serverEntry);

    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty() || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm.toString()
                               << "- serverEntry.etag:" << serverEntry.etag << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
        _hasIgnoredChild = true;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        emitItemDiscovered(item);
        return;
    }

    if (serverEntry.lockState == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        const qint64 expiry = static_cast<qint64>(serverEntry.lockTime + serverEntry.lockTimeout);
        const qint64 seconds = expiry - QDateTime::currentSecsSinceEpoch();
        const qint64 delay = std::max<qint64>(5, seconds + 1);
        requestFollowUpSync();
        _phase->_delayedSyncPaths.insert(path.originalPath, delay);
    } else if (serverEntry.lockState == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _phase->_unlockedPaths.append(path.originalPath);
    }

    if (dbEntry.isValid()) {
        analyzeKnownServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    analyzeNewServerEntry(item, path, localEntry, serverEntry, dbEntry);
}

// The item carries what the server listed of the entry.
void ProcessDirectoryJob::takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry) const
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::SharedItem) || serverEntry.isShared;
    item->_sharedByMe = serverEntry.isShared;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_encryptionStatus = serverEntry.isEncrypted ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
                                                      : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isEncrypted) {
        item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _phase->_account->capabilities().clientSideEncryptionVersion());
    }
    if (serverEntry.isEncrypted && !serverEntry.e2eMangledName.isEmpty()) {
        const qsizetype rootLength = std::max<qsizetype>(0, _phase->_remoteRootPath.size() - 1);
        item->_encryptedFileName = serverEntry.e2eMangledName.mid(rootLength);
    } else {
        item->_encryptedFileName.clear();
    }
    item->_lockStatus = serverEntry.lockState;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwner;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockOwnerEditor = serverEntry.lockOwnerEditor;
    item->_lockTime = static_cast<qint64>(serverEntry.lockTime);
    item->_lockTimeout = static_cast<qint64>(serverEntry.lockTimeout);
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;
}

// An entry the journal knows: what the server changed of it since the
// last run, and what the local side makes of that.
void ProcessDirectoryJob::analyzeKnownServerEntry(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const bool e2eePlaceholder = dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty();
    qint64 sizeOnServer = serverEntry.size;
    bool sizeMigration = false;
    if (e2eePlaceholder && serverEntry.size >= e2eTagSize) {
        sizeOnServer = serverEntry.size - e2eTagSize;
        sizeMigration = dbEntry._fileSize == serverEntry.size;
    }

    if (serverEntry.isDirectory)
        _phase->checkSelectiveSyncExistingFolder(path.serverPath);

    const auto takeServerTimeAndSize = [&] {
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
    };

    QueryMode recurseQueryServer = _serverQueryMode;
    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Down;
        takeServerTimeAndSize();
    } else if ((dbEntry._type == DorvEnums::ItemTypeVirtualFileDownload || localEntry.type == DorvEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
        item->_type = DorvEnums::ItemTypeVirtualFileDownload;
    } else if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::ReadAllowed)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry._etag != serverEntry.etag) {
        item->_direction = SyncFileItem::Down;
        takeServerTimeAndSize();
        if (serverEntry.isDirectory) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
            // Deleted locally, changed on the server: it comes back.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        } else {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
            qCDebug(lcDiscovery) << "DORV_INSTRUCTION_SYNC: File" << item->_file << "if (dbEntry._etag != serverEntry.etag)"
                                 << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                                 << "serverEntry.isDirectory:" << serverEntry.isDirectory
                                 << "dbEntry.isDirectory:" << dbEntry.isDirectory();
        }
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
        && dbEntry._fileSize == serverEntry.size) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        takeServerTimeAndSize();
    } else if (dbEntry._remotePerm != serverEntry.remotePerm || dbEntry._fileId != serverEntry.fileId || sizeMigration) {
        if (sizeMigration) {
            qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                                 << " from older version. The old size is " << item->_size << ". The new size is "
                                 << sizeOnServer;
            item->_size = sizeOnServer;
        }
        item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    } else {
        recurseQueryServer = isOldEncryptedPlaceholderFolder(serverEntry, dbEntry) ? NormalQuery : ParentNotChanged;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

// An entry the journal does not know: new on the server, moved there from
// another path, or refused.
void ProcessDirectoryJob::analyzeNewServerEntry(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // Unknown to the journal: new on the server. Below a folder removed
    // here it is the other side's work, which brings that folder back.
    if (!isBelowFolderTheServerKeeps(item->_file) && !isNewInFolderMovedHere(path) && checkNewDeleteConflict(item))
        return;

    item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    const auto conflictRecord = _phase->_noCaseClashRecords ? ConflictRecord()
                                                            : _phase->_journal->caseConflictRecordByBasePath(item->_file);
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(QStringLiteral("(case clash from"))) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflictRecord._path;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        return;
    }

    if (_isInsideEncryptedTree && !item->isDirectory() && !item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << item->_file << "serverEntry.isValid()" << "true"
                               << "_isInsideEncryptedTree" << "true" << "item->isDirectory()" << "false" << "item->isEncrypted()"
                               << "false";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        emitItemDiscovered(item);
        return;
    }

    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::ReadAllowed)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        emitItemDiscovered(item);
        return;
    }

    if (localEntry.isValid()) {
        if (!takeMoveMadeOnBothSides(item, path, localEntry, serverEntry, dbEntry))
            postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // The file may have been moved on the server.
    bool done = false;
    bool async = false;
    bool folderElsewhere = false;
    const bool ok = _phase->_journal->getFileRecordsByFileId(serverEntry.fileId, [&](const SyncJournalFileRecord &base) {
        checkDownloadRename(item, path, localEntry, serverEntry, dbEntry, base, done, async);
        folderElsewhere = folderElsewhere
            || (base.isValid() && base.isDirectory() && serverEntry.isDirectory && base.path() != path.originalPath);
    });
    if (!ok) {
        reportJournalError();
        return;
    }
    if (async)
        return; // the rename check finishes the entry

    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW) {
        if (folderElsewhere)
            noteFolderFoundElsewhere(serverEntry.fileId, path.serverPath);
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const auto vfs = _phase->_options._vfs;
    const bool vfsOn = vfs && vfs->mode() != Vfs::Off;

    if (item->isDirectory()) {
        if (!localEntry.isValid() && vfs && vfs->mode() == Vfs::WindowsCfApi && _folderPinState != PinState::AlwaysLocal
            && !FileSystem::isExcludeFile(item->_file) && !item->isEncrypted()) {
            item->_type = DorvEnums::ItemTypeVirtualDirectory;
        }

        ++_pendingAsyncCount;
        _phase->checkSelectiveSyncNewFolder(path.serverPath, serverEntry.remotePerm,
            [this, item, path, localEntry, serverEntry, dbEntry](bool result) {
                --_pendingAsyncCount;
                if (!result)
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
                QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleSubJobs);
            });
        return;
    }

    if (!localEntry.isValid() && vfsOn && _folderPinState != PinState::AlwaysLocal && !FileSystem::isExcludeFile(item->_file)) {
        if (item->_type == DorvEnums::ItemTypeFile) {
            item->_type = DorvEnums::ItemTypeVirtualFile;
            if (isSuffixVfs())
                appendVirtualFileSuffix(path.originalPath);
        }
    }

    if (vfsOn && !item->_encryptedFileName.isEmpty()) {
        // A placeholder of an encrypted file has its plain size from the start.
        item->_size = serverEntry.size - e2eTagSize;
    }

    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

bool ProcessDirectoryJob::isBelowFolderTheServerKeeps(const QString &path, bool restoredOnly) const
{
    for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const auto deleted = _phase->_deletedItems.constFind(path.left(slash));
        // A removal here that a changed child took back is made again from
        // the server: it went up before, and the server keeps the folder.
        const auto wentUp = [&deleted] {
            return (*deleted)->_direction == SyncFileItem::Up
                || ((*deleted)->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && (*deleted)->_direction == SyncFileItem::Down);
        };
        if (deleted != _phase->_deletedItems.constEnd() && ((!restoredOnly && wentUp()) || (*deleted)->_isRestoration)) {
            return true;
        }
    }
    return false;
}

bool ProcessDirectoryJob::isInHeldServerRemoval() const
{
    return _serverRemovalHolds && _dirItem && _dirItem->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE;
}

bool ProcessDirectoryJob::isNewInFolderMovedHere(const PathTuple &path) const
{
    // A folder moved here into one the server removed is still on the
    // server where it was: what the server has new in it is no entry of
    // the removed folder, and comes here with the folder. So is a folder
    // the server moved into one moved there here.
    const bool moved = path.localPath != path.originalPath || path.serverPath != path.originalPath;
    return !isInHeldServerRemoval() && moved && !_phase->recursiveCheckForDeletedParents(path.originalPath);
}

bool ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item)
{
    // Removed folders are listed by their journal paths, which below a
    // folder the server moved are not the item's. A removal that holds is
    // one all the same: the server takes nothing new there.
    const bool inHeldRemoval = isInHeldServerRemoval();
    if (!inHeldRemoval && !_phase->recursiveCheckForDeletedParents(item->_file))
        return false;
    qCWarning(lcDiscovery) << "Removing local file inside a remotely deleted folder" << item->_file;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_synchronizationOptions = SyncFileItem::MoveToClientTrashBin;
    emitItemDiscovered(item);
    return true;
}

bool ProcessDirectoryJob::isOldEncryptedPlaceholderFolder(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const auto vfs = _phase->_options._vfs;
    if (!vfs || vfs->mode() == Vfs::Off || !dbEntry.isDirectory() || !dbEntry.isE2eEncrypted())
        return false;

    qint64 sum = 0;
    const bool ok = _phase->_journal->listFilesInPath(dbEntry._path, [&](const SyncJournalFileRecord &record) {
        if (record._type == DorvEnums::ItemTypeFile || record._type == DorvEnums::ItemTypeVirtualFileDehydration) {
            sum += record._fileSize + e2eTagSize;
        } else if (record.isVirtualFile()) {
            sum += record._fileSize;
        }
    });
    if (!ok || sum == 0 || sum != serverEntry.folderSize)
        return false;
    qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                        << " from older version to the one, supporting the implicit VFS hydration.";
    return true;
}

}
