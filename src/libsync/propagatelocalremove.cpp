/*
 * Takes a local entry away, by the trash or by deletion, and then drops its journal records.
 * start() collects the trash orders and hands the entry to takeAway(), which walks folders
 * recursively and compares what is on disk with what the run decided about. Entries that differ
 * are kept, together with the folders above them. Along the way the helpers collect what went,
 * what was kept and the first failure in shared members, and start() turns these into journal
 * changes and one final status. The orders must be in place before the walk begins.
 */
#include "propagatelocalremove.h"

#include "excludedfiles.h"
#include "filepermissionsrestore.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "brightmere.sync.propagator.localremove", QtInfoMsg)

using Finding = LocalDestructionCheck::Finding;

PropagateLocalRemove::PropagateLocalRemove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalRemove::start()
{
    auto *p = propagator();
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    if (p->_abortRequested) {
        return;
    }

    const QString filename = p->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)), ErrorCategory::General);
        return;
    }

    const QFileInfo info(filename);
    // exists() follows links and is false for a dangling one, so the link itself is asked for as
    // well.
    const bool exists = info.exists() || info.isSymLink();
    // What a read-only share holds was never the user's to change: the
    // setting's trash leaves it out.
    const bool trashAllowed = info.isDir() ? !FileSystem::isFolderReadOnly(info.absoluteFilePath().toStdString())
                                           : FileSystem::isWritable(filename, info);
    _trashAll = p->syncOptions()._moveFilesToTrash && trashAllowed;
    // This order has an inode but no row: takeAway() can compare the entry with the one discovery
    // saw, and reportTrashed() stays silent about it.
    if (_item->_synchronizationOptions.testFlag(SyncFileItem::MoveToClientTrashBin) && !_discoveredForTrash.contains(filename)) {
        // Discovery found the entry itself new or changed here.
        _discoveredForTrash.insert(filename, { _item->_inode, {}, {} });
    }
    if (!trashOrderOf(filename) && p->goesToTrash(filename)) {
        // Inside a folder that goes to the trash whole.
        _discoveredForTrash.insert(filename, {});
    }

    // Stays true when nothing is on disk: the entry is gone already, and only its records are left
    // to remove.
    bool gone = true;
    if (exists) {
        // Removing an entry needs write access to its parent, so the guard must live until
        // takeAway() has returned.
        FileSystem::FilePermissionsRestore parentPermissions(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        emit p->touchedFile(filename);
        gone = takeAway(filename, _item->_originalFile);
    }
    p->reportProgress(*_item, 0);

    if (!gone) {
        // Part of a folder may have gone although the job did not succeed. Those records are
        // dropped now, or the journal would still list entries that are no longer there. A real
        // failure is then reported ahead of entries that were merely kept.
        forgetWhatWent();
        p->journalChanged(QStringLiteral("Local Remove"));
        if (!_failure.isEmpty()) {
            done(SyncFileItem::NormalError, _failure, ErrorCategory::General);
            return;
        }
        // What stays is looked at again, as if it had been there before
        // this run; a mount point stays as it is.
        if (_keptOtherThanMounts) {
            p->_anotherSyncNeeded = true;
        }
        _item->_rowStaysUntilSettled = true;
        done(SyncFileItem::SoftError, keptMessage(), ErrorCategory::General);
        return;
    }

    // Inside a folder renamed in this run, the record moved with the folder.
    SyncJournalFileRecord moved;
    // Example: "Docs" became "Papers" in this run and the item is "Papers/a.txt", formerly
    // "Docs/a.txt". If the record at the new path has the item's file id, that one is deleted;
    // otherwise, also when the item has no file id, the one at the old path.
    const bool movedWithFolder = _item->_file != _item->_originalFile && p->_journal->getFileRecord(_item->_file, &moved)
        && moved.isValid() && !_item->_fileId.isEmpty() && moved._fileId == _item->_fileId;
    const QString recordPath = movedWithFolder ? _item->_file : _item->_originalFile;
    // A move of this run may have brought another entry's record to the
    // old place: that one stays.
    SyncJournalFileRecord atRecordPath;
    // Read before the delete, which would take it, and written back afterwards. With item id 7 and
    // a record of id 9 at the path, the record of 9 survives; if either id is empty, nothing is
    // put back.
    const bool recordOfAnother = !_item->_fileId.isEmpty() && p->_journal->getFileRecord(recordPath, &atRecordPath)
        && atRecordPath.isValid() && !atRecordPath._fileId.isEmpty() && atRecordPath._fileId != _item->_fileId;
    if (!p->_journal->deleteFileRecord(recordPath, _item->isDirectory())
        || (recordOfAnother && !p->_journal->setFileRecord(atRecordPath))) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath), ErrorCategory::General);
        return;
    }
    p->journalChanged(QStringLiteral("Local Remove"));
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

// Looks among the propagator's orders first, then among this job's own; null means that no order
// exists. The own order is returned as a pointer into _discoveredForTrash, so nothing may be
// inserted there while a caller still holds it.
const TrashOrder *PropagateLocalRemove::trashOrderOf(const QString &absolutePath) const
{
    // The content keeper's has the row.
    if (const auto *order = propagator()->trashOrder(absolutePath)) {
        return order;
    }
    const auto own = _discoveredForTrash.constFind(absolutePath);
    return own != _discoveredForTrash.cend() ? &*own : nullptr;
}

// Returns true when nothing is left at the path, also if it was empty to begin with. On false, the
// reason has been noted through keep() or fail(), and the caller must leave the folder above
// standing. The journal path is passed along separately because it can differ from the path on
// disk after a rename.
bool PropagateLocalRemove::takeAway(const QString &absolutePath, const QString &journalPath)
{
    const QFileInfo info(absolutePath);
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    const bool isDirectory = info.isDir() && !info.isSymLink();
    // Tested before the trash orders, so that a mount point with an order of its own is not moved;
    // orders for entries inside it are still carried out.
    if (isDirectory && FileSystem::isJunction(absolutePath)) {
        return keepMountPoint(absolutePath, journalPath);
    }
    if (const auto *order = trashOrderOf(absolutePath)) {
        // Seen when the run decided: it goes while it is that entry.
        quint64 inode = 0;
        // An inode of 0 in the order skips the comparison. Otherwise the entry must be the same
        // one: ordered with 5012 and found with 7340, it is kept as changed, and so is one whose
        // inode cannot be read.
        if (order->inode != 0 && (!FileSystem::getInode(absolutePath, &inode) || inode != order->inode)) {
            keep(absolutePath, Finding::Changed);
            return false;
        }
        return trashContentOf(absolutePath, journalPath, isDirectory, order);
    }
    // Without an order, the comparison with the journal decides. Just AsSeen goes on below the
    // switch; the other findings are settled inside it.
    const auto finding = LocalDestructionCheck(*propagator()).check(absolutePath, journalPath);
    switch (finding) {
    case Finding::Gone:
        return true;
    case Finding::New:
    case Finding::Changed:
        keep(absolutePath, finding);
        return false;
    case Finding::Mounted:
        return keepMountPoint(absolutePath, journalPath);
    case Finding::Disposable:
        // The rules let it go with everything in it.
        return removeEntry(absolutePath, journalPath, isDirectory, true);
    case Finding::AsSeen:
        break;
    }
    if (isDirectory) {
        return takeAwayFolder(absolutePath, journalPath);
    }
    const auto &vfs = propagator()->syncOptions()._vfs;
    // A dehydrated placeholder has no content that the trash could preserve, so it is deleted even
    // when the trash is switched on.
    if (_trashAll && !(vfs && vfs->isDehydratedPlaceholder(absolutePath))) {
        return moveToTrash(absolutePath, journalPath, false, nullptr);
    }
    return removeEntry(absolutePath, journalPath, false, false);
}

bool PropagateLocalRemove::keepMountPoint(const QString &absolutePath, const QString &journalPath)
{
    // Another file system mounted here is nothing this run synced, and its
    // mount point cannot go. What the run sends to the trash from it goes
    // there all the same (the home trash, across file systems); the rest
    // stays with it.
    trashWhatIsOrderedIn(absolutePath, journalPath);
    // The result is false whatever went to the trash, which keeps the folders above the mount
    // point in place.
    keep(absolutePath, Finding::Mounted);
    return false;
}

void PropagateLocalRemove::trashWhatIsOrderedIn(const QString &absolutePath, const QString &journalPath)
{
    auto *excludes = propagator()->excludedFiles();
    // Lists one level at a time and recurses by hand, so that links, nested mount points and
    // excluded folders can be passed over.
    QDirIterator it(absolutePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString entryJournalPath = journalPath + QLatin1Char('/') + it.fileName();
        if (trashOrderOf(entry)) {
            // The result is not needed, since the mount point stays in either case; takeAway()
            // notes kept entries and failures itself.
            takeAway(entry, entryJournalPath);
            continue;
        }
        // Never into a folder the rules leave alone, as the trash of the
        // file system mounted here.
        if (info.isDir() && !info.isSymLink() && !FileSystem::isJunction(entry)
            && !(excludes && excludes->traversalPatternMatch(relativePath(entry), DorvEnums::ItemTypeDirectory, false) != DORV_EXCLUDE_NONE)) {
            trashWhatIsOrderedIn(entry, entryJournalPath);
        }
    }
}

bool PropagateLocalRemove::takeAwayFolder(const QString &absolutePath, const QString &journalPath)
{
    // One move keeps the folder together in the trash. If something in it has to stay or needs its
    // own treatment, the entries are handled one by one instead.
    if (_trashAll && goesWhole(absolutePath, journalPath)) {
        return moveToTrash(absolutePath, journalPath, true, nullptr);
    }
    bool allGone = true;
    {
        FileSystem::FilePermissionsRestore permissions(absolutePath, FileSystem::FolderPermissions::ReadWrite);
        QDirIterator it(absolutePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString entry = it.next();
            // takeAway() stands before the && so that it runs for the remaining entries after one
            // was kept. With "a" and "b" as seen and "c" new, "a" and "b" go, "c" stays, and the
            // folder stays with it.
            allGone = takeAway(entry, journalPath + QLatin1Char('/') + it.fileName()) && allGone;
        }
    }
    // The folder is removed after its iterator and permission guard have gone out of scope, and in
    // the mode that demands an empty folder.
    return allGone && removeEntry(absolutePath, journalPath, true, false);
}

// Carries out a trash order, keeping dehydrated placeholders out of the trash. In a folder they
// are deleted first; if one of them has to stay, the folder is not moved at all. What remains then
// decides between a move to the trash and a plain removal of empty folders.
bool PropagateLocalRemove::trashContentOf(const QString &absolutePath, const QString &journalPath, bool isDirectory, const TrashOrder *order)
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (!isDirectory) {
        if (vfs && vfs->isDehydratedPlaceholder(absolutePath)) {
            return removeEntry(absolutePath, journalPath, false, false);
        }
        return moveToTrash(absolutePath, journalPath, false, order);
    }
    bool holdsContent = false;
    if (!removePlaceholdersIn(absolutePath, journalPath, &holdsContent)) {
        return false;
    }
    if (!holdsContent) {
        // Folders alone: nothing for the trash to keep.
        return removeFolders(absolutePath, journalPath);
    }
    return moveToTrash(absolutePath, journalPath, true, order);
}

// Returns whether all placeholders met on the way could go. The flag behind holdsContent is only
// ever raised here, never lowered, so it adds up over the recursion and the caller must start it
// at false.
bool PropagateLocalRemove::removePlaceholdersIn(const QString &absolutePath, const QString &journalPath, bool *holdsContent)
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    const LocalDestructionCheck check(*propagator());
    bool allGone = true;
    FileSystem::FilePermissionsRestore permissions(absolutePath, FileSystem::FolderPermissions::ReadWrite);
    QDirIterator it(absolutePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString entryJournalPath = journalPath + QLatin1Char('/') + it.fileName();
        if (info.isDir() && !info.isSymLink()) {
            // Counts as content and is not entered, so nothing on the other file system is
            // deleted.
            if (FileSystem::isJunction(entry)) {
                *holdsContent = true;
                continue;
            }
            allGone = removePlaceholdersIn(entry, entryJournalPath, holdsContent) && allGone;
            continue;
        }
        // Without a virtual file system there are no placeholders, and each file counts as
        // content. So does a link, which is not followed.
        if (!vfs || info.isSymLink() || !vfs->isDehydratedPlaceholder(entry)) {
            *holdsContent = true;
            continue;
        }
        // A placeholder the run decided about holds nothing; one that came
        // or changed since stays, and so does its folder.
        const auto finding = check.check(entry, entryJournalPath);
        if (finding == Finding::Gone) {
            continue;
        }
        if (!LocalDestructionCheck::mayGo(finding)) {
            keep(entry, finding);
            allGone = false;
            continue;
        }
        // Deleted with its own journal path, so that its record can be dropped even if the folder
        // itself ends up staying.
        allGone = removeEntry(entry, entryJournalPath, false, false) && allGone;
    }
    return allGone;
}

// Works from the innermost folders outwards and lists nothing but real folders. A file that
// arrived after the check for content is therefore not touched here: it makes its folder
// non-empty, and removeEntry() keeps that folder.
bool PropagateLocalRemove::removeFolders(const QString &absolutePath, const QString &journalPath)
{
    bool allGone = true;
    {
        FileSystem::FilePermissionsRestore permissions(absolutePath, FileSystem::FolderPermissions::ReadWrite);
        QDirIterator it(absolutePath, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        while (it.hasNext()) {
            const QString entry = it.next();
            allGone = removeFolders(entry, journalPath + QLatin1Char('/') + it.fileName()) && allGone;
        }
    }
    // Only while empty: what arrived meanwhile stays.
    return allGone && removeEntry(absolutePath, journalPath, true, false);
}

// Changes nothing on disk, so takeAwayFolder() can still choose the other way after a false. An
// empty folder yields true.
bool PropagateLocalRemove::goesWhole(const QString &absolutePath, const QString &journalPath) const
{
    const LocalDestructionCheck check(*propagator());
    const auto &vfs = propagator()->syncOptions()._vfs;
    QDirIterator it(absolutePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString entryJournalPath = journalPath + QLatin1Char('/') + it.fileName();
        const auto finding = check.check(entry, entryJournalPath);
        // An entry with its own order is left to takeAway(), which compares its inode and reports
        // it separately.
        if (!LocalDestructionCheck::mayGo(finding) || trashOrderOf(entry)) {
            return false;
        }
        // Goes along with all that is in it, so there is no need to look inside.
        if (finding == Finding::Disposable) {
            continue;
        }
        // Real folders are searched further; for files and links the question is whether they are
        // placeholders, which would have to be deleted instead of trashed.
        if (info.isDir() && !info.isSymLink() ? !goesWhole(entry, entryJournalPath) : vfs && vfs->isDehydratedPlaceholder(entry)) {
            return false;
        }
    }
    return true;
}

// A null order means the move comes from the general trash setting and has no row of its own to
// report. If the move fails, the entry is not deleted as a fallback: the failure is noted and the
// entry stays.
bool PropagateLocalRemove::moveToTrash(const QString &absolutePath, const QString &journalPath, bool isDirectory, const TrashOrder *order)
{
    auto *p = propagator();
    emit p->touchedFile(absolutePath);
    QString trashedPath;
    QString error;
    if (!FileSystem::moveToTrash(absolutePath, p->localPath(), &trashedPath, &error)) {
        qCWarning(lcPropagateLocalRemove) << "move to trash failed" << absolutePath << error;
        fail(tr("Could not move \"%1\" to the trash: %2. It stays where it is").arg(relativePath(absolutePath), error));
        return false;
    }
    qCInfo(lcPropagateLocalRemove) << "Moved" << absolutePath << "to the trash at" << trashedPath;
    // Both paths are noted, since either may hold the record: "Docs/a.txt" in the journal can be
    // "Papers/a.txt" on disk after a folder rename in this run.
    _gone.emplace_back(journalPath, isDirectory);
    _gone.emplace_back(relativePath(absolutePath), isDirectory);
    // Said once it is true, also of what went with a folder.
    reportTrashed(order, trashedPath);
    if (isDirectory) {
        const QString below = absolutePath + QLatin1Char('/');
        // Example: "/s/Docs" went to "/t/Docs", so the order for "/s/Docs/a.txt" is reported at
        // "/t/Docs/a.txt". The slash at the end of the prefix keeps "/s/Docs2" from matching. An
        // unknown trash path is passed on empty.
        for (auto it = p->trashOrders().cbegin(); it != p->trashOrders().cend(); ++it) {
            if (it.key().startsWith(below)) {
                reportTrashed(&it.value(), trashedPath.isEmpty() ? trashedPath : trashedPath + it.key().mid(absolutePath.size()));
            }
        }
    }
    return true;
}

void PropagateLocalRemove::reportTrashed(const TrashOrder *order, const QString &trashedPath)
{
    if (!order || !order->row) {
        return;
    }
    // A copy is changed and sent, so the row held by the order stays as it was. It goes straight
    // to the propagator, not through done(), and therefore neither touches the blacklist nor ends
    // this job.
    auto row = SyncFileItemPtr::create(*order->row);
    row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    row->_status = SyncFileItem::SoftError;
    row->_errorString = trashedPath.isEmpty()
        ? tr("Moved to the trash: %1").arg(order->reason)
        : tr("Moved to the trash: %1. It is now at \"%2\"").arg(order->reason, QDir::toNativeSeparators(trashedPath));
    propagator()->emitItemCompleted(row, ErrorCategory::None);
}

// Deletes for good, in one of three ways: a folder with everything in it if whole is set, a folder
// that must be empty, or a single file or link. Paths are added to _gone only after a successful
// removal.
bool PropagateLocalRemove::removeEntry(const QString &absolutePath, const QString &journalPath, bool isDirectory, bool whole)
{
    auto *p = propagator();
    emit p->touchedFile(absolutePath);
    bool removed = false;
    QString error;
    if (isDirectory && whole) {
        QStringList errors;
        removed = FileSystem::removeRecursively(absolutePath, nullptr, &errors);
        error = errors.join(QLatin1String("; "));
    } else if (isDirectory) {
        // Only while empty: what arrived since the walk stays.
        removed = QDir().rmdir(absolutePath);
        // A folder that is not empty is kept as holding something new, which is no failure. An
        // empty one that still cannot be removed is a failure, and one that vanished in the
        // meantime counts as removed.
        if (!removed && QFileInfo::exists(absolutePath)) {
            if (!QDir(absolutePath).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                keep(absolutePath, Finding::New);
                return false;
            }
            error = tr("the folder cannot be removed");
        }
        removed = removed || !QFileInfo::exists(absolutePath);
    } else {
        removed = FileSystem::remove(absolutePath, &error);
    }
    if (!removed) {
        qCWarning(lcPropagateLocalRemove) << "remove failed" << absolutePath << error;
        fail(tr("Could not remove \"%1\": %2").arg(relativePath(absolutePath), error));
        return false;
    }
    _gone.emplace_back(journalPath, isDirectory);
    _gone.emplace_back(relativePath(absolutePath), isDirectory);
    return true;
}

// Counts each kept entry but remembers one for the message. If "a" is kept as new and then the
// mount point "m", "m" takes its place, and later entries no longer replace it. The count is
// raised on the left of the ||, where it is evaluated on each call.
void PropagateLocalRemove::keep(const QString &absolutePath, Finding finding)
{
    qCInfo(lcPropagateLocalRemove) << "Keeping" << absolutePath << ": it is not what the run decided to remove" << finding;
    // A mount point is named first: nothing the user does to it settles it.
    if (_keptCount++ == 0 || (finding == Finding::Mounted && _firstKeptFinding != Finding::Mounted)) {
        _firstKept = relativePath(absolutePath);
        _firstKeptFinding = finding;
    }
    // Tells start() whether another sync is worthwhile; kept mount points alone do not ask for
    // one.
    _keptOtherThanMounts = _keptOtherThanMounts || finding != Finding::Mounted;
}

void PropagateLocalRemove::fail(const QString &message)
{
    // The first failure is the one shown to the user; the walk goes on after it, and later ones
    // are left to the log.
    if (_failure.isEmpty()) {
        _failure = message;
    }
}

// Needed when the entry did not go completely; after a full removal start() deletes the item's
// record itself. A record that cannot be deleted is logged and does not change the job's result.
void PropagateLocalRemove::forgetWhatWent()
{
    auto *journal = propagator()->_journal;
    for (const auto &[path, isDirectory] : _gone) {
        if (!path.isEmpty() && !journal->deleteFileRecord(path, isDirectory)) {
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << path;
        }
    }
    _gone.clear();
}

QString PropagateLocalRemove::keptMessage() const
{
    // The named entry is not part of the number: with three kept, the text names one and speaks of
    // 2 more. A single kept entry gets the text for its finding, and the folders above are
    // mentioned if it is not the item itself.
    if (_keptCount > 1 && _firstKeptFinding == Finding::Mounted) {
        return tr("\"%1\" is another file system mounted here, and %n more entries changed or are new since the sync looked: they are "
                  "kept, with the folders above them",
            nullptr, _keptCount - 1)
            .arg(_firstKept);
    }
    if (_keptCount > 1) {
        return tr("\"%1\" and %n more entries changed or are new since the sync looked: they are kept, with the folders above them", nullptr,
            _keptCount - 1)
            .arg(_firstKept);
    }
    const QString text = LocalDestructionCheck::keptText(_firstKeptFinding, _firstKept);
    return _firstKept == _item->_file ? text : tr("%1, with the folders above it").arg(text);
}

QString PropagateLocalRemove::relativePath(const QString &absolutePath) const
{
    const QString root = propagator()->fullLocalPath(QString());
    // A path outside the sync folder comes back unchanged, so messages still name it in full.
    return absolutePath.startsWith(root) ? absolutePath.mid(root.size()) : absolutePath;
}

}
