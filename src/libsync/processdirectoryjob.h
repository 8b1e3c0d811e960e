#pragma once

#include <functional>

#include "quillmoorsynclib.h"

#include "excludetype.h"
#include "folderquota.h"
#include "httperror.h"
#include "localinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringBuilder>

#include <deque>

class QFileInfo;

namespace VRN {

class DiscoveryPhase;
class DiscoverySingleDirectoryJob;
class LocalOnlyCheck;

// Discovers one directory of a sync folder: lists it on the server and on
// disk, merges both listings with the journal by name, decides an item for
// every name and queues a child job for every directory to descend into.
class QUILLMOORSYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // How one side of the directory is obtained.
    enum QueryMode {
        NormalQuery = 0,
        // The directory does not exist on that side: no entries.
        ParentDontExist = 1,
        // Unchanged on that side: the journal stands for its entries.
        ParentNotChanged = 2,
        // Server side only: below a selectively excluded folder.
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The forms of one path relative to the sync folder.
    struct PathTuple
    {
        QString originalPath; // as the journal knows it before this run
        QString targetPath; // after this run
        QString serverPath; // on the server before this run
        QString localPath; // on disk before this run

        static QString joinPath(const QString &base, const QString &name)
        {
            // One allocation for the joined path.
            return base.isEmpty() ? name : QString(base % QLatin1Char('/') % name);
        }
        PathTuple withName(const QString &name) const;
    };

    // The three views of one name.
    struct Entries
    {
        QString processingName;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };

    // Folders deeper or paths longer than any real file system holds are not
    // listed: a server tree without end would otherwise grow the run for ever.
    // Tests lower them.
    static int maxFolderDepth;
    static qsizetype maxPathLength;

    // The root job of a run.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // The job of a run limited to one item.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path, const SyncFileItemPtr &dirItem,
        const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent);
    // A child job: no QObject child of `parent`, which owns it once it is
    // queued there (or the phase, for a deferred removal).
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal, QueryMode queryServer,
        qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    ~ProcessDirectoryJob() override;

    void start();
    // Starts at most `nbJobs` queued jobs in this subtree; completes this
    // job when nothing is left. Returns how many were started.
    int processSubJobs(int nbJobs);

    SyncFileItemPtr dirItem() const { return _dirItem; }
    const PathTuple &folderPaths() const { return _folderPaths; }
    QueryMode serverQueryMode() const { return _serverQueryMode; }
    QueryMode localQueryMode() const { return _localQueryMode; }
    // The local side is known: listed, or not to be listed.
    bool isLocalSideKnown() const { return _localQueryDone; }
    bool isInsideEncryptedTree() const { return _isInsideEncryptedTree; }
    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _isInsideEncryptedTree = isInsideEncryptedTree; }


signals:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);
    void updatedRootFolderQuota(qint64 bytesUsed, qint64 bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

public slots:
    void setFolderQuota(const VRN::FolderQuota &folderQuota);

private:
    void subJobFinished(ProcessDirectoryJob *job);
    // Listings.
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalListing();
    void serverListingFinished(DiscoverySingleDirectoryJob *serverJob, bool ok, const QList<RemoteInfo> &entries,
        int httpCode, const QString &errorMessage);
    void localListingFinished(const QList<LocalInfo> &entries);
    void localListingFailed(const QString &message, bool fatal);
    // Lowers the phase's listing count once per listing, also after this
    // job has given up on the directory.
    void listingEnded();
    // Gives up on the directory: its item is ignored with `message`.
    void rejectDirectory(const QString &message);

    // Merge and dispatch.
    void process();
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    void queueChildJob(ProcessDirectoryJob *job);

    // Exclusion decisions.
    bool handleExcluded(const QString &path, const Entries &entries, const QHash<QString, Entries> &allEntries, bool isHidden,
        bool isBlacklisted);
    DORV_EXCLUDE_TYPE exclusionOf(const QString &path, const Entries &entries, bool isHidden, bool &isInvalidPattern,
        QString &refusalReason);
    QString serverRefusalReason(const QString &localName) const;
    void describeExclusion(const SyncFileItemPtr &item, DORV_EXCLUDE_TYPE excluded, bool isDirectory, bool isInvalidPattern,
        const QString &refusalReason, bool isUnreadable) const;
    QString invalidNameMessage(const QString &file, bool isDirectory, bool isInvalidPattern) const;
    // The platform's hidden attribute of a listed entry, which the listing
    // leaves out.
    bool hasHiddenAttribute(const LocalInfo &localEntry) const;
    // A synced folder renamed to an excluded name at `path`, still at
    // `onDisk` here: the server keeps the files whose placeholders it holds.
    void keepPlaceholdersOfExcludedFolder(const QString &path, const QString &onDisk, const LocalInfo &localEntry);
    // Notes the rename that makes the item's name valid, made once the run
    // goes on; false where no rename can.
    bool maybeRenameForWindowsCompatibility(const SyncFileItemPtr &item, const QString &absoluteFileName, DORV_EXCLUDE_TYPE excludeReason);
    // One copy of a text many items of this directory carry (the reason why
    // each of thousands of names is refused).
    const QString &sharedText(const QString &text);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const QHash<QString, Entries> &allEntries);

    // What processFile() describes in its item's discovery trace.
    struct TraceSource
    {
        SyncFileItem *item = nullptr; // the item whose trace is still to be made
        QString originalPath;
        const LocalInfo *localEntry = nullptr;
        const RemoteInfo *serverEntry = nullptr;
        const SyncJournalFileRecord *dbEntry = nullptr;
        QueryMode localQueryMode = NormalQuery;
        QueryMode serverQueryMode = NormalQuery;
    };
    static QString discoveryTrace(const TraceSource &source);
    // Makes the trace of the item processFile() works on, once; other items
    // are left alone.
    void writeDiscoveryTrace(const SyncFileItemPtr &item);
    // The item's trace will never be read: it is not made.
    void dropDiscoveryTrace(const SyncFileItemPtr &item);

    // Remote-side analysis.
    // Returns the item made for the name; null where none is.
    SyncFileItemPtr processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    // processFile() for a path that is no rename source, or whose old
    // entries moved away in this run.
    SyncFileItemPtr processEntries(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    // Keeps what the run saw at one name for the content plan, where a side
    // differs from the journal; a folder where nothing does is kept aside
    // for the names below it. Reads nothing but the entries.
    void observe(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
        const SyncFileItemPtr &item, bool unsynced);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry) const;
    void analyzeKnownServerEntry(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void analyzeNewServerEntry(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    bool checkNewDeleteConflict(const SyncFileItemPtr &item);
    // The folder of this job, removed on the server, comes back there.
    void bringBackNewInRemovedFolder();
    // Something at or below this directory changed: `path`, the first one.
    void noteModifiedChild(const QString &path)
    {
        _hasModifiedChild = true;
        if (_firstModifiedChild.isEmpty())
            _firstModifiedChild = path;
    }
    bool isInHeldServerRemoval() const;
    // Whether a new server entry at `path` is walked in a folder moved here
    // from outside any folder the server removed.
    bool isNewInFolderMovedHere(const PathTuple &path) const;
    // Whether a new local entry at `path` is below a folder removed here
    // only as the server moved its folder into that one in this run.
    bool isNewInFolderMovedIntoRemovedHere(const PathTuple &path) const;
    // Whether a folder above `path` that was removed here stays on the
    // server: its removal goes up, or (all that `restoredOnly` counts) it
    // is being restored.
    bool isBelowFolderTheServerKeeps(const QString &path, bool restoredOnly = false) const;
    bool isOldEncryptedPlaceholderFolder(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);

    // Local-side analysis.
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    // Its steps, in the order the analysis takes them; each "True" one says
    // whether it decided the item (and finished it where it goes on).
    void analyzeRecordGoneHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer);
    bool holdsOnlyLeftOverPlaceholder(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified);
    void analyzeRecordedEntryHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer);
    bool analyzeEntryInFolderTheServerMoves(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, QueryMode &recurseQueryServer);
    bool analyzePlaceholderMovedOverRecord(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, QueryMode &recurseQueryServer);
    bool analyzeMoveIntoRecordsPlace(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool typeChange, bool serverModified, bool noServerEntry,
        QueryMode &recurseQueryServer);
    void analyzePlaceholderOfRecord(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool unchanged, bool noServerEntry, QueryMode &recurseQueryServer);
    void analyzeUnchangedHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer);
    void analyzeChangeHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool typeChange, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer);
    void analyzeNewHere(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, QueryMode &recurseQueryServer);
    void analyzeUploadOrMove(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer);
    void finishLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void newVirtualFileCheck(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    // The server was not listed for this folder: it is unchanged, and the
    // journal's records stand for its entries.
    bool isServerFolderUnlisted() const;
    // The server's listing of this folder is taken next run, not the journal's.
    void listFolderAgainNextRun();
    // The journal's record at `path`, whose file is elsewhere here, stays
    // with `item` ignored where the server no longer has that file: the
    // folder is listed next run.
    void listAgainForRecordOfFileElsewhere(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    // A folder kept on this device whose entries were never listed here
    // (the front lists such a folder only once a program looks into it):
    // its entries are only on the server, which is listed for them.
    bool isPinnedFolderNeverListed(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const;
    void listPinnedFolderNeverListed(const SyncFileItemPtr &item, QueryMode *recurseQueryServer);
    // A known item moved into a folder the server removes, from a place
    // another entry took: the server keeps what is below its old place.
    void keepSourceOfMoveIntoRemovedFolder(const SyncFileItemPtr &item, const LocalInfo &localEntry);
    // A dehydrated placeholder where the journal knows a folder is not
    // uploaded: it waits, and the server keeps the content it stands for.
    void waitForPlaceholderContent(const SyncFileItemPtr &item, const LocalInfo &localEntry);
    // A dehydrated placeholder no record knows, in a folder the server does
    // not take: it waits with that folder, with a row. True when it is one.
    bool placeholderWaitsWithRefusedFolder(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    // The move of another known entry into this record's place, of the
    // same type (a placeholder) or `ofAnotherType`.
    bool detectMoveIntoRecordsPlace(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer, bool ofAnotherType);
    // A file of the journal's type here, changed locally: it goes up, or
    // meets the server's change.
    void takeContentChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry);
    // The move of the other file of a swap into this record's place; when
    // it is no move after all, the item is decided as a change here.
    bool moveOfSwappedFile(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry, QueryMode &recurseQueryServer);
    // An entry of another type than the journal's here, changed locally:
    // it replaces the server's entry, or is new where the server has none.
    void takeTypeChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, bool serverModified, bool noServerEntry);
    // A change here in a folder whose server removal holds has nowhere to
    // go on the server: it goes with the folder, to the trash where it
    // exists only here. False where the folder may come back.
    bool removeWithHeldFolder(const SyncFileItemPtr &item, const LocalInfo &localEntry, bool noServerEntry);
    // The folder record at this path is what a move of that folder left
    // behind (something below it did not go along): the journal knows the
    // folder under the path it moved to, and the server has nothing here.
    bool isLeftOverFolderRecord(const SyncJournalFileRecord &dbEntry, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        QString *movedTo) const;
    // The local entry is the journal's entry of another path, moved here.
    bool isEntryOfAnotherRecord(const QString &localPath, const QString &journalPath, const LocalInfo &localEntry) const;
    LocalOnlyCheck localOnlyCheck() const;
    qint64 folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const;
    QStringList queryEditorsHoldingFileOpen(const SyncFileItemPtr &item, const PathTuple &path) const;
    bool computeLocalChecksum(const QByteArray &checksumHeader, const QString &absolutePath, const SyncFileItemPtr &item) const;

    // Conflicts, finalisation and permissions.
    void processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);
    void settleVirtualFileInstruction(const SyncFileItemPtr &item, PathTuple &path);
    bool settleRecursion(const SyncFileItemPtr &item, PathTuple &path, bool &recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer, DorvEnums::SyncInstructions instructionBeforePermissionCheck);
    void queueWalkBelow(const SyncFileItemPtr &item, PathTuple &path, QueryMode recurseQueryLocal, QueryMode recurseQueryServer,
        DorvEnums::SyncInstructions instructionBeforePermissionCheck);
    bool checkPermissions(const SyncFileItemPtr &item);
    // Whether the journal knows an entry below `path` the server may not
    // remove; it reads the journal below `path`, so callers ask it last.
    bool holdsUndeletable(const QString &path) const;

    // Rename detection.
    struct MovePermissionChecks
    {
        bool sourceOK = false;
        bool destinationOK = false;
        bool destinationNewOK = false;
    };
    MovePermissionChecks checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath, bool isDirectory);
    // What the server allows to arrive in this directory.
    RemotePermissions destinationPermissions() const;
    bool isDirectChild(const QString &path) const;
    bool isAnyParentBeingRestored(const QString &path) const;
    // Returns true when the item was handed over to a rename (finished or
    // pending); false means "not a move".
    // `notMoved` decides the item anew where the server's answer comes
    // later and says it is no move.
    bool detectUploadRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer,
        SyncJournalFileRecord &base, const std::function<void()> &notMoved = {});
    enum class UploadRenameCandidate { Decided, NotMoved, Moved };
    UploadRenameCandidate uploadRenameCandidate(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        SyncJournalFileRecord &base, bool &isE2eMove, bool &isOnlineOnlyItem);
    struct UploadRenameOldPlace
    {
        bool taken = false;
        bool takenByOtherType = false;
        bool swappedWithPlaceholder = false;
        bool swappedWithReadFile = false;
    };
    UploadRenameOldPlace uploadRenameOldPlace(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry,
        const SyncJournalFileRecord &base, const QString &originalPath);
    void checkUploadRenameOnServer(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode &recurseQueryServer,
        const SyncJournalFileRecord &base, bool isOnlineOnlyItem, const std::function<void()> &notMoved);
    // What the server's answer about a move's old path is weighed against,
    // as it was when the server was asked.
    struct UploadRenameCheck
    {
        SyncFileItemPtr item;
        PathTuple path;
        LocalInfo localEntry;
        RemoteInfo serverEntry;
        SyncJournalFileRecord dbEntry;
        SyncJournalFileRecord base;
        QString originalPath;
        UploadRenameOldPlace oldPlace;
        bool isOnlineOnlyItem = false;
        QueryMode initialRecurseQueryServer = NormalQuery;
        std::function<void()> notMoved;
    };
    void decideUploadRenameFromServer(UploadRenameCheck &state, const HttpResult<QByteArray> &etag);
    void takeUploadRenameWithoutPermission(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer,
        const SyncJournalFileRecord &base, const MovePermissionChecks &checks, bool isExternalStorage, bool isE2eMove,
        bool isOnlineOnlyItem, const std::function<void()> &notMoved);
    bool isMove(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const SyncJournalFileRecord &base, const QString &originalPath);
    // Whether a local file of this size and time is the record's content.
    bool isSameFile(const SyncJournalFileRecord &record, qint64 modtime, qint64 size) const;
    // Whether the local folder is the one `base` records, not a new one the
    // file system gave its inode to.
    bool isKnownFolder(const QString &absolutePath, qint64 modtime, const SyncJournalFileRecord &base) const;
    // Whether the entry at the old path of a moved item is another one
    // that took its name.
    bool isOldPathTakenByAnother(const LocalInfo &localEntry, const SyncJournalFileRecord &base, const QString &originalPath) const;
    // Whether the run removes, at the old path of a move, a dehydrated
    // placeholder that is not `base`'s entry and that no record stands behind.
    bool removesEmptyPlaceholderAt(const QString &originalPath, const SyncJournalFileRecord &base) const;
    // Whether a refused item, now at `currentPath`, can go back to its old place.
    bool canGoBack(const QString &originalPath, const QString &currentPath) const;
    // Whether the item at `currentPath` is still in a folder that moved
    // there from above its old place, under its old name in that folder.
    bool isInItsMovedFolder(const QString &oldPlace, const QString &currentPath) const;
    // The record of another path whose dehydrated placeholder `localEntry`
    // at `localPath` (known to the journal as `journalPath`) is: a
    // placeholder is only ever moved, so its inode names the file it stands
    // for (two that swap names are two moves).
    bool isPlaceholderOfAnotherRecord(const QString &localPath, const QString &journalPath, const LocalInfo &localEntry,
        SyncJournalFileRecord *base) const;
    // An online-only file moved here whose file at `originalPath` the
    // server removed meanwhile: nothing is behind it.
    void forgetRemovedPlaceholderSource(const SyncFileItemPtr &item, const QString &originalPath);
    // Such a file whose folder above `originalPath` is elsewhere on the
    // server, at a place the walk did not look into: nothing is known gone,
    // and the placeholder waits with its record, reading the file there.
    // False where there is no such folder.
    bool keepPlaceholderOfFileInFolderElsewhere(const SyncFileItemPtr &item, const QString &originalPath);
    // Such a file whose file at `originalPath` the server moved itself, as
    // the walk found: the placeholder waits, with a row, for the next run.
    void keepPlaceholderOfFileMovedOnServer(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const QString &originalPath);
    // Such a placeholder in the place of the folder `dbEntry`, which is
    // nowhere here: the folder's removal goes up now. False when the folder
    // may still be somewhere or the server changed it (then the next run
    // takes the removal).
    bool removeFolderOfForgottenPlaceholder(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    // A file that came here with a folder whose move was refused and that
    // goes up as a copy, its file at `originalPath` removed on the server.
    bool isRemovedFileOfCopiedFolder(const PathTuple &path, const QString &originalPath) const;
    void dropRemovedFileOfCopiedFolder(const SyncFileItemPtr &item, const SyncJournalFileRecord &base);
    // The folder `item`, whose move from `originalPath` was refused, goes up
    // as a copy: its walk knows where its files came from.
    void markCopyOfRefusedMove(const SyncFileItemPtr &item, const QString &originalPath);
    // What the walk would list at `localPath` (only what the checks above
    // read); invalid when nothing is there.
    LocalInfo localInfoAt(const QString &localPath) const;
    // The item type of `localEntry`, new here.
    static DorvEnums::ItemType newLocalItemType(const LocalInfo &localEntry);
    // The local file at `path` is another journal record's file.
    bool holdsAnotherKnownFile(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // Whether the journal's file `dbEntry`, which the server does not let
    // go, is elsewhere here as recorded, moved where the server lets it.
    bool fileMovesAway(const QString &originalPath, const SyncJournalFileRecord &dbEntry) const;
    // The record's own placeholder is where the journal has the local
    // file's record (an unread and a read file that swapped names).
    bool holdsOwnPlaceholderInOthersPlace(const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // Two read files of one folder swapped names, neither changed since,
    // and the server changed one of them: the file here is the other
    // record's, and this record's file is in that record's place.
    bool isSwapWithServerChange(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // A folder record's place holds another known folder (by inode); its record in moved.
    bool isKnownFolderMovedHere(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry,
        SyncJournalFileRecord *moved) const;
    // The local folder at `path` is another journal folder, whose old place
    // a journal file took, and the journal's folder here moved elsewhere.
    bool isFolderOfRotation(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // The local folder at `path` is another journal folder that is no
    // longer in its old place (a file or nothing is there now).
    bool isFolderMovedInFromElsewhere(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // The local folder at `path` is another journal folder, gone from its
    // old place, and the journal's folder here moved somewhere into it.
    bool isFolderMovedOverItsOwnDestination(const PathTuple &path, const LocalInfo &localEntry,
        const SyncJournalFileRecord &dbEntry) const;
    // A dehydrated placeholder at `path` that no journal record stands
    // behind (the file it stood for was removed on the server and
    // forgotten) while the record of `path` is on no local entry at all.
    bool holdsOnlyForgottenPlaceholder(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const;
    // Whether the placeholder at `path` names a server file the journal has
    // at another name, on the local entry synced there.
    bool holdsPlaceholderOfFileHereElsewhere(const PathTuple &path) const;
    // Whether `accept` takes a local entry (its path, its info) with `inode`;
    // true where the tree is too large to look through.
    bool anyLocalEntryWithInode(quint64 inode, const std::function<bool(const QString &, const QFileInfo &)> &accept) const;
    // Whether any local entry (any folder, with `foldersOnly`) has `inode`;
    // true where the tree is too large to look through.
    // Where `recordPath` is given, an entry whose own record elsewhere has
    // that inode does not count: the system gave the inode out again.
    bool isInodeInLocalTree(quint64 inode, bool foldersOnly = false, const QString &recordPath = {}) const;
    // Whether the journal's `folder` is still somewhere here: a folder on
    // its inode that holds nothing of it is a new one; true where the tree
    // is too large to look through.
    bool isKnownFolderInLocalTree(const SyncJournalFileRecord &folder) const;
    // Files below `origin`, the old place of a folder whose move the server
    // refused, that the user removed while another entry took that place.
    void removeFilesGoneBelowTakenPlace(const QString &origin);
    // The walk met another entry in the old name's place.
    bool isOldNameReplaced(const QString &originalPath) const;
    // Holds back this run's change of the old path of a move whose old name
    // is taken again: the move goes first, the new entry next run.
    void holdBackOldNameChange(const QString &originalPath);
    void applyUploadRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
        const QString &originalPath);
    // Whether `localPath` is below the old place of a folder that moved
    // away here, no folder or another one being there now.
    bool isBelowFolderMovedAway(const QString &localPath) const;
    // Whether the folder at `folder` is not the journal's folder there,
    // which moved elsewhere here.
    bool isFolderTakenByAnother(const QString &folder) const;
    void checkDownloadRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, const SyncJournalFileRecord &base,
        bool &done, bool &async);
    // An entry new on both sides that is the journal's entry of another
    // path, moved there on both sides already: one rename whose records
    // follow it. Returns whether it took the entry.
    bool takeMoveMadeOnBothSides(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // `localSource`: where the entry is here, when not at its journal path
    // after the run's local renames.
    void applyDownloadRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base,
        const QString &originalPath, const QString &localSource = QString());
    // Where the placeholder of the online-only file `base` is here, moved
    // elsewhere while another file's placeholder took its name; empty when
    // it is not elsewhere.
    QString placeholderMovedFrom(const QString &localSource, const SyncJournalFileRecord &base) const;

    // Suffix virtual files.
    bool isSuffixVfs() const;
    bool endsWithVirtualFileSuffix(const QString &path) const;
    void chopVirtualFileSuffix(QString &path) const;
    void appendVirtualFileSuffix(QString &path) const;
    void applyJournalPinState(SyncJournalFileRecord &record);

    void resolvePinState(PinState basePinState);
    void excludeUndecryptableFolder(const QString &path);
    void reportJournalError();
    // Raises the follow-up flag; nothing in discovery ever lowers it.
    void requestFollowUpSync();
    // A follow-up once the move of `originalPath` or of a folder that moves
    // it is made: where all of them wait, the next run finds the same.
    void followUpAfterMovesAbove(const QString &originalPath);
    void emitItemDiscovered(const SyncFileItemPtr &item);
    // A pending asynchronous check is done: lower the count and let the
    // scheduler run.
    void asyncCheckDone();
    // Walks the local side of a folder the server refused: nothing of it
    // goes up, but what was moved into it is still a move. `origin` is the
    // folder's old path when it moved with a refused folder, else empty;
    // `announce` makes its item a row of its own.
    void walkRefusedFolder(const SyncFileItemPtr &item, const PathTuple &path, const QString &origin, bool announce);
    // Lists the server folder a refused file was to replace, only to note
    // what the server no longer has in it.
    void noteServerRemovalsBelowRefusedFile(const SyncFileItemPtr &item, const PathTuple &path);
    // The same for the old place of a refused folder that stays here, where
    // another entry took that place and no walk lists it.
    void noteServerRemovalsBelowTakenPlace(const SyncJournalFileRecord &folder);
    // Queues the listing that only notes what the server no longer has
    // below `path`; `dirItem` is a copy no one else reports.
    void queueServerRemovalNotes(const SyncFileItemPtr &dirItem, const PathTuple &path);
    static PathTuple removalNotesPaths(const QString &journalPath, const QString &serverPath);
    // Notes one entry of such a listing; a folder the server changed is
    // listed in turn.
    void noteServerRemoval(const PathTuple &path, const Entries &entry);
    // Such a listing found nothing at the folder's old place: it lists the
    // place the walk found the folder at instead, or that walk will. True
    // when this job lists again.
    bool noteServerRemovalsWhereFolderWent();
    // Another path the journal has the folder with `fileId` at than
    // `besides`; empty when there is none.
    QString journalPlaceOfFolder(const QByteArray &fileId, const QString &besides);
    // False when this job followed its folder elsewhere, and the folder
    // listed there has another file id than `listedFileId`.
    bool listsFolderFollowed(const QByteArray &listedFileId) const;
    // The walk found the journal's folder with `fileId` at `serverPath`,
    // not as a rename: a listing that waits for it starts there.
    void noteFolderFoundElsewhere(const QByteArray &fileId, const QString &serverPath);

    TraceSource _traceSource;
    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;
    qint64 _lastSyncTimestamp = 0;
    QueryMode _serverQueryMode = NormalQuery;
    QueryMode _localQueryMode = NormalQuery;
    QList<RemoteInfo> _serverListing;
    QList<LocalInfo> _localListing;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    RemotePermissions _listedFolderPermissions;
    // A folder this run makes on the server in a file's place: its server
    // entry is the file's, so it takes its parent's rights.
    bool _replacesServerFile = false;
    RemotePermissions _parentDestinationPermissions;
    // A folder the server removed that cannot be made there again: its
    // parent, or a folder above it removed the same way, allows no new
    // folders. What changed in it here stays here only, as new entries in
    // a removed folder do.
    bool _serverRemovalHolds = false;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    int _pendingAsyncCount = 0;
    std::deque<ProcessDirectoryJob *> _queuedSubJobs;
    QList<ProcessDirectoryJob *> _runningSubJobs;
    DiscoveryPhase *_phase = nullptr;
    PathTuple _folderPaths;
    bool _hasModifiedChild = false;
    // The first entry at or below this directory found changed: a folder
    // removed on one side that comes back for it names it.
    QString _firstModifiedChild;
    // New entries here below a folder the server removed, with this job's
    // subfolders': removed with it, unless the folder comes back.
    SyncFileItemVector _newInRemovedFolder;
    bool _hasIgnoredChild = false;
    // Something at or below this directory may not be removed on the
    // server and is restored instead.
    bool _hasRestoredChild = false;
    PinState _folderPinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    FolderQuota _folderQuota;

    // Below a folder the server refused: see walkRefusedFolder().
    bool _insideRefusedFolder = false;
    QString _refusedFolderOrigin;
    // The journal path of the folder this one is a copy of, when its move
    // was refused for the source's rights and it goes up as new.
    QString _copiedFolderOrigin;
    bool _announcesDirItem = true;
    // A deferred walk made below the main walk's root while that waits
    // only for parked rename checks, instead of as a root of its own.
    bool _walkedLate = false;
    // See noteServerRemovalsBelowRefusedFile(): no item comes of the walk.
    bool _notesServerRemovalsOnly = false;

    // Listings still running: each lowers the phase's count exactly once.
    int _outstandingListings = 0;
    // The directory was given up; later listing results are dropped.
    bool _rejected = false;
    // Server paths (mangled) of encrypted entries whose decrypted names were
    // refused: the journal's records for them stay untouched.
    QSet<QString> _refusedEncryptedPaths;
    QSet<QString> _sharedTexts;

    friend class DiscoveryPhase;
};

}
