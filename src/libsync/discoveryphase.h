#pragma once

#include "quillmoorsynclib.h"

#include "contentobservation.h"
#include "errorcategory.h"
#include "httperror.h"
#include "remotepermissions.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class ExcludedFiles;

namespace VRN {

class ProcessDirectoryJob;
class RequestEtagJob;
class SyncJournalDb;

// Maps `path` through a map of renamed folders: the deepest renamed parent
// is replaced, the path itself never is.
QUILLMOORSYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &path);

// Shared state and coordinator of one discovery run of one sync folder. The
// sync engine fills the inputs, hands it the root directory job through
// startJob() and reads the outputs after finished(). GUI thread only.
class QUILLMOORSYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    // Runs `job` as the root job; its finished() moves on to the deferred
    // jobs of deleted folders, then ends the run.
    void startJob(ProcessDirectoryJob *job);

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);

    // Starts queued directory jobs while fewer listings than allowed run.
    void scheduleSubJobs();

    bool isSelectivelyExcluded(const QString &path) const;

    // A new server folder; the callback's true keeps it out of this run
    // (external storage or over the size limit, announced by newBigFolder).
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions permissions, const std::function<void(bool)> &callback);
    // An already synced folder that may have grown over the size limit.
    void checkSelectiveSyncExistingFolder(const QString &path);
    // Asks the server for the folder's size; the callback's true means big.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback);
    bool isSizeLimitActive() const;
    bool isExistingFolderCheckActive() const;

    // Where `path` ends up after the renames found so far on the side the
    // direction reads from (Down: the server's renames, else the local ones).
    QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    // Where `path` is on the server before this run, after the server's
    // renames found so far (a target in a folder moved here is not there yet).
    QString serverPathBeforeRun(const QString &path) const;
    bool isRenameSource(const QString &path) const;
    // Whether the walk found `path` removed on the server while an entry
    // is still there here.
    bool isRemovedOnServer(const QString &path) const;
    // The folder the server removed at `path` moved away here, its inode
    // `movedInode` now elsewhere, and another folder took its place: that
    // one is no removed folder, but a new one: it goes up, or is refused
    // where no folder may be added. Whether it is taken as new.
    bool takeFolderInRemovedPlaceAsNew(const QString &path, quint64 movedInode);

    void deferDeletedFolderJob(const QString &path, ProcessDirectoryJob *job);
    // The walk of a folder a file took the place of, after the main walk:
    // a rename found meanwhile tells what in it moved with the folder.
    // No rename takes it back, as the file's item stays.
    void deferReplacedFolderJob(const QString &path, ProcessDirectoryJob *job);
    // Cancels a removal discovered for `originalPath` because it turned out
    // to be a rename source; returns whether one was found and its ETag.
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    bool recursiveCheckForDeletedParents(const QString &path) const;
    // Folders above `path` that a file replaces come back instead.
    void keepFoldersReplacedByFilesAbove(const QString &path);
    // The move of a file into the place of the removed `folder` becomes that
    // folder coming back, the file a conflict copy beside it.
    void restoreFolderReplacedByMove(SyncFileItem &item, const QString &folder);
    // What was found removed below `path` moves with it: nothing of it is
    // removed.
    void cancelRemovalsBelow(const QString &path);
    // True when the journal's `journalPath` below `path` is in a subfolder
    // of it that this run moves on its own.
    bool isInFolderMovedOut(const QString &path, const QString &journalPath) const;
    // True when `path` (a local path) is below a folder whose removals were
    // cancelled: what a walk of its old name still finds gone moves too.
    // `journalPath` is the entry's path in the journal, below the same
    // folder: an entry of another folder that moved into that name is not,
    // nor one the folder's own walk finds gone at its new place there.
    bool isRemovalCancelled(const QString &path, const QString &journalPath) const;
    // The removal of `path` and of everything below it is not propagated:
    // the server keeps it for a move it refused. Removals found already
    // become restorations, as those found later do.
    void blockRemovalsBelow(const QString &path);
    // The same for `path` itself, the source of a move the server refused,
    // whose removal was found first and whose walk waits: its removal is
    // held as one found later is, and the walk still lists what the
    // server has there. False where there is no such walk.
    bool holdRemovalOfWalkedSource(const QString &path);
    // Whether the removal of the entry at `path`, the journal's
    // `journalPath`, is held by such a folder: by either path, except where
    // a folder below the held one moved on out of it in this run, a move
    // the server is asked to make, and took the entry along, or where the
    // entry moved here into a held place the server no longer has.
    bool isRemovalBlocked(const QString &path, const QString &journalPath) const;
    // Whether the removed file below a folder held for a refused move (or
    // for a move into a folder the server removed) is missing from the place
    // the folder moved to as well: the user removed it.
    bool isRemovedBeforeRefusedMove(const SyncFileItem &item) const;
    // The nearest folder above `path` moved into a folder the server removed
    // and kept at its old path, or empty.
    QString folderKeptForMoveIntoRemoved(const QString &path) const;
    // A removal the server keeps for a refused move: restored, or left
    // alone where the moved item is a placeholder of it or goes back under
    // a renamed folder.
    void keepBlockedRemoval(SyncFileItem &item);
    // Turns a removal to propagate into a download of what the server has.
    static void restoreInstead(SyncFileItem &item, const QString &reason);
    void markPermanentDeletionRequests();
    // Deletes the records in _staleRecords that are still as found.
    Result<void, QString> forgetStaleRecords();
    // Renames the entries of _nameFixes; a failure shows on its item.
    void fixNames();
    // The records below the folders of _foldersRemovedUnderMoves become
    // stale records, where a local folder moved into the name, the folder's
    // record is still the removed one's, and nothing at or below it is a
    // rename's source.
    void addRecordsBelowFoldersRemovedUnderMoves();
    // The next run lists `folder` on the server, and the folders above it,
    // whatever this run records for them.
    void scheduleRemoteDiscovery(const QString &folder);
    // A folder moved here from `from` to `to`: what is scheduled at or
    // below its old place is listed at the new one too.
    void followScheduledDiscovery(const QString &from, const QString &to);

    // Starts a check that rename detection asks of the server now, or once
    // fewer checks are in flight than the run's parallel network jobs.
    void startRenameCheck(RequestEtagJob *job);

    // A rename check answered "not found" for a moved file whose server
    // folder above is gone from where the journal has it, or not looked at
    // by the walk yet: the walk may still find where that folder went.
    // Returns whether such a folder is there; then `resume` is called once,
    // with the file's ETag when the walk lists the file (by its file id)
    // where that folder went, or with `notFound` when nothing is left to
    // walk but such checks. `untilWalked`: the file itself may have moved
    // on the server, which only the whole walk shows: it waits for that in
    // any case.
    using ParkedCheckResume = std::function<void(const HttpResult<QByteArray> &)>;
    bool parkRenameCheck(ProcessDirectoryJob *job, const QString &originalPath, const QByteArray &fileId,
        const HttpError &notFound, const ParkedCheckResume &resume, bool untilWalked = false);
    // The walk lists the server entry with `fileId` and `etag` at
    // `serverPath`, the journal's `originalPath`.
    void resumeParkedRenameCheck(const QString &originalPath, const QString &serverPath, const QByteArray &fileId, const QByteArray &etag);

    QPointer<ProcessDirectoryJob> _rootJob;
    QMap<QString, SyncFileItemPtr> _deletedItems;
    QStringList _foldersToRestore;
    QMap<QString, ProcessDirectoryJob *> _deferredDeletedFolderJobs;
    // Folders whose own folder moved away, its inode the value, while the
    // server's removal of that place was not yet found.
    QHash<QString, quint64> _removedPlacesTakenEarly;
    QMap<QString, ProcessDirectoryJob *> _deferredReplacedFolderJobs;
    QMap<QString, QString> _serverRenames;
    // The server's renames, to where they are on the server before this run.
    QMap<QString, QString> _serverRenamesOnServer;
    QMap<QString, QString> _localRenames;
    // Server renames of files whose placeholder the user moved elsewhere
    // here: journal path -> where that placeholder is, which follows.
    QHash<QString, QString> _serverRenameSourcesHere;
    QMap<QString, bool> _removalBlockedPaths;
    QMap<QString, bool> _removalCancelledPaths;
    // Paths whose entry was replaced by another one (a placeholder by a
    // file, a file by a folder or the reverse), with that entry's item.
    QHash<QString, SyncFileItemPtr> _replacedEntries;
    // Folders a local file replaces in this run, with that file's item.
    QHash<QString, SyncFileItemPtr> _filesReplacingFolders;
    // Folders removed here whose place a file moved into, as their own item
    // was before the move was looked for.
    QHash<QString, SyncFileItem> _foldersReplacedByMoves;
    // Those of them that come back instead, with the old path of the file
    // moved into their place.
    QHash<QString, QString> _foldersBackFromMoves;
    // Folders removed here that come back for what another client changed
    // in them, with the first entry it changed.
    QHash<QString, QString> _foldersBackForServerChanges;
    // Moves the server refused: the path the item was moved to, and its old
    // path.
    QHash<QString, QString> _refusedMoves;
    // One text for every removal restored for a refused move.
    QString _refusedMoveRestoreReason;
    // Folders moved into a folder the server removed that stay at their old
    // path there: the old path, and the path they were moved to.
    QHash<QString, QString> _sourcesKeptForMovesIntoRemoved;
    // Server paths whose content lives on here only in a dehydrated
    // placeholder under another name: this run must not remove them.
    QSet<QString> _placeholderContentSources;
    // Placeholders under names never synced, by local path, with the
    // journal path of the file each stands for.
    QHash<QString, QString> _excludedPlaceholders;
    // Local entries under a temporary name that a run cut off left and the
    // next one could not put back, by local path: not new, they wait.
    QSet<QString> _localAsidesWaiting;
    // Folders whose change waits for the next run, and with it everything
    // below them.
    QSet<QString> _heldBackPaths;
    // Journal paths the server no longer lists where this run looked.
    QSet<QString> _goneOnServer;
    // Those of them looked for under the new name the server gave a folder
    // above them.
    QSet<QString> _goneOnServerUnderNewName;
    // Journal folders the walk found at another path on the server, not as
    // a rename, by file id, with that server path.
    QHash<QByteArray, QString> _serverFoldersElsewhere;
    // Old places of refused folders whose listing for the server's
    // removals found nothing there, by file id, with their items: where
    // the walk finds such a folder, it is listed there instead.
    QHash<QByteArray, SyncFileItemPtr> _removalNotesAwaitingFolder;
    // Records of entries gone from both sides, by journal path, with their
    // file ids. They are forgotten once the run goes on from this
    // discovery: until then the walk, or a restarted one, may meet the
    // entry moved elsewhere here and needs its record to know it.
    QHash<QString, QByteArray> _staleRecords;
    // Local entries whose names the server refuses, made valid (absolute
    // paths) once the run goes on from this discovery, with their items.
    struct NameFix
    {
        SyncFileItemPtr item;
        QString from;
        QString to;
    };
    std::vector<NameFix> _nameFixes;
    // Folders removed on the server whose name a folder moved here took,
    // with their file ids: once that move is the run's, the records below
    // them stand for nothing on either side.
    QHash<QString, QByteArray> _foldersRemovedUnderMoves;
    // Those of them an excluded placeholder stands for, as they were: the
    // content keeper still tells that placeholder by its record.
    QHash<QString, SyncJournalFileRecord> _forgottenPlaceholderSources;
    // File ids of the records forgotten as gone from both sides, and of
    // those below them, by path.
    QHash<QString, QByteArray> _forgottenFileIds;
    // Journal paths of the folders whose entries the walk has looked at.
    QSet<QString> _walkedFolders;
    // What the walk saw at each name that differs from the journal, and at
    // the folders above those: the content plan's input.
    ContentObservations _observed;
    // Local paths of placeholders whose server file is gone: the journal
    // forgot that file, and the placeholder holds nothing.
    QSet<QString> _placeholdersOfRemovedFiles;
    // Placeholders that wait in folders the server does not take: no record
    // knows them, or their move there was refused.
    QSet<QString> _placeholdersInRefusedFolders;
    // Journal paths of folders found removed here, with such a placeholder
    // in their place, while its file was still known: a restarted walk, for
    // which the journal forgot that file, takes them as removed too.
    QSet<QString> _foldersRemovedUnderForgottenPlaceholders;
    // Those of them the server changed: their removal is the next run's.
    QSet<QString> _folderRemovalsLeftToNextRun;
    // Local paths of files that came with a folder whose move was refused,
    // their file removed on the server: the record they were synced as,
    // which the walk of the old place forgets.
    QHash<QString, SyncJournalFileRecord> _filesOfRemovedRecords;
    // Placeholders whose removal the server keeps for a refused move (the
    // moved placeholder reads through their record), which the run leaves
    // alone.
    SyncFileItemVector _placeholdersKeptForRefusedMoves;
    // Rights the server lists now for journal entries whose recorded rights
    // differ, by journal path.
    QHash<QString, RemotePermissions> _changedPermissions;
    // Records of files the server changed since they were synced, by the
    // listings of their folders.
    QSet<QString> _changedOnServer;
    int _activeListingCount = 0;
    QStringList _blackList;
    QStringList _whiteList;
    QSet<QString> _permanentDeletionPaths;
    QSet<QString> _remoteDiscoveryScheduled;

    QString _localRootPath;
    QString _remoteRootPath;
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _options;
    ExcludedFiles *_excludeRules = nullptr;
    QRegularExpression _invalidNamePattern;
    QStringList _serverRefusedNames;
    QStringList _blankNameExceptions;
    bool _enforceWindowsNameRules = false;
    bool _skipHiddenFiles = false;
    std::function<bool(const QString &)> _localDiscoveryFilter;
    QByteArray _serverDataFingerprint;
    // When the journal last recorded what is on disk (a run's end, a
    // folder's placeholders made), in milliseconds since the epoch; 0
    // unknown.
    qint64 _lastRecordedMs = 0;

    bool _needsFollowUpSync = false;
    // Old paths of moves whose old name another entry took: that entry goes
    // with the run after the move. So does what took a moved file's name in
    // a folder that moves, after the file's move or the folder's. A move
    // that waits itself (a server refusal seen before) asks for no such run.
    QSet<QString> _followUpAfterMoves;
    QHash<QString, qint64> _delayedSyncPaths;
    QStringList _unlockedPaths;
    QStringList _listExclusiveFiles;

    QStringList _forbiddenFileNames;
    QStringList _forbiddenBaseNames;
    QStringList _forbiddenExtensions;
    QStringList _forbiddenCharacters;

    bool _uploadErrorSeen = false;
    bool _localRemovalSeen = false;
    bool _noCaseClashRecords = false;
    bool _filesystemPermissionsReliable = false;
    QSet<QString> _topLevelEncryptedFolders;

signals:
    void fatalError(const QString &errorString, VRN::ErrorCategory errorCategory);
    void itemDiscovered(const VRN::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(VRN::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        VRN::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const VRN::SyncFileItemPtr &item);
    void seenLockedFile(const QString &fileName);

public slots:
    void slotItemDiscovered(const VRN::SyncFileItemPtr &item);

private:
    void rootJobFinished(ProcessDirectoryJob *job);
    void refuseNewFolder(const SyncFileItemPtr &item, ProcessDirectoryJob *job);
    void startQueuedRenameChecks();
    bool waitsOnlyForParkedChecks(const ProcessDirectoryJob *job) const;
    // A deferred walk of a removed or replaced folder that no parked check's
    // entry is at, above or below, taken from its queue; null when none.
    ProcessDirectoryJob *takeDeferredJobApartFromParkedChecks();
    // Whether the nearest folder above `journalPath` that this run moves
    // here is below `prefix` (a held folder, with its slash) and takes the
    // entry to `path`, neither it nor its new place a move the server refused.
    bool isCarriedOutByMove(const QString &prefix, const QString &path, const QString &journalPath) const;

    struct ParkedCheck
    {
        QPointer<ProcessDirectoryJob> job;
        QString originalPath;
        QByteArray fileId;
        HttpError notFound;
        ParkedCheckResume resume;
    };
    std::vector<ParkedCheck> _parkedRenameChecks;

    // Jobs whose directory job went are gone from here too.
    std::deque<QPointer<RequestEtagJob>> _queuedRenameChecks;
    int _renameChecksInFlight = 0;
};

}
