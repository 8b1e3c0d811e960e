#include "propagatemoveaside.h"

#include "account.h"
#include "discoveryphase.h"
#include "harrowfieldpropagator.h"
#include "movejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <algorithm>

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateMoveAside, "brightmere.sync.propagator.moveaside", QtInfoMsg)

namespace {

    // A rename of its own, not one that goes along with its folder's (that
    // one is named by its target already). Below a folder the server moved,
    // `_file` is its name there: it leaves from there.
    bool isRenameUp(const SyncFileItem &item)
    {
        return item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item._direction == SyncFileItem::Up
            && !item._renameTarget.isEmpty() && item._renameTarget != item._file;
    }

    // The folders the renames move: each rename's entry leaves from below
    // their new places, as they move first.
    QMap<QString, QString> folderMoves(const SyncFileItemVector &renames)
    {
        QMap<QString, QString> folders;
        for (const auto &item : renames) {
            if (item->isDirectory() && isRenameUp(*item)) {
                folders.insert(item->_file, item->_renameTarget);
            }
        }
        return folders;
    }

    // Beside the file, under a name nobody else uses: a run cut off after
    // this move leaves a file that the next run finds by its record.
    QString asideName(const QString &path)
    {
        return path + QStringLiteral(".moving-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    }

    // A file that takes the name of the folder it leaves, which the user
    // removed: it leaves that folder before the folder goes.
    bool leavesFolderItReplaces(const SyncFileItem &item, const QString &place)
    {
        return !item.isDirectory() && item._replacesFolder && place.startsWith(item._renameTarget + QLatin1Char('/'));
    }

    // Each entry before a folder above it: it goes aside from where the
    // server has it, and the folder then takes it along to its own name
    // aside, where the renames find it (PropagateRemoteMove::asidePlaceNow).
    SyncFileItemVector insideFoldersFirst(const SyncFileItemVector &items)
    {
        SyncFileItemVector ordered;
        for (const auto &item : items) {
            const auto above = std::find_if(ordered.begin(), ordered.end(),
                [&item](const SyncFileItemPtr &other) { return item->_file.startsWith(other->_file + QLatin1Char('/')); });
            ordered.insert(above, item);
        }
        return ordered;
    }

}

PropagateMoveAside::PropagateMoveAside(HarrowfieldPropagator *propagator, const SyncFileItemVector &renames)
    : PropagatorJob(propagator)
{
    for (const auto &item : renames) {
        if (isRenameUp(*item)) {
            _renames.append(item);
        }
    }
    _inTheWay = insideFoldersFirst(sourcesInTheWay(_renames));
}

SyncFileItemVector PropagateMoveAside::sourcesInTheWay(const SyncFileItemVector &items)
{
    QSet<QString> targets;
    for (const auto &item : items) {
        if (isRenameUp(*item)) {
            targets.insert(item->_renameTarget);
        }
    }
    const auto folders = folderMoves(items);
    SyncFileItemVector inTheWay;
    for (const auto &item : items) {
        if (!isRenameUp(*item)) {
            continue;
        }
        // One that its folder's move carries to its target goes nowhere.
        const QString place = adjustRenamedPath(folders, item->_file);
        if ((place != item->_renameTarget && targets.contains(place)) || leavesFolderItReplaces(*item, place)) {
            inTheWay.append(item);
        }
    }
    return inTheWay;
}

bool PropagateMoveAside::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    _state = Running;
    moveNext();
    return true;
}

void PropagateMoveAside::moveNext()
{
    auto *p = propagator();
    if (p->_abortRequested) {
        finish(SyncFileItem::NormalError);
        return;
    }
    if (_next >= _inTheWay.size()) {
        p->_journal->commit(QStringLiteral("Moved aside"));
        finish(SyncFileItem::Success);
        return;
    }
    const auto &item = _inTheWay.at(_next);
    // Out of the folder it replaces, beside it: that folder goes first.
    const bool leavesTarget = leavesFolderItReplaces(*item, adjustRenamedPath(folderMoves(_renames), item->_file));
    _aside = asideName(leavesTarget ? item->_renameTarget : item->_file);
    // Known before it happens: a run cut off after the move finds the entry
    // by this record and puts it back (SyncEngine::startSync).
    if (!p->_journal->setMovedAsideInfo({ _aside, item->_file, item->_renameTarget, item->_fileId })) {
        qCWarning(lcPropagateMoveAside) << "Could not record the move of" << item->_file << "aside";
        ++_next;
        holdRenamesInto(adjustRenamedPath(folderMoves(_renames), item->_file), tr("The journal could not record the move"));
        holdOwnRename(item, tr("The journal could not record the move"));
        moveNext();
        return;
    }
    p->_journal->commitIfInTransaction(QStringLiteral("Moving aside"));
    qCInfo(lcPropagateMoveAside) << "Moving" << item->_file << "aside to" << _aside << "before" << item->_renameTarget
                                 << "and another move arrive";
    const QUrl source = Utility::concatUrlPath(p->account()->davUrl(), p->fullRemotePath(item->_file));
    const QString destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_aside));
    // Never over anything: the name is new, and must stay so.
    QMap<QByteArray, QByteArray> headers { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } };
    if (const auto ifMatch = MoveJob::ifMatchOf(*item); !ifMatch.isEmpty()) {
        headers.insert(QByteArrayLiteral("If-Match"), ifMatch);
    }
    _job = new MoveJob(p->account(), source, destination, headers, this);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateMoveAside::slotMoveFinished);
    _job->start();
}

void PropagateMoveAside::slotMoveFinished()
{
    auto *p = propagator();
    const auto &item = _inTheWay.at(_next++);
    auto *reply = _job->reply();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 201) {
        qCWarning(lcPropagateMoveAside) << "Could not move" << item->_file << "aside:" << status << _job->errorString();
        // The move may have happened all the same (an answer lost with its
        // connection, the request sent again, which then finds nothing):
        // the record stays for the next run to look. A refusal of the
        // server's own is certain: the entry is still at its place, and a
        // record left would send the next run's records after a move that
        // never happened.
        const bool refused = status >= 400 && status < 500 && status != 404 && status != 408;
        if (refused && !p->_journal->deleteMovedAsideInfo(_aside)) {
            qCWarning(lcPropagateMoveAside) << "Could not drop the record of" << _aside;
        }
        holdRenamesInto(adjustRenamedPath(folderMoves(_renames), item->_file), _job->errorString(), refused ? status : 0);
        holdOwnRename(item, _job->errorString(), refused ? status : 0);
        moveNext();
        return;
    }

    // The record goes with a file: the rename reads it there, and a run
    // cut off now finds the file under its new name. A folder's records
    // stay: its rename and those of its content read them where they are,
    // and a run cut off finds the folder new on the server, all there.
    SyncJournalFileRecord record;
    if (!item->isDirectory() && p->_journal->getFileRecord(item->_originalFile, &record) && record.isValid()) {
        record._path = _aside.toUtf8();
        if (!p->_journal->setFileRecord(record) || !p->_journal->deleteFileRecord(item->_originalFile)) {
            qCWarning(lcPropagateMoveAside) << "Could not move the record of" << item->_file << "aside";
        }
    }
    p->_movedAside.insert(item->_file, _aside);
    moveNext();
}

void PropagateMoveAside::holdRenamesInto(const QString &path, const QString &reason, int refusedStatus)
{
    for (const auto &other : std::as_const(_renames)) {
        if (other->_renameTarget == path && other->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
            other->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
            other->_httpErrorCode = refusedStatus;
            other->_status = SyncFileItem::SoftError;
            other->_rowStaysUntilSettled = true;
            other->_errorString = tr("Waits until \"%1\" has moved away on the server: %2").arg(path, reason);
        }
    }
}

void PropagateMoveAside::holdOwnRename(const SyncFileItemPtr &item, const QString &reason, int refusedStatus)
{
    // Still inside the folder it replaces: that folder stays with it.
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME
        || !leavesFolderItReplaces(*item, adjustRenamedPath(folderMoves(_renames), item->_file))) {
        return;
    }
    item->_instruction = DorvEnums::DORV_INSTRUCTION_ERROR;
    item->_httpErrorCode = refusedStatus;
    item->_status = SyncFileItem::SoftError;
    item->_rowStaysUntilSettled = true;
    item->_errorString = tr("Waits until it has left the folder \"%1\" on the server: %2").arg(item->_renameTarget, reason);
}

void PropagateMoveAside::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

void PropagateMoveAside::finish(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    emit finished(status);
}

}
