#include "propagatelocalrename.h"

#include "checksums.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "localdestructioncheck.h"
#include "propagatelocalmoveaside.h"
#include "propagateremotemove.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <vector>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "brightmere.sync.propagator.localrename", QtInfoMsg)

namespace {

// Whether the server's metadata of a file tells another content than the
// record's. A move keeps the ETag; with a new one, checksums of one type
// tell, else the modification time does.
bool serverChangedContent(const SyncJournalFileRecord &record, const SyncFileItem &serverSide)
{
    if (serverSide._size != record._fileSize) {
        return true;
    }
    if (serverSide._etag == record._etag) {
        return false;
    }
    const auto type = parseChecksumHeaderType(serverSide._checksumHeader);
    if (!type.isEmpty() && type == parseChecksumHeaderType(record._checksumHeader)) {
        return serverSide._checksumHeader != record._checksumHeader;
    }
    return serverSide._modtime != record._modtime;
}

}

PropagateLocalRename::PropagateLocalRename(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

void PropagateLocalRename::start()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        return;
    }

    const QString aside = asidePlaceNow();
    const QString adjustedSource = aside.isEmpty() ? p->adjustRenamedPath(_item->_file) : aside;
    const QString existingFile = p->fullLocalPath(adjustedSource);
    const QString targetFile = p->fullLocalPath(_item->_renameTarget);
    const QString recordedFile = p->fullLocalPath(_item->_originalFile);

    const bool recordedExists = FileSystem::fileExists(recordedFile);
    const bool existingExists = FileSystem::fileExists(existingFile);
    const bool alreadyMoved = aside.isEmpty() && FileSystem::fileExists(targetFile) && !(recordedExists && existingExists);
    if (!isEntrySeen(alreadyMoved ? targetFile : existingFile)) {
        returnFromAside(aside);
        return;
    }
    const auto &vfs = p->syncOptions()._vfs;
    if (_item->_originalFile == _item->_renameTarget && _item->_file != _item->_renameTarget && vfs && vfs->isHydratingFile(adjustedSource)) {
        // Put back while a program reads it: the content goes to the file
        // the program opened, where it opened it. The next run puts it back.
        returnFromAside(aside);
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("\"%1\" goes back once the program reading it is done").arg(_item->_file), ErrorCategory::General);
        return;
    }
    PinState pinState = PinState::Unspecified;
    if (!alreadyMoved && vfs) {
        if (const auto state = vfs->pinState(adjustedSource)) {
            pinState = *state;
        }
    }

    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile << adjustedSource
                                    << (alreadyMoved ? "original file has already moved" : "original file is still there");
    qCDebug(lcPropagateLocalRename) << (recordedExists ? "original file exists" : "original file is missing") << recordedFile
                                    << _item->_originalFile;
    qCDebug(lcPropagateLocalRename) << (existingExists ? "existing file exists" : "existing file is missing") << existingFile << adjustedSource;

    if (_item->_file != _item->_renameTarget) {
        p->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0 && p->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            returnFromAside(aside);
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                    tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file), ErrorCategory::General);
                return;
            }
            const auto caseClashError = p->createCaseClashConflict(_item, existingFile);
            if (caseClashError) {
                done(SyncFileItem::SoftError, *caseClashError, ErrorCategory::General);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::General);
            }
            return;
        }

        // Read-only parents are writable for the move only.
        std::vector<QString> parentsToRestore;
        for (const auto &file : {targetFile, existingFile}) {
            const QString parent = QFileInfo(file).path();
            if (std::find(parentsToRestore.begin(), parentsToRestore.end(), parent) != parentsToRestore.end()
                || !FileSystem::isFolderReadOnly(parent.toStdString())) {
                continue;
            }
            if (FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite)) {
                parentsToRestore.push_back(parent);
                emit p->touchedFile(parent);
            } else {
                qCWarning(lcPropagateLocalRename) << "exception when checking parent folder access rights" << parent;
            }
        }

        QString renameError;
        bool renamed = false;
        {
            FileSystem::FilePermissionsRestore itemPermissions(existingFile, FileSystem::FolderPermissions::ReadWrite);
            emit p->touchedFile(existingFile);
            emit p->touchedFile(targetFile);
            renamed = FileSystem::rename(existingFile, targetFile, &renameError);
        }

        for (const auto &parent : parentsToRestore) {
            if (!FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly)) {
                qCWarning(lcPropagateLocalRename) << "exception when checking parent folder access rights" << parent;
            }
            emit p->touchedFile(parent);
        }

        if (!renamed) {
            returnFromAside(aside);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::General);
            return;
        }
        leftAside(adjustedSource, _item->_renameTarget);
    }

    if (_item->_direction == SyncFileItem::None) {
        // Only out of another entry's way: the records stay where they are,
        // and the next run finds the entry where it went.
        done(SyncFileItem::Success, {}, ErrorCategory::None);
        return;
    }

    auto *journal = p->_journal;
    // Moved on both sides already, the records are still at the old place.
    const QString recordSource = _item->_movedOnBothSides ? p->adjustRenamedPath(_item->_originalFile) : adjustedSource;
    SyncJournalFileRecord oldRecord;
    // Moved aside with the entry, or where the run found it.
    SyncJournalFileRecord asideRecord;
    const bool recordAside = !aside.isEmpty() && journal->getFileRecord(aside, &asideRecord) && asideRecord.isValid();
    if (!journal->getFileRecord(alreadyMoved || recordAside ? recordSource : _item->_originalFile, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile), ErrorCategory::General);
        return;
    }

    // The record of the file that moved goes. Where its entry was found may
    // hold another file's record, as after a swap: that one stays, so that
    // the next run sees where its own entry went.
    QString movedRecordPath = recordSource;
    SyncJournalFileRecord recordThere;
    if (!_item->isDirectory() && oldRecord.isValid() && oldRecord.path() != recordSource
        && journal->getFileRecord(recordSource, &recordThere) && recordThere.isValid() && recordThere._fileId != oldRecord._fileId) {
        qCInfo(lcPropagateLocalRename) << recordSource << "keeps the record of another file; the record of" << oldRecord.path()
                                       << "goes";
        movedRecordPath = oldRecord.path();
    }
    // Put back where the journal has it: its records wait there, and what is
    // recorded where it was found is the entry's that took its name.
    const bool recordsAtTarget = !_item->_movedOnBothSides && _item->_originalFile == _item->_renameTarget;
    if (!recordsAtTarget && !deleteOldDbRecord(movedRecordPath)) {
        qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << movedRecordPath;
        return;
    }

    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    if (!_item->isDirectory() && carriedPastAnotherEntry(oldRecord, _item->_renameTarget, _item.data())) {
        // Nothing more: the entry there stands for another file.
    } else if (!_item->isDirectory()) {
        auto newItem = *_item;
        if (oldRecord.isValid()) {
            newItem._checksumHeader = oldRecord._checksumHeader;
        }
        if (_item->_movedOnBothSides && oldRecord.isValid() && !oldRecord.isVirtualFile()) {
            // What is here is what the record describes, under a new name;
            // a server version changed since comes down with the next run.
            newItem._size = oldRecord._fileSize;
            newItem._modtime = oldRecord._modtime;
            if (keepsOldEtag(oldRecord, *_item)) {
                newItem._etag = oldRecord._etag;
            }
        }
        const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
        if (!result) {
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
            return;
        }
        if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file), ErrorCategory::General);
            return;
        }
    } else if (!alreadyMoved || _item->_movedOnBothSides) {
        qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << recordSource << "to" << targetFile;
        // Collected first: the records are rewritten while the journal walks.
        std::vector<SyncJournalFileRecord> children;
        if (!recordsAtTarget && !journal->getFilesBelowPath(recordSource.toUtf8(), [&children](const SyncJournalFileRecord &record) {
                children.push_back(record);
            })) {
            done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"), ErrorCategory::General);
            return;
        }
        _movingFrom = recordSource;
        // Folders whose records moved alone: what they hold moves alone too.
        QStringList carriedFolders;
        for (const auto &child : children) {
            const QString oldChildPath = p->adjustRenamedPath(child.path());
            const QString newChildPath = _item->_renameTarget + oldChildPath.mid(recordSource.size());
            qCDebug(lcPropagateLocalRename) << "child rename from" << oldChildPath << "to" << newChildPath;
            if (oldChildPath == newChildPath) {
                continue;
            }
            SyncJournalFileRecord childRecord;
            if (!journal->getFileRecord(oldChildPath, &childRecord)) {
                qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << oldChildPath;
                continue;
            }
            if (!journal->deleteFileRecord(oldChildPath)) {
                qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldChildPath;
                continue;
            }
            const bool inCarriedFolder = std::any_of(carriedFolders.cbegin(), carriedFolders.cend(),
                [&newChildPath](const QString &folder) { return newChildPath.startsWith(folder + QLatin1Char('/')); });
            if (inCarriedFolder) {
                childRecord._path = newChildPath.toUtf8();
                if (!journal->setFileRecord(childRecord)) {
                    qCWarning(lcPropagateLocalRename) << "could not write the record of" << newChildPath;
                }
                continue;
            }
            if (carriedPastAnotherEntry(childRecord, newChildPath, nullptr)) {
                if (childRecord.isDirectory()) {
                    carriedFolders.append(newChildPath);
                }
                continue;
            }
            auto childItem = SyncFileItem::fromSyncJournalFileRecord(childRecord);
            childItem->_file = newChildPath;
            childItem->_lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
            childItem->_lockToken.clear();
            const auto result = p->updateMetadata(*childItem, Vfs::AllMetadata);
            if (!result) {
                qCWarning(lcPropagateLocalRename) << "could not update the record of" << newChildPath << result.error();
            }
        }

        _movingFrom.clear();
        p->_renamedFolders.insert(_item->_movedOnBothSides ? recordSource : _item->_file, _item->_renameTarget);
        if (!aside.isEmpty()) {
            // What went aside inside it left with it.
            p->_renamedFolders.insert(aside, _item->_renameTarget);
        }
        if (!PropagateRemoteMove::adjustSelectiveSync(journal, _item->_movedOnBothSides ? recordSource : _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::General);
            return;
        }
    }

    if (_item->isDirectory()) {
        // Recorded in its new place at once, as a folder made here is: a
        // failure inside keeps the folder job from recording it at the end,
        // and a folder without a record cannot be listed on demand. Its ETag
        // stays invalid until the folder job records it.
        auto newItem = *_item;
        newItem._etag = QByteArrayLiteral("_invalid_");
        const auto recorded = journal->setFileRecord(newItem.toSyncJournalFileRecordWithInode(targetFile));
        if (!recorded) {
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(recorded.error()), ErrorCategory::General);
            return;
        }
    }

    if (pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    p->journalChanged(QStringLiteral("localRename"));
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

QString PropagateLocalRename::asidePlaceNow() const
{
    const auto *p = propagator();
    const auto own = p->_movedAsideHere.constFind(_item->_file);
    if (own != p->_movedAsideHere.cend()) {
        return p->adjustRenamedPath(*own);
    }
    // In a folder that went aside and has not moved on yet.
    if (p->adjustRenamedPath(_item->_file) == _item->_file) {
        const QString below = adjustRenamedPath(p->_movedAsideHere, _item->_file);
        if (below != _item->_file) {
            return below;
        }
    }
    return {};
}

void PropagateLocalRename::returnFromAside(const QString &aside)
{
    // A temporary name is no place to leave an entry: it goes back to the
    // name it had, where that is still free, with the records that went
    // along.
    if (aside.isEmpty()) {
        return;
    }
    auto *p = propagator();
    const QString place = p->adjustRenamedPath(_item->_file);
    QString error;
    if (!FileSystem::rename(p->fullLocalPath(aside), p->fullLocalPath(place), &error)) {
        qCWarning(lcPropagateLocalRename) << "Could not move" << aside << "back to" << place << error;
        return;
    }
    emit p->touchedFile(p->fullLocalPath(place));
    if (!PropagateLocalMoveAside::moveRecords(p->_journal, aside, place)) {
        qCWarning(lcPropagateLocalRename) << "Could not move the records of" << aside << "back to" << place;
    }
    leftAside(aside, place);
    p->_movedAsideHere.remove(_item->_file);
}

void PropagateLocalRename::leftAside(const QString &from, const QString &to)
{
    // Nothing is left to put back at the temporary name, and what went
    // aside inside a folder is where the folder went.
    auto *journal = propagator()->_journal;
    if (!journal->deleteLocalMovedAside(from) || (_item->isDirectory() && !journal->relocateLocalMovedAside(from, to))) {
        qCWarning(lcPropagateLocalRename) << "Could not note that" << from << "moved to" << to;
    }
}

bool PropagateLocalRename::isEntrySeen(const QString &absolutePath)
{
    // Only the entry the run decided about moves: another one the user put
    // there meanwhile stays where it is, and is not taken for it.
    if (_item->_inode == 0) {
        return true;
    }
    LocalDestructionCheck::Seen seen;
    seen.inode = _item->_inode;
    const auto finding = LocalDestructionCheck(*propagator()).check(absolutePath, _item->_originalFile, &seen);
    if (finding == LocalDestructionCheck::Finding::AsSeen || finding == LocalDestructionCheck::Finding::Gone) {
        return true;
    }
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, LocalDestructionCheck::keptText(finding, _item->_file), ErrorCategory::General);
    return false;
}

bool PropagateLocalRename::carriedPastAnotherEntry(SyncJournalFileRecord record, const QString &newPath, const SyncFileItem *serverSide)
{
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    if (!record.isValid()) {
        return false;
    }
    const auto moveRecordAlone = [&] {
        record._path = newPath.toUtf8();
        if (serverSide) {
            if (!keepsOldEtag(record, *serverSide)) {
                record._etag = serverSide->_etag;
            }
            record._remotePerm = serverSide->_remotePerm;
        }
        if (!p->_journal->setFileRecord(record)) {
            qCWarning(lcPropagateLocalRename) << "could not write the record of" << newPath;
        }
    };
    if (!vfs || vfs->mode() != Vfs::WindowsCfApi) {
        // Two read files swapped names: the same, so that the next run sees
        // the two moves, and the server's change of one follows its file.
        if (!isSwappedReadFile(record, newPath)) {
            return false;
        }
        moveRecordAlone();
        return true;
    }
    // A swap made while the server moved the folder: the name holds another
    // record's placeholder or folder, and this record's entry is elsewhere
    // under that record's name. The record keeps its inode and the entry
    // there what it stands for, so that the next run sees the swap as two
    // moves; taking the entry's inode over would leave this file's content
    // nowhere but on the server, under a name the folder's move replaces.
    const QString fsPath = p->fullLocalPath(newPath);
    quint64 inode = 0;
    if (!FileSystem::getInode(fsPath, &inode) || inode == 0 || inode == record._inode) {
        return false;
    }
    const bool folderThere = QFileInfo(fsPath).isDir();
    if (record.isDirectory() && !folderThere && !vfs->isDehydratedPlaceholder(fsPath)) {
        // A file of another inode took the folder's name, as in a swap with
        // a file never synced: it is not the folder, whose entry is elsewhere
        // with the placeholders in it. With the file's inode the folder's
        // record would stand for it, and the records below it would go as
        // missing, leaving those placeholders standing for nothing.
        qCInfo(lcPropagateLocalRename) << newPath << "holds a file, not the folder" << record.path() << "- only its record moves";
        moveRecordAlone();
        return true;
    }
    // Or the other file read there on write, while this one's placeholder
    // took that file's name.
    const bool readThere = !folderThere && !record.isDirectory() && record.isVirtualFile() && QFileInfo(fsPath).isFile()
        && !vfs->isDehydratedPlaceholder(fsPath);
    if (!folderThere && !readThere && !vfs->isDehydratedPlaceholder(fsPath)) {
        return false;
    }
    // A folder's record only past another file's placeholder.
    if (record.isDirectory() && folderThere) {
        return false;
    }
    SyncJournalFileRecord other;
    if (!p->_journal->getFileRecordByInode(inode, &other) || !other.isValid() || other.path() == newPath
        || other.path() == record.path()
        || (folderThere ? !other.isDirectory() : readThere ? other.isDirectory() : !other.isVirtualFile())) {
        return false;
    }
    quint64 otherPlace = 0;
    if (readThere
        && (!FileSystem::getInode(p->fullLocalPath(localPathNow(other.path())), &otherPlace) || otherPlace != record._inode)) {
        return false;
    }
    qCInfo(lcPropagateLocalRename) << newPath << "holds the" << (folderThere ? "folder" : readThere ? "read file" : "placeholder") << "of"
                                   << other.path() << "- only the record of" << record.path() << "moves";
    moveRecordAlone();
    return true;
}

bool PropagateLocalRename::isSwappedReadFile(const SyncJournalFileRecord &record, const QString &newPath) const
{
    if (record.isDirectory() || record.isVirtualFile()) {
        return false;
    }
    const QFileInfo here(propagator()->fullLocalPath(newPath));
    quint64 inode = 0;
    if (!here.isFile() || !FileSystem::getInode(here.filePath(), &inode) || inode == 0 || inode == record._inode) {
        return false;
    }
    SyncJournalFileRecord other;
    if (!propagator()->_journal->getFileRecordByInode(inode, &other) || !other.isValid() || other.isDirectory() || other.isVirtualFile()
        || other.path() == newPath || other.path() == record.path()
        || FileSystem::fileChanged(here.filePath(), other._fileSize, other._modtime)) {
        return false;
    }
    // The record's own file is in the other record's place, as it was.
    const QString otherPlace = propagator()->fullLocalPath(localPathNow(other.path()));
    quint64 otherInode = 0;
    if (!FileSystem::getInode(otherPlace, &otherInode) || otherInode != record._inode
        || FileSystem::fileChanged(otherPlace, record._fileSize, record._modtime)) {
        return false;
    }
    qCInfo(lcPropagateLocalRename) << newPath << "holds the read file of" << other.path() << "- only the record of" << record.path()
                                   << "moves";
    return true;
}

bool PropagateLocalRename::keepsOldEtag(const SyncJournalFileRecord &record, const SyncFileItem &serverSide)
{
    // A file read here whose content the server changed meanwhile: the
    // record keeps describing what is here, so that the change comes down
    // with the next run instead of the server's ETag passing it as synced.
    if (record.isDirectory() || record.isVirtualFile() || !serverChangedContent(record, serverSide)) {
        return false;
    }
    qCInfo(lcPropagateLocalRename) << record.path() << "was changed on the server: its record keeps the old ETag";
    auto *p = propagator();
    const auto slash = serverSide._renameTarget.lastIndexOf(QLatin1Char('/'));
    p->_journal->schedulePathForRemoteDiscovery(slash > 0 ? serverSide._renameTarget.left(slash) : QString());
    p->_anotherSyncNeeded = true;
    return true;
}

QString PropagateLocalRename::localPathNow(const QString &recordPath) const
{
    const QString adjusted = propagator()->adjustRenamedPath(recordPath);
    if (!_movingFrom.isEmpty() && adjusted.startsWith(_movingFrom + QLatin1Char('/'))) {
        // A record below the folder moved already, not yet moved itself.
        return _item->_renameTarget + adjusted.mid(_movingFrom.size());
    }
    return adjusted;
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &path)
{
    auto *journal = propagator()->_journal;
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(path, &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << path;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(path), ErrorCategory::General);
        return false;
    }
    if (!journal->deleteFileRecord(path)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << path;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(path), ErrorCategory::General);
        return false;
    }
    return true;
}

}
