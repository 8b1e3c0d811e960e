#include "contentkeeper.h"

#include "excludedfiles.h"
#include "filepermissionsrestore.h"
#include "filesystem.h"
#include "localonlycheck.h"
#include "platform/filefront.h"
#include "propagatedownload.h"
#include "remotepermissions.h"
#include "restoredentries.h"
#include "servercontentguard.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <optional>

namespace VRN {

Q_LOGGING_CATEGORY(lcContentKeeper, "brightmere.sync.contentkeeper", QtInfoMsg)

namespace {

    QString tr(const char *text) { return QCoreApplication::translate("VRN::ContentKeeper", text); }

    // The item does nothing this run, without a status or message of its own.
    void leaveForNextRun(SyncFileItem &item)
    {
        item._instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item._status = SyncFileItem::NoStatus;
        item._errorString.clear();
    }

    bool existsOnDisk(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    QString parentOf(const QString &path)
    {
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash > 0 ? path.left(slash) : QString();
    }

    bool isAtOrBelow(const QString &path, const QString &folder)
    {
        return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
    }

    // The item removes on the server what the journal recorded there.
    void removeThereAsRecorded(SyncFileItem &item, const SyncJournalFileRecord &record)
    {
        item._instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item._direction = SyncFileItem::Up;
        item._isRestoration = false;
        item._type = record._type;
        item._etag = record._etag;
        item._errorString.clear();
    }

    // A folder removed here that discovery makes again from the server, for
    // what changed in it there.
    bool isFolderMadeAgainHere(const SyncFileItem &item)
    {
        return item.isDirectory() && item._instruction == DorvEnums::DORV_INSTRUCTION_NEW && item._direction == SyncFileItem::Down;
    }

    // The journal path of an item; below a folder the user moved, its
    // `_file` is already the folder's new place.
    QString journalPathOf(const SyncFileItem &item)
    {
        return item._originalFile.isEmpty() ? item._file : item._originalFile;
    }

    // Files the run removes on the server, by journal path, as the records
    // of their placeholders name them.
    QHash<QString, SyncFileItemPtr> fileRemovalsThere(const SyncFileItemVector &items)
    {
        QHash<QString, SyncFileItemPtr> removed;
        for (const auto &item : items) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up && !item->isDirectory()) {
                removed.insert(journalPathOf(*item), item);
            }
        }
        return removed;
    }

    // The record a dehydrated placeholder stands for, found by its inode.
    bool recordOfPlaceholder(Vfs *vfs, SyncJournalDb *journal, const QString &absolutePath, SyncJournalFileRecord *record)
    {
        quint64 inode = 0;
        return vfs && journal && vfs->isDehydratedPlaceholder(absolutePath) && FileSystem::getInode(absolutePath, &inode) && inode != 0
            && journal->getFileRecordByInode(inode, record) && record->isValid();
    }

    // An item that brings server content into the local tree.
    bool bringsContentDown(const SyncFileItem &item)
    {
        if (item._direction != SyncFileItem::Down) {
            return false;
        }
        switch (item._instruction) {
        case DorvEnums::DORV_INSTRUCTION_NEW:
        case DorvEnums::DORV_INSTRUCTION_SYNC:
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
        case DorvEnums::DORV_INSTRUCTION_RENAME:
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
            return true;
        default:
            return false;
        }
    }

    // The same, or a file's conflict: the server's version comes down at
    // its place, beside a copy of what is here.
    bool bringsServerFileDown(const SyncFileItem &item)
    {
        return bringsContentDown(item) || (item._instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT && !item.isDirectory());
    }

    // The files below `absoluteFolder`, at any depth, links left out.
    QStringList filesBelow(const QString &absoluteFolder)
    {
        QStringList files;
        QDirIterator it(absoluteFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isSymLink()) {
                files.append(path);
            }
        }
        return files;
    }

    // An item of the run that brings the server's file `fileId` down here.
    bool bringsFileIdDown(const SyncFileItemVector &items, const QByteArray &fileId)
    {
        return std::any_of(items.cbegin(), items.cend(), [&fileId](const SyncFileItemPtr &item) {
            return item->_direction == SyncFileItem::Down && item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE && item->_fileId == fileId;
        });
    }

    // An item that brings a server change below `folder` here.
    bool hasServerChangeBelow(const SyncFileItemVector &items, const QString &folder)
    {
        const QString below = folder + QLatin1Char('/');
        return std::any_of(items.cbegin(), items.cend(), [&below](const SyncFileItemPtr &item) {
            if (item->_direction != SyncFileItem::Down) {
                return false;
            }
            switch (item->_instruction) {
            case DorvEnums::DORV_INSTRUCTION_NEW:
            case DorvEnums::DORV_INSTRUCTION_SYNC:
            case DorvEnums::DORV_INSTRUCTION_REMOVE:
            case DorvEnums::DORV_INSTRUCTION_RENAME:
            case DorvEnums::DORV_INSTRUCTION_CONFLICT:
            case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
                break;
            default:
                return false;
            }
            return item->_file.startsWith(below) || item->destination().startsWith(below) || item->_originalFile.startsWith(below);
        });
    }

}

ContentKeeper::ContentKeeper(const QString &localRoot, SyncJournalDb *journal, Vfs *vfs, ExcludedFiles *excludes)
    : _localRoot(localRoot.endsWith(QLatin1Char('/')) ? localRoot : localRoot + QLatin1Char('/'))
    , _journal(journal)
    , _vfs(vfs)
    , _excludes(excludes)
    , _adjust([](const QString &path, SyncFileItem::Direction) { return path; })
{
}

void ContentKeeper::addRefusedMove(const SyncFileItemPtr &item, const QString &originalPath)
{
    _refusedMoves.append({ item, originalPath });
}

void ContentKeeper::apply(SyncFileItemVector &items)
{
    restorePlaceholdersWrittenOver(items);
    indexItems(items);
    dropRemovalsCarriedByRenames(items);
    moveBackFoldersMovedIntoThemselves(items);
    keepMovesIntoRemovedFolders(items);
    removeThereWhatWasRemovedInKeptSources(items);
    swapBackRefusedTypeChanges(items);
    swapBackWithoutNameAside(items);
    swapBackRenamesOntoKeptFiles(items);
    putBackRefusedMoves(items);
    removeFoldersAtMoveTargets(items);
    keepFoldersMovingAway(items);
    freeTargetsGoneOnServer(items);
    leaveReplacedFoldersToTheirMoves(items);
    moveBackFromFoldersBack(items);
    keepFilesBackInTheirPlace(items);
    restoreFoldersWithServerChanges(items);
    removeExcludedPlaceholdersOfRemovedFiles(items);
    keepRestoresOfPlaceholdersMovingAway(items);
    keepServerContent(items);
    dropPlaceholdersOfRestoredFiles(items);
    carryRecordsOfRefusedReplacements(items);
    trashLocalOnlyContent(items);
    showPlaceholdersInRefusedFolders(items);
    explainFoldersBackForServerChanges(items);
}

int ContentKeeper::removalsItMayAdd(const SyncFileItemVector &items) const
{
    if (!_journal) {
        return 0;
    }
    QSet<QString> counted;
    QList<QPair<QString, QString>> folders;
    for (const auto &item : items) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
            counted.insert(item->_file);
            counted.insert(journalPathOf(*item));
        } else if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up && item->isDirectory()
            && !item->_originalFile.isEmpty() && !item->_renameTarget.isEmpty()) {
            // A move the server may hold back.
            folders.append({ item->_renameTarget, item->_originalFile });
        }
    }
    for (const auto &[item, originalPath] : std::as_const(_refusedMoves)) {
        if (item->isDirectory() && !originalPath.isEmpty()) {
            folders.append({ item->_file, originalPath });
        }
    }
    for (auto it = _sourcesKeptForMovesIntoRemoved.cbegin(); it != _sourcesKeptForMovesIntoRemoved.cend(); ++it) {
        folders.append({ it.value(), it.key() });
    }
    // As removeThereWhatWasRemovedIn() finds them, less what may spare them.
    int count = 0;
    for (const auto &[folder, origin] : std::as_const(folders)) {
        _journal->getFilesBelowPath(origin.toUtf8(), [&](const SyncJournalFileRecord &record) {
            if (record.isDirectory() || counted.contains(record.path())) {
                return;
            }
            const QFileInfo here(_localRoot + folder + record.path().mid(origin.size()));
            if (!existsOnDisk(here.filePath()) || (here.isDir() && !here.isSymLink()) || isOtherFileThan(here.filePath(), record)) {
                counted.insert(record.path());
                ++count;
            }
        });
    }
    return count;
}

void ContentKeeper::showPlaceholdersInRefusedFolders(SyncFileItemVector &items)
{
    if (!_vfs) {
        return;
    }
    for (const auto &item : std::as_const(items)) {
        const QString absolutePath = _localRoot + item->_file;
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE || !_placeholdersInRefusedFolders.contains(item->_file)
            || _pathsToTrash.contains(absolutePath) || QFileInfo(absolutePath).isDir() || !_vfs->isDehydratedPlaceholder(absolutePath)) {
            continue;
        }
        addRowAt(item->_file, DorvEnums::ItemTypeVirtualFile, SyncFileItem::None, item->_errorString);
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
    }
}

void ContentKeeper::explainFoldersBackForServerChanges(const SyncFileItemVector &items)
{
    if (_foldersBackForServerChanges.isEmpty()) {
        return;
    }
    QSet<QString> comingBack;
    for (const auto &item : items) {
        if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down
            && _foldersBackForServerChanges.contains(item->_file)) {
            comingBack.insert(item->_file);
        }
    }
    for (const auto &item : items) {
        if (!comingBack.contains(item->_file) || isBelowAny(comingBack, parentOf(item->_file))) {
            continue;
        }
        addRow(item, SyncFileItem::SoftError,
            tr("Brought back: another client changed \"%1\" in it").arg(_foldersBackForServerChanges.value(item->_file)));
    }
}

void ContentKeeper::indexItems(const SyncFileItemVector &items)
{
    for (const auto &item : items) {
        const bool up = item->_direction == SyncFileItem::Up;
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Down) {
            _renamedHere.insert(item->_file, item);
            // The local source is where the folder is now, below a folder
            // moved here too; one carried by its folder's rename, already
            // at its target, is found through that one's.
            if (item->isDirectory() && item->_file != item->_renameTarget) {
                _renameTargetsHere.insert(item->_renameTarget, item->_file);
            }
        }
        if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
            (up ? _removedThere : _removedHere).insert(item->_file, item);
        }
        if (up && !item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
            _replacedThere.insert(item->_file, item);
        }
        if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
            _folderUpdates.insert(item->_file, item);
        }
        if (up && item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
            _movedThere.insert(item->_originalFile, item);
        }
    }
}

void ContentKeeper::restorePlaceholdersWrittenOver(SyncFileItemVector &items)
{
    if (_placeholdersKeptForRefusedMoves.isEmpty() || !_journal || !_vfs) {
        return;
    }
    // A program wrote over the moved placeholder, which now holds its own
    // content and waits with its row: the old version is only on the
    // server, and comes back at its old place as a placeholder. So does
    // one the user removed instead of moving it with its folder.
    QHash<quint64, QString> writtenOver;
    QSet<QString> foldersRestored;
    for (const auto &item : items) {
        quint64 inode = 0;
        if (item->_direction == SyncFileItem::Up && item->_type == DorvEnums::ItemTypeFile
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE)
            && !_vfs->isDehydratedPlaceholder(_localRoot + item->_file) && FileSystem::getInode(_localRoot + item->_file, &inode)) {
            writtenOver.insert(inode, _localRoot + item->_file);
        }
        if (item->_isRestoration && item->isDirectory() && item->_direction == SyncFileItem::Down
            && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW) {
            foldersRestored.insert(item->_file);
        }
    }
    for (const auto &item : std::as_const(_placeholdersKeptForRefusedMoves)) {
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(item->_file, &record) || !record.isValid() || existsOnDisk(_localRoot + item->_file)
            || !(QFileInfo(_localRoot + parentOf(item->_file)).isDir() || foldersRestored.contains(parentOf(item->_file)))) {
            continue;
        }
        const bool isWrittenOver = writtenOver.contains(record._inode) && isPlaceholderOfRecord(writtenOver.value(record._inode), record);
        if (!isWrittenOver) {
            // A placeholder of the record anywhere here still reads the
            // server's file through it.
            if (record._inode == 0) {
                continue;
            }
            const QString moved = localFileWithInode(record._inode);
            if (!moved.isEmpty() && isPlaceholderOfRecord(moved, record)) {
                continue;
            }
        }
        qCInfo(lcContentKeeper) << "Restoring the placeholder" << item->_file
                                << (isWrittenOver ? ": its moved copy holds new content" : ": it is gone here");
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = tr("Moved to invalid target, restoring");
        items.insert(std::lower_bound(items.begin(), items.end(), item), item);
    }
}

void ContentKeeper::dropRemovalsCarriedByRenames(const SyncFileItemVector &items)
{
    if (_renamedHere.isEmpty()) {
        return;
    }
    // A server rename found after its source was taken for removed: what
    // discovery saw below the old name goes along with the rename. Only
    // items seen at their old name: a removal found while walking the
    // renamed folder (at its new name) is the server's own and stands.
    QHash<QString, SyncFileItemPtr> sources;
    for (const auto &rename : std::as_const(_renamedHere)) {
        sources.insert(rename->_originalFile, rename);
    }
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Down
            || item->_file != item->_originalFile) {
            continue;
        }
        QString source;
        if (isBelowAny(sources, item->_file, &source) && (source == item->_file || sources.value(source)->isDirectory())) {
            qCInfo(lcContentKeeper) << "Not removing" << item->_file << "here:" << source << "is renamed on the server, with it";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            _removedHere.remove(item->_file);
        }
    }
}

QString ContentKeeper::localPathNow(const QString &path) const
{
    // Where a path of the tree after this run's server renames is before them.
    QString target;
    if (!isBelowAny(_renameTargetsHere, path, &target)) {
        return path;
    }
    return _renameTargetsHere.value(target) + path.mid(target.size());
}

template <typename Map>
bool ContentKeeper::isBelowAny(const Map &folders, const QString &path, QString *folder)
{
    if (folders.isEmpty()) {
        return false;
    }
    for (QString candidate = path; !candidate.isEmpty(); candidate = parentOf(candidate)) {
        if (folders.contains(candidate)) {
            if (folder) {
                *folder = candidate;
            }
            return true;
        }
    }
    return false;
}

QString ContentKeeper::destroyedFolderAbove(const QString &path) const
{
    QString folder;
    if (isBelowAny(_removedHere, path, &folder) || isBelowAny(_renamedHere, path, &folder)) {
        return folder;
    }
    return {};
}

QString ContentKeeper::goneFolderAbove(const SyncFileItemVector &items, const QString &path) const
{
    for (QString folder = parentOf(path); !folder.isEmpty(); folder = parentOf(folder)) {
        if (isFolderGone(items, folder)) {
            return folder;
        }
    }
    return {};
}

bool ContentKeeper::isFolderGone(const SyncFileItemVector &items, const QString &folder) const
{
    if (!_journal || !_goneOnServer.contains(folder) || _adjust(folder, SyncFileItem::Down) != folder) {
        return false;
    }
    SyncJournalFileRecord record;
    QByteArray fileId;
    if (_journal->getFileRecord(folder, &record) && record.isValid()) {
        fileId = record.isDirectory() ? record._fileId : QByteArray();
    } else {
        fileId = _forgottenFileIds.value(folder);
    }
    if (fileId.isEmpty()) {
        return false;
    }
    // Not at its path is not gone: a folder the server moved still has
    // its file id, in the journal or among what this run found.
    bool elsewhere = false;
    if (!_journal->getFileRecordsByFileId(fileId, [&elsewhere, &folder](const SyncJournalFileRecord &other) {
            elsewhere = elsewhere || other.path() != folder;
        })) {
        return false;
    }
    elsewhere = elsewhere || std::any_of(items.cbegin(), items.cend(), [&fileId, &folder](const SyncFileItemPtr &item) {
        return item->_fileId == fileId && item->_file != folder;
    });
    return !elsewhere;
}

void ContentKeeper::moveBackFoldersMovedIntoThemselves(SyncFileItemVector &items)
{
    if (!_journal || _renameTargetsHere.isEmpty()) {
        return;
    }
    // A folder moved here into one the server moved into it: on the server
    // it would go inside itself. The server's move stands, and the folder
    // goes back to its place, around the other; discovery took it for new
    // below its own removal, and its content for removed on the server.
    QHash<QString, SyncFileItemPtr> byPath;
    for (const auto &item : std::as_const(items)) {
        byPath.insert(item->_file, item);
    }
    for (const auto &moved : std::as_const(items)) {
        if (moved->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || moved->_direction != SyncFileItem::Down
            || !moved->_synchronizationOptions.testFlag(SyncFileItem::MoveToClientTrashBin)) {
            continue;
        }
        const QString movedTo = localPathNow(moved->_file);
        quint64 inode = 0;
        SyncJournalFileRecord record;
        // A new file can get a removed folder's inode: only a folder here is
        // that folder.
        if (movedTo == moved->_file || !FileSystem::getInode(_localRoot + movedTo, &inode) || inode == 0
            || !_journal->getFileRecordByInode(inode, &record) || !record.isValid() || !record.isDirectory()
            || !isEntryOfRecord(_localRoot + movedTo, record)) {
            continue;
        }
        const QString source = record.path();
        const auto sourceItem = byPath.value(source);
        const bool sourceGoes = sourceItem
            && ((sourceItem->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && sourceItem->_direction == SyncFileItem::Up)
                || (sourceItem->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && sourceItem->_direction == SyncFileItem::Down));
        if (!moved->_file.startsWith(source + QLatin1Char('/')) || !sourceGoes || !moveBackOrAside(items, movedTo, source)) {
            continue;
        }
        qCInfo(lcContentKeeper) << source << "was moved to" << movedTo << "in a folder the server moved into it: moved it back";
        const QString into = localPathNow(parentOf(moved->_file));
        addRow(sourceItem, SyncFileItem::SoftError,
            tr("Moved back to \"%1\": the folder \"%2\" it was moved into was moved into it on the server").arg(source, into));
        sourceItem->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        moved->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        // What it holds is here again: nothing below it goes on the
        // server, nor is made again here.
        const QString below = source + QLatin1Char('/');
        for (const auto &item : std::as_const(items)) {
            if (!item->_file.startsWith(below)) {
                continue;
            }
            const bool removedThere = item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
            const bool madeAgain = item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down
                && item->isDirectory() && QFileInfo(_localRoot + item->_file).isDir();
            if (removedThere || madeAgain) {
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
        }
        for (auto it = _removedThere.begin(); it != _removedThere.end();) {
            it = it.key() == source || it.key().startsWith(below) ? _removedThere.erase(it) : std::next(it);
        }
        _needsFollowUp = true;
    }
    moveBackFoldersMovedBelowThemselves(items);
}

bool ContentKeeper::isMovedOutOf(const SyncFileItemPtr &item, const QString &folder)
{
    // Moved away from below the folder before the folder moved: the move is
    // the user's own, and what it holds goes along with it.
    return item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
        && !isAtOrBelow(item->destination(), folder);
}

void ContentKeeper::moveBackFoldersMovedBelowThemselves(SyncFileItemVector &items)
{
    // The same seen from the other side: the folder's own walk came first,
    // and discovery took the folder for moved on the server below itself,
    // through the server's move of the folder it now sits in.
    for (const auto &moved : std::as_const(items)) {
        const QString source = moved->_originalFile;
        const QString target = moved->_renameTarget;
        if (moved->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || moved->_direction != SyncFileItem::Up || !moved->isDirectory()
            || !target.startsWith(source + QLatin1Char('/'))) {
            continue;
        }
        const QString movedTo = localPathNow(target);
        SyncJournalFileRecord record;
        if (movedTo == target || !recordByInode(_localRoot + movedTo, &record) || record.path() != source
            || !moveBackOrAside(items, movedTo, source)) {
            continue;
        }
        qCInfo(lcContentKeeper) << source << "was moved to" << movedTo << "in a folder the server moved into it: moved it back";
        auto rowItem = SyncFileItemPtr::create(*moved);
        rowItem->_renameTarget.clear();
        addRow(rowItem, SyncFileItem::SoftError,
            tr("Moved back to \"%1\": the folder \"%2\" it was moved into was moved into it on the server")
                .arg(source, parentOf(movedTo)));
        moved->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        _movedThere.remove(source);
        // Its move is not made: what the run puts back into it goes to its
        // old place, not below its new name.
        _adjust = [adjust = _adjust, source, target](const QString &path, SyncFileItem::Direction direction) {
            const QString adjusted = adjust(path, direction);
            return direction == SyncFileItem::Up && isAtOrBelow(adjusted, target) ? source + adjusted.mid(target.size()) : adjusted;
        };
        // The server's moved folder inside it goes as the server has it.
        lookAgainBelowFolderBack(items, source, target);
    }
}

void ContentKeeper::lookAgainBelowFolderBack(SyncFileItemVector &items, const QString &source, const QString &target)
{
    // A folder whose move is not made is back at its old place: what
    // discovery saw below its new name, and at its old place while it was
    // gone from there, is looked at again once it is back. Below its new
    // name, a removal would go to the server where the folder is not, and
    // a download make the new name again.
    const QString belowTarget = target + QLatin1Char('/');
    const QString belowSource = source + QLatin1Char('/');
    QStringList movesNotMade;
    for (const auto &item : std::as_const(items)) {
        const bool atTarget = item->_file.startsWith(belowTarget) || item->destination().startsWith(belowTarget);
        const bool atSource = item->_file.startsWith(belowSource) && localPathNow(item->_file) == item->_file
            && !isMovedOutOf(item, source);
        if (atTarget || atSource) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up) {
                movesNotMade.append(item->_originalFile);
            }
            // A server change left for the next run: that run lists its
            // folder again, whose new ETag this run would otherwise store.
            if (_journal && item->_direction == SyncFileItem::Down && item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE) {
                const QString there = isAtOrBelow(item->_file, target) ? source + item->_file.mid(target.size()) : item->_file;
                _journal->schedulePathForRemoteDiscovery(parentOf(there));
            }
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            _removedThere.remove(item->_file);
            _movedThere.remove(item->_originalFile);
        }
    }
    keepFoldersOfMovesNotMade(items, movesNotMade);
    _needsFollowUp = true;
}

void ContentKeeper::keepFoldersOfMovesNotMade(SyncFileItemVector &items, const QStringList &sources)
{
    // A folder whose files were moved into the folder moved back keeps
    // them on the server until their moves are made: it is not removed
    // or replaced there meanwhile.
    for (const auto &item : std::as_const(items)) {
        const bool goes = item->_direction == SyncFileItem::Up
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE || item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE);
        const QString below = item->_file + QLatin1Char('/');
        const auto held = std::find_if(sources.cbegin(), sources.cend(), [&below](const QString &source) { return source.startsWith(below); });
        if (!goes || held == sources.cend()) {
            continue;
        }
        qCInfo(lcContentKeeper) << "Not replacing" << item->_file << "on the server: the move of" << *held << "waits";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        addRow(item, SyncFileItem::SoftError, tr("Waits until \"%1\" has moved on the server").arg(*held));
    }
}

void ContentKeeper::keepMovesIntoRemovedFolders(SyncFileItemVector &items)
{
    // Entries new here inside folders the server removes, by inode: what
    // the user moved there from a place the run would remove on the server.
    // Below a folder the server moved they are still at its old place here.
    QHash<quint64, SyncFileItemPtr> newHere;
    for (const auto &item : std::as_const(items)) {
        quint64 inode = 0;
        const bool trashed = item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down
            && item->_synchronizationOptions.testFlag(SyncFileItem::MoveToClientTrashBin);
        if ((trashed || isPlaceholderInFolderPlace(*item) || isPlaceholderInRemovedFilePlace(*item))
            && FileSystem::getInode(_localRoot + localPathNow(item->_file), &inode) && inode != 0) {
            newHere.insert(inode, item);
        }
    }
    // Folders the server removed that go up again, for what changed in
    // them here: what discovery took for new in them is removed here all
    // the same.
    QSet<QString> restored;
    if (!newHere.isEmpty() || !_replacedThere.isEmpty()) {
        for (const auto &item : std::as_const(items)) {
            SyncJournalFileRecord record;
            if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up
                && _journal && _journal->getFileRecord(item->_file, &record) && record.isValid() && record.isDirectory()) {
                restored.insert(item->_file);
            }
        }
    }
    // Folders new here in them, by inode: what the user moved there, where
    // a file here takes the place of a folder. Where the server takes
    // nothing new, discovery sends them to the trash with their folder.
    QHash<quint64, SyncFileItemPtr> foldersNewHere;
    if (!_replacedThere.isEmpty()) {
        for (const auto &item : std::as_const(items)) {
            quint64 inode = 0;
            const bool trashed = item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down
                && item->_synchronizationOptions.testFlag(SyncFileItem::MoveToClientTrashBin);
            const bool goesUp = item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up;
            if (item->isDirectory() && (goesUp || trashed)
                && (isBelowAny(_removedHere, parentOf(item->_file)) || isBelowAny(restored, parentOf(item->_file)))
                && FileSystem::getInode(_localRoot + localPathNow(item->_file), &inode) && inode != 0) {
                foldersNewHere.insert(inode, item);
            }
        }
    }
    // Folders moved back, by their old place.
    QStringList movedBackFolders;
    // True when the content went back to its old place.
    const auto moveSourceBack = [&](const SyncFileItemPtr &source, const QString &oldPlace, const QString &movedTo, const QString &folder) {
        // Both places as they are here before the run's server renames,
        // which then take the content along.
        const QString from = existsOnDisk(_localRoot + movedTo) ? movedTo : localPathNow(movedTo);
        if (destroyedFolderAbove(oldPlace).isEmpty() && moveBackOrAside(items, from, localPathNow(oldPlace))) {
            addRow(source, SyncFileItem::SoftError,
                tr("Moved back to \"%1\": the folder \"%2\" it was moved into was removed on the server").arg(oldPlace, folder));
            // Folders of its old place that the run removes there come back
            // with it: the server would take its content along.
            for (QString above = parentOf(localPathNow(oldPlace)); !above.isEmpty(); above = parentOf(above)) {
                const auto removal = _removedThere.take(above);
                if (removal && removal->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && removal->_direction == SyncFileItem::Up) {
                    qCInfo(lcContentKeeper) << "Restoring the folder" << above << "with" << oldPlace;
                    removal->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
                    removal->_direction = SyncFileItem::Down;
                    removal->_isRestoration = true;
                }
            }
            // What changed in it goes up from its old place.
            _needsFollowUp = true;
            if (source->isDirectory()) {
                movedBackFolders.append(localPathNow(oldPlace));
            }
            return true;
        }
        return false;
    };
    const auto keepSource = [&](const SyncFileItemPtr &source, const QString &oldPlace, const QString &movedTo, const QString &folder) {
        // The server keeps the source either way; the content comes back to
        // it here, or waits in the trash.
        source->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        if (source->isDirectory() && _journal) {
            // What the server added at the source was left to the move, which
            // is not made: the next run lists the source again and takes it.
            _journal->schedulePathForRemoteDiscovery(source->_originalFile);
            _needsFollowUp = true;
        }
        if (moveSourceBack(source, oldPlace, movedTo, folder)) {
            return true;
        }
        const QString now = _localRoot + (existsOnDisk(_localRoot + movedTo) ? movedTo : localPathNow(movedTo));
        if (!source->isDirectory() && _vfs && _vfs->isDehydratedPlaceholder(now)) {
            // A placeholder is never content: the trash would keep nothing
            // of the file, which only the server has. The walk of the
            // removed folder puts it back once its place is free, or leaves
            // the file to the server.
            qCInfo(lcContentKeeper) << now << "is a placeholder: it does not go to the trash for" << oldPlace;
            return false;
        }
        // The removal that moves it there says so once it did.
        quint64 inode = 0;
        FileSystem::getInode(now, &inode);
        _pathsToTrash.insert(_localRoot + movedTo,
            { inode, rowOf(source), tr("the folder \"%1\" it was moved into was removed on the server").arg(folder) });
        return false;
    };

    QString keptSource;
    bool keptSourceBack = false;
    for (const auto &item : std::as_const(items)) {
        // A placeholder standing for nothing in the place of a folder moved
        // into a removed folder: the folder's record is the source.
        const bool placeholderInPlace = item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE
            && _placeholdersOfRemovedFiles.contains(item->_file);
        // A folder moved into a removed folder that discovery makes again at
        // its old place, for what the server moved into it: the folder here
        // is that one, and goes back to it.
        const bool madeAgain = isFolderMadeAgainHere(*item);
        if (item->_direction != SyncFileItem::Up && !placeholderInPlace && !madeAgain) {
            continue;
        }
        if (!keptSource.isEmpty() && item->_file.startsWith(keptSource)) {
            // Below a source the server keeps.
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                if (keptSourceBack && !item->isDirectory()) {
                    _keptWithFoldersBack.insert(item->_file, item);
                }
            }
            continue;
        }
        QString folder;
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && isBelowAny(_removedHere, parentOf(item->_renameTarget), &folder)) {
            const QString oldPlace = _adjust(item->_originalFile, SyncFileItem::Up);
            if (keepSource(item, oldPlace, item->_renameTarget, folder) && item->isDirectory()) {
                lookAgainBelowFolderBack(items, oldPlace, item->_renameTarget);
            }
            continue;
        }
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && !item->isDirectory() && !foldersNewHere.isEmpty()) {
            if (const auto back = keepFolderWrittenOver(items, item, foldersNewHere, restored, moveSourceBack)) {
                keptSource = item->_file + QLatin1Char('/');
                keptSourceBack = *back;
            }
            continue;
        }
        // A file that took the name of a placeholder moved away goes up
        // over the server's file, the placeholder's only content.
        const bool writesOver = item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC && !item->isDirectory();
        if ((item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE && !placeholderInPlace && !writesOver && !madeAgain)
            || newHere.isEmpty()) {
            continue;
        }
        SyncJournalFileRecord record;
        if (!_journal || !_journal->getFileRecord(item->_originalFile, &record) || !record.isValid() || record._inode == 0
            || ((placeholderInPlace || madeAgain) && !record.isDirectory()) || (writesOver && record.isDirectory())) {
            continue;
        }
        const auto moved = newHere.value(record._inode);
        const QString movedHere = moved ? _localRoot + localPathNow(moved->_file) : QString();
        if (!moved || !(isBelowAny(_removedHere, parentOf(moved->_file), &folder) || isBelowAny(restored, parentOf(moved->_file), &folder))
            || !isEntryOfRecord(movedHere, record)) {
            continue;
        }
        if (madeAgain && holdsPlaceholder(movedHere)) {
            // Its placeholders stand for what comes down at its old place.
            continue;
        }
        if (writesOver && (!_vfs || !_vfs->isDehydratedPlaceholder(movedHere) || !isPlaceholderOfRecord(movedHere, record))) {
            // A file with content keeps it in the trash; the upload stands.
            continue;
        }
        qCInfo(lcContentKeeper) << item->_file << "was moved to" << moved->_file << "in a folder removed on the server";
        const auto placeholderItem = placeholderInPlace ? std::optional<SyncFileItem>(*item) : std::nullopt;
        if (placeholderInPlace) {
            item->_type = record._type;
            item->_status = SyncFileItem::NoStatus;
            item->_errorString.clear();
        }
        const bool back = keepSource(item, item->_file, moved->_file, folder);
        if (back && moved->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE) {
            // The placeholder is back at its place: nothing waits here.
            leaveForNextRun(*moved);
        }
        if (placeholderItem && !back) {
            // The placeholder stays, and goes as it would have.
            *item = *placeholderItem;
            continue;
        }
        if (item->isDirectory()) {
            keptSource = item->_file + QLatin1Char('/');
            keptSourceBack = back;
        }
    }
    keepPlaceholdersMovedBack(items, movedBackFolders);
    removePlaceholdersRemovedIntoFoldersBack(items, movedBackFolders);
}

std::optional<bool> ContentKeeper::keepFolderWrittenOver(SyncFileItemVector &items, const SyncFileItemPtr &item,
    const QHash<quint64, SyncFileItemPtr> &foldersNewHere, const QSet<QString> &restored, const MoveSourceBack &moveSourceBack)
{
    // A file took the name of a folder the user moved into a folder the
    // server removes, and would go up over the server's folder: where the
    // folder holds placeholders, that holds their only content. The folder
    // goes back and the file steps aside; where that fails, the file waits.
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(item->_originalFile, &record) || !record.isValid() || !record.isDirectory()
        || record._inode == 0) {
        return std::nullopt;
    }
    const auto moved = foldersNewHere.value(record._inode);
    const QString movedHere = moved ? _localRoot + localPathNow(moved->_file) : QString();
    if (!moved || !isFolderOfRecord(movedHere, record) || !holdsPlaceholder(movedHere)) {
        return std::nullopt;
    }
    QString folder;
    if (!isBelowAny(_removedHere, parentOf(moved->_file), &folder)) {
        isBelowAny(restored, parentOf(moved->_file), &folder);
    }
    qCInfo(lcContentKeeper) << "The folder" << item->_file << "that a file here replaces was moved to" << moved->_file
                            << "in a folder removed on the server";
    leaveForNextRun(*item);
    item->_type = record._type;
    const QString movedTo = moved->_file;
    const bool back = moveSourceBack(item, item->_file, movedTo, folder);
    // What discovery found of the folder where it was moved is looked at
    // again where it is now.
    for (const auto &inside : std::as_const(items)) {
        if (isAtOrBelow(inside->_file, movedTo)) {
            leaveForNextRun(*inside);
        }
    }
    if (back) {
        _journal->schedulePathForRemoteDiscovery(item->_file);
    } else {
        addRow(item, SyncFileItem::SoftError,
            tr("Not changed on the server yet: the folder moved to \"%1\" holds online-only files whose content is only in it there")
                .arg(movedTo));
        keepFoldersAbove(movedTo, item->_file);
    }
    return back;
}

void ContentKeeper::keepFoldersAbove(const QString &movedTo, const QString &standsFor)
{
    // The folder stands for the server's one while the file waits: the
    // removals here of the folders it is in wait with it. Gone, the next
    // run would let the file replace what it stands for.
    for (QString above = parentOf(movedTo); !above.isEmpty(); above = parentOf(above)) {
        const auto removal = _removedHere.value(above);
        if (!removal || removal->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Down) {
            continue;
        }
        qCInfo(lcContentKeeper) << "Not removing" << above << "here: it holds" << movedTo << "which stands for" << standsFor;
        leaveForNextRun(*removal);
        addRow(removal, SyncFileItem::SoftError,
            tr("Not removed here yet: \"%1\" in it holds online-only files whose content is only at \"%2\" on the server")
                .arg(movedTo, standsFor));
    }
}

void ContentKeeper::removeThereWhatWasRemovedInKeptSources(SyncFileItemVector &items)
{
    // Another entry took the folder's old name here, so discovery walks
    // none of what the journal holds there: the folder where it was moved
    // to says what the user removed from it.
    for (auto it = _sourcesKeptForMovesIntoRemoved.cbegin(); it != _sourcesKeptForMovesIntoRemoved.cend(); ++it) {
        const QString &origin = it.key();
        const QString &movedTo = it.value();
        if (!QFileInfo(_localRoot + movedTo).isDir() || _adjust(origin, SyncFileItem::Down) != origin) {
            continue;
        }
        removeThereWhatWasRemovedIn(items, movedTo, origin);
    }
}

bool ContentKeeper::isPlaceholderInFolderPlace(const SyncFileItem &item) const
{
    // Left where it is by discovery, inside a folder the server removes,
    // which takes it along.
    return item._instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && !item.isDirectory() && _vfs
        && isBelowAny(_removedHere, parentOf(item._file)) && _vfs->isDehydratedPlaceholder(_localRoot + localPathNow(item._file));
}

bool ContentKeeper::isPlaceholderInRemovedFilePlace(const SyncFileItem &item) const
{
    // The removal of a file the server removed with its folder, where the
    // placeholder of another file took that file's name here.
    if (!isFileRemovalOfPlaceholders(item) || !isBelowAny(_removedHere, parentOf(item._file))) {
        return false;
    }
    SyncJournalFileRecord record;
    return unreadPlaceholderRecord(_localRoot + localPathNow(item._file), &record) && record.path() != journalPathOf(item);
}

void ContentKeeper::keepPlaceholdersMovedBack(SyncFileItemVector &items, const QStringList &folders)
{
    if (folders.isEmpty() || !_vfs || !_journal) {
        return;
    }
    // An online-only file the user moved into a folder that went back holds
    // none of its content: the server keeps it under its old name, and the
    // next run finds the move. A file that took that name here does not go
    // up over it either; the next run finds its move, too.
    auto removedThere = fileRemovalsThere(items);
    for (const auto &item : std::as_const(items)) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC && item->_direction == SyncFileItem::Up && !item->isDirectory()) {
            removedThere.insert(journalPathOf(*item), item);
        }
    }
    for (const auto &folder : folders) {
        QDirIterator it(_localRoot + folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext() && !removedThere.isEmpty()) {
            const QString path = it.next();
            SyncJournalFileRecord record;
            if (!recordOfPlaceholder(_vfs, _journal, path, &record)) {
                continue;
            }
            if (const auto source = removedThere.take(record.path())) {
                qCInfo(lcContentKeeper) << path << "is the placeholder of" << record.path() << "moved back with its folder: keeping that";
                source->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                _needsFollowUp = true;
            }
        }
    }
}

void ContentKeeper::removePlaceholdersRemovedIntoFoldersBack(const SyncFileItemVector &items, const QStringList &folders)
{
    // What the user moved into the folder from a folder the server removes
    // went back with it, where no record stands for it: its placeholders,
    // found by their records or by the file ids of records forgotten with
    // that folder, have nothing behind them.
    for (const auto &folder : folders) {
        for (auto it = _removedHere.cbegin(); it != _removedHere.cend(); ++it) {
            if (it.value()->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && it.value()->_direction == SyncFileItem::Down) {
                removePlaceholdersInFolderRemovedWith(items, folder, it.key());
            }
        }
    }
}

void ContentKeeper::removePlaceholdersInFolderRemovedWith(const SyncFileItemVector &items, const QString &folder, const QString &removed)
{
    if (QFileInfo(_localRoot + folder).isDir()) {
        removePlaceholdersRemovedWith(items, folder, removed);
        removePlaceholdersOfForgottenFiles(items, folder, removed, true);
    }
}

void ContentKeeper::swapBackRefusedTypeChanges(SyncFileItemVector &items)
{
    if (!_journal) {
        return;
    }
    // A folder the server refused in the place of a file (or refused to
    // move there, so that it would go up as a copy), where that file took
    // the folder's place: the two swapped names, and go back.
    for (const auto &item : items) {
        const bool refused = item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE;
        if (item->_direction != SyncFileItem::Up || !(refused || item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW)
            || !item->isDirectory()) {
            continue;
        }
        SyncJournalFileRecord replaced;
        SyncJournalFileRecord folder;
        if (!_journal->getFileRecord(item->_file, &replaced) || !replaced.isValid() || replaced.isDirectory()
            || !recordByInode(_localRoot + item->_file, &folder) || !folder.isDirectory() || folder.path() == item->_file) {
            continue;
        }
        // A new folder can get a removed one's inode: it is no folder of
        // the swap.
        if (!isFolderOfRecord(_localRoot + item->_file, folder)) {
            continue;
        }
        const bool refusedMove = std::any_of(_refusedMoves.cbegin(), _refusedMoves.cend(), [&item](const RefusedMove &move) {
            return move.item == item;
        });
        if (refusedMove) {
            // Put back with the other refused moves.
            continue;
        }
        const QString oldPlace = folder.path();
        if (!swapBack(items, item->_file, oldPlace) && !rotateBack(items, item->_file, oldPlace)) {
            continue;
        }
        if (refused) {
            item->_errorString = tr("Moved back to \"%1\": %2").arg(oldPlace, item->_errorString);
            item->_rowStaysUntilSettled = true;
        } else {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            addRow(item, SyncFileItem::SoftError, tr("Moved back to \"%1\": not allowed to move it").arg(oldPlace));
        }
        // What it holds is back at its place, and what would bring the
        // folder back there has nothing left to do.
        const QString below = item->_file + QLatin1Char('/');
        const QString oldBelow = oldPlace + QLatin1Char('/');
        for (const auto &inside : items) {
            const bool restores = inside->_direction == SyncFileItem::Down
                && (inside->_isRestoration || inside->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT)
                && (inside->_file == oldPlace || inside->_file.startsWith(oldBelow));
            if (inside->_file.startsWith(below) || restores) {
                leaveForNextRun(*inside);
            }
        }
        removeThereWhatWasRemovedInCarried(items, item->_file, oldPlace);
        _refusedMoves.removeIf([&below](const RefusedMove &move) { return move.item->_file.startsWith(below); });
    }
}

void ContentKeeper::removeThereWhatWasRemovedInCarried(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // A refused folder in it went with it, not to its own old place: the
    // server's folder comes back there, without what the user removed from
    // the moved one.
    const QString below = from + QLatin1Char('/');
    for (const auto &[item, originalPath] : std::as_const(_refusedMoves)) {
        if (!item->isDirectory() || !item->_file.startsWith(below) || originalPath.isEmpty()
            || _adjust(originalPath, SyncFileItem::Down) != originalPath) {
            continue;
        }
        const QString carried = to + item->_file.mid(from.size());
        if (isAtOrBelow(carried, originalPath) || isAtOrBelow(originalPath, carried) || !QFileInfo(_localRoot + carried).isDir()) {
            continue;
        }
        qCInfo(lcContentKeeper) << item->_file << "went with its folder to" << carried << "and not to its old place" << originalPath;
        removeThereWhatWasRemovedIn(items, carried, originalPath);
    }
}

void ContentKeeper::swapBackWithoutNameAside(SyncFileItemVector &items)
{
    if (!_journal) {
        return;
    }
    // Two entries that swapped names move on the server by way of a name
    // aside in their folders. Where a folder takes nothing new, neither
    // move can be made: the two go back.
    const auto isOwnRenameUp = [](const SyncFileItem &item) {
        return item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item._direction == SyncFileItem::Up
            && item._file == item._originalFile && !item._renameTarget.isEmpty() && item._renameTarget != item._file;
    };
    QHash<QString, SyncFileItemPtr> renamesFrom;
    SyncFileItemVector renames;
    for (const auto &item : items) {
        if (isOwnRenameUp(*item)) {
            renamesFrom.insert(item->_file, item);
            renames.append(item);
        }
    }
    // A file of the two steps aside for the swap back, where there is one.
    std::stable_partition(renames.begin(), renames.end(), [](const SyncFileItemPtr &item) { return !item->isDirectory(); });
    const auto takesBoth = [this](const QString &path) {
        const QString folder = parentOf(path);
        SyncJournalFileRecord record;
        if (folder.isEmpty() || !_journal->getFileRecord(folder, &record) || !record.isValid() || record._remotePerm.isNull()) {
            return true;
        }
        return record._remotePerm.hasPermission(RemotePermissions::AddFileAllowed)
            && record._remotePerm.hasPermission(RemotePermissions::AddFolderAllowed);
    };
    for (const auto &first : std::as_const(renames)) {
        const auto other = renamesFrom.value(first->_renameTarget);
        if (!isOwnRenameUp(*first) || !other || other->_renameTarget != first->_file || !isOwnRenameUp(*other)
            || (takesBoth(first->_file) && takesBoth(other->_file))) {
            continue;
        }
        const QString from = first->_file;
        const QString to = first->_renameTarget;
        if (!swapBack(items, from, to)) {
            continue;
        }
        if (first->isDirectory() || other->isDirectory()) {
            // What discovery found in the folder is looked at again where
            // it is back.
            for (const auto &inside : items) {
                if (inside->_file.startsWith(from + QLatin1Char('/')) || inside->_file.startsWith(to + QLatin1Char('/'))) {
                    leaveForNextRun(*inside);
                }
            }
        }
        other->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        other->_status = SyncFileItem::SoftError;
        other->_errorString = tr("Moved back to \"%1\": it cannot swap names with \"%2\" on the server, where nothing may be added to their folder")
                                  .arg(to, from);
        other->_rowStaysUntilSettled = true;
    }
}

void ContentKeeper::swapBackRenamesOntoKeptFiles(SyncFileItemVector &items)
{
    if (!_journal) {
        return;
    }
    // A folder renamed to the name of a file removed here, in a folder that
    // takes no new folder: the server keeps that file, which the rename may
    // not replace, and refuses the rename. Where a new folder took the old
    // name, which the server cannot take either, the rename waits with its
    // row; so would what the server changed in the folder, a file it
    // removed there staying here. Then the two go back instead.
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || item->_direction != SyncFileItem::Up || !item->isDirectory()
            || item->_file != item->_originalFile || item->_renameTarget.isEmpty() || item->_targetGoneOnServer
            || parentOf(item->_file) != parentOf(item->_renameTarget)) {
            continue;
        }
        const QString from = item->_file;
        const QString to = item->_renameTarget;
        SyncJournalFileRecord kept;
        SyncJournalFileRecord folder;
        if (parentOf(to).isEmpty() || !_journal->getFileRecord(parentOf(to), &folder) || !folder.isValid() || folder._remotePerm.isNull()
            || folder._remotePerm.hasPermission(RemotePermissions::AddFolderAllowed) || !_journal->getFileRecord(to, &kept)
            || !kept.isValid() || kept.isDirectory() || !localFileWithInode(kept._inode).isEmpty()) {
            continue;
        }
        const QFileInfo taker(_localRoot + from);
        SyncJournalFileRecord known;
        if (!taker.isDir() || taker.isSymLink()
            || (recordByInode(_localRoot + from, &known) && known.isDirectory() && isFolderOfRecord(_localRoot + from, known))) {
            continue;
        }
        if (!hasServerChangeBelow(items, from) && !hasServerChangeBelow(items, to)) {
            continue;
        }
        qCInfo(lcContentKeeper) << "The server refuses the rename of" << from << "to" << to << "and a new folder took" << from
                                << ": the server's changes in it come down at its place";
        swapBack(items, from, to);
    }
}

void ContentKeeper::putBackRefusedMoves(SyncFileItemVector &items)
{
    if (_refusedMoves.isEmpty()) {
        return;
    }
    QStringList names;
    for (const auto &move : std::as_const(_refusedMoves)) {
        names.append(move.item->_file);
    }
    qCInfo(lcContentKeeper) << "will move back items the server refused:" << names.join(QStringLiteral(", "));

    // A folder goes back before what goes back into it: otherwise the first
    // item back would take the folder's name.
    auto moves = _refusedMoves;
    std::stable_sort(moves.begin(), moves.end(), [](const RefusedMove &a, const RefusedMove &b) {
        return a.originalPath.count(QLatin1Char('/')) < b.originalPath.count(QLatin1Char('/'));
    });
    // Old place -> where the refused item is here.
    QHash<QString, QString> oldPlaces;
    QSet<QString> movedBack;
    // Folders that went back with what they hold, where they were here ->
    // where they are: what was refused in them went with them.
    QHash<QString, QString> backWithContent;
    // Refused folders moved back: where they were here -> where they are.
    QHash<QString, QString> foldersBack;
    // Folders that went where the server moved them, to make way for what
    // went back: where they were here -> where they are.
    QHash<QString, QString> followingServer;
    for (const auto &[item, originalPath] : std::as_const(moves)) {
        // Refused in such a folder, it is looked at again where it is now.
        if (isBelowAny(followingServer, parentOf(item->_file))) {
            qCInfo(lcContentKeeper) << item->_file << "went with its folder to" << placeCarriedTo(followingServer, item->_file);
            leaveForNextRun(*item);
            continue;
        }
        // Back home with its folder only if it was refused within it, moved
        // together with it; else it goes on from where the folder took it.
        const QString carried = placeCarriedTo(backWithContent, item->_file);
        if (!carried.isEmpty()) {
            if (originalPath.isEmpty() || !existsOnDisk(_localRoot + carried) || isOldPlaceOf(carried, item->_file, originalPath)) {
                continue;
            }
            qCInfo(lcContentKeeper) << item->_file << "went with its folder to" << carried << "and not to its old place" << originalPath;
        }
        const QString here = carried.isEmpty() ? item->_file : carried;
        // Shown, and looked at again next run; never blacklisted.
        item->_status = SyncFileItem::SoftError;
        if (item->_errorString.isEmpty()) {
            item->_errorString = item->isDirectory() ? tr("Not allowed because you don't have permission to add subfolders to that folder")
                                                     : tr("Not allowed because you don't have permission to add files in that folder");
        }
        if (originalPath.isEmpty()) {
            qCInfo(lcContentKeeper) << "Leaving" << item->_file << "where it is: its old place is not known";
            continue;
        }
        // Its old place keeps the content on the server, under whatever
        // name the server gave it meanwhile.
        _keptServerPaths.insert(originalPath);
        _keptServerPaths.insert(_adjust(originalPath, SyncFileItem::Down));
        const QString reason =
            tr("Not changed on the server yet: it holds \"%1\", which the server refused at \"%2\"").arg(originalPath, item->_file);
        _waitReasons.insert(originalPath, reason);
        _waitReasons.insert(_adjust(originalPath, SyncFileItem::Down), reason);
        QString oldPlace = _adjust(originalPath, SyncFileItem::Up);
        const QString inMovedFolder = placeInMovedFolder(item->_file, oldPlace);
        if (!inMovedFolder.isEmpty()) {
            qCInfo(lcContentKeeper) << "The old place of" << item->_file << "is" << inMovedFolder << "now: its folder moved there in an earlier run";
            oldPlace = inMovedFolder;
        }
        oldPlaces.insert(originalPath, here);
        // Under the names the run's renames give it, too.
        oldPlaces.insert(oldPlace, here);
        oldPlaces.insert(_adjust(originalPath, SyncFileItem::Down), here);
        if (QString folder; isBelowAny(foldersBack, parentOf(item->_file), &folder)) {
            // It went back with the refused folder it was moved into, and
            // the next run moves it there on the server: its record follows
            // the server's renames meanwhile.
            qCInfo(lcContentKeeper) << item->_file << "went back with its folder" << folder << "to" << foldersBack.value(folder);
            // What it holds is there now, not where discovery saw it.
            const QString there = placeCarriedTo(foldersBack, item->_file);
            for (const auto &place : { originalPath, oldPlace, _adjust(originalPath, SyncFileItem::Down) }) {
                oldPlaces.insert(place, there);
            }
            leaveForNextRun(*item);
            if (oldPlace != originalPath) {
                followFolderRename(originalPath, oldPlace);
            }
            _needsFollowUp = true;
            continue;
        }
        const QString destroyed = destroyedFolderAbove(oldPlace);
        if (!destroyed.isEmpty()) {
            qCInfo(lcContentKeeper) << "Leaving" << item->_file << "where it is: the run removes or renames" << destroyed;
            item->_errorString = tr("Left here: its old folder \"%1\" was removed or renamed on the server: %2").arg(destroyed, item->_errorString);
            const auto removal = _removedHere.value(destroyed);
            const bool removedThere = removal && removal->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE;
            if (removedThere && removeWhatWasRemovedWith(items, *item, item->_file, destroyed)) {
                continue;
            }
            // An online-only file the server removed with its folder holds
            // nothing here: it goes now, its record forgotten, as no later
            // run finds it refused.
            if (!item->isDirectory() && removePlaceholderOfForgottenFile(items, item->_file, originalPath, removedThere)) {
                leaveForNextRun(*item);
                continue;
            }
            // A renamed folder is there again next run, under its new name;
            // an online-only file whose content the server removed with
            // its folder has nothing left to read, and the next run drops it.
            _needsFollowUp = _needsFollowUp || !isBelowAny(_removedHere, oldPlace)
                || (_vfs && _vfs->isDehydratedPlaceholder(_localRoot + item->_file));
            continue;
        }
        // Not there yet when the server moved a folder above it: it is where
        // that folder is before the run moves it here.
        const QString from = !carried.isEmpty() ? carried : existsOnDisk(_localRoot + item->_file) ? item->_file : localPathNow(item->_file);
        // Nor into a folder an earlier run saw the server remove: made
        // again here, it would be a folder the server no longer has.
        // Nor, for a folder, to its own old place gone from the server.
        QString gone = goneFolderAbove(items, oldPlace);
        if (gone.isEmpty() && item->isDirectory() && isFolderGone(items, oldPlace)) {
            gone = oldPlace;
        }
        if (!gone.isEmpty()) {
            qCInfo(lcContentKeeper) << "Leaving" << item->_file << "where it is: the server no longer has" << gone;
            // An online-only file has nothing left to read through; the next
            // run looks again at the folder it leaves.
            if (!item->isDirectory() && removePlaceholderOfGoneFile(items, from, originalPath, true)) {
                leaveForNextRun(*item);
                _needsFollowUp = true;
                continue;
            }
            if (!removeWhatWasRemovedWith(items, *item, from, gone) && gone != oldPlace) {
                item->_errorString = tr("Left here: its old folder \"%1\" was removed on the server: %2").arg(gone, item->_errorString);
            }
            continue;
        }
        // Another folder took the name of its old folder here: back in there
        // it would be in a folder it never was in.
        const QString otherFolder = otherFolderAbove(oldPlace);
        if (!otherFolder.isEmpty()) {
            qCInfo(lcContentKeeper) << "Leaving" << item->_file << "where it is:" << otherFolder << "is another folder than the one it was in";
            // An online-only file whose server file went from its old place
            // with its record has nothing left to read.
            if (!item->isDirectory() && removePlaceholderOfGoneFile(items, from, originalPath)) {
                leaveForNextRun(*item);
                continue;
            }
        }
        const bool withContent = otherFolder.isEmpty() && putBackFileMovedOut(items, item->_file, oldPlace);
        if (withContent) {
            backWithContent.insert(item->_file, oldPlace);
        }
        bool swapped = false;
        // The entry that took its old place goes home, to where its record is.
        SyncJournalFileRecord taker;
        const QString takerHome = recordByInode(_localRoot + oldPlace, &taker) ? taker.path() : QString();
        // A swap goes back from where the entry is here, too.
        if (otherFolder.isEmpty() && !withContent
            && (swapBack(items, from, oldPlace) || swapEntryBack(items, from, oldPlace))) {
            // The entry that took its old place went home with what it
            // holds: what was refused in it is back with it, not where
            // discovery saw it.
            backWithContent.insert(oldPlace, takerHome.isEmpty() ? from : takerHome);
            swapped = true;
        }
        // Or, a folder whose home the server moved, to where the server has it.
        if (otherFolder.isEmpty() && !withContent && !swapped) {
            if (const QString followed = followServerMoveOfTaker(items, from, oldPlace); !followed.isEmpty()) {
                followingServer.insert(oldPlace, followed);
                swapped = true;
            }
        }
        if (otherFolder.isEmpty() && (withContent || swapped || moveBackOrAside(items, from, oldPlace))) {
            item->_errorString = tr("Moved back to \"%1\": %2").arg(oldPlace, item->_errorString);
            item->_rowStaysUntilSettled = true;
            // Back under the name its folder's move gives its old place,
            // too: what the server changed there comes with the next run.
            movedBack.insert(originalPath);
            movedBack.insert(oldPlace);
            if (item->isDirectory() && !withContent) {
                foldersBack.insert(item->_file, oldPlace);
            }
            if (!inMovedFolder.isEmpty()) {
                moveRecordIntoMovedFolder(originalPath, inMovedFolder);
            } else if (oldPlace != originalPath) {
                followFolderRename(originalPath, oldPlace);
            }
        } else {
            // Left here while a folder above its old place moves: online-only
            // files read the server's files through their records, which
            // must follow that folder, not go with its old records.
            if (inMovedFolder.isEmpty() && oldPlace != originalPath
                && (item->isDirectory() ? holdsPlaceholder(_localRoot + from) : _vfs && _vfs->isDehydratedPlaceholder(_localRoot + from))) {
                followFolderRename(originalPath, oldPlace);
            }
            // Its place is taken, and the server removed its file or moved its
            // folder away: an unread placeholder has nothing to wait for, its
            // record kept or not.
            if (!item->isDirectory() && oldPlace == originalPath
                && (removePlaceholderOfRemovedFile(from, originalPath) || removePlaceholderOfForgottenFile(items, from, originalPath)
                    || removePlaceholderOfFileInFolderMovedThere(items, from, originalPath))) {
                leaveForNextRun(*item);
                _needsFollowUp = true;
                continue;
            }
            if (!item->isDirectory()) {
                // Its old folder is a file here now, which waits for the
                // server to give up that folder, and the file whose name it
                // took waits for it to leave: it goes into the folder above,
                // where the server can take its move.
                if (otherFolder.isEmpty() && inMovedFolder.isEmpty() && oldPlace == originalPath) {
                    if (const QString moved = moveIntoFolderAbove(items, from, originalPath); !moved.isEmpty()) {
                        item->_errorString =
                            tr("Moved to \"%1\": its old folder \"%2\" is a file here now: %3").arg(moved, parentOf(originalPath), item->_errorString);
                        _needsFollowUp = true;
                    }
                }
                continue;
            }
            // Its place in its folder's new place is where it is: only the
            // folder moved, and the server keeps it at its old place too.
            const bool atItsPlace = inMovedFolder.isEmpty() ? oldPlace == originalPath : inMovedFolder == item->_file;
            if (from == item->_file && atItsPlace && _adjust(originalPath, SyncFileItem::Down) == originalPath) {
                removeThereWhatWasRemovedIn(items, item->_file, originalPath);
            }
            if (from == item->_file && QFileInfo(_localRoot + from).isDir()) {
                removePlaceholdersOfForgottenFiles(items, item->_file, originalPath);
                removePlaceholdersOfRemovedFiles(items, item->_file, originalPath);
            }
            if (QFileInfo(_localRoot + oldPlace).isDir()) {
                // Another folder took its old place here, and the run takes
                // it for the server's folder, which keeps what this one holds.
                addRowAt(oldPlace, DorvEnums::ItemTypeDirectory, SyncFileItem::Up, reason);
            }
        }
    }
    if (dropDownloadsInto(items, oldPlaces, movedBack)) {
        // What the server changed there meanwhile comes with the next run.
        _needsFollowUp = true;
    }
}

QString ContentKeeper::placeCarriedTo(const QHash<QString, QString> &folders, const QString &path)
{
    QString folder;
    if (!isBelowAny(folders, parentOf(path), &folder)) {
        return {};
    }
    return folders.value(folder) + path.mid(folder.size());
}

bool ContentKeeper::isOldPlaceOf(const QString &place, const QString &item, const QString &originalPath) const
{
    // Under the names the run's renames give it on either side, or in the
    // folder it moved into in an earlier run.
    const QString oldPlace = _adjust(originalPath, SyncFileItem::Up);
    return place == originalPath || place == oldPlace || place == _adjust(originalPath, SyncFileItem::Down)
        || place == placeInMovedFolder(item, oldPlace);
}

bool ContentKeeper::removePlaceholderOfGoneFile(const SyncFileItemVector &items, const QString &path, const QString &source, bool folderGone)
{
    // Its record went when the server was found without it: the placeholder
    // has nothing to read through, and holds nothing of its own.
    const QString absolutePath = _localRoot + path;
    SyncJournalFileRecord record;
    if (!_vfs || !_journal || !(folderGone || _goneOnServer.contains(source)) || _adjust(source, SyncFileItem::Down) != source
        || !_vfs->isDehydratedPlaceholder(absolutePath) || recordByInode(absolutePath, &record)
        || !_journal->getFileRecord(path, &record) || record.isValid() || !_journal->getFileRecord(source, &record) || record.isValid()) {
        return false;
    }
    // Nor where the run found its file elsewhere.
    const bool listedElsewhere = std::any_of(items.cbegin(), items.cend(), [&](const SyncFileItemPtr &item) {
        return item->_direction == SyncFileItem::Down && !item->_fileId.isEmpty() && _vfs->isPlaceholderOf(absolutePath, item->_fileId);
    });
    if (listedElsewhere) {
        return false;
    }
    return removeEmptyPlaceholder(path, source, tr("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(source));
}

bool ContentKeeper::removeEmptyPlaceholder(const QString &path, const QString &source, const QString &row)
{
    const QString absolutePath = _localRoot + path;
    if (_touched) {
        _touched(absolutePath);
    }
    FileSystem::FilePermissionsRestore folder(QFileInfo(absolutePath).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    if (!QFile::remove(absolutePath)) {
        qCWarning(lcContentKeeper) << "Cannot remove the placeholder" << path << "of" << source;
        return false;
    }
    qCInfo(lcContentKeeper) << "Removed the placeholder" << path << "of" << source;
    _sourcesOfRemovedPlaceholders.insert(source);
    addRowAt(path, DorvEnums::ItemTypeVirtualFile, SyncFileItem::Down, row);
    return true;
}

void ContentKeeper::removeGonePlaceholder(const QString &path, const QString &source, const QString &removedRow, const QString &keptRow)
{
    if (!removeEmptyPlaceholder(path, source, removedRow)) {
        addRowAt(path, DorvEnums::ItemTypeVirtualFile, SyncFileItem::None, keptRow);
    }
}

void ContentKeeper::removePlaceholdersRemovedWith(const SyncFileItemVector &items, const QString &folder, const QString &removed)
{
    if (!_vfs || !_journal) {
        return;
    }
    // The folder stays here, and the server removed the files its
    // placeholders stand for with their old folder: nothing is behind them,
    // nor anything of their own in them. Placeholder -> the file it stands for.
    std::vector<std::pair<QString, QString>> gone;
    for (const QString &absolutePath : filesBelow(_localRoot + folder)) {
        if (const QString source = fileRemovedWith(items, absolutePath, removed); !source.isEmpty()) {
            gone.emplace_back(absolutePath.mid(_localRoot.size()), source);
        }
    }
    for (const auto &[path, source] : gone) {
        removeGonePlaceholder(path, source,
            tr("Removed: \"%1\", which this online-only file stood for, was removed on the server with \"%2\"").arg(source, removed),
            tr("\"%1\", which this online-only file stands for, was removed on the server; the file could not be removed").arg(source));
    }
}

QString ContentKeeper::fileRemovedWith(const SyncFileItemVector &items, const QString &absolutePath, const QString &removed) const
{
    // Its inode's record is below the removed folder, and the run does not
    // find its file elsewhere on the server.
    SyncJournalFileRecord record;
    if (!recordOfPlaceholder(_vfs, _journal, absolutePath, &record) || !isAtOrBelow(record.path(), removed) || record._fileId.isEmpty()
        || !isPlaceholderOfRecord(absolutePath, record) || bringsFileIdDown(items, record._fileId)) {
        return {};
    }
    return record.path();
}

bool ContentKeeper::removePlaceholderRemovedWith(const SyncFileItemVector &items, const QString &path, const QString &removed)
{
    if (!_vfs || !_journal) {
        return false;
    }
    const QString source = fileRemovedWith(items, _localRoot + path, removed);
    return !source.isEmpty()
        && removeEmptyPlaceholder(path, source,
            tr("Removed: \"%1\", which this online-only file stood for, was removed on the server with \"%2\"").arg(source, removed));
}

bool ContentKeeper::removeWhatWasRemovedWith(const SyncFileItemVector &items, SyncFileItem &item, const QString &from,
    const QString &removed)
{
    // Left here while the server removed its old folder: an unread
    // placeholder, or those in a folder, have nothing behind them.
    if (item.isDirectory()) {
        removePlaceholdersInFolderRemovedWith(items, from, removed);
        return false;
    }
    if (!removePlaceholderRemovedWith(items, from, removed)) {
        return false;
    }
    leaveForNextRun(item);
    _needsFollowUp = true;
    return true;
}

void ContentKeeper::removePlaceholdersOfForgottenFiles(const SyncFileItemVector &items, const QString &folder, const QString &origin,
    bool folderGone)
{
    if (!_vfs || !_journal || _forgottenFileIds.isEmpty()) {
        return;
    }
    // The folder stays here, and the run forgot the records of files of
    // `origin` the server no longer lists: their placeholders, known by the
    // file id they name, have nothing behind them. Placeholder -> its file.
    std::vector<std::pair<QString, QString>> gone;
    for (const QString &absolutePath : filesBelow(_localRoot + folder)) {
        SyncJournalFileRecord record;
        if (!_vfs->isDehydratedPlaceholder(absolutePath) || recordByInode(absolutePath, &record)) {
            continue;
        }
        const QByteArray fileId = _vfs->placeholderFileId(absolutePath);
        if (fileId.isEmpty()) {
            continue;
        }
        const QString source = _forgottenFileIds.key(fileId);
        if (source.isEmpty() || !isAtOrBelow(source, origin) || !(folderGone || _goneOnServer.contains(source))) {
            continue;
        }
        // Not where the journal or the run has its file elsewhere.
        bool recorded = false;
        if (!_journal->getFileRecordsByFileId(fileId, [&recorded](const SyncJournalFileRecord &) { recorded = true; }) || recorded) {
            continue;
        }
        if (!bringsFileIdDown(items, fileId)) {
            gone.emplace_back(absolutePath.mid(_localRoot.size()), source);
        }
    }
    for (const auto &[path, source] : gone) {
        removeGonePlaceholder(path, source, tr("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(source),
            tr("\"%1\", which this online-only file stands for, is gone on the server; the file could not be removed").arg(source));
    }
}

void ContentKeeper::removePlaceholdersOfRemovedFiles(const SyncFileItemVector &items, const QString &folder, const QString &origin)
{
    if (!_vfs || !_journal || _goneOnServer.isEmpty()) {
        return;
    }
    // The folder stays here, and the server removed files of `origin` it
    // holds placeholders of: nothing is behind them, nor anything of their
    // own in them. Placeholder -> the file it stands for.
    std::vector<std::pair<QString, QString>> gone;
    for (const QString &absolutePath : filesBelow(_localRoot + folder)) {
        SyncJournalFileRecord record;
        if (unreadPlaceholderRecord(absolutePath, &record) && isGoneOnServerBelow(record.path(), origin) && !record._fileId.isEmpty()
            && !bringsFileIdDown(items, record._fileId)) {
            gone.emplace_back(absolutePath.mid(_localRoot.size()), record.path());
        }
    }
    for (const auto &[path, source] : gone) {
        if (!removeEmptyPlaceholder(path, source, tr("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(source))) {
            addRowAt(path, DorvEnums::ItemTypeVirtualFile, SyncFileItem::None,
                tr("\"%1\", which this online-only file stands for, is gone on the server; the file could not be removed").arg(source));
            continue;
        }
        // Kept, the record would stand for a removal here, which a later
        // run would make on the server at that path.
        if (!_journal->deleteFileRecord(source)) {
            qCWarning(lcContentKeeper) << "Cannot forget the record of" << source << "removed on the server";
        }
    }
}

bool ContentKeeper::removePlaceholderOfForgottenFile(const SyncFileItemVector &items, const QString &path, const QString &source,
    bool folderGone)
{
    // It names the file id of the record the run forgot at `source`.
    if (!_vfs || !_journal || !_forgottenFileIds.contains(source)) {
        return false;
    }
    const QByteArray fileId = _vfs->placeholderFileId(_localRoot + path);
    if (fileId.isEmpty() || fileId != _forgottenFileIds.value(source)) {
        return false;
    }
    // Not where the journal has its file elsewhere.
    bool recorded = false;
    if (!_journal->getFileRecordsByFileId(fileId, [&recorded](const SyncJournalFileRecord &) { recorded = true; }) || recorded) {
        return false;
    }
    return removePlaceholderOfGoneFile(items, path, source, folderGone);
}

void ContentKeeper::removeThereWhatWasRemovedIn(SyncFileItemVector &items, const QString &folder, const QString &origin)
{
    if (!_journal) {
        return;
    }
    // The folder stays where the user put it, and the server keeps it at its
    // old place: a file the user removed from it, which is nowhere else
    // here, goes there as well.
    std::vector<SyncJournalFileRecord> gone;
    std::vector<SyncJournalFileRecord> goneFolders;
    QSet<QString> goneFolderPaths;
    _journal->getFilesBelowPath(origin.toUtf8(), [&](const SyncJournalFileRecord &record) {
        if (!record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::DeleteAllowed)) {
            return;
        }
        const QFileInfo here(_localRoot + folder + record.path().mid(origin.size()));
        const bool file = record._type == DorvEnums::ItemTypeFile || record._type == DorvEnums::ItemTypeVirtualFile;
        // A folder the user put in its place does not hold it either, nor
        // does a file in a folder's place, nor a file saved over it. One
        // whose synced version the journal forgot (a removal refused as
        // changed) may be another client's on the server: it stays there.
        const bool versionKnown = !record._etag.isEmpty() && record._etag != "_invalid_";
        if (file && record._inode != 0 && versionKnown
            && (!existsOnDisk(here.filePath()) || (here.isDir() && !here.isSymLink()) || isOtherFileThan(here.filePath(), record))) {
            gone.push_back(record);
        } else if (record.isDirectory() && (!existsOnDisk(here.filePath()) || (here.isFile() && !here.isSymLink()))) {
            goneFolders.push_back(record);
            goneFolderPaths.insert(record.path());
        }
    });
    // Discovery may have taken it for a removal the refused move holds
    // back; anything else it found there stands.
    const auto isHeldRemoval = [](const SyncFileItem &item, const QString &path) {
        return item._file == path && item._isRestoration && item._direction == SyncFileItem::Down
            && item._instruction == DorvEnums::DORV_INSTRUCTION_NEW;
    };
    QSet<QString> removed;
    for (const auto &record : gone) {
        // Moved elsewhere here, it is no removal; a new file the file
        // system gave its inode is no move of it.
        const QString moved = localFileWithInode(record._inode);
        if (!moved.isEmpty() && (record.isVirtualFile() ? isPlaceholderOfRecord(moved, record) : isEntryOfRecord(moved, record))) {
            continue;
        }
        const QString path = record.path();
        SyncFileItemPtr item;
        bool taken = false;
        for (const auto &other : std::as_const(items)) {
            if (other->_file == path || other->_originalFile == path || other->destination() == path) {
                if (isHeldRemoval(*other, path) && !item) {
                    item = other;
                } else if (other->_instruction != DorvEnums::DORV_INSTRUCTION_NONE) {
                    taken = true;
                }
            }
        }
        if (taken) {
            continue;
        }
        qCInfo(lcContentKeeper) << "Removing" << path << "on the server: it was removed from" << folder
                                << ", which the server refused";
        if (!item) {
            item = SyncFileItem::fromSyncJournalFileRecord(record);
            item->_originalFile = path;
            items.insert(std::lower_bound(items.begin(), items.end(), item), item);
        }
        removeThereAsRecorded(*item, record);
        removed.insert(path);
    }

    // A subfolder the user removed from it goes there too, once all it
    // held goes: restored, it would stand for a server change and hold back
    // the removals in it.
    for (const auto &record : goneFolders) {
        const QString path = record.path();
        bool allGoes = true;
        _journal->getFilesBelowPath(path.toUtf8(), [&](const SyncJournalFileRecord &inside) {
            allGoes = allGoes && (inside.isDirectory() ? goneFolderPaths.contains(inside.path()) : removed.contains(inside.path()));
        });
        SyncFileItemPtr item;
        bool taken = false;
        for (const auto &other : std::as_const(items)) {
            if (!isAtOrBelow(other->_file, path) && !isAtOrBelow(other->_originalFile, path) && !isAtOrBelow(other->destination(), path)) {
                continue;
            }
            if (isHeldRemoval(*other, path) && !item) {
                item = other;
            } else if (other->_instruction != DorvEnums::DORV_INSTRUCTION_NONE
                && !(goneFolderPaths.contains(other->_file) && isHeldRemoval(*other, other->_file))
                && !(other->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && removed.contains(other->_file))) {
                taken = true;
            }
        }
        if (!item) {
            continue;
        }
        // Its removal takes what it holds there at once: only while the
        // server's folder is as this client synced it.
        if (!allGoes || taken || item->_etag != record._etag) {
            if (!QFileInfo(_localRoot + parentOf(path)).isDir()) {
                // The server keeps it as it is, with what changed in it
                // there: its restoration below what took the old place
                // could not be made, and would hold back what the run
                // does in it.
                qCInfo(lcContentKeeper) << "Keeping the folder" << path << "on the server as it is: it was removed from" << folder
                                        << ", which the server refused, and it cannot go yet";
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
            continue;
        }
        qCInfo(lcContentKeeper) << "Removing the folder" << path << "on the server: it was removed from" << folder
                                << ", which the server refused";
        removeThereAsRecorded(*item, record);
    }
}

bool ContentKeeper::dropDownloadsInto(const SyncFileItemVector &items, const QHash<QString, QString> &places, const QSet<QString> &movedBack)
{
    if (places.isEmpty()) {
        return false;
    }
    // Downloads into the old places of refused moves that restore what
    // seemed moved away, or meet an entry there: the item is back, or
    // something else took its place. What went into a place the item is
    // back in is looked at again by the next run: its folders are not
    // marked as seen.
    bool intoMovedBack = false;
    // Each folder once: many items share one, and each time costs a pass
    // over the journal's records.
    QSet<QString> unseenFolders;
    // Places whose server folder waits, behind the file that took them here
    // or in the refused folder, with nothing of its kind here.
    QSet<QString> waitingPlaces;
    for (const auto &item : items) {
        if (item->_direction != SyncFileItem::Down || item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
            continue;
        }
        const QString target = item->destination();
        QString held;
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && isBelowAny(waitingPlaces, parentOf(target), &held)) {
            keepServerMoveWaiting(item, held, places.value(held));
            continue;
        }
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE && isBelowAny(waitingPlaces, parentOf(target))) {
            // Nothing is made in a place that waits: what the server has
            // there waits with its folder, and stays on the server.
            qCInfo(lcContentKeeper) << "Not making" << target << "here: its folder waits";
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            item->_isRestoration = false;
            item->_errorString.clear();
            continue;
        }
        QString place = target;
        while (!place.isEmpty() && !places.contains(place)) {
            place = parentOf(place);
        }
        if (place.isEmpty() || !(item->_isRestoration || existsOnDisk(_localRoot + target))) {
            continue;
        }
        const QFileInfo inRefused(_localRoot + places.value(place) + target.mid(place.size()));
        if (target != place && !movedBack.contains(place) && !existsOnDisk(_localRoot + target)
            && (!(inRefused.exists() || inRefused.isSymLink()) || inRefused.isDir() != item->isDirectory())) {
            // Not in the refused folder where it waits: it had left the
            // folder before, or an entry of another kind took its name
            // there. Its old place keeps it here.
            continue;
        }
        if (target == place && removesEmptyPlaceholder(*item)) {
            // Another entry's placeholder that no record stands behind: it
            // holds nothing, nor can anything be read through it.
            qCInfo(lcContentKeeper) << "Removing the placeholder" << target << "all the same: it stands for nothing";
            addRowAt(target, DorvEnums::ItemTypeVirtualFile, SyncFileItem::Down,
                tr("Removed: the file this online-only file stood for was removed on the server"));
            continue;
        }
        if (removesOwnUnreadPlaceholder(*item)) {
            // The entry there is the placeholder of the file the server
            // removed: nothing of the user's goes with it.
            continue;
        }
        const bool bringsBack = bringsContentDown(*item);
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        if (!movedBack.contains(place)) {
            if (bringsBack && target == place) {
                // What the user put in its place stays here, the server's
                // entry there (restored, or back beside a conflict copy of
                // what replaced it), and the row says why.
                addRow(item, SyncFileItem::SoftError, waitReason(place));
                if (item->isDirectory() && !QFileInfo(_localRoot + place).isDir()) {
                    waitingPlaces.insert(place);
                }
            }
            continue;
        }
        intoMovedBack = true;
        for (QString folder = parentOf(target); !folder.isEmpty(); folder = parentOf(folder)) {
            if (const auto update = _folderUpdates.value(folder)) {
                update->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
        }
        unseenFolders.insert(parentOf(target));
    }
    if (_journal) {
        for (const auto &folder : std::as_const(unseenFolders)) {
            _journal->schedulePathForRemoteDiscovery(folder);
        }
    }
    return intoMovedBack;
}

void ContentKeeper::keepServerMoveWaiting(const SyncFileItemPtr &item, const QString &folder, const QString &refusedAt)
{
    // The entry stays where it is, with its record, until the folder can
    // come here; what is left unread in it is read where the server has it.
    qCInfo(lcContentKeeper) << "Not moving" << item->_file << "to" << item->_renameTarget << "here: the folder" << folder << "waits";
    item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
    if (_vfs) {
        _vfs->noteWaitingServerMove(item->_fileId, item->_renameTarget);
    }
    addRow(item, SyncFileItem::SoftError,
        existsOnDisk(_localRoot + folder)
            ? tr("Not moved here yet: a file waits in the place of the folder \"%1\" it goes into").arg(folder)
            : tr("Not moved here yet: the folder \"%1\" it goes into waits at \"%2\"").arg(folder, refusedAt));
}

void ContentKeeper::removeFoldersAtMoveTargets(SyncFileItemVector &items)
{
    if (!_journal) {
        return;
    }
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || item->_direction != SyncFileItem::Up || item->isDirectory()
            || item->_renameTarget.isEmpty() || item->_renameTarget == item->_file) {
            continue;
        }
        const QString target = item->_renameTarget;
        SyncJournalFileRecord folder;
        if (_movedThere.contains(target) || item->_originalFile.startsWith(target + QLatin1Char('/'))
            || !_journal->getFileRecord(target, &folder) || !folder.isValid() || !folder.isDirectory()) {
            // No folder there, or one that moves itself in this run.
            continue;
        }
        // The server removed the folder: what it held that is still in it,
        // under its name here now, goes up with it as new, and nothing of it
        // moves there on the server any more.
        const bool folderGone = isFolderGone(items, target);
        // What the folder held and is still here as the journal knows it (a
        // placeholder, or its size and time) moved elsewhere: its own move
        // goes first, and the folder waits for it.
        QString stillHere;
        QString heldPath;
        _journal->getFilesBelowPath(target.toUtf8(), [&](const SyncJournalFileRecord &record) {
            if (!stillHere.isEmpty() || record.isDirectory() || record._inode == 0) {
                return;
            }
            // A placeholder the file system gave its inode stands for
            // another file.
            const QString path = localFileWithInode(record._inode);
            if (!path.isEmpty() && folderGone && isInFolderOfRecord(path.mid(_localRoot.size()), folder)) {
                return;
            }
            if (!path.isEmpty()
                && ((_vfs && _vfs->isDehydratedPlaceholder(path) && isPlaceholderOfRecord(path, record))
                    || (!FileSystem::fileChanged(path, record._fileSize, record._modtime) && !isSyncedAsOther(_journal, _vfs, _localRoot, path.mid(_localRoot.size()), record)))) {
                stillHere = path.mid(_localRoot.size());
                heldPath = record.path();
            }
        });
        if (stillHere.isEmpty()) {
            // The move removes that folder on the server first.
            continue;
        }
        qCInfo(lcContentKeeper) << "Not moving" << item->_file << "to" << target << "yet:" << heldPath << "of that folder is at" << stillHere;
        if (_vfs && _vfs->isDehydratedPlaceholder(_localRoot + target)) {
            // Its content is only on the server, at its old place: nothing
            // removes that meanwhile.
            _keptServerPaths.insert(item->_originalFile);
        }
        // Its move is not made where a folder it moves with stays where it
        // is (refused, or held by an earlier error): a run that follows at
        // once would only wait again.
        const auto folderStays = [&items](const QString &path) {
            return std::any_of(items.cbegin(), items.cend(), [&path](const SyncFileItemPtr &folder) {
                return folder->isDirectory() && folder->_direction == SyncFileItem::Up
                    && (folder->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE || folder->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR)
                    && path.startsWith(folder->destination() + QLatin1Char('/'));
            });
        };
        const bool movesNow = std::any_of(items.cbegin(), items.cend(), [&heldPath, &folderStays](const SyncFileItemPtr &other) {
            return other->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && other->_direction == SyncFileItem::Up
                && other->_originalFile == heldPath && !folderStays(other->destination());
        });
        // Or it goes up now as the edit of the file at its new name: the
        // next run no longer waits for it.
        const bool goesUpNow = std::any_of(items.cbegin(), items.cend(), [&stillHere](const SyncFileItemPtr &other) {
            return other->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC && other->_direction == SyncFileItem::Up
                && !other->isDirectory() && other->_file == stillHere;
        });
        if (movesNow || goesUpNow) {
            _needsFollowUp = true;
        }
        addRow(item, SyncFileItem::SoftError,
            tr("Waits until \"%1\", which was in the folder \"%2\", has moved on the server").arg(stillHere, target));
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        item->_direction = SyncFileItem::None;
        carryHeldRecords({ item });
    }
}

bool ContentKeeper::isInFolderOfRecord(const QString &path, const SyncJournalFileRecord &folder) const
{
    // That folder here, under whatever name: a folder above has its inode.
    if (folder._inode == 0) {
        return false;
    }
    for (QString above = parentOf(path); !above.isEmpty(); above = parentOf(above)) {
        quint64 inode = 0;
        if (FileSystem::getInode(_localRoot + above, &inode) && inode == folder._inode) {
            return true;
        }
    }
    return false;
}

void ContentKeeper::keepFoldersMovingAway(const SyncFileItemVector &items)
{
    // A folder moved away here goes on the server by its move; removing it
    // at its old place for the file that took it would take its content
    // along where that move fails or waits.
    for (const auto &item : items) {
        // Below a folder moved here too, the folder's old place is known by
        // the journal path of the entry the file replaces.
        const bool placeOfMovedFolder = _movedThere.contains(item->_file) || _movedThere.contains(item->_originalFile);
        if (placeOfMovedFolder && item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
            && item->_direction == SyncFileItem::Up && !item->isDirectory()) {
            item->_folderMovesAway = true;
        }
    }
}

void ContentKeeper::freeTargetsGoneOnServer(const SyncFileItemVector &items)
{
    if (!_journal || _goneOnServer.isEmpty()) {
        return;
    }
    // The journal's file there moved or went on the server: its move away,
    // which such a move waits for, is never made. The move itself never
    // replaces what may be there by now.
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || item->_direction != SyncFileItem::Up
            || !_goneOnServer.contains(item->_renameTarget)) {
            continue;
        }
        SyncJournalFileRecord there;
        if (_journal->getFileRecord(item->_renameTarget, &there) && there.isValid() && !there.isDirectory()) {
            qCInfo(lcContentKeeper) << item->_file << "moves to" << item->_renameTarget << "without waiting: the server no longer has"
                                    << "the file there";
            item->_targetGoneOnServer = true;
        }
    }
}

void ContentKeeper::leaveReplacedFoldersToTheirMoves(SyncFileItemVector &items)
{
    // A folder a file took the place of is walked at its old place too:
    // what the server has in it is met there as new, and would bring the
    // folder back over the file. It comes with the folder's move instead,
    // as the same server entries below the move's target; the file waits
    // for the move.
    // Taken once, where a run has such a folder at all.
    std::optional<QMultiHash<QByteArray, QString>> broughtDown;
    for (const auto &folder : std::as_const(items)) {
        if (folder->_instruction != DorvEnums::DORV_INSTRUCTION_CONFLICT || folder->_direction != SyncFileItem::Down
            || !folder->isDirectory() || QFileInfo(_localRoot + folder->_file).isDir()) {
            continue;
        }
        const auto move = _movedThere.value(folder->_file);
        if (!move || move->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || move->_fileId != folder->_fileId
            || !isMadeWithoutWaiting(*move)) {
            continue;
        }
        if (!broughtDown) {
            broughtDown.emplace();
            for (const auto &item : std::as_const(items)) {
                if (bringsContentDown(*item) && !item->_fileId.isEmpty()) {
                    broughtDown->insert(item->_fileId, item->destination());
                }
            }
        }
        const auto inside = downloadsMovedWith(items, folder->_file, move->_renameTarget, *broughtDown);
        if (!inside) {
            continue;
        }
        qCInfo(lcContentKeeper) << "What the server has in" << folder->_file << "comes with its move to" << move->_renameTarget
                                << "not again at its old place";
        for (const auto &item : *inside) {
            leaveForNextRun(*item);
        }
        folder->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        addRow(folder, SyncFileItem::SoftError, tr("Waits until \"%1\" has moved away on the server").arg(folder->_file));
        _needsFollowUp = true;
    }
}

bool ContentKeeper::isMadeWithoutWaiting(const SyncFileItem &move) const
{
    // A move onto a file the journal knows waits for that file to go first
    // (into the folder's old place, when the two swap names), unless the
    // server no longer has it.
    SyncJournalFileRecord there;
    return move._targetGoneOnServer
        || (_journal && _journal->getFileRecord(move._renameTarget, &there) && !there.isValid());
}

std::optional<SyncFileItemVector> ContentKeeper::downloadsMovedWith(
    const SyncFileItemVector &items, const QString &folder, const QString &movedTo, const QMultiHash<QByteArray, QString> &broughtDown) const
{
    // Each download below the folder's old place has its server entry
    // brought down at the same place below the move's target.
    SyncFileItemVector inside;
    for (const auto &item : items) {
        if (item->_file == folder || !isAtOrBelow(item->_file, folder) || !bringsContentDown(*item)) {
            continue;
        }
        const QString there = movedTo + item->_file.mid(folder.size());
        if (item->_fileId.isEmpty() || !broughtDown.contains(item->_fileId, there)) {
            return {};
        }
        inside.append(item);
    }
    return inside;
}

void ContentKeeper::moveBackFromFoldersBack(SyncFileItemVector &items)
{
    for (const auto &item : items) {
        const auto origin = _foldersBackFromMoves.constFind(item->_file);
        if (origin == _foldersBackFromMoves.cend() || item->_instruction != DorvEnums::DORV_INSTRUCTION_CONFLICT || !item->isDirectory()) {
            continue;
        }
        // Never into a folder the user removed: the file would bring it back.
        // An unread placeholder goes back all the same, as a conflict copy
        // it would stand for nothing: its removed folders come back with it.
        const QString oldPlace = _adjust(*origin, SyncFileItem::Up);
        const auto removedFolders = placeholderGoesBackIntoRemovedFolders(items, item->_file, *origin, oldPlace);
        if ((!removedFolders && !QFileInfo(_localRoot + parentOf(oldPlace)).isDir()) || !QFileInfo(_localRoot + item->_file).isFile()
            || !moveBackOrAside(items, item->_file, oldPlace)) {
            continue;
        }
        if (removedFolders) {
            for (const auto &removal : *removedFolders) {
                qCInfo(lcContentKeeper) << "Restoring the folder" << removal->_file << "with the placeholder" << oldPlace;
                _removedThere.remove(removal->_file);
                removal->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
                removal->_direction = SyncFileItem::Down;
                removal->_isRestoration = true;
            }
            for (const auto &removal : items) {
                if (removal->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && removal->_direction == SyncFileItem::Up
                    && removal->_file == *origin) {
                    removal->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                }
            }
            // What the user removed in them, not walked into, is found by
            // the next run.
            _needsFollowUp = true;
        }
        // The server still has it there; the folder comes back in its place.
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        addRow(item, SyncFileItem::SoftError,
            tr("Moved back to \"%1\": the folder \"%2\" it replaced changed on the server").arg(oldPlace, item->_file));
    }
}

void ContentKeeper::keepFilesBackInTheirPlace(SyncFileItemVector &items)
{
    // Discovery found it gone, and a move back brought it home: removed on
    // the server, it would be removed here by the next run too.
    for (const auto &item : std::as_const(items)) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up || item->isDirectory()) {
            continue;
        }
        const QString absolutePath = _localRoot + item->_file;
        SyncJournalFileRecord record;
        if (!recordByInode(absolutePath, &record) || (record.path() != journalPathOf(*item) && record.path() != item->_file)
            || !isEntryOfRecord(absolutePath, record)) {
            continue;
        }
        qCInfo(lcContentKeeper) << "Not removing" << journalPathOf(*item) << "on the server: it is back here at" << item->_file;
        leaveForNextRun(*item);
    }
}

std::optional<SyncFileItemVector> ContentKeeper::placeholderGoesBackIntoRemovedFolders(const SyncFileItemVector &items,
    const QString &from, const QString &origin, const QString &oldPlace) const
{
    // Only the unread placeholder of the file itself, whose removal on the
    // server the run makes with the folders the user removed above it: by
    // an item of its own, or, in a folder never walked into, by theirs.
    SyncJournalFileRecord record;
    if (oldPlace != origin || !recordOfPlaceholder(_vfs, _journal, _localRoot + from, &record) || record.path() != origin
        || record.isDirectory() || !isPlaceholderOfRecord(_localRoot + from, record)) {
        return std::nullopt;
    }
    const bool removedThere = std::any_of(items.cbegin(), items.cend(), [&origin](const SyncFileItemPtr &item) {
        return item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up && item->_file == origin;
    });
    const bool walked = std::any_of(items.cbegin(), items.cend(), [&origin](const SyncFileItemPtr &item) { return item->_file == origin; });
    if (!removedThere && (walked || !isBelowAny(_removedThere, origin))) {
        return std::nullopt;
    }
    // A folder below the removed ones that no item stands for comes back
    // with the placeholder as the journal knows it.
    SyncFileItemVector folders;
    bool topRemoved = false;
    for (QString folder = parentOf(origin); !folder.isEmpty() && !existsOnDisk(_localRoot + folder); folder = parentOf(folder)) {
        const auto removal = _removedThere.value(folder);
        topRemoved = removal != nullptr;
        if (!removal && isFolderNeverWalked(items, folder)) {
            continue;
        }
        if (!removal || removal->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up) {
            return std::nullopt;
        }
        folders.append(removal);
    }
    if (!topRemoved) {
        return std::nullopt;
    }
    return folders;
}

bool ContentKeeper::isFolderNeverWalked(const SyncFileItemVector &items, const QString &folder) const
{
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(folder, &record) || !record.isValid() || !record.isDirectory()) {
        return false;
    }
    return std::none_of(items.cbegin(), items.cend(), [&folder](const SyncFileItemPtr &item) {
        return item->_file == folder || item->destination() == folder || item->_originalFile == folder;
    });
}

void ContentKeeper::restoreFoldersWithServerChanges(const SyncFileItemVector &items)
{
    if (_removedThere.isEmpty() && _replacedThere.isEmpty()) {
        return;
    }
    // What the other side changed below a folder removed here comes back
    // with the folders above it; only what was unchanged goes. A folder
    // replaced here by a file stays on the server, and its changes wait.
    QHash<QString, SyncFileItemPtr> heldReplacements;
    for (const auto &item : items) {
        if (!bringsContentDown(*item)) {
            continue;
        }
        QString replaced;
        if (isBelowAny(_replacedThere, parentOf(item->destination()), &replaced)) {
            if (!heldReplacements.contains(replaced)) {
                qCInfo(lcContentKeeper) << "Not replacing the folder" << replaced << "on the server:" << item->destination() << "changed there";
                heldReplacements.insert(replaced, _replacedThere.value(replaced));
                addRow(_replacedThere.value(replaced), SyncFileItem::SoftError,
                    tr("Not changed on the server yet: \"%1\" changed there, in the folder this file replaces").arg(item->destination()));
            }
            continue;
        }
        for (QString folder = parentOf(item->destination()); !folder.isEmpty(); folder = parentOf(folder)) {
            const auto removed = _removedThere.value(folder);
            if (!removed || removed->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || removed->_direction != SyncFileItem::Up) {
                continue;
            }
            qCInfo(lcContentKeeper) << "Restoring" << folder << "instead of removing it on the server:" << item->destination()
                                    << "changed there";
            removed->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
            removed->_direction = SyncFileItem::Down;
            removed->_isRestoration = true;
            // A file the server does not let go comes back for its rights,
            // not for another client's change.
            if (!item->_isRestoration && !_foldersBackForServerChanges.contains(folder)) {
                _foldersBackForServerChanges.insert(folder, _foldersBackForServerChanges.value(item->destination(), item->destination()));
            }
        }
    }
    if (heldReplacements.isEmpty()) {
        return;
    }
    for (const auto &item : items) {
        if (isBelowAny(heldReplacements, item->_file) || isBelowAny(heldReplacements, item->destination())) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        }
    }
}

QString ContentKeeper::localFileWithInode(quint64 inode)
{
    // Walked once, when something needs it.
    if (!_localFilesByInode) {
        _localFilesByInode.emplace();
        QDirIterator it(_localRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            quint64 found = 0;
            if (!it.fileInfo().isSymLink() && FileSystem::getInode(path, &found) && found != 0) {
                _localFilesByInode->insert(found, path);
            }
        }
    }
    return _localFilesByInode->value(inode);
}

void ContentKeeper::keepPlaceholdersNotSynced(const SyncFileItemVector &items)
{
    if (!_vfs || !_journal || !_excludes) {
        return;
    }
    // An online-only file gone from its place and not seen moved: where its
    // placeholder is still here under a name no run syncs, under one this
    // run did not walk (the journal knows nothing there and no item of the
    // run is there), where the run skips its move after an earlier
    // failure, where a folder coming back moves it aside, or at its old
    // place where its folder moves on the server without it, the server's
    // file is all there is of its content.
    // The run's destinations, gathered once a placeholder is found elsewhere,
    // the moves up it skips (source -> target), and the folders coming back
    // over a file, which goes aside under a conflict name no run syncs.
    std::optional<QSet<QString>> itemPaths;
    QHash<QString, QString> skippedMoves;
    QSet<QString> foldersBackOverFiles;
    const auto gather = [&] {
        if (itemPaths) {
            return;
        }
        itemPaths.emplace();
        for (const auto &item : items) {
            itemPaths->insert(item->destination());
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && item->_direction == SyncFileItem::Up
                && !item->_renameTarget.isEmpty() && item->_renameTarget != item->_originalFile) {
                skippedMoves.insert(item->_originalFile, item->_renameTarget);
            }
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT && item->_direction == SyncFileItem::Down && item->isDirectory()) {
                foldersBackOverFiles.insert(item->_file);
            }
        }
    };
    const auto goesAside = [&](const QString &path) {
        gather();
        return foldersBackOverFiles.contains(path);
    };
    const auto walked = [&](const QString &path) {
        gather();
        SyncJournalFileRecord there;
        return itemPaths->contains(path) || (_journal->getFileRecord(path, &there) && there.isValid());
    };
    // Seen there, but its move is not made in this run.
    const auto moveSkipped = [&](const QString &from, const QString &to) {
        gather();
        return skippedMoves.value(from) == to;
    };
    // One in a folder the server removed is restored from there, or trashed.
    const auto inRemovedFolder = [this](const QString &path) {
        QString folder;
        return isBelowAny(_removedHere, parentOf(path), &folder)
            && _removedHere.value(folder)->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE;
    };
    // `movesAway`: the removal meets the record in the new place of a
    // folder the run moves on the server.
    const auto keepIfPlaceholderLeft = [&](const SyncJournalFileRecord &record, bool movesAway) {
        if (!record.isValid() || !record.isVirtualFile() || record._inode == 0 || _keptServerPaths.contains(record.path())) {
            return;
        }
        const QString path = localFileWithInode(record._inode);
        if (path.isEmpty() || !_vfs->isDehydratedPlaceholder(path)) {
            return;
        }
        const QString relative = path.mid(_localRoot.size());
        if (relative == record.path()) {
            // Still at its old place, in the folder that took the moved
            // one's name: the server's file moves away with the folder.
            if (movesAway) {
                qCInfo(lcContentKeeper) << "Keeping" << record.path() << "on the server: its placeholder stayed behind its folder's move";
                _keptServerPaths.insert(record.path());
            }
            return;
        }
        const bool excluded = _excludes->isExcluded(path, _localRoot, false);
        if (excluded || goesAside(relative) || ((!walked(relative) || moveSkipped(record.path(), relative)) && !inRemovedFolder(relative))) {
            qCInfo(lcContentKeeper) << "Keeping" << record.path() << "on the server: its placeholder is at" << relative;
            _keptServerPaths.insert(record.path());
            if (excluded) {
                _placeholdersKeeping.insert(relative, record.path());
            }
        }
    };
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up) {
            continue;
        }
        // The journal knows it at its place before the run's folder moves.
        const bool movesAway = item->_originalFile != item->_file;
        if (item->isDirectory()) {
            _journal->getFilesBelowPath(item->_originalFile.toUtf8(),
                [&](const SyncJournalFileRecord &record) { keepIfPlaceholderLeft(record, movesAway); });
            continue;
        }
        SyncJournalFileRecord record;
        if (item->_type == DorvEnums::ItemTypeVirtualFile && _journal->getFileRecord(item->_originalFile, &record)) {
            keepIfPlaceholderLeft(record, movesAway);
        }
    }
}

void ContentKeeper::removeExcludedPlaceholdersOfRemovedFiles(const SyncFileItemVector &items)
{
    if (!_vfs || !_journal || _excludedPlaceholders.isEmpty()) {
        return;
    }
    for (auto it = _excludedPlaceholders.cbegin(); it != _excludedPlaceholders.cend(); ++it) {
        const QString &source = it.value();
        const QString absolutePath = _localRoot + it.key();
        SyncJournalFileRecord record;
        if (!recordByInode(absolutePath, &record)) {
            // Its old place was gone here as well, and the run forgot the
            // record: it still tells the placeholder by its inode.
            quint64 inode = 0;
            record = _forgottenPlaceholderSources.value(source);
            if (!record.isValid() || !FileSystem::getInode(absolutePath, &inode) || inode == 0 || inode != record._inode) {
                record = {};
            }
        }
        // Still the dehydrated placeholder of that record.
        if (!_vfs->isDehydratedPlaceholder(absolutePath) || !record.isValid() || record.path() != source || !record.isVirtualFile()
            || record._fileId.isEmpty() || !isPlaceholderOfRecord(absolutePath, record)) {
            continue;
        }
        // The server moved the file, and the run brings it as a new
        // online-only file there: its old name is gone with it, even where
        // no walk looked at it.
        const auto broughtElsewhere = std::find_if(items.cbegin(), items.cend(), [&record](const SyncFileItemPtr &item) {
            return item->_direction == SyncFileItem::Down && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW
                && item->_type == DorvEnums::ItemTypeVirtualFile && item->_fileId == record._fileId && item->_file != record.path();
        });
        if (broughtElsewhere != items.cend()) {
            const QString target = (*broughtElsewhere)->_file;
            if (!removeEmptyPlaceholder(it.key(), source,
                    tr("Removed: \"%1\", which this online-only file stood for, was moved on the server to \"%2\"").arg(source, target))) {
                addRowAt(it.key(), DorvEnums::ItemTypeVirtualFile, SyncFileItem::None,
                    tr("\"%1\", which this online-only file stands for, was moved on the server to \"%2\"; the file could not be removed")
                        .arg(source, target));
            }
            continue;
        }
        // Otherwise the server no longer lists it where it looked (itself or
        // a folder above it), nor under its folder's new name, nor anywhere
        // else the run found it.
        const bool folderMoved = _adjust(source, SyncFileItem::Down) != source;
        if (!isBelowAny(_goneOnServer, source) || (folderMoved && !_goneOnServerUnderNewName.contains(source))) {
            continue;
        }
        const bool listedElsewhere = std::any_of(items.cbegin(), items.cend(), [&record](const SyncFileItemPtr &item) {
            return item->_direction == SyncFileItem::Down && item->_fileId == record._fileId;
        });
        if (listedElsewhere) {
            continue;
        }
        if (!removeEmptyPlaceholder(it.key(), source,
                tr("Removed: \"%1\", which this online-only file stood for, was removed on the server").arg(source))) {
            addRowAt(it.key(), DorvEnums::ItemTypeVirtualFile, SyncFileItem::None,
                tr("\"%1\", which this online-only file stands for, was removed on the server; the file could not be removed").arg(source));
        }
    }
}

void ContentKeeper::keepRestoresOfPlaceholdersMovingAway(SyncFileItemVector &items)
{
    if (!_vfs || !_journal || _keptServerPaths.isEmpty() || _movedThere.isEmpty()) {
        return;
    }
    // The placeholder moves with its folder, and the next run sees it in its
    // new place as its file's move (put back where the server refuses it).
    // A placeholder restored now would take the journal's record from it,
    // and the moved one would then stand for the file whose name it took.
    const RestoredEntries restoredEntries(items);
    for (const auto &item : items) {
        if (!restoredEntries.contains(*item) || item->_type != DorvEnums::ItemTypeVirtualFile || !_keptServerPaths.contains(item->_file)) {
            continue;
        }
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(item->_file, &record) || !record.isValid() || !record.isVirtualFile() || record._inode == 0) {
            continue;
        }
        const QString placeholder = localFileWithInode(record._inode);
        if (placeholder.isEmpty() || !_vfs->isDehydratedPlaceholder(placeholder) || !isPlaceholderOfRecord(placeholder, record)) {
            continue;
        }
        const QString relative = placeholder.mid(_localRoot.size());
        const bool movesWithFolder = std::any_of(_movedThere.cbegin(), _movedThere.cend(), [&relative](const SyncFileItemPtr &folder) {
            return folder->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && relative.startsWith(folder->_renameTarget + QLatin1Char('/'));
        });
        if (!movesWithFolder) {
            continue;
        }
        qCInfo(lcContentKeeper) << "Not restoring" << item->_file << "yet: its placeholder moves with its folder at" << relative;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        _needsFollowUp = true;
    }
}

void ContentKeeper::dropPlaceholdersOfRestoredFiles(SyncFileItemVector &items)
{
    if (!_vfs || !_journal) {
        return;
    }
    // The placeholder the user moved where the server refuses its file stays
    // unsynced, while the run restores that file at its place as a new
    // placeholder with the record: the moved one then stands for nothing.
    // A folder the server may not let go comes back with what it holds.
    const RestoredEntries restoredEntries(items);
    QHash<QString, SyncFileItemPtr> restored;
    for (const auto &item : std::as_const(items)) {
        if (restoredEntries.contains(*item) && item->_type == DorvEnums::ItemTypeVirtualFile) {
            restored.insert(item->_originalFile, item);
        }
    }
    if (restored.isEmpty()) {
        return;
    }
    for (const auto &item : std::as_const(items)) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE || item->_type != DorvEnums::ItemTypeVirtualFile
            || restored.contains(item->_file)) {
            continue;
        }
        const QString absolutePath = _localRoot + item->_file;
        SyncJournalFileRecord record;
        if (!_vfs->isDehydratedPlaceholder(absolutePath) || !recordByInode(absolutePath, &record) || !record.isVirtualFile()
            || record.path() == item->_file || !isPlaceholderOfRecord(absolutePath, record)) {
            continue;
        }
        const auto restoration = restored.value(record.path());
        if (!restoration) {
            continue;
        }
        qCInfo(lcContentKeeper) << item->_file << "is the placeholder of" << record.path() << "which the run restores at" << restoration->_file;
        if (removeEmptyPlaceholder(item->_file, record.path(), tr("Moved back to \"%1\": not allowed to move it").arg(restoration->_file))) {
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        }
    }
}

void ContentKeeper::keepServerContent(SyncFileItemVector &items)
{
    keepPlaceholdersNotSynced(items);
    ServerContentGuard guard;
    QHash<QByteArray, QString> keptIds;
    for (const auto &path : std::as_const(_keptServerPaths)) {
        // The server has nothing left at a path in a folder it removed:
        // nothing the run does there replaces what is kept. Under another
        // name the server gave it, its file id still keeps it.
        if (const QString gone = goneFolderAbove(items, path); !gone.isEmpty()) {
            qCInfo(lcContentKeeper) << "Nothing to keep at" << path << "on the server: it removed" << gone;
        } else {
            guard.keep(path);
        }
        SyncJournalFileRecord record;
        if (_journal && _journal->getFileRecord(path, &record) && record.isValid() && !record._fileId.isEmpty()) {
            keptIds.insert(record._fileId, path);
        }
    }
    if (!keptIds.isEmpty()) {
        // The same content under a name the server gave it meanwhile.
        for (const auto &item : std::as_const(items)) {
            const auto it = item->_direction == SyncFileItem::Up ? keptIds.constFind(item->_fileId) : keptIds.constEnd();
            if (it != keptIds.constEnd() && !_keptServerPaths.contains(item->_file)) {
                guard.keep(item->_file);
                _waitReasons.insert(item->_file, waitReason(*it));
            }
        }
    }
    for (const auto &path : std::as_const(_heldFolders)) {
        guard.holdFolder(path);
    }
    guard.setLocalFolderCheck([this](const QString &path) { return QFileInfo(_localRoot + path).isDir(); });
    guard.setContentOrigin([this](const SyncFileItem &item) {
        SyncJournalFileRecord record;
        // A removal here may be below a folder the server renames: the
        // file is still at the old name.
        const bool down = item._direction == SyncFileItem::Down;
        const QString local = _localRoot + (down ? localPathNow(item._file) : item._file);
        // Only a placeholder has no content of its own here.
        if (down && (!_vfs || !_vfs->isDehydratedPlaceholder(local))) {
            return QString();
        }
        // A file in the folder that took that file's place cannot wait for
        // the server to keep it there: its folder could never go up.
        if (!recordByInode(local, &record) || record.isDirectory() || record.path() == item._file
            || item._file.startsWith(record.path() + QLatin1Char('/')) || !isPlaceholderOfRecord(local, record)) {
            return QString();
        }
        // The file system hands a removed file's inode to a new one: a file
        // made since the journal last recorded the disk holds nothing of it.
        if (!record.isVirtualFile() && isBornSinceLastRecord(local)) {
            return QString();
        }
        if (!_waitReasons.contains(record.path())) {
            _waitReasons.insert(record.path(),
                tr("Not changed on the server yet: what it holds there is here only in \"%1\", which waits").arg(item._file));
        }
        return record.path();
    });
    SyncFileItemVector moves;
    SyncFileItemVector folderMoves;
    for (const auto &item : std::as_const(items)) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up) {
            moves.append(item);
            if (item->isDirectory()) {
                folderMoves.append(item);
            }
        }
    }
    // No run of its own follows: what waits for a move of this run comes
    // with the follow-up that the move's folder asks for, and what waits for
    // the user must not keep the folder busy. What waits only for a path
    // whose placeholder this run removed can go in the next run.
    guard.apply(items);
    SyncFileItemVector heldMoves;
    for (const auto &hold : guard.holds()) {
        if (folderMoves.contains(hold.item)) {
            heldMoves.append(hold.item);
        }
        if (_sourcesOfRemovedPlaceholders.contains(hold.waitsFor)) {
            _needsFollowUp = true;
        }
    }
    removeThereWhatWasRemovedInHeldMoves(items, heldMoves);
    explainWaitsForHeldMoves(guard.holds(), moves);
    noteHeldServerMoves(guard.holds());

    QString reportedFolder;
    for (const auto &hold : guard.holds()) {
        const auto &item = hold.item;
        if (!reportedFolder.isEmpty() && item->_file.startsWith(reportedFolder)) {
            // Its folder's row says it.
            continue;
        }
        addRow(item, SyncFileItem::SoftError, waitReason(hold.waitsFor));
        reportedFolder = item->isDirectory() ? item->_file + QLatin1Char('/') : QString();
    }
    SyncFileItemVector held;
    for (const auto &hold : guard.holds()) {
        held.append(hold.item);
    }
    carryHeldRecords(held);
}

void ContentKeeper::noteHeldServerMoves(const QList<ServerContentGuard::Hold> &holds)
{
    if (!_vfs) {
        return;
    }
    // What is left unread where a held server move leaves it is read where
    // the server has it now.
    for (const auto &hold : holds) {
        if (!hold.serverPlace.isEmpty()) {
            _vfs->noteWaitingServerMove(hold.item->_fileId, hold.serverPlace);
        }
    }
}

void ContentKeeper::explainWaitsForHeldMoves(const QList<ServerContentGuard::Hold> &holds, const SyncFileItemVector &moves)
{
    // What waits for the old name of a move that waits itself waits until
    // that name is free on the server.
    for (const auto &hold : holds) {
        const QString &origin = hold.item->_originalFile;
        if (!moves.contains(hold.item) || origin.isEmpty() || origin == hold.item->_renameTarget || _waitReasons.contains(origin)) {
            continue;
        }
        const bool waitedFor = std::any_of(holds.cbegin(), holds.cend(), [&](const ServerContentGuard::Hold &other) {
            return other.item != hold.item && other.waitsFor == origin;
        });
        if (waitedFor) {
            _waitReasons.insert(origin, tr("Waits until \"%1\" has moved away on the server").arg(origin));
        }
    }
}

void ContentKeeper::removeThereWhatWasRemovedInHeldMoves(SyncFileItemVector &items, const SyncFileItemVector &heldMoves)
{
    // The folder stays where the user put it while its move waits, and the
    // server keeps it at its old place: what the user removed from it goes
    // there, or it would come back once the move is made. What moves with
    // a held folder is covered by that folder.
    QStringList origins;
    for (const auto &item : heldMoves) {
        const QString &origin = item->_originalFile;
        if (origin.isEmpty() || item->_renameTarget.isEmpty() || item->_renameTarget == origin
            || std::any_of(origins.cbegin(), origins.cend(), [&origin](const QString &folder) { return isAtOrBelow(origin, folder); })) {
            continue;
        }
        if (!QFileInfo(_localRoot + item->_renameTarget).isDir() || _adjust(origin, SyncFileItem::Down) != origin) {
            continue;
        }
        origins.append(origin);
        // Removals discovered at its new place would act where the server
        // has nothing yet: they are made at the old place instead.
        for (const auto &other : std::as_const(items)) {
            if (other->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && other->_direction == SyncFileItem::Up
                && isAtOrBelow(other->_file, item->_renameTarget) && isAtOrBelow(other->_originalFile, origin)) {
                other->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            }
        }
        removeThereWhatWasRemovedIn(items, item->_renameTarget, origin);
    }
}

void ContentKeeper::carryHeldRecords(const SyncFileItemVector &held)
{
    // A held entry stays where the server has it, and the server moves it
    // with its folder: its record goes along, or the next run would take a
    // file for a new one and upload over what it stands for, or bring a
    // folder whose removal waits back here.
    for (const auto &item : held) {
        QString folder;
        if (!isBelowAny(_movedThere, parentOf(item->_originalFile), &folder)) {
            continue;
        }
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(item->_originalFile, &record) || !record.isValid()) {
            continue;
        }
        const QString movedTo = _movedThere.value(folder)->_renameTarget;
        std::vector<SyncJournalFileRecord> records { record };
        if (record.isDirectory() && !item->isDirectory()) {
            // A folder a file waits to replace keeps its content on the
            // server, and no item of the run moves their records.
            _journal->getFilesBelowPath(item->_originalFile.toUtf8(), [&records](const SyncJournalFileRecord &below) { records.push_back(below); });
        }
        for (auto &carried : records) {
            const QString oldPath = carried.path();
            carried._path = (movedTo + oldPath.mid(folder.size())).toUtf8();
            _carriedRecords.insert(oldPath, carried);
        }
    }
}

void ContentKeeper::carryRecordsOfRefusedReplacements(const SyncFileItemVector &items)
{
    if (!_journal) {
        return;
    }
    // Left behind, the record goes with the old folder's, and the next run
    // finds nothing on the server where the file is and moves the folder
    // that took its place over it.
    QHash<QString, int> origins;
    for (const auto &item : items) {
        ++origins[item->_originalFile];
    }
    SyncFileItemVector kept;
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE || item->_direction != SyncFileItem::Up || !item->isDirectory()) {
            continue;
        }
        // Another item of the run moves or removes the file: it is not there.
        if (origins.value(item->_originalFile) > 1) {
            continue;
        }
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(item->_originalFile, &record) && record.isValid() && !record.isDirectory()) {
            kept.append(item);
        }
    }
    carryHeldRecords(kept);
}

void ContentKeeper::trashLocalOnlyContent(SyncFileItemVector &items)
{
    const LocalOnlyCheck check(_localRoot, _vfs, _journal, _excludes);
    // Files the run removes on the server, by path: a placeholder of one of
    // them moved into a removed folder holds none of its content. So do
    // those of files that were not in their folder when it went back.
    auto removedThere = fileRemovalsThere(items);
    for (auto it = _keptWithFoldersBack.cbegin(); it != _keptWithFoldersBack.cend(); ++it) {
        if (!existsOnDisk(_localRoot + it.key())) {
            removedThere.insert(journalPathOf(*it.value()), it.value());
        }
    }
    // Folders the run removes on the server as a whole. Discovery does not
    // walk below their first level: a file deeper down has no item, and
    // goes with the folder.
    QSet<QString> foldersRemovedThere;
    for (auto it = _removedThere.cbegin(); it != _removedThere.cend(); ++it) {
        if (it.value()->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && it.value()->_direction == SyncFileItem::Up) {
            foldersRemovedThere.insert(it.key());
        }
    }
    // Items for such files that come back; they join the run's items
    // once the walk is done.
    SyncFileItemVector unlistedSources;
    const auto removalWithFolder = [&](const SyncJournalFileRecord &record) -> SyncFileItemPtr {
        const QString path = record.path();
        if (record.isDirectory() || !isBelowAny(foldersRemovedThere, parentOf(path))) {
            return {};
        }
        const auto isOfPath = [&path](const SyncFileItemPtr &item) {
            return item->_file == path || item->_originalFile == path || item->destination() == path;
        };
        if (std::any_of(items.cbegin(), items.cend(), isOfPath) || std::any_of(unlistedSources.cbegin(), unlistedSources.cend(), isOfPath)) {
            return {};
        }
        auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        item->_originalFile = path;
        unlistedSources.append(item);
        return item;
    };
    const auto restoreSourceOf = [&](const QString &absolutePath, const QString &folder) {
        SyncJournalFileRecord record;
        if ((removedThere.isEmpty() && foldersRemovedThere.isEmpty()) || !recordOfPlaceholder(_vfs, _journal, absolutePath, &record)) {
            return false;
        }
        auto source = removedThere.value(record.path());
        if (!source) {
            source = removalWithFolder(record);
        }
        if (!source) {
            return false;
        }
        // Its content is only on the server: it stays there, and comes back
        // at its old place; the placeholder goes with the folder. Folders
        // of its old place that the run removes there come back with it.
        qCInfo(lcContentKeeper) << absolutePath << "is the placeholder of" << record.path() << "in a folder removed on the server: restoring that";
        for (QString folder = parentOf(record.path()); !folder.isEmpty(); folder = parentOf(folder)) {
            const auto removal = _removedThere.take(folder);
            if (removal && removal->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && removal->_direction == SyncFileItem::Up) {
                qCInfo(lcContentKeeper) << "Restoring the folder" << folder << "with it";
                removal->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
                removal->_direction = SyncFileItem::Down;
                removal->_isRestoration = true;
            }
        }
        source->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        source->_direction = SyncFileItem::Down;
        source->_isRestoration = true;
        removedThere.remove(record.path());
        addRow(source, SyncFileItem::SoftError,
            tr("Restored: it was moved into the folder \"%1\", which was removed on the server").arg(folder));
        return true;
    };
    // A folder the user moved to that old place, whose move up there waits
    // for the file that was there: it goes back to its own place first, and
    // what it holds is looked at again there.
    const auto freeFolderPlace = [&](const QString &place) {
        const QFileInfo info(_localRoot + place);
        SyncJournalFileRecord other;
        if (!info.isDir() || info.isSymLink() || !recordByInode(_localRoot + place, &other) || !other.isDirectory()
            || other.path() == place || !isEntryOfRecord(_localRoot + place, other)) {
            return false;
        }
        const QString home = other.path();
        const auto move = std::find_if(items.cbegin(), items.cend(), [&](const SyncFileItemPtr &item) {
            return item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up && item->isDirectory()
                && item->_originalFile == home && item->destination() == place;
        });
        if (move == items.cend() || !QFileInfo(_localRoot + parentOf(home)).isDir() || !destroyedFolderAbove(home).isEmpty()
            || isBelowAny(_goneOnServer, home) || isBelowAny(_removedThere, home) || !moveBack(place, home)) {
            return false;
        }
        qCInfo(lcContentKeeper) << "Moved the folder" << place << "back to" << home << "to free the place of the file it took";
        (*move)->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        _movedThere.remove(home);
        const QString belowPlace = place + QLatin1Char('/');
        for (const auto &item : std::as_const(items)) {
            if (item->_file.startsWith(belowPlace) || item->destination().startsWith(belowPlace)) {
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                _removedThere.remove(item->_file);
                _movedThere.remove(item->_originalFile);
            }
        }
        addRowAt(home, DorvEnums::ItemTypeDirectory, SyncFileItem::Up,
            tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(home, place));
        _needsFollowUp = true;
        return true;
    };
    // The placeholder of another file in that old place, whose move up there
    // waits for the file that was there to move on the server, which it
    // never does from a removed folder: it goes back to its own place first,
    // over a placeholder of a removed file there.
    const auto freePlace = [&](const QString &place) {
        if (QFileInfo(_localRoot + place).isDir()) {
            return freeFolderPlace(place);
        }
        SyncJournalFileRecord other;
        if (!recordOfPlaceholder(_vfs, _journal, _localRoot + place, &other) || other.isDirectory() || other.path() == place
            || !isPlaceholderOfRecord(_localRoot + place, other)) {
            return false;
        }
        const QString home = other.path();
        const auto move = std::find_if(items.cbegin(), items.cend(), [&](const SyncFileItemPtr &item) {
            return item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
                && item->_originalFile == home && item->destination() == place;
        });
        if (move == items.cend() || !QFileInfo(_localRoot + parentOf(home)).isDir() || !destroyedFolderAbove(home).isEmpty()
            || isBelowAny(_goneOnServer, home) || isBelowAny(_removedThere, home)
            || !(moveBack(place, home) || moveBackOverEmptyPlaceholder(place, home))) {
            return false;
        }
        (*move)->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        addRowAt(home, DorvEnums::ItemTypeFile, SyncFileItem::Up,
            tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(home, place));
        _needsFollowUp = true;
        return true;
    };
    // A placeholder of a file the server keeps at its old place, which is
    // free again (what took it went back): it goes back there. In the trash
    // it would keep nothing.
    const auto putBackPlaceholder = [&](const QString &absolutePath, const QString &folder) {
        SyncJournalFileRecord record;
        if (!recordOfPlaceholder(_vfs, _journal, absolutePath, &record) || record.isDirectory()) {
            return false;
        }
        const QString place = record.path();
        const bool comesDown = std::any_of(items.cbegin(), items.cend(), [&place](const SyncFileItemPtr &item) {
            return item->destination() == place && bringsContentDown(*item);
        });
        if (_localRoot + place == absolutePath || !QFileInfo(_localRoot + parentOf(place)).isDir() || !destroyedFolderAbove(place).isEmpty()
            || isBelowAny(_goneOnServer, place) || isBelowAny(_removedThere, place) || comesDown) {
            return false;
        }
        // A file that took its place and stays would go up over the
        // server's content the placeholder stands for, unless the server
        // keeps that: it steps aside. Under an excluded name no later run
        // finds the placeholder's move: it steps aside all the same.
        const QString from = absolutePath.mid(_localRoot.size());
        if (existsOnDisk(_localRoot + place) && !freePlace(place)) {
            if ((_keptServerPaths.contains(place) && !_excludedPlaceholders.contains(from)) || !moveBackOrAside(items, from, place)) {
                return false;
            }
        } else if (!moveBack(from, place)) {
            return false;
        }
        addRowAt(place, DorvEnums::ItemTypeFile, SyncFileItem::Down,
            tr("Moved back to \"%1\": the folder \"%2\" it was moved into was removed on the server").arg(place, folder));
        return true;
    };
    // A placeholder of a file the server keeps for it, moved to the name of
    // a file the server removed, with its old place taken: it stays, and
    // the next run finds its move, unless its content comes back to that
    // place now. In the trash it would keep nothing.
    const auto leavePlaceholder = [&](const SyncFileItemPtr &item, const QString &absolutePath) {
        SyncJournalFileRecord record;
        if (!recordOfPlaceholder(_vfs, _journal, absolutePath, &record) || record.isDirectory()
            || !_keptServerPaths.contains(record.path())) {
            return false;
        }
        const QString place = record.path();
        const bool comesDown = std::any_of(items.cbegin(), items.cend(), [&place](const SyncFileItemPtr &other) {
            return other->destination() == place && bringsServerFileDown(*other);
        });
        if (comesDown) {
            // Its content comes down at its old place in this run: the
            // placeholder stands for nothing more, and no later run would
            // find its move. Its removal goes on.
            qCInfo(lcContentKeeper) << absolutePath << "is the placeholder of" << place << "which comes down there: removing it";
            return true;
        }
        qCInfo(lcContentKeeper) << absolutePath << "is the placeholder of" << place << "which the server keeps: leaving it here";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        forgetRecordOfRemovedFile(*item);
        _needsFollowUp = true;
        return true;
    };
    // A placeholder is never content: in the trash it would keep nothing.
    // It goes with the folder, and what it stands for stays on the server:
    // the record that only it stood behind here goes, and with it any move
    // of that record in this run, so that no later run removes the file
    // there as gone here, and no move the server made binds its file to
    // whatever took the old name. The next run brings it down again.
    const auto leaveSourceOnServer = [&](const QString &absolutePath) {
        SyncJournalFileRecord record;
        if (!recordOfPlaceholder(_vfs, _journal, absolutePath, &record) || record.isDirectory()) {
            return false;
        }
        const QString source = record.path();
        qCInfo(lcContentKeeper) << absolutePath << "is the placeholder of" << source << "and holds nothing: it goes, the file stays there";
        for (const auto &other : std::as_const(items)) {
            if (other->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && other->_originalFile == source && !other->isDirectory()) {
                leaveForNextRun(*other);
            }
        }
        if (!_journal->deleteFileRecord(source)) {
            qCWarning(lcContentKeeper) << "Cannot forget the record of" << source;
        }
        _journal->schedulePathForRemoteDiscovery(parentOf(source));
        _needsFollowUp = true;
        return true;
    };
    // `absolutePath` is where the removal meets the entry, `now` where it
    // is now; the removal says so once it moved it.
    const auto trash = [&](const SyncFileItemPtr &item, const QString &absolutePath, const QString &now) {
        qCInfo(lcContentKeeper) << absolutePath << "exists only on this computer: its removal takes it to the trash";
        auto row = SyncFileItemPtr::create(*item);
        row->_file = absolutePath.mid(_localRoot.size());
        row->_originalFile = row->_file;
        row->_type = DorvEnums::ItemTypeFile;
        quint64 inode = 0;
        FileSystem::getInode(now, &inode);
        _pathsToTrash.insert(absolutePath, { inode, rowOf(row), tr("it exists only on this computer, and it was removed on the server") });
    };
    // A folder that goes to the trash whole: a placeholder in it holds
    // nothing of the file it stands for.
    const auto restoreSourcesIn = [&](const QString &folder, const QString &removedFolder) {
        for (const QString &path : filesBelow(folder)) {
            restoreSourceOf(path, removedFolder);
        }
    };
    // `folder` is where the entries are now, `removed` where the removal
    // meets them, after the run's server renames.
    std::function<void(const SyncFileItemPtr &, const QString &, const QString &)> walk = [&](const SyncFileItemPtr &item,
                                                                                             const QString &folder, const QString &removed) {
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            const QString then = removed + path.mid(folder.size());
            if (_pathsToTrash.contains(then)) {
                if (info.isDir() && !info.isSymLink()) {
                    restoreSourcesIn(path, item->_file);
                }
                continue;
            }
            if (info.isDir() && !info.isSymLink()) {
                if (!check.isRemovableClutter(path, true)) {
                    walk(item, path, then);
                }
            } else {
                // The journal path of the entry the removal found there.
                const QString own = item->_originalFile + then.mid(_localRoot.size() + item->_file.size());
                if (!restoreSourceOf(path, item->_file) && check.isLocalOnly(path, own) && !putBackPlaceholder(path, item->_file)
                    && !leaveSourceOnServer(path)) {
                    trash(item, then, path);
                }
            }
        }
    };

    QString removedFolder;
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Down) {
            continue;
        }
        if (!removedFolder.isEmpty() && item->_file.startsWith(removedFolder)) {
            // The walk of its folder sees it.
            continue;
        }
        const QString absolutePath = _localRoot + item->_file;
        const QString now = _localRoot + localPathNow(item->_file);
        const QFileInfo info(now);
        if (info.isDir() && !info.isSymLink()) {
            removedFolder = item->_file + QLatin1Char('/');
            walk(item, now, absolutePath);
        } else if (existsOnDisk(now) && !restoreSourceOf(now, parentOf(item->_file))
            && !LocalOnlyCheck::isUnchangedFileOf(now, _filesOfRemovedRecords.value(item->_file))
            && check.isLocalOnly(now, item->_originalFile)
            && !putBackPlaceholder(now, parentOf(item->_file)) && !leavePlaceholder(item, now) && !leaveSourceOnServer(now)) {
            trash(item, absolutePath, now);
        }
    }
    for (const auto &item : std::as_const(unlistedSources)) {
        items.insert(std::lower_bound(items.begin(), items.end(), item), item);
    }
    if (!unlistedSources.isEmpty()) {
        // What else the folders that come back held was not walked either:
        // the next run finds it removed here.
        _needsFollowUp = true;
    }
}

QString ContentKeeper::waitReason(const QString &waitsFor) const
{
    if (const auto reason = _waitReasons.constFind(waitsFor); reason != _waitReasons.constEnd()) {
        return *reason;
    }
    if (_keptServerPaths.contains(waitsFor)) {
        return tr("Not changed on the server yet: an online-only file here still needs the content of \"%1\"").arg(waitsFor);
    }
    // A folder that goes up first, or an entry coming back here.
    return tr("Not changed on the server yet: waiting for \"%1\"").arg(waitsFor);
}

bool ContentKeeper::moveBack(const QString &from, const QString &to)
{
    const QString source = _localRoot + from;
    const QString target = _localRoot + to;
    if (existsOnDisk(target)) {
        qCInfo(lcContentKeeper) << "Leaving" << from << "where it is:" << to << "is taken";
        return false;
    }
    if (_vfs && _vfs->isHydratingFile(from)) {
        // The content a program asked for goes to the file it opened, at
        // the place it opened it: the move back waits for the next run.
        qCInfo(lcContentKeeper) << "Leaving" << from << "where it is: a program is reading it";
        _needsFollowUp = true;
        return false;
    }
    const auto touch = [this](const QString &path) {
        if (_touched) {
            _touched(path);
        }
    };

    // Folders on the way back that are gone locally come back first.
    QStringList missing;
    for (QString folder = QFileInfo(target).absolutePath(); !existsOnDisk(folder) && folder.startsWith(_localRoot);
         folder = QFileInfo(folder).absolutePath()) {
        missing.prepend(folder);
    }
    for (const auto &folder : std::as_const(missing)) {
        // A folder the user moved with the item in it is not made again
        // here: the next run finds its move, and the item's old place with it.
        if (const QString movedTo = movedFolderAbove(from, folder.mid(_localRoot.size())); !movedTo.isEmpty()) {
            qCInfo(lcContentKeeper) << "Leaving" << from << "where it is: the folder" << folder << "is at" << movedTo << "now";
            // Where the server keeps another folder at that name, no run
            // finds that move.
            _needsFollowUp = _needsFollowUp || !serverHasOtherFolderAt(folder.mid(_localRoot.size()), movedTo);
            return false;
        }
    }
    for (const auto &folder : std::as_const(missing)) {
        touch(folder);
        if (!QDir().mkdir(folder)) {
            qCWarning(lcContentKeeper) << "Leaving" << from << "where it is: cannot make" << folder;
            return false;
        }
        _foldersMade.insert(folder.mid(_localRoot.size()));
    }
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir()) {
        qCInfo(lcContentKeeper) << "Leaving" << from << "where it is: the folder of" << to << "is not a folder";
        return false;
    }

    touch(source);
    touch(target);
    FileSystem::FilePermissionsRestore sourceFolder(QFileInfo(source).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    FileSystem::FilePermissionsRestore targetFolder(QFileInfo(target).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    QString error;
    if (!FileSystem::rename(source, target, &error)) {
        qCWarning(lcContentKeeper) << "Leaving" << from << "where it is: cannot move it back to" << to << error;
        return false;
    }
    qCInfo(lcContentKeeper) << "Moved" << from << "back to" << to;
    return true;
}

QString ContentKeeper::moveIntoFolderAbove(const SyncFileItemVector &items, const QString &from, const QString &to)
{
    const QString source = _localRoot + from;
    const QString folder = parentOf(to);
    const QString above = parentOf(folder);
    if (!_vfs || !_journal || above.isEmpty()) {
        return {};
    }
    const QFileInfo folderHere(_localRoot + folder);
    if (!folderHere.exists() || folderHere.isDir() || folderHere.isSymLink()) {
        return {};
    }
    // Only a placeholder of that file: it holds nothing of its own.
    SyncJournalFileRecord record;
    if (!recordOfPlaceholder(_vfs, _journal, source, &record) || record.path() != to || record.isDirectory()
        || !isPlaceholderOfRecord(source, record) || _adjust(to, SyncFileItem::Down) != to) {
        return {};
    }
    // And only in the place of another synced file: elsewhere it waits
    // with its row until the user moves it.
    SyncJournalFileRecord replaced;
    if (!_journal->getFileRecord(from, &replaced) || !replaced.isValid() || replaced.isDirectory() || replaced._fileId == record._fileId) {
        return {};
    }
    // The folder above is the journal's, here and on the server, and takes
    // the file; the file may leave its folder.
    SyncJournalFileRecord aboveRecord;
    quint64 inode = 0;
    if (!_journal->getFileRecord(above, &aboveRecord) || !aboveRecord.isValid() || !aboveRecord.isDirectory()
        || !FileSystem::getInode(_localRoot + above, &inode) || inode != aboveRecord._inode
        || _adjust(above + QLatin1Char('/'), SyncFileItem::Down) != above + QLatin1Char('/') || isBelowAny(_goneOnServer, above)
        || !destroyedFolderAbove(folder).isEmpty()) {
        return {};
    }
    if ((!aboveRecord._remotePerm.isNull() && !aboveRecord._remotePerm.hasPermission(RemotePermissions::AddFileAllowed))
        || (!record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::MoveAllowed))) {
        return {};
    }
    const QString target = above + QLatin1Char('/') + to.mid(folder.size() + 1);
    SyncJournalFileRecord there;
    if (existsOnDisk(_localRoot + target) || !_journal->getFileRecord(target, &there) || there.isValid()) {
        return {};
    }
    // Nor onto a name the run gives another entry.
    const bool taken = std::any_of(items.cbegin(), items.cend(), [&target](const SyncFileItemPtr &item) {
        return item->_file == target || item->destination() == target;
    });
    if (taken) {
        return {};
    }
    if (_touched) {
        _touched(source);
        _touched(_localRoot + target);
    }
    FileSystem::FilePermissionsRestore sourceFolder(QFileInfo(source).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    FileSystem::FilePermissionsRestore targetFolder(_localRoot + above, FileSystem::FolderPermissions::ReadWrite);
    QString error;
    if (!FileSystem::rename(source, _localRoot + target, &error)) {
        qCWarning(lcContentKeeper) << "Leaving" << from << "where it is: cannot move it to" << target << error;
        return {};
    }
    if (_localFilesByInode) {
        _localFilesByInode->insert(record._inode, _localRoot + target);
    }
    qCInfo(lcContentKeeper) << "Moved" << from << "to" << target << ": its old folder" << folder << "is a file here";
    return target;
}

bool ContentKeeper::moveBackOverEmptyPlaceholder(const QString &from, const QString &to)
{
    const QString taker = _localRoot + to;
    SyncJournalFileRecord record;
    if (!_placeholdersOfRemovedFiles.contains(to) || !_vfs || QFileInfo(taker).isDir() || !_vfs->isDehydratedPlaceholder(taker)
        || recordByInode(taker, &record)) {
        return false;
    }
    // Aside first, so that it is back where it was if the move fails.
    const QString aside = _localRoot + createDownloadTmpFileName(to);
    if (_touched) {
        _touched(taker);
        _touched(aside);
    }
    QString error;
    if (!FileSystem::rename(taker, aside, &error)) {
        qCWarning(lcContentKeeper) << "Cannot move the placeholder" << to << "aside:" << error;
        return false;
    }
    if (!moveBack(from, to)) {
        if (!FileSystem::rename(aside, taker, &error)) {
            qCWarning(lcContentKeeper) << "Cannot move the placeholder back to" << to << error;
        }
        return false;
    }
    if (!QFile::remove(aside)) {
        qCWarning(lcContentKeeper) << "Cannot remove the placeholder" << aside;
    }
    qCInfo(lcContentKeeper) << "Removed the placeholder" << to << "of a file gone on the server, for" << from;
    return true;
}

QString ContentKeeper::nameAsideFor(const SyncFileItemVector &items, const QString &to) const
{
    const QString conflict = Utility::makeConflictFileName(to, Utility::qDateTimeFromTime_t(FileSystem::getModTime(_localRoot + to)), QString());
    if (!_excludes || !_excludes->isExcluded(_localRoot + conflict, _localRoot, false)) {
        return existsOnDisk(_localRoot + conflict) ? QString() : conflict;
    }
    // Where the server takes no conflict copies, one never leaves this
    // computer: what took the name goes up under a name of its own.
    const auto taken = [&](const QString &name) {
        SyncJournalFileRecord record;
        return existsOnDisk(_localRoot + name) || !_journal || !_journal->getFileRecord(name, &record) || record.isValid()
            || _excludes->isExcluded(_localRoot + name, _localRoot, false)
            || std::any_of(items.cbegin(), items.cend(), [&name](const SyncFileItemPtr &item) {
                   return item->_file == name || item->destination() == name;
               });
    };
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = to.lastIndexOf(QLatin1Char('.'));
    const qsizetype at = dot > slash + 1 ? dot : to.size();
    for (int number = 2; number < 100; ++number) {
        const QString name = to.left(at) + QStringLiteral(" (%1)").arg(number) + to.mid(at);
        if (!taken(name)) {
            return name;
        }
    }
    return {};
}

bool ContentKeeper::moveBackOrAside(SyncFileItemVector &items, const QString &from, const QString &to)
{
    const QString taker = _localRoot + to;
    if (!existsOnDisk(taker)) {
        return moveBack(from, to);
    }
    if (moveBackOverEmptyPlaceholder(from, to)) {
        return true;
    }
    const auto leave = [&from, &to] {
        qCInfo(lcContentKeeper) << "Leaving" << from << "where it is:" << to << "is taken";
        return false;
    };
    // In the trash a placeholder keeps nothing, and the file in its old
    // place would go up over the server's content that it stands for. So
    // would a folder made here in its place, which replaces the server's
    // file with itself.
    const QFileInfo info(taker);
    const bool takerIsNewFolder = info.isDir() && std::any_of(items.cbegin(), items.cend(), [&to](const SyncFileItemPtr &item) {
        return item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up
            && item->isDirectory() && item->_file == to;
    });
    if (!(info.isFile() || takerIsNewFolder) || info.isSymLink() || (_vfs && _vfs->isDehydratedPlaceholder(taker))
        || !holdsPlaceholder(_localRoot + from) || (takerIsNewFolder && QFileInfo(_localRoot + from).isDir())) {
        return leave();
    }
    const bool takerMovesThere = std::any_of(items.cbegin(), items.cend(), [&to](const SyncFileItemPtr &item) {
        return item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->destination() == to;
    });
    if (takerMovesThere) {
        // Its own move is made on the server in this run.
        return leave();
    }
    const auto touch = [this](const QString &path) {
        if (_touched) {
            _touched(path);
        }
    };
    const QString aside = nameAsideFor(items, to);
    if (aside.isEmpty()) {
        return leave();
    }
    touch(taker);
    touch(_localRoot + aside);
    QString error;
    if (!FileSystem::rename(taker, _localRoot + aside, &error)) {
        qCWarning(lcContentKeeper) << "Cannot move" << to << "aside to" << aside << error;
        return false;
    }
    if (!moveBack(from, to)) {
        if (!FileSystem::rename(_localRoot + aside, taker, &error)) {
            qCWarning(lcContentKeeper) << "Cannot move" << aside << "back to" << to << error;
        }
        return false;
    }
    qCInfo(lcContentKeeper) << "Moved" << to << "aside to" << aside << "for" << from;
    const QString belowTo = to + QLatin1Char('/');
    for (const auto &item : items) {
        if (item->_direction == SyncFileItem::Up && item->_file == to) {
            // What was there is looked at by the next run.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        } else if (takerIsNewFolder && (item->_file.startsWith(belowTo) || item->destination().startsWith(belowTo))) {
            // So is what the folder holds, and what moved into it.
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            _movedThere.remove(item->_originalFile);
        }
    }
    addRowAt(aside, takerIsNewFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, SyncFileItem::Up,
        takerIsNewFolder ? tr("Renamed: \"%1\" went back to its place, where this folder was").arg(to)
                         : tr("Renamed: \"%1\" went back to its place, where this file was").arg(to));
    _needsFollowUp = true;
    return true;
}

bool ContentKeeper::removesEmptyPlaceholder(const SyncFileItem &item) const
{
    if (!isFileRemovalOfPlaceholders(item) || !_journal) {
        return false;
    }
    const QString absolutePath = _localRoot + item._file;
    quint64 inode = 0;
    SyncJournalFileRecord record;
    return !QFileInfo(absolutePath).isDir() && _vfs->isDehydratedPlaceholder(absolutePath) && FileSystem::getInode(absolutePath, &inode)
        && inode != 0 && _journal->getFileRecordByInode(inode, &record) && !record.isValid();
}

bool ContentKeeper::removesOwnUnreadPlaceholder(const SyncFileItem &item) const
{
    if (!isFileRemovalOfPlaceholders(item)) {
        return false;
    }
    const QString absolutePath = _localRoot + item._file;
    SyncJournalFileRecord record;
    return !QFileInfo(absolutePath).isDir() && unreadPlaceholderRecord(absolutePath, &record) && record.path() == item._file;
}

bool ContentKeeper::isFileRemovalOfPlaceholders(const SyncFileItem &item) const
{
    return item._instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item._direction == SyncFileItem::Down && !item.isDirectory() && _vfs;
}

bool ContentKeeper::unreadPlaceholderRecord(const QString &absolutePath, SyncJournalFileRecord *record) const
{
    return _vfs->isDehydratedPlaceholder(absolutePath) && recordByInode(absolutePath, record) && !record->isDirectory()
        && isPlaceholderOfRecord(absolutePath, *record);
}

bool ContentKeeper::recordByInode(const QString &absolutePath, SyncJournalFileRecord *record) const
{
    quint64 inode = 0;
    return _journal && FileSystem::getInode(absolutePath, &inode) && inode != 0 && _journal->getFileRecordByInode(inode, record)
        && record->isValid();
}

bool ContentKeeper::isPlaceholderOfRecord(const QString &absolutePath, const SyncJournalFileRecord &record) const
{
    return record.isDirectory() || !_vfs || _vfs->isPlaceholderOf(absolutePath, record._fileId);
}

bool ContentKeeper::isSyncedAsOther(SyncJournalDb *journal, Vfs *vfs, const QString &localRoot, const QString &path,
    const SyncJournalFileRecord &record)
{
    // A placeholder stands for its own record's server file, whatever
    // content another record had.
    const QString absolutePath = localRoot + path;
    SyncJournalFileRecord own;
    return path != record.path() && !(vfs && vfs->isDehydratedPlaceholder(absolutePath)) && journal->getFileRecord(path, &own)
        && own.isValid() && !own.isDirectory() && own._inode == record._inode && own._fileId != record._fileId
        && !FileSystem::fileChanged(absolutePath, own._fileSize, own._modtime);
}

bool ContentKeeper::isOtherFileThan(const QString &absolutePath, const SyncJournalFileRecord &record) const
{
    // A file saved over has an inode of its own; a placeholder is its
    // file's by its identity.
    quint64 inode = 0;
    const QFileInfo info(absolutePath);
    if (!info.isFile() || info.isSymLink() || !FileSystem::getInode(absolutePath, &inode) || inode == 0 || record._inode == 0) {
        return false;
    }
    return inode != record._inode || (record.isVirtualFile() && !isPlaceholderOfRecord(absolutePath, record));
}

bool ContentKeeper::isEntryOfRecord(const QString &absolutePath, const SyncJournalFileRecord &record) const
{
    const QFileInfo info(absolutePath);
    const bool isDir = info.isDir();
    if ((!isDir && !info.isFile()) || info.isSymLink() || record.isDirectory() != isDir) {
        return false;
    }
    return isDir || (record._fileSize == info.size() && record._modtime == FileSystem::getModTime(absolutePath));
}

bool ContentKeeper::isBornSinceLastRecord(const QString &absolutePath) const
{
    // False where the file system gives no birth time.
    const QDateTime born = QFileInfo(Platform::FileFront::pathBelow(absolutePath)).birthTime();
    return born.isValid() && born.toMSecsSinceEpoch() >= _journal->keyValueStoreGetInt(QStringLiteral("last_recorded_ms"), 0);
}

bool ContentKeeper::isNewFileOnInodeOf(const QString &absolutePath, const SyncJournalFileRecord &record) const
{
    // A placeholder is its file's by its identity.
    return record.isVirtualFile() ? !isPlaceholderOfRecord(absolutePath, record) : isBornSinceLastRecord(absolutePath);
}

bool ContentKeeper::isFolderOfRecord(const QString &absolutePath, const SyncJournalFileRecord &folder) const
{
    // There when the journal last recorded what is on disk, or where that
    // is not known, it is the journal's folder.
    if (!isBornSinceLastRecord(absolutePath)) {
        return true;
    }
    const QString home = folder.path();
    bool hadFiles = false;
    bool holds = false;
    _journal->getFilesBelowPath(home.toUtf8(), [&](const SyncJournalFileRecord &inside) {
        if (holds || inside.isDirectory()) {
            return;
        }
        hadFiles = true;
        quint64 there = 0;
        holds = FileSystem::getInode(absolutePath + inside.path().mid(home.size()), &there) && there == inside._inode;
    });
    return holds || !hadFiles;
}

bool ContentKeeper::serverKeepsBoth(const QString &place, const QString &other) const
{
    // A swap goes back only where the server still has both places, and the
    // run keeps their folders.
    for (const auto &path : { place, other }) {
        if (!destroyedFolderAbove(path).isEmpty() || isBelowAny(_goneOnServer, path)) {
            qCInfo(lcContentKeeper) << "Not swapping" << place << "and" << other << "back:" << path << "is gone on the server";
            return false;
        }
    }
    return true;
}

bool ContentKeeper::swapBack(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // The entry at `to` is the journal's entry at `from`, by its inode: the
    // two swapped names. It steps aside, what is at `from` goes back to
    // `to`, and the entry back to `from`.
    const QString taker = _localRoot + to;
    const QFileInfo info(taker);
    SyncJournalFileRecord record;
    if (!info.exists() || info.isSymLink() || !recordByInode(taker, &record) || record.isDirectory() != info.isDir() || record.path() != from) {
        return false;
    }
    // A new file can get a removed one's inode: it is no entry of the swap.
    if (!info.isDir() && isNewFileOnInodeOf(taker, record)) {
        return false;
    }
    if (!serverKeepsBoth(from, to)) {
        return false;
    }
    const QString aside = stepAsideFor(from, to);
    if (aside.isEmpty()) {
        return false;
    }
    const bool back = moveBack(aside, from);
    qCInfo(lcContentKeeper) << "Moved" << from << "and" << to << "back: they swapped names";
    // What the server changed at either place meanwhile comes with the next
    // run, which lists their folders again.
    for (const auto &place : { from, to }) {
        _journal->schedulePathForRemoteDiscovery(parentOf(place));
    }
    // What the entry's own move or upload at `to` would do waits: the next
    // run finds it at its place.
    const QString below = to + QLatin1Char('/');
    QStringList heldMoves;
    for (const auto &item : items) {
        const QString destination = item->destination();
        if (item->_direction == SyncFileItem::Up
            && (item->_file == to || destination == to || item->_file.startsWith(below) || destination.startsWith(below))) {
            if (item->isDirectory() && item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && destination != item->_file) {
                heldMoves.append(destination + QLatin1Char('/'));
                _movedThere.remove(item->_originalFile);
            }
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
        }
    }
    // A folder moved out of `to` waits too, and so does what went with it
    // or changed in it: the server has all of it at the old place still.
    for (const auto &heldBelow : std::as_const(heldMoves)) {
        for (const auto &item : items) {
            if (item->_file.startsWith(heldBelow) || item->destination().startsWith(heldBelow)) {
                // The server's move of it out of the folder waits too: the
                // folder it went to is listed again, or its new etag hides
                // the file there from the next run.
                if (item->_direction == SyncFileItem::Down && item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
                    _journal->schedulePathForRemoteDiscovery(parentOf(item->_renameTarget));
                }
                item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                _removedThere.remove(item->_file);
                _movedThere.remove(item->_originalFile);
            }
        }
    }
    addRowAt(back ? from : aside, info.isDir() ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, SyncFileItem::Up,
        back ? tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(from, to)
             : tr("Renamed: \"%1\" went back to its place, where this file was").arg(to));
    _needsFollowUp = true;
    return true;
}

bool ContentKeeper::swapEntryBack(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // The entry at `to` is the journal's entry at another place, whose old
    // place is free: the two swapped names (a file's place may have moved
    // with its folder), and discovery took it for the entry it replaced. It
    // goes back first, then what is at `from`.
    const QString taker = _localRoot + to;
    const QFileInfo info(taker);
    const bool isDir = info.isDir();
    SyncJournalFileRecord record;
    if ((!isDir && !info.isFile()) || info.isSymLink() || !recordByInode(taker, &record) || record.isDirectory() != isDir) {
        return false;
    }
    // A new file can get a removed one's inode: the file is that one as
    // the journal knows it.
    if (!isDir && (record._fileSize != info.size() || record._modtime != FileSystem::getModTime(taker))) {
        return false;
    }
    const QString home = record.path();
    if (from == to || home == to || home.startsWith(to + QLatin1Char('/')) || home.startsWith(from + QLatin1Char('/'))
        || to.startsWith(home + QLatin1Char('/')) || existsOnDisk(_localRoot + home)
        || !QFileInfo(QFileInfo(_localRoot + home).absolutePath()).isDir()) {
        return false;
    }
    // What goes back to `to` may have been moved into the folder that took
    // its name: it goes with the folder, and back from there.
    const bool inTaker = isDir && from.startsWith(to + QLatin1Char('/'));
    // A new folder can get a removed one's inode: it holds what the
    // journal has in that folder, by inode.
    bool holdsItsContent = !isDir;
    if (isDir) {
        _journal->getFilesBelowPath(home.toUtf8(), [&](const SyncJournalFileRecord &inside) {
            quint64 there = 0;
            holdsItsContent = holdsItsContent
                || (!inside.isDirectory() && FileSystem::getInode(taker + inside.path().mid(home.size()), &there) && there == inside._inode);
        });
    }
    // The user may have emptied it before moving the entry in: it is the
    // journal's folder where it was there when the journal last recorded.
    if (!holdsItsContent && !(inTaker && isFolderOfRecord(taker, record))) {
        return false;
    }
    if (!serverKeepsBoth(home, to)) {
        return false;
    }
    if (!moveBack(to, home)) {
        return false;
    }
    if (!moveBack(inTaker ? home + from.mid(to.size()) : from, to)) {
        if (!moveBack(home, to)) {
            qCWarning(lcContentKeeper) << "Cannot move" << home << "back to" << to;
        }
        return false;
    }
    qCInfo(lcContentKeeper) << "Moved" << to << "back to" << home << "and" << from << "back to" << to << ": they swapped names";
    // What the server changed at either place meanwhile comes with the next
    // run, which lists their folders again.
    for (const auto &place : { home, to }) {
        _journal->schedulePathForRemoteDiscovery(parentOf(place));
    }
    // What discovery found of the entry, in its place and in the one it
    // took, is looked at again by the next run.
    for (const auto &item : items) {
        if (inTaker && item->_file == from && item->_direction == SyncFileItem::Up) {
            // The refused entry keeps its row.
            continue;
        }
        const bool ofHome = isAtOrBelow(item->_file, home) || isAtOrBelow(item->destination(), home);
        const bool upInTo = item->_direction == SyncFileItem::Up && (isDir ? item->_file.startsWith(to + QLatin1Char('/')) : item->_file == to);
        if (ofHome || upInTo) {
            leaveForNextRun(*item);
        }
    }
    addRowAt(home, isDir ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, SyncFileItem::Up,
        tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(home, to));
    _needsFollowUp = true;
    return true;
}

bool ContentKeeper::rotateBack(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // A file the journal knows, not one made on its freed inode. Folders
    // moving there would take their own moves along: not this.
    const auto fileAt = [this](const QString &path, SyncJournalFileRecord *record) {
        const QString absolutePath = _localRoot + path;
        const QFileInfo info(absolutePath);
        return info.isFile() && !info.isSymLink() && recordByInode(absolutePath, record) && !record->isDirectory()
            && !isNewFileOnInodeOf(absolutePath, *record);
    };
    SyncJournalFileRecord taker;
    if (!fileAt(to, &taker)) {
        return false;
    }
    const QString home = taker.path();
    SyncJournalFileRecord occupant;
    if (home == from || home == to || isAtOrBelow(home, from) || isAtOrBelow(home, to) || isAtOrBelow(from, home)
        || isAtOrBelow(to, home) || !fileAt(home, &occupant) || occupant.path() != from) {
        return false;
    }
    // The server may have removed the file of `from` meanwhile: its entry
    // makes way at `home` instead of going back where the next run removes it.
    const bool fromGone = isFileGoneOnServer(from);
    if ((!fromGone && !serverKeepsBoth(from, to)) || !serverKeepsBoth(home, to)) {
        return false;
    }
    // `to`'s entry steps aside and `from` goes back there; then `home`'s
    // entry goes back to `from`, and the one aside back to `home`.
    const QString aside = stepAsideFor(from, to);
    if (aside.isEmpty()) {
        return false;
    }
    if (!(fromGone ? makeWayForRemovedFile(home, from) : moveBack(home, from))) {
        if (!moveBack(to, from) || !moveBack(aside, to)) {
            qCWarning(lcContentKeeper) << "Cannot undo the move of" << to << "aside to" << aside;
        }
        return false;
    }
    const bool back = moveBack(aside, home);
    qCInfo(lcContentKeeper) << "Moved" << from << "back to" << to << "," << home << (fromGone ? "out of the way" : "back to") << from
                            << "and" << to << "back to" << home << ": their names went round";
    for (const auto &place : { from, to, home }) {
        _journal->schedulePathForRemoteDiscovery(parentOf(place));
    }
    // What discovery found of the two files in the places they took waits:
    // the next run finds them at their own.
    for (const auto &item : items) {
        const QString destination = item->destination();
        if (item->_direction == SyncFileItem::Up && (item->_file == to || destination == to || item->_file == home || destination == home)) {
            leaveForNextRun(*item);
        }
    }
    // A refused move of either file is undone with the rest.
    _refusedMoves.removeIf([&](const RefusedMove &move) {
        const bool undone = (move.item->_file == home && move.originalPath == from) || (move.item->_file == to && move.originalPath == home);
        if (undone) {
            leaveForNextRun(*move.item);
        }
        return undone;
    });
    addRowAt(back ? home : aside, DorvEnums::ItemTypeFile, SyncFileItem::Up,
        back ? tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(home, to)
             : tr("Renamed: \"%1\" went back to its place, where this file was").arg(to));
    _needsFollowUp = true;
    return true;
}

bool ContentKeeper::isFileGoneOnServer(const QString &path) const
{
    // Not listed in its folder, which stays, nor moved elsewhere there.
    return _goneOnServer.contains(path) && !isBelowAny(_goneOnServer, parentOf(path)) && destroyedFolderAbove(path).isEmpty()
        && _adjust && _adjust(path, SyncFileItem::Down) == path;
}

bool ContentKeeper::isGoneOnServerBelow(const QString &path, const QString &origin) const
{
    // Not listed in its folder below `origin`, or in a folder there the
    // server no longer has; nor moved elsewhere there.
    QString gone;
    return isBelowAny(_goneOnServer, path, &gone) && gone != origin && isAtOrBelow(gone, origin) && destroyedFolderAbove(path).isEmpty()
        && _adjust && _adjust(path, SyncFileItem::Down) == path;
}

bool ContentKeeper::removePlaceholderOfRemovedFile(const QString &path, const QString &source)
{
    // Its record stays while another entry holds the place here, but the
    // server removed the file: the placeholder has nothing to read through.
    const QString absolutePath = _localRoot + path;
    SyncJournalFileRecord record;
    if (!_vfs || !isFileGoneOnServer(source) || !_vfs->isDehydratedPlaceholder(absolutePath) || !recordByInode(absolutePath, &record)
        || record.path() != source || !isPlaceholderOfRecord(absolutePath, record)) {
        return false;
    }
    return removeEmptyPlaceholder(path, source, tr("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(source));
}

bool ContentKeeper::removePlaceholderOfFileInFolderMovedThere(const SyncFileItemVector &items, const QString &path, const QString &source)
{
    // Unread, it holds nothing, and cannot go back into its old folder: the
    // run brings that folder down where the server moved it, with the
    // server's file, if the server still has it.
    const QString absolutePath = _localRoot + path;
    SyncJournalFileRecord record;
    if (!_vfs || !_vfs->isDehydratedPlaceholder(absolutePath) || !recordByInode(absolutePath, &record) || record.path() != source
        || !isPlaceholderOfRecord(absolutePath, record) || _adjust(source, SyncFileItem::Down) != source) {
        return false;
    }
    for (QString folder = parentOf(source); !folder.isEmpty(); folder = parentOf(folder)) {
        const auto there = folderBroughtDownElsewhere(items, folder);
        if (!there) {
            continue;
        }
        if (!removeEmptyPlaceholder(path, source,
                tr("Removed: the folder \"%1\" of \"%2\", which this online-only file stood for, is at \"%3\" on the server now")
                    .arg(folder, source, there->_file))) {
            return false;
        }
        // The server's file, if any, gets its record where that folder comes
        // down; this one would name a place the server no longer has.
        if (!_journal->deleteFileRecord(source)) {
            qCWarning(lcContentKeeper) << "Cannot forget the record of" << source << "whose folder moved on the server";
        }
        return true;
    }
    return false;
}

SyncFileItemPtr ContentKeeper::folderBroughtDownElsewhere(const SyncFileItemVector &items, const QString &folder) const
{
    SyncJournalFileRecord record;
    if (!_journal || !_goneOnServer.contains(folder) || _adjust(folder, SyncFileItem::Down) != folder
        || !_journal->getFileRecord(folder, &record) || !record.isValid() || !record.isDirectory() || record._fileId.isEmpty()) {
        return {};
    }
    const auto there = std::find_if(items.cbegin(), items.cend(), [&record, &folder](const SyncFileItemPtr &item) {
        return item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down && item->isDirectory()
            && item->_fileId == record._fileId && item->_file != folder;
    });
    return there == items.cend() ? SyncFileItemPtr() : *there;
}

QString ContentKeeper::followServerMoveOfTaker(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // The folder at `to` is the journal's folder elsewhere, by its inode,
    // which the server moved to where this run brings it down: it goes
    // there, and what is at `from` back to `to`.
    const QString taker = _localRoot + to;
    const QFileInfo info(taker);
    SyncJournalFileRecord record;
    if (!_journal || !info.isDir() || info.isSymLink() || !recordByInode(taker, &record) || !record.isDirectory()
        || !isFolderOfRecord(taker, record)) {
        return {};
    }
    const QString home = record.path();
    const auto there = folderBroughtDownElsewhere(items, home);
    if (!there || isAtOrBelow(to, home) || isAtOrBelow(home, to) || isAtOrBelow(from, to) || isAtOrBelow(there->_file, to)
        || isAtOrBelow(there->_file, from) || existsOnDisk(_localRoot + there->_file)) {
        return {};
    }
    // The server keeps the old place of what goes back there.
    if (!destroyedFolderAbove(to).isEmpty() || isBelowAny(_goneOnServer, to)) {
        return {};
    }
    const QString target = there->_file;
    if (!moveBack(to, target)) {
        return {};
    }
    if (!moveBack(from, to)) {
        if (!moveBack(target, to)) {
            qCWarning(lcContentKeeper) << "Cannot move" << target << "back to" << to;
        }
        return {};
    }
    qCInfo(lcContentKeeper) << "Moved" << to << "to" << target << "where the server moved" << home << "and" << from << "back to" << to;
    carryRecordsWhereServerMovedFolder(items, home, *there);
    // What discovery found of the folder, where it was and where it is now,
    // is looked at again by the next run.
    for (const auto &item : items) {
        const bool upInTo = item->_direction == SyncFileItem::Up && isAtOrBelow(item->_file, to);
        if (upInTo || isAtOrBelow(item->_file, target) || isAtOrBelow(item->destination(), target)) {
            leaveForNextRun(*item);
        }
    }
    _journal->schedulePathForRemoteDiscovery(parentOf(to).toUtf8());
    addRowAt(target, DorvEnums::ItemTypeDirectory, SyncFileItem::Up,
        tr("Moved here from \"%1\", as the server moved \"%2\" here: \"%3\", whose name it took, went back there").arg(to, home, from));
    _needsFollowUp = true;
    return target;
}

void ContentKeeper::carryRecordsWhereServerMovedFolder(const SyncFileItemVector &items, const QString &home, const SyncFileItem &folder)
{
    const QString there = folder._file;
    std::vector<SyncJournalFileRecord> below;
    _journal->getFilesBelowPath(home.toUtf8(), [&below](const SyncJournalFileRecord &record) { below.push_back(record); });
    moveRecord(home, there);
    // Online-only, a folder the run brings down unlisted may hold them all.
    const bool listedThere = folder._type != DorvEnums::ItemTypeVirtualDirectory;
    QMultiHash<QByteArray, SyncFileItemPtr> byFileId;
    for (const auto &item : items) {
        if (!item->_fileId.isEmpty()) {
            byFileId.insert(item->_fileId, item);
        }
    }
    for (const auto &record : below) {
        const QString oldPath = record.path();
        const QString newPath = there + oldPath.mid(home.size());
        const auto listed = record._fileId.isEmpty() ? QList<SyncFileItemPtr>() : byFileId.values(record._fileId);
        const bool onServerThere = !listedThere || std::any_of(listed.cbegin(), listed.cend(), [&newPath](const SyncFileItemPtr &item) {
            return item->_direction == SyncFileItem::Down && item->_file == newPath;
        });
        if (onServerThere) {
            moveRecord(oldPath, newPath);
            continue;
        }
        // Found elsewhere on the server: what the run does there takes its
        // record along.
        if (!listed.isEmpty()) {
            continue;
        }
        // Gone on the server: what is here of it is new there, but an unread
        // placeholder holds nothing.
        const QString absolutePath = _localRoot + newPath;
        const bool unread = !record.isDirectory() && _vfs && _vfs->isDehydratedPlaceholder(absolutePath) && isPlaceholderOfRecord(absolutePath, record);
        if (!_journal->deleteFileRecord(oldPath)) {
            qCWarning(lcContentKeeper) << "Cannot forget the record of" << oldPath << "gone on the server";
            continue;
        }
        if (unread) {
            removeEmptyPlaceholder(newPath, oldPath, tr("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(oldPath));
        }
    }
    // Listed again by the next run, with what it holds here.
    _journal->schedulePathForRemoteDiscovery(there.toUtf8());
}

bool ContentKeeper::makeWayForRemovedFile(const QString &path, const QString &source)
{
    // An unread placeholder has nothing to read through any more; anything
    // else is content only this side has, and steps aside.
    const QString absolutePath = _localRoot + path;
    if (_vfs && _vfs->isDehydratedPlaceholder(absolutePath)) {
        return removePlaceholderOfRemovedFile(path, source);
    }
    const QString aside =
        Utility::makeConflictFileName(path, Utility::qDateTimeFromTime_t(FileSystem::getModTime(absolutePath)), QString());
    if (existsOnDisk(_localRoot + aside) || !moveBack(path, aside)) {
        return false;
    }
    qCInfo(lcContentKeeper) << "Moved" << path << "aside to" << aside << ":" << source << "is gone on the server";
    addRowAt(aside, DorvEnums::ItemTypeFile, SyncFileItem::Up,
        tr("Kept here: \"%1\", moved to \"%2\", was removed on the server").arg(source, path));
    return true;
}

QString ContentKeeper::stepAsideFor(const QString &from, const QString &to)
{
    // What took `to` steps aside under a conflict name and `from` goes back
    // there; where that fails, all stays as it was.
    const QString aside =
        Utility::makeConflictFileName(to, Utility::qDateTimeFromTime_t(FileSystem::getModTime(_localRoot + to)), QString());
    if (existsOnDisk(_localRoot + aside) || !moveBack(to, aside)) {
        return {};
    }
    if (!moveBack(from, to)) {
        if (!moveBack(aside, to)) {
            qCWarning(lcContentKeeper) << "Cannot move" << aside << "back to" << to;
        }
        return {};
    }
    return aside;
}

bool ContentKeeper::putBackFileMovedOut(SyncFileItemVector &items, const QString &from, const QString &to)
{
    // The file at `to` is, by its inode, the journal's file at `home` in the
    // folder that goes back there from `from`: it was moved out into the
    // folder's place. It steps aside, the folder goes back, and the file
    // back into it. What took its place in the folder, by its inode the
    // journal's entry elsewhere, goes back there first, where that is free
    // once the folder is back.
    const QString taker = _localRoot + to;
    const QFileInfo info(taker);
    SyncJournalFileRecord record;
    if (!QFileInfo(_localRoot + from).isDir() || !info.isFile() || info.isSymLink() || !recordByInode(taker, &record)
        || record.isDirectory() || !record.path().startsWith(to + QLatin1Char('/'))) {
        return false;
    }
    // A new file can get a removed one's inode: it was never in the folder.
    if (isNewFileOnInodeOf(taker, record)) {
        return false;
    }
    const QString home = record.path();
    const QString homeNow = from + home.mid(to.size());
    QString occupantHome;
    if (existsOnDisk(_localRoot + homeNow)) {
        SyncJournalFileRecord occupant;
        const bool occupantIsDir = QFileInfo(_localRoot + homeNow).isDir();
        if (!recordByInode(_localRoot + homeNow, &occupant) || occupant.isDirectory() != occupantIsDir
            || (!occupantIsDir && isNewFileOnInodeOf(_localRoot + homeNow, occupant))) {
            return false;
        }
        occupantHome = occupant.path();
        if ((occupantHome != from && (existsOnDisk(_localRoot + occupantHome) || isAtOrBelow(occupantHome, from)))
            || isAtOrBelow(occupantHome, to) || !serverKeepsBoth(occupantHome, home)) {
            return false;
        }
    }
    if (!serverKeepsBoth(to, home)) {
        return false;
    }
    const QString aside = stepAsideFor(from, to);
    if (aside.isEmpty()) {
        return false;
    }
    const bool occupantBack = occupantHome.isEmpty() || moveBack(home, occupantHome);
    const bool back = occupantBack && moveBack(aside, home);
    qCInfo(lcContentKeeper) << "Moved" << from << "back to" << to << "and" << to << "back to" << home << ": it was in the folder";
    for (const auto &place : { from, to, occupantHome }) {
        if (!place.isEmpty()) {
            _journal->schedulePathForRemoteDiscovery(parentOf(place));
        }
    }
    // What discovery found of the three is looked at again where they are
    // back; the refused folder keeps its row.
    for (const auto &item : items) {
        if (item->_file == from && item->_direction == SyncFileItem::Up) {
            continue;
        }
        const QString destination = item->destination();
        const bool touched = isAtOrBelow(item->_file, to) || isAtOrBelow(destination, to) || isAtOrBelow(item->_file, from)
            || isAtOrBelow(destination, from) || (!occupantHome.isEmpty() && (item->_file == occupantHome || destination == occupantHome));
        if (item->_direction == SyncFileItem::Up && touched) {
            leaveForNextRun(*item);
        }
    }
    if (!occupantHome.isEmpty() && occupantBack) {
        addRowAt(occupantHome, QFileInfo(_localRoot + occupantHome).isDir() ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile,
            SyncFileItem::Up, tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(occupantHome, home));
    }
    addRowAt(back ? home : aside, DorvEnums::ItemTypeFile, SyncFileItem::Up,
        back ? tr("Moved back to \"%1\": \"%2\", whose name it took, went back there").arg(home, to)
             : tr("Renamed: \"%1\" went back to its place, where this file was").arg(to));
    _needsFollowUp = true;
    return true;
}

bool ContentKeeper::holdsPlaceholder(const QString &absolutePath) const
{
    if (!_vfs) {
        return false;
    }
    const QFileInfo info(absolutePath);
    if (!info.isDir() || info.isSymLink()) {
        return _vfs->isDehydratedPlaceholder(absolutePath);
    }
    QDirIterator it(absolutePath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (_vfs->isDehydratedPlaceholder(it.next())) {
            return true;
        }
    }
    return false;
}

QString ContentKeeper::movedFolderAbove(const QString &item, const QString &path) const
{
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(path, &record) || !record.isValid() || !record.isDirectory() || record._inode == 0) {
        return {};
    }
    for (QString folder = parentOf(item); !folder.isEmpty(); folder = parentOf(folder)) {
        quint64 inode = 0;
        if (FileSystem::getInode(_localRoot + folder, &inode) && inode == record._inode) {
            return folder;
        }
    }
    return {};
}

bool ContentKeeper::serverHasOtherFolderAt(const QString &folder, const QString &movedTo) const
{
    SyncJournalFileRecord record;
    SyncJournalFileRecord there;
    return _journal && _journal->getFileRecord(folder, &record) && record.isValid() && _journal->getFileRecord(movedTo, &there)
        && there.isValid() && there._fileId != record._fileId;
}

QString ContentKeeper::otherFolderAbove(const QString &place) const
{
    if (!_journal) {
        return {};
    }
    for (QString folder = parentOf(place); !folder.isEmpty(); folder = parentOf(folder)) {
        SyncJournalFileRecord record;
        SyncJournalFileRecord here;
        if (_foldersMade.contains(folder) || !QFileInfo(_localRoot + folder).isDir() || !_journal->getFileRecord(folder, &record)
            || !record.isValid() || !record.isDirectory() || record._inode == 0 || !recordByInode(_localRoot + folder, &here)
            || here._inode == record._inode || !here.isDirectory()) {
            continue;
        }
        // Where the server still has the journal's folder at that name, the
        // two swapped names and what goes back goes into its own server
        // folder there.
        const QString below = folder + QLatin1Char('/');
        if (_adjust(below, SyncFileItem::Down) == below && !isBelowAny(_goneOnServer, folder)) {
            continue;
        }
        // A folder the run moves to that name on the server becomes the
        // journal's folder there (the renames map what is below a folder).
        if (_adjust(here.path() + QLatin1Char('/'), SyncFileItem::Up) != below) {
            return folder;
        }
    }
    return {};
}

QString ContentKeeper::placeInMovedFolder(const QString &item, const QString &place) const
{
    for (QString folder = parentOf(place); !folder.isEmpty() && !QFileInfo(_localRoot + folder).isDir(); folder = parentOf(folder)) {
        const QString movedTo = movedFolderAbove(item, folder);
        if (movedTo.isEmpty()) {
            continue;
        }
        // A move of this run takes the folder's records along, and the next
        // run finds the old place under the new name by itself.
        if (isBelowAny(_movedThere, folder)) {
            return {};
        }
        // It never moved there on the server: its old place is still where
        // it was.
        if (serverHasOtherFolderAt(folder, movedTo)) {
            return {};
        }
        return movedTo + place.mid(folder.size());
    }
    return {};
}

void ContentKeeper::followFolderRename(const QString &from, const QString &to)
{
    // Back below a folder this run renames: on the server it moves with that
    // folder, and its records go along once that folder's move went through;
    // left behind, the next run takes it for new and uploads over it.
    if (!_journal) {
        return;
    }
    std::vector<SyncJournalFileRecord> records;
    SyncJournalFileRecord folder;
    if (_journal->getFileRecord(from, &folder) && folder.isValid()) {
        records.push_back(folder);
    }
    _journal->getFilesBelowPath(from.toUtf8(), [&records](const SyncJournalFileRecord &record) { records.push_back(record); });
    for (auto record : records) {
        const QString oldPath = record.path();
        record._path = (to + oldPath.mid(from.size())).toUtf8();
        _carriedRecords.insert(oldPath, record);
    }
    qCInfo(lcContentKeeper) << "The records of" << from << "go with its folder to" << to;
}

void ContentKeeper::forgetRecordOfRemovedFile(const SyncFileItem &item)
{
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(item._originalFile, &record) || !record.isValid() || record.isDirectory()
        || record._fileId != item._fileId) {
        return;
    }
    if (const QString elsewhere = record._inode != 0 ? localFileWithInode(record._inode) : QString();
        !elsewhere.isEmpty() && elsewhere != _localRoot + item._file) {
        // Its own file is here under another name, as in a swap: a record
        // moved there with its folder stands for another file by this one,
        // and the next run finds the swap by it. That run lists the folder
        // again, and sees the file gone there on the server.
        qCInfo(lcContentKeeper) << "The record of" << item._originalFile << "stays: its file is at" << elsewhere;
        _journal->schedulePathForRemoteDiscovery(parentOf(item._originalFile));
        _journal->schedulePathForRemoteDiscovery(parentOf(item._file));
        return;
    }
    // The entry there is another file's now; the record would go with the
    // folder and stand for a file the server no longer has, which a later
    // run would bring back here as a placeholder of nothing.
    if (!_journal->deleteFileRecord(item._originalFile)) {
        qCWarning(lcContentKeeper) << "Cannot forget the record of" << item._originalFile << "removed on the server";
        return;
    }
    qCInfo(lcContentKeeper) << "The record of" << item._originalFile << "goes: the server removed that file";
}

void ContentKeeper::moveRecord(const QString &from, const QString &to)
{
    SyncJournalFileRecord record;
    SyncJournalFileRecord there;
    if (!_journal || !_journal->getFileRecord(from, &record) || !record.isValid() || !_journal->getFileRecord(to, &there) || there.isValid()) {
        return;
    }
    // The entry is where the server has it: its record says so, or the next
    // run takes it for new, and an online-only file reads from a path gone.
    record._path = to.toUtf8();
    if (!_journal->setFileRecord(record)) {
        qCWarning(lcContentKeeper) << "Cannot move the record of" << from << "to" << to;
        return;
    }
    _journal->deleteFileRecord(from);
    qCInfo(lcContentKeeper) << "The record of" << from << "moves to" << to;
}

void ContentKeeper::moveRecordIntoMovedFolder(const QString &from, const QString &to)
{
    // An unread placeholder reads its server file at its record's path: where
    // the server does not have the folder there yet, the record stays where
    // the server has the file, and the placeholder reads through it by inode.
    SyncJournalFileRecord folder;
    if (_vfs && _vfs->isDehydratedPlaceholder(_localRoot + to)
        && !(_journal && _journal->getFileRecord(parentOf(to), &folder) && folder.isValid() && folder.isDirectory())) {
        qCInfo(lcContentKeeper) << "The record of" << from << "stays: the server has no folder at" << parentOf(to) << "for" << to;
        return;
    }
    moveRecord(from, to);
}

void ContentKeeper::addRowAt(const QString &path, DorvEnums::ItemType type, SyncFileItem::Direction direction, const QString &message)
{
    auto row = SyncFileItemPtr::create();
    row->_file = path;
    row->_originalFile = path;
    row->_type = type;
    row->_direction = direction;
    addRow(row, SyncFileItem::SoftError, message);
}

void ContentKeeper::addRow(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &message)
{
    auto row = rowOf(item);
    row->_status = status;
    row->_errorString = message;
    row->_rowStaysUntilSettled = true;
    _rows.append(row);
}

SyncFileItemPtr ContentKeeper::rowOf(const SyncFileItemPtr &item)
{
    auto row = SyncFileItemPtr::create(*item);
    row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    return row;
}

}
