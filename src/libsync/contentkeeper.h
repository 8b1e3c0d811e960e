#pragma once

#include "quillmoorsynclib.h"

#include "servercontentguard.h"

#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "trashorder.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ExcludedFiles;

namespace VRN {

class SyncJournalDb;
class Vfs;

// The one check before a run destroys anything. Between discovery and
// propagation it looks at every item that removes or replaces content (a
// local removal with everything below it, a server removal, overwrite or
// type change, a move the server refused) and asks whether that content is
// still somewhere the user can reach once the run is done: on the server
// under some name, in the local tree, or in the desktop trash. Content is
// known by the journal's inode and file id, so a move under any name counts.
// Where the answer is no, a local removal takes the content to the trash and
// a server change waits for a later run; each gets a row saying so.
// Used on the engine's thread, once per run.
class QUILLMOORSYNC_EXPORT ContentKeeper
{
public:
    // True where the file at `path` (below `localRoot`), on the inode of
    // `record`, is synced there as the journal's other file: its content
    // went up as that file.
    static bool isSyncedAsOther(SyncJournalDb *journal, Vfs *vfs, const QString &localRoot, const QString &path,
        const SyncJournalFileRecord &record);
    ContentKeeper(const QString &localRoot, SyncJournalDb *journal, Vfs *vfs, ExcludedFiles *excludes);

    // A move the server refused: the item at its new place and its old path.
    void addRefusedMove(const SyncFileItemPtr &item, const QString &originalPath);
    // Where a path of the last run is now, locally (Up) or on the server (Down).
    void setRenamedPaths(std::function<QString(const QString &, SyncFileItem::Direction)> adjust) { _adjust = std::move(adjust); }
    // A server path whose content lives on here only in a placeholder elsewhere.
    void keepOnServer(const QString &serverPath) { _keptServerPaths.insert(serverPath); }
    // A folder whose change waits for the next run, with everything below it.
    void holdFolder(const QString &path) { _heldFolders.insert(path); }
    // A folder removed here that comes back, with what the other side
    // changed in it, instead of the file moved into its place from `origin`.
    void addFolderBackFromMove(const QString &folder, const QString &origin) { _foldersBackFromMoves.insert(folder, origin); }
    // A folder removed here that comes back for `changed`, which another
    // client changed in it.
    void folderBackForServerChange(const QString &folder, const QString &changed) { _foldersBackForServerChanges.insert(folder, changed); }
    // A journal path the server no longer lists.
    void goneOnServer(const QString &path) { _goneOnServer.insert(path); }
    // A record the run forgot as gone from both sides, with its file id.
    void forgottenRecord(const QString &path, const QByteArray &fileId) { _forgottenFileIds.insert(path, fileId); }
    // One of them the server no longer lists under its folder's new name.
    void goneOnServerUnderNewName(const QString &path) { _goneOnServerUnderNewName.insert(path); }
    // A local placeholder whose server file is gone: it holds nothing.
    void placeholderOfRemovedFile(const QString &path) { _placeholdersOfRemovedFiles.insert(path); }
    // A placeholder waiting in a folder the server does not take: no record
    // knows it, or its move there was refused.
    void placeholderInRefusedFolder(const QString &path) { _placeholdersInRefusedFolders.insert(path); }
    // A local file the run removes as the journal's `record`, which the
    // journal no longer holds: while it is that file, it holds nothing new.
    void fileOfRemovedRecord(const QString &path, const SyncJournalFileRecord &record) { _filesOfRemovedRecords.insert(path, record); }
    // A placeholder under a name never synced, standing for the journal's
    // file at `journalPath`; `forgotten` is that file's record where the
    // run forgot it as gone from both sides.
    void excludedPlaceholder(const QString &path, const QString &journalPath, const SyncJournalFileRecord &forgotten = {})
    {
        _excludedPlaceholders.insert(path, journalPath);
        if (forgotten.isValid()) {
            _forgottenPlaceholderSources.insert(journalPath, forgotten);
        }
    }
    // A placeholder whose removal waits for a refused move, not in the run.
    void placeholderKeptForRefusedMove(const SyncFileItemPtr &item) { _placeholdersKeptForRefusedMoves.append(item); }
    // A folder moved to `movedTo` in a folder the server removes, which the
    // server keeps at `origin`, its old place taken here by another entry.
    void sourceKeptForMoveIntoRemoved(const QString &origin, const QString &movedTo)
    {
        _sourcesKeptForMovesIntoRemoved.insert(origin, movedTo);
    }
    // Called for each local path the keeper is about to change.
    void setTouchedCallback(std::function<void(const QString &)> touched) { _touched = std::move(touched); }

    // Adjusts the run's items, which are sorted by path.
    void apply(SyncFileItemVector &items);
    // How many files apply() may remove on the server besides the run's
    // removals, at the old places of folders that stay where the user put
    // them; counted before anything is decided or changed. At least as
    // many as it removes.
    int removalsItMayAdd(const SyncFileItemVector &items) const;

    // What the run reports for items that wait or were put back; a move to
    // the trash is reported by the removal that makes it.
    const SyncFileItemVector &rows() const { return _rows; }
    // Absolute local paths whose removal takes them to the trash, with
    // everything below them, and the rows their moves report.
    const QHash<QString, TrashOrder> &trashOrders() const { return _pathsToTrash; }
    // Something waits for a run that follows at once.
    bool needsFollowUp() const { return _needsFollowUp; }
    // Placeholders under names no run syncs (in the desktop trash, say)
    // whose server files the run keeps for them: local path -> the
    // journal's path of that file.
    const QHash<QString, QString> &placeholdersKeepingServerFiles() const { return _placeholdersKeeping; }
    // Records of entries held back inside a folder the run moves on the
    // server: the server moves them with it. Old record path -> the record
    // at its new path, for when the folder's move has taken the old one.
    const QHash<QString, SyncJournalFileRecord> &carriedRecords() const { return _carriedRecords; }

private:
    struct RefusedMove
    {
        SyncFileItemPtr item;
        QString originalPath;
    };

    void indexItems(const SyncFileItemVector &items);
    // The local folder removed or renamed by this run that holds `path`.
    QString destroyedFolderAbove(const QString &path) const;
    // The folder above `path` that the server has nowhere any more, by its
    // file id, though not removed by this run: removed in an earlier one.
    QString goneFolderAbove(const SyncFileItemVector &items, const QString &path) const;
    // Whether the server has the folder `folder` nowhere any more.
    bool isFolderGone(const SyncFileItemVector &items, const QString &folder) const;
    template <typename Map>
    static bool isBelowAny(const Map &folders, const QString &path, QString *folder = nullptr);
    // `path` of the tree after the run's server renames, as it is before them.
    QString localPathNow(const QString &path) const;

    void dropRemovalsCarriedByRenames(const SyncFileItemVector &items);
    // Kept placeholders whose moved copy was written over here, or that
    // are gone here, come back.
    void restorePlaceholdersWrittenOver(SyncFileItemVector &items);
    // Folders moved here into folders the server moved into them go back.
    void moveBackFoldersMovedIntoThemselves(SyncFileItemVector &items);
    // The same where discovery took such a folder for moved below itself.
    void moveBackFoldersMovedBelowThemselves(SyncFileItemVector &items);
    // What discovery saw of a folder moved back, below either name, waits
    // for the next run.
    void lookAgainBelowFolderBack(SyncFileItemVector &items, const QString &source, const QString &target);
    void keepFoldersOfMovesNotMade(SyncFileItemVector &items, const QStringList &sources);
    // Whether a move of the run takes the item from below `folder` to outside it.
    static bool isMovedOutOf(const SyncFileItemPtr &item, const QString &folder);
    // Moves into folders the server removes keep their source there.
    void keepMovesIntoRemovedFolders(SyncFileItemVector &items);
    // Moves an item's content back from a folder the server removes.
    using MoveSourceBack = std::function<bool(const SyncFileItemPtr &, const QString &, const QString &, const QString &)>;
    // A folder moved into one the server removes, whose place a file took:
    // empty where that is not the item's case, else whether it went back.
    std::optional<bool> keepFolderWrittenOver(SyncFileItemVector &items, const SyncFileItemPtr &item,
        const QHash<quint64, SyncFileItemPtr> &foldersNewHere, const QSet<QString> &restored, const MoveSourceBack &moveSourceBack);
    // The removals here of the folders above `movedTo`, which stands for
    // the server's `standsFor` while its replacement waits, wait too.
    void keepFoldersAbove(const QString &movedTo, const QString &standsFor);
    // What the user removed from a folder moved into a folder the server
    // removes, which the server keeps at its old place, goes there too.
    void removeThereWhatWasRemovedInKeptSources(SyncFileItemVector &items);
    // Whether `item` leaves here the placeholder of a file in the place of
    // a folder, inside a folder the server removes: that removal takes it.
    bool isPlaceholderInFolderPlace(const SyncFileItem &item) const;
    // Whether `item` removes here, with a folder the server removes, the
    // file whose name the placeholder of another file took.
    bool isPlaceholderInRemovedFilePlace(const SyncFileItem &item) const;
    // Online-only files moved into `folders` before they went back.
    void keepPlaceholdersMovedBack(SyncFileItemVector &items, const QStringList &folders);
    // Removes the dehydrated placeholders in the folders moved back,
    // `folders`, whose files the server removes with a folder in this run.
    void removePlaceholdersRemovedIntoFoldersBack(const SyncFileItemVector &items, const QStringList &folders);
    // In the folder `folder`, if it is one here: the dehydrated placeholders
    // of files the server removed with `removed`, found by their records or
    // by the file ids of records forgotten with it.
    void removePlaceholdersInFolderRemovedWith(const SyncFileItemVector &items, const QString &folder, const QString &removed);
    // Folders refused in the place of a file that took theirs go back.
    void swapBackRefusedTypeChanges(SyncFileItemVector &items);
    // The refused folders below `from`, which went with it to `to` rather
    // than to their old places: what the user removed from them goes at
    // those places on the server.
    void removeThereWhatWasRemovedInCarried(SyncFileItemVector &items, const QString &from, const QString &to);
    // Swaps the server cannot make, where a folder takes no name aside, go back.
    void swapBackWithoutNameAside(SyncFileItemVector &items);
    // Renames onto a file removed here, where the folder takes no new
    // folder, go back where a new folder took the old name and the server
    // changed what is in the renamed folder.
    void swapBackRenamesOntoKeptFiles(SyncFileItemVector &items);
    void putBackRefusedMoves(SyncFileItemVector &items);
    // Where the entry found at `path` is once a folder above it went back
    // with what it holds (`folders`: where they were here -> where they
    // are); empty where none did.
    static QString placeCarriedTo(const QHash<QString, QString> &folders, const QString &path);
    // Whether `place` is the old place of the entry found at `item`, the
    // journal's `originalPath`, under any name the run gives it.
    bool isOldPlaceOf(const QString &place, const QString &item, const QString &originalPath) const;
    // Removes the dehydrated placeholder at `path` of the file the server
    // no longer has at `source`, whose record is gone; `folderGone` where a
    // folder above `source` is gone from the server. True when it is gone.
    bool removePlaceholderOfGoneFile(const SyncFileItemVector &items, const QString &path, const QString &source, bool folderGone = false);
    // Removes the placeholder at `path`, which stands for `source`, with
    // the row `row`. False when it cannot be removed.
    bool removeEmptyPlaceholder(const QString &path, const QString &source, const QString &row);
    // Removes the placeholder at `path` of the gone file `source` with
    // `removedRow`, or gives it `keptRow` where it cannot be removed.
    void removeGonePlaceholder(const QString &path, const QString &source, const QString &removedRow, const QString &keptRow);
    // Removes the dehydrated placeholders in the refused folder `folder`
    // whose files the server removed with `removed`.
    void removePlaceholdersRemovedWith(const SyncFileItemVector &items, const QString &folder, const QString &removed);
    // The file the dehydrated placeholder `absolutePath` stands for, where
    // the server removed it with `removed`; empty otherwise.
    QString fileRemovedWith(const SyncFileItemVector &items, const QString &absolutePath, const QString &removed) const;
    // Removes the dehydrated placeholder at `path` of a file the server
    // removed with `removed`. True when it is gone.
    bool removePlaceholderRemovedWith(const SyncFileItemVector &items, const QString &path, const QString &removed);
    // The refused `item`, left at `from` while the server removed its old
    // folder `removed`: the placeholders of removed files go. True where
    // the item's own placeholder went, and the item does nothing this run.
    bool removeWhatWasRemovedWith(const SyncFileItemVector &items, SyncFileItem &item, const QString &from, const QString &removed);
    // Removes the dehydrated placeholders in the refused folder `folder`
    // whose files of `origin` the server no longer has, their records gone;
    // `folderGone` where `origin` itself is gone from the server.
    void removePlaceholdersOfForgottenFiles(const SyncFileItemVector &items, const QString &folder, const QString &origin,
        bool folderGone = false);
    // The same for files of `origin` the server removed whose records
    // stay, known by the placeholders' inodes.
    void removePlaceholdersOfRemovedFiles(const SyncFileItemVector &items, const QString &folder, const QString &origin);
    // Removes the refused dehydrated placeholder at `path` of `source`, the
    // file the server no longer has (or whose folder it removed, where
    // `folderGone`), whose record the run forgot. True when it is gone.
    bool removePlaceholderOfForgottenFile(const SyncFileItemVector &items, const QString &path, const QString &source,
        bool folderGone = false);
    // Files and folders of `origin` removed from the refused folder
    // `folder`, which stays here, are removed at `origin` on the server.
    void removeThereWhatWasRemovedIn(SyncFileItemVector &items, const QString &folder, const QString &origin);
    // Files moved into the place of a folder the user removed here, which
    // their move removes on the server: they wait while what the folder
    // held is still here under another name, until its own move is made.
    void removeFoldersAtMoveTargets(SyncFileItemVector &items);
    // Whether `path` is below the folder of that record here, under any name.
    bool isInFolderOfRecord(const QString &path, const SyncJournalFileRecord &folder) const;
    void keepFoldersMovingAway(const SyncFileItemVector &items);
    // Moves up into the place of a file the server no longer has there:
    // nothing there moves away first, and they do not wait for it.
    void freeTargetsGoneOnServer(const SyncFileItemVector &items);
    // What the server has in a folder a file replaced comes with the
    // folder's move, not at its old place; the file waits for the move.
    void leaveReplacedFoldersToTheirMoves(SyncFileItemVector &items);
    // Whether a move up is made in this run, not waiting for its target.
    bool isMadeWithoutWaiting(const SyncFileItem &move) const;
    // The downloads below `folder`, when each of their server entries comes
    // down below `movedTo` as well.
    std::optional<SyncFileItemVector> downloadsMovedWith(const SyncFileItemVector &items, const QString &folder, const QString &movedTo,
        const QMultiHash<QByteArray, QString> &broughtDown) const;
    // The file in the place of a folder that comes back goes back to its
    // old place where that is free (or holds a file that steps aside for
    // a placeholder); else it becomes a conflict copy.
    void moveBackFromFoldersBack(SyncFileItemVector &items);
    // A file whose removal would go up, found at its place here again with
    // its record's inode once refused moves went back, stays on the server.
    void keepFilesBackInTheirPlace(SyncFileItemVector &items);
    // The folders removed here above `origin` that come back when the
    // unread placeholder at `from` goes back there, the server keeping its
    // file; none when it stays.
    std::optional<SyncFileItemVector> placeholderGoesBackIntoRemovedFolders(const SyncFileItemVector &items, const QString &from,
        const QString &origin, const QString &oldPlace) const;
    // A folder the journal knows that no item of the run stands for: one
    // inside a folder removed here, never walked into.
    bool isFolderNeverWalked(const SyncFileItemVector &items, const QString &folder) const;
    // Downloads into the old places of refused moves (old place -> the
    // refused item here); true when one went into a place its item is back in.
    bool dropDownloadsInto(const SyncFileItemVector &items, const QHash<QString, QString> &places, const QSet<QString> &movedBack);
    // The server's move of an entry here into `folder`, whose server folder
    // waits (at `refusedAt` here), waits too, with a row.
    void keepServerMoveWaiting(const SyncFileItemPtr &item, const QString &folder, const QString &refusedAt);
    void restoreFoldersWithServerChanges(const SyncFileItemVector &items);
    // Placeholders of removed online-only files, still here under a name
    // that is not synced, keep the server's files.
    void keepPlaceholdersNotSynced(const SyncFileItemVector &items);
    // Placeholders under names never synced whose server file is gone hold
    // nothing: they go, each with a row.
    void removeExcludedPlaceholdersOfRemovedFiles(const SyncFileItemVector &items);
    // Restorations of online-only files whose placeholder moves with a
    // folder this run moves on the server wait for the next run.
    void keepRestoresOfPlaceholdersMovingAway(SyncFileItemVector &items);
    void keepServerContent(SyncFileItemVector &items);
    // Moved placeholders of online-only files the run restores at their
    // place go, each with a row.
    void dropPlaceholdersOfRestoredFiles(SyncFileItemVector &items);
    // The row's text for what waits for the old name of a held move.
    void explainWaitsForHeldMoves(const QList<ServerContentGuard::Hold> &holds, const SyncFileItemVector &moves);
    // Unread files of held server moves read where the server has them.
    void noteHeldServerMoves(const QList<ServerContentGuard::Hold> &holds);
    // Files and folders removed from folders whose move the run holds back
    // are removed at the folders' old places on the server.
    void removeThereWhatWasRemovedInHeldMoves(SyncFileItemVector &items, const SyncFileItemVector &heldMoves);
    void carryHeldRecords(const SyncFileItemVector &held);
    // A file the server kept where it refused a folder in its place moves
    // there with a folder this run renames: its record goes along.
    void carryRecordsOfRefusedReplacements(const SyncFileItemVector &items);
    void trashLocalOnlyContent(SyncFileItemVector &items);

    // The row's text for a change held back until `waitsFor` has a place.
    QString waitReason(const QString &waitsFor) const;
    bool moveBack(const QString &from, const QString &to);
    // moveBack(); where a file took `to` and what goes back holds
    // placeholders, whose content only the server has, that file steps
    // aside first, under a name that goes up (nameAsideFor()).
    bool moveBackOrAside(SyncFileItemVector &items, const QString &from, const QString &to);
    // The name `to`'s entry steps aside to: a conflict copy's where such a
    // copy goes up, else the first free "name (n)"; empty where none is free.
    QString nameAsideFor(const SyncFileItemVector &items, const QString &to) const;
    // Moves the placeholder of the file `to`, whose folder is a file here,
    // from the place of another file at `from` into the folder above; its
    // new place, or empty.
    QString moveIntoFolderAbove(const SyncFileItemVector &items, const QString &from, const QString &to);
    // moveBack() where `to` holds a placeholder whose server file is gone,
    // which makes room.
    bool moveBackOverEmptyPlaceholder(const QString &from, const QString &to);
    // Whether `item` removes here a dehydrated placeholder that no journal
    // record stands behind.
    bool removesEmptyPlaceholder(const SyncFileItem &item) const;
    // Whether `item` removes the unread placeholder of its own record, the
    // server having removed the file.
    bool removesOwnUnreadPlaceholder(const SyncFileItem &item) const;
    // Whether `item` removes here a file coming down, online-only files on.
    bool isFileRemovalOfPlaceholders(const SyncFileItem &item) const;
    // The record, by inode, of the file whose unread placeholder is at
    // `absolutePath`.
    bool unreadPlaceholderRecord(const QString &absolutePath, SyncJournalFileRecord *record) const;
    // The journal's record of the entry at `absolutePath`, by its inode.
    bool recordByInode(const QString &absolutePath, SyncJournalFileRecord *record) const;
    // False where the local file by the file record's inode is no
    // placeholder of that file where synced files are placeholders: a
    // program made it on a freed inode.
    bool isPlaceholderOfRecord(const QString &absolutePath, const SyncJournalFileRecord &record) const;
    // False where the entry at `absolutePath`, on the inode of `record`, is
    // a new one on that freed inode: of another kind, or a file of another
    // size or time.
    bool isEntryOfRecord(const QString &absolutePath, const SyncJournalFileRecord &record) const;
    // Whether the file at `absolutePath` is another than the one of
    // `record`: one saved over it, by its inode, or for a placeholder's
    // record one not of its file id.
    bool isOtherFileThan(const QString &absolutePath, const SyncJournalFileRecord &record) const;
    // `absolutePath` was made after the journal last recorded the disk.
    bool isBornSinceLastRecord(const QString &absolutePath) const;
    // True where the file at `absolutePath`, on the inode of the file
    // `record`, is a new one on that freed inode: made since the journal
    // last recorded the disk, or no placeholder of it.
    bool isNewFileOnInodeOf(const QString &absolutePath, const SyncJournalFileRecord &record) const;
    // False where the folder at `absolutePath`, on the inode of `folder`,
    // was made since the last run and holds none of the files the journal
    // has in that folder: a new one on that freed inode.
    bool isFolderOfRecord(const QString &absolutePath, const SyncJournalFileRecord &folder) const;
    bool serverKeepsBoth(const QString &place, const QString &other) const;
    // An entry at `to` that is the journal's entry at `from` (it swapped
    // names with what goes back from `from`): the two go back to their places.
    bool swapBack(SyncFileItemVector &items, const QString &from, const QString &to);
    // The same where the entry at `to` is the journal's entry elsewhere:
    // it goes back to its own place, which is free, and what is at `from`
    // back to `to`.
    bool swapEntryBack(SyncFileItemVector &items, const QString &from, const QString &to);
    // The same where the file at `to` is the journal's file elsewhere, and
    // the file that took that place the journal's entry at `from`: three
    // names went round. All three go back; where the server removed the
    // file of `from`, that one makes way instead.
    bool rotateBack(SyncFileItemVector &items, const QString &from, const QString &to);
    // The server removed the file `path` itself, and nothing above it.
    bool isFileGoneOnServer(const QString &path) const;
    // The same for `path` below `origin`, or in a folder there the server
    // removed.
    bool isGoneOnServerBelow(const QString &path, const QString &origin) const;
    // Removes the dehydrated placeholder at `path` of the journal's file
    // `source`, which the server removed. True when it is gone.
    bool removePlaceholderOfRemovedFile(const QString &path, const QString &source);
    // Removes the dehydrated placeholder at `path` of the journal's file
    // `source`, a folder above which the run brings down elsewhere as the
    // server moved it: the server's file, if any, comes with that folder.
    // True when it is gone.
    bool removePlaceholderOfFileInFolderMovedThere(const SyncFileItemVector &items, const QString &path, const QString &source);
    // The item bringing down elsewhere the journal's folder `folder`, which
    // the server no longer has at its place; null otherwise.
    SyncFileItemPtr folderBroughtDownElsewhere(const SyncFileItemVector &items, const QString &folder) const;
    // A folder at `to` that is the journal's folder elsewhere, which the
    // server moved to where the run brings it down: it goes there, and what
    // is at `from` back to `to`. Where it went, or empty where all stays.
    QString followServerMoveOfTaker(SyncFileItemVector &items, const QString &from, const QString &to);
    // The records of the journal's folder `home` go where the run brings
    // down `folder`, as the server moved it: of what the server has there,
    // by file id; what it no longer has is forgotten, its unread
    // placeholders removed.
    void carryRecordsWhereServerMovedFolder(const SyncFileItemVector &items, const QString &home, const SyncFileItem &folder);
    // The file at `path`, the journal's `source` which the server removed,
    // leaves: a placeholder of it goes, content steps aside under a
    // conflict name. False where it stays.
    bool makeWayForRemovedFile(const QString &path, const QString &source);
    // The same where a file of the folder that goes back took `to`: it
    // steps aside, the folder goes back, and the file back into it.
    bool putBackFileMovedOut(SyncFileItemVector &items, const QString &from, const QString &to);
    // Puts `from` back at `to`, what took `to` aside: the name aside, or
    // empty where nothing moved.
    QString stepAsideFor(const QString &from, const QString &to);
    bool holdsPlaceholder(const QString &absolutePath) const;
    // The local file with `inode`, anywhere below the root.
    QString localFileWithInode(quint64 inode);
    // The folder above `item` that is the journal's folder `path`, gone
    // from its place, by its inode; empty when there is none.
    QString movedFolderAbove(const QString &item, const QString &path) const;
    // The folder above `place` that is, by its inode, the journal's folder
    // elsewhere, at the name of another one and not moved there by the run;
    // empty when there is none.
    QString otherFolderAbove(const QString &place) const;
    // `place` below a folder that is gone from its place, under the name
    // the folder had moved to before this run (its records still name the
    // old place); empty when there is none.
    QString placeInMovedFolder(const QString &item, const QString &place) const;
    // Whether the journal has another entry than the folder of `folder` at
    // `movedTo`: the server never took that folder's move there.
    bool serverHasOtherFolderAt(const QString &folder, const QString &movedTo) const;
    // The journal drops the file the server removed, whose removal here
    // `item` leaves undone for another file's placeholder at its place;
    // while that file is here under another name, its record stays.
    void forgetRecordOfRemovedFile(const SyncFileItem &item);
    // The journal's record of `from` goes to `to`, where nothing has one.
    void moveRecord(const QString &from, const QString &to);
    // The same for an entry back at its old place in its folder's new one;
    // an unread placeholder's record stays while the server has no folder there.
    void moveRecordIntoMovedFolder(const QString &from, const QString &to);
    // The records of `from` and below go to `to` once the run moved them there on the server.
    void followFolderRename(const QString &from, const QString &to);
    void addRow(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &message);
    // A row about `item`, which changes nothing.
    static SyncFileItemPtr rowOf(const SyncFileItemPtr &item);
    // A row of its own for `path`, one the run has no item for.
    void addRowAt(const QString &path, DorvEnums::ItemType type, SyncFileItem::Direction direction, const QString &message);
    // A folder the user removed that comes back for another client's change
    // in it says so, once, above the folders that come back with it.
    void explainFoldersBackForServerChanges(const SyncFileItemVector &items);
    // The placeholders waiting in refused folders, still there, show why:
    // nothing below a refused folder is propagated.
    void showPlaceholdersInRefusedFolders(SyncFileItemVector &items);

    QString _localRoot;
    SyncJournalDb *_journal;
    Vfs *_vfs;
    ExcludedFiles *_excludes;
    std::function<QString(const QString &, SyncFileItem::Direction)> _adjust;
    std::function<void(const QString &)> _touched;

    QList<RefusedMove> _refusedMoves;
    QSet<QString> _keptServerPaths;
    QHash<QString, QString> _placeholdersKeeping;
    QSet<QString> _heldFolders;
    QHash<QString, QString> _foldersBackFromMoves;
    QHash<QString, QString> _foldersBackForServerChanges;
    QHash<QString, QString> _sourcesKeptForMovesIntoRemoved;
    QSet<QString> _goneOnServer;
    QSet<QString> _goneOnServerUnderNewName;
    QHash<QString, QByteArray> _forgottenFileIds;
    QSet<QString> _placeholdersOfRemovedFiles;
    QSet<QString> _placeholdersInRefusedFolders;
    QHash<QString, SyncJournalFileRecord> _filesOfRemovedRecords;
    SyncFileItemVector _placeholdersKeptForRefusedMoves;
    QHash<QString, QString> _excludedPlaceholders;
    QHash<QString, SyncJournalFileRecord> _forgottenPlaceholderSources;
    // Server paths whose placeholder this run removed: kept for it no more.
    QSet<QString> _sourcesOfRemovedPlaceholders;
    // The row's text for what waits for a kept server path.
    QHash<QString, QString> _waitReasons;

    // Folders this run removes locally (server removals), and entries it
    // renames locally (server renames), by local path.
    QHash<QString, SyncFileItemPtr> _removedHere;
    QHash<QString, SyncFileItemPtr> _renamedHere;
    // Their new local paths, for folders: target -> source.
    QHash<QString, QString> _renameTargetsHere;
    // Folders this run removes on the server, by path.
    QHash<QString, SyncFileItemPtr> _removedThere;
    // Folders the run replaces by a file on the server, by path.
    QHash<QString, SyncFileItemPtr> _replacedThere;
    // Folders whose record this run updates, by path.
    QHash<QString, SyncFileItemPtr> _folderUpdates;
    // Folders this run moves on the server, by their old path.
    QHash<QString, SyncFileItemPtr> _movedThere;
    // Files below folders moved back, whose removal on the server the run
    // no longer makes, by path.
    QHash<QString, SyncFileItemPtr> _keptWithFoldersBack;
    QHash<QString, SyncJournalFileRecord> _carriedRecords;
    std::optional<QHash<quint64, QString>> _localFilesByInode;

    SyncFileItemVector _rows;
    QHash<QString, TrashOrder> _pathsToTrash;
    // Folders moveBack() made again in this run.
    QSet<QString> _foldersMade;
    bool _needsFollowUp = false;
};

}
