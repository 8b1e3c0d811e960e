#include "propagatelocalmoveaside.h"

#include "discoveryphase.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "localdestructioncheck.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <vector>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateLocalMoveAside, "brightmere.sync.propagator.localmoveaside", QtInfoMsg)

namespace {

    bool isLocalRenameOfItsOwn(const SyncFileItem &item)
    {
        // Down, or only out of another's way.
        return item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item._direction != SyncFileItem::Up && !item._movedOnBothSides
            && !item._renameTarget.isEmpty() && item._renameTarget != item._file;
    }

    // Beside the entry, under a name nobody else uses.
    QString localAsideName(const QString &path)
    {
        return path + QStringLiteral(".moving-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    }

}

PropagateLocalMoveAside::PropagateLocalMoveAside(HarrowfieldPropagator *propagator, const SyncFileItemVector &items)
    : PropagatorJob(propagator)
    , _inTheWay(sourcesInTheWay(items))
{
}

SyncFileItemVector PropagateLocalMoveAside::sourcesInTheWay(const SyncFileItemVector &items)
{
    QSet<QString> targets;
    QMap<QString, QString> folders;
    for (const auto &item : items) {
        if (isLocalRenameOfItsOwn(*item)) {
            targets.insert(item->_renameTarget);
            if (item->isDirectory()) {
                folders.insert(item->_file, item->_renameTarget);
            }
        } else if (item->_direction == SyncFileItem::Down
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW || item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE)) {
            // What comes down at a name arrives there too.
            targets.insert(item->_file);
        }
    }
    SyncFileItemVector inTheWay;
    for (const auto &item : items) {
        if (!isLocalRenameOfItsOwn(*item)) {
            continue;
        }
        // One that its folder's rename carries to its target goes nowhere.
        const QString place = adjustRenamedPath(folders, item->_file);
        if (place == item->_renameTarget || !targets.contains(place)) {
            continue;
        }
        // Inside a folder before the folder: the folder takes it along.
        const auto above = std::find_if(inTheWay.begin(), inTheWay.end(),
            [&item](const SyncFileItemPtr &other) { return item->_file.startsWith(other->_file + QLatin1Char('/')); });
        inTheWay.insert(above, item);
    }
    return inTheWay;
}

bool PropagateLocalMoveAside::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    auto *p = propagator();
    for (const auto &item : std::as_const(_inTheWay)) {
        if (p->_abortRequested) {
            break;
        }
        moveAside(*item);
    }
    p->_journal->commit(QStringLiteral("Moved aside here"));
    _state = Finished;
    emit finished(p->_abortRequested ? SyncFileItem::NormalError : SyncFileItem::Success);
    return true;
}

bool PropagateLocalMoveAside::moveAside(const SyncFileItem &item)
{
    auto *p = propagator();
    // Entries moved aside already, with the folders they are in.
    const QString place = adjustRenamedPath(p->_movedAsideHere, item._file);
    const QString source = p->fullLocalPath(place);
    if (const auto &vfs = p->syncOptions()._vfs; vfs && vfs->isHydratingFile(place)) {
        // A program reads it where it opened it.
        qCInfo(lcPropagateLocalMoveAside) << "Leaving" << place << "where it is: a program is reading it";
        return false;
    }
    // Only the entry the run decided about moves.
    LocalDestructionCheck::Seen seen;
    seen.inode = item._inode;
    const auto finding = LocalDestructionCheck(*p).check(source, item._originalFile, &seen);
    if (finding != LocalDestructionCheck::Finding::AsSeen) {
        qCInfo(lcPropagateLocalMoveAside) << "Leaving" << place << "where it is:" << finding;
        return false;
    }
    const QString aside = localAsideName(place);
    // Known before it happens: a run cut off after the move finds the entry
    // by this note and puts it back (RecoverLocalMovedAside).
    if (!p->_journal->setLocalMovedAside(aside)) {
        qCWarning(lcPropagateLocalMoveAside) << "Leaving" << place << "where it is: the journal could not note the move";
        return false;
    }
    p->_journal->commitIfInTransaction(QStringLiteral("Moving aside here"));
    QString error;
    if (!FileSystem::rename(source, p->fullLocalPath(aside), &error)) {
        qCWarning(lcPropagateLocalMoveAside) << "Could not move" << place << "aside:" << error;
        p->_journal->deleteLocalMovedAside(aside);
        return false;
    }
    emit p->touchedFile(source);
    emit p->touchedFile(p->fullLocalPath(aside));
    qCInfo(lcPropagateLocalMoveAside) << "Moved" << place << "aside to" << aside << "- another rename of the run arrives there";
    // Where the records are the entry's, they go along: another rename
    // writes its own at the old place. A put-back's records wait at its
    // target already.
    if (item._direction == SyncFileItem::Down && item._originalFile == item._file && !moveRecords(p->_journal, place, aside)) {
        qCWarning(lcPropagateLocalMoveAside) << "Could not move the records of" << place << "aside";
    }
    // What went aside inside it before is in it still.
    if (item.isDirectory() && !p->_journal->relocateLocalMovedAside(place, aside)) {
        qCWarning(lcPropagateLocalMoveAside) << "Could not note where the entries moved aside in" << place << "are";
    }
    for (auto it = p->_movedAsideHere.begin(); it != p->_movedAsideHere.end(); ++it) {
        if (it.value().startsWith(place + QLatin1Char('/'))) {
            it.value() = aside + it.value().mid(place.size());
        }
    }
    p->_movedAsideHere.insert(item._file, aside);
    return true;
}

bool PropagateLocalMoveAside::moveRecords(SyncJournalDb *journal, const QString &from, const QString &to)
{
    std::vector<SyncJournalFileRecord> records;
    SyncJournalFileRecord own;
    if (!journal->getFileRecord(from, &own)) {
        return false;
    }
    if (own.isValid()) {
        records.push_back(own);
    }
    if (own.isValid() && own.isDirectory()
        && !journal->getFilesBelowPath(from.toUtf8(), [&records, &from](const SyncJournalFileRecord &record) {
               if (record.path() != from) {
                   records.push_back(record);
               }
           })) {
        return false;
    }
    bool ok = true;
    for (auto &record : records) {
        const QString oldPath = record.path();
        record._path = (to + oldPath.mid(from.size())).toUtf8();
        ok = journal->setFileRecord(record) && journal->deleteFileRecord(oldPath) && ok;
    }
    return ok;
}

}
