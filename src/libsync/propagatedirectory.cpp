#include "propagatedirectory.h"

#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "propagateitemjob.h"
#include "propagatelocalremove.h"
#include "propagateremotemove.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <filesystem>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)
Q_DECLARE_LOGGING_CATEGORY(lcDirectory)

PropagateDirectory::PropagateDirectory(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator)
{
    if (_firstJob) {
        connect(_firstJob, &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _firstJob->setAssociatedComposite(&_subJobs);
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory()
{
    delete _firstJob;
}

void PropagateDirectory::increaseAffectedCount()
{
    if (_firstJob) {
        _firstJob->_item->_affectedItems++;
    }
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    if (auto *remove = qobject_cast<PropagateLocalRemove *>(_firstJob)) {
        remove->addPathToTrash(propagator()->fullLocalPath(item->_file), item->_inode);
    }
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_firstJob && _firstJob->parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    return _subJobs.parallelism();
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }
    if (_firstJob && _firstJob->_state == NotYetStarted) {
        const bool started = _firstJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done") << _item->_file;
        return started;
    }
    if (_firstJob && _firstJob->_state == Running) {
        qCDebug(lcDirectory) << "first job is running" << _item->_file;
        return false;
    }
    const bool started = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done") << _item->_file;
    return started;
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    auto *firstJob = _firstJob;
    _firstJob = nullptr;
    if (firstJob) {
        firstJob->deleteLater();
    }

    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration) {
        _firstJobDone = true;
        propagator()->scheduleNextJob();
        return;
    }
    if (_state != Finished && (keepRemovalsOfRefusedMove(status) || keepRemovalsBelowAFile(status) || keepRemovalsOfFolderNotMade(status))) {
        propagator()->scheduleNextJob();
        return;
    }
    if (_state != Finished) {
        keepRecordsOfFoldersMovedAside(_subJobs._queuedJobs);
        abort(AbortType::Synchronous);
        _state = Finished;
        qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                             << "emit finished" << status;
        emit finished(status);
    }
}

void PropagateDirectory::keepRecordsOfFoldersMovedAside(const QList<PropagatorJob *> &jobs)
{
    // A folder inside that went aside for another entry does not move on
    // in this run: it stays at its temporary name, with its records, before
    // whatever takes its old name writes its own there.
    for (auto *job : jobs) {
        auto *folder = qobject_cast<PropagateDirectory *>(job);
        if (!folder) {
            continue;
        }
        if (auto *move = qobject_cast<PropagateRemoteMove *>(folder->_firstJob); move && move->_state == NotYetStarted) {
            move->keepRecordsAside();
        }
        keepRecordsOfFoldersMovedAside(folder->_subJobs._queuedJobs);
    }
}

bool PropagateDirectory::keepRemovalsOfRefusedMove(SyncFileItem::Status status)
{
    // The server answered the folder's move with a refusal: the folder is
    // still where it was there. The files the user removed in it go from
    // there, whatever became of the move; nothing else inside runs. So do
    // the placeholders of files the server removed, whatever kept the move.
    if (_item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || _item->_direction != SyncFileItem::Up || !_item->isDirectory()
        || status == SyncFileItem::FatalError || propagator()->_abortRequested) {
        return false;
    }
    SyncFileItemVector removals = removalsOfUnreadPlaceholders();
    if (HarrowfieldPropagator::isRefusal(status, _item->_httpErrorCode)) {
        for (const auto &task : std::as_const(_subJobs._queuedTasks)) {
            if (task->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && task->_direction == SyncFileItem::Up && !task->isDirectory()
                && propagator()->folderMoveNotMadeAbove(*task) == _item) {
                removals.append(task);
            }
        }
    }
    if (removals.isEmpty() || !_subJobs._runningJobs.isEmpty()) {
        return false;
    }
    qCInfo(lcDirectory) << "The move of" << _item->_file << "did not go: only the removals inside it go";
    runOnly(removals, {}, status);
    return true;
}

bool PropagateDirectory::keepRemovalsOfFolderNotMade(SyncFileItem::Status status)
{
    // The folder new here could not be made on the server, or waits to be
    // tried again: it stays here as it is, and nothing inside goes up. The
    // placeholders in it of files the server removed go all the same.
    const bool notMade = _item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW
        || (_item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && status == SyncFileItem::BlacklistedError);
    if (!notMade || _item->_direction != SyncFileItem::Up || !_item->isDirectory() || status == SyncFileItem::FatalError
        || propagator()->_abortRequested || !_subJobs._runningJobs.isEmpty()) {
        return false;
    }
    const SyncFileItemVector removals = removalsOfUnreadPlaceholders();
    if (removals.isEmpty()) {
        return false;
    }
    qCInfo(lcDirectory) << _item->_file << "is not on the server: only the removals of placeholders inside it go";
    runOnly(removals, {}, status);
    return true;
}

SyncFileItemVector PropagateDirectory::removalsOfUnreadPlaceholders() const
{
    // The folder stays here under its new name while its move waits or was
    // refused: a placeholder in it of a file the server removed has nothing
    // behind it, and can never be read. Only the placeholder the removal
    // found there, still without content of its own; those in the folders
    // inside, which stay with it, too.
    SyncFileItemVector removals;
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    if (!vfs || vfs->mode() == Vfs::Off) {
        return removals;
    }
    for (auto *job : std::as_const(_subJobs._queuedJobs)) {
        if (const auto *folder = qobject_cast<PropagateDirectory *>(job)) {
            removals.append(folder->removalsOfUnreadPlaceholders());
        }
    }
    for (const auto &task : std::as_const(_subJobs._queuedTasks)) {
        if (task->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE || task->_direction != SyncFileItem::Down
            || task->_type != DorvEnums::ItemTypeVirtualFile || task->_inode == 0) {
            continue;
        }
        const QString path = p->fullLocalPath(task->_file);
        quint64 inode = 0;
        if (FileSystem::getInode(path, &inode) && inode == task->_inode && vfs->isDehydratedPlaceholder(path)) {
            qCInfo(lcDirectory) << "The placeholder" << task->_file << "of a file the server removed goes all the same";
            removals.append(task);
        }
    }
    return removals;
}

bool PropagateDirectory::keepRemovalsBelowAFile(SyncFileItem::Status status)
{
    // A folder to be made again here (the server changed something in it)
    // below a file that stays in the place of a folder above it: it cannot
    // be made until that file goes. The files the user removed in it are
    // removed on the server all the same; nothing else inside runs.
    if (_item->_instruction != DorvEnums::DORV_INSTRUCTION_NEW || _item->_direction != SyncFileItem::Down || !_item->isDirectory()
        || !_subJobs._runningJobs.isEmpty()) {
        return false;
    }
    auto *p = propagator();
    bool belowAFile = false;
    for (auto slash = _item->_file.lastIndexOf(QLatin1Char('/')); slash > 0; slash = _item->_file.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString above = p->fullLocalPath(_item->_file.left(slash));
        if (FileSystem::fileExists(above)) {
            belowAFile = FileSystem::isFile(above);
            break;
        }
    }
    if (!belowAFile) {
        return false;
    }
    SyncFileItemVector removals;
    for (const auto &task : std::as_const(_subJobs._queuedTasks)) {
        if (task->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && task->_direction == SyncFileItem::Up && !task->isDirectory()) {
            removals.append(task);
        }
    }
    // Folders inside that were to be made again fail the same way, and keep
    // their own removals.
    QList<PropagatorJob *> folders;
    for (auto *job : std::as_const(_subJobs._queuedJobs)) {
        const auto *folder = qobject_cast<PropagateDirectory *>(job);
        if (folder && folder->_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && folder->_item->_direction == SyncFileItem::Down
            && folder->_item->isDirectory()) {
            folders.append(job);
        }
    }
    if (removals.isEmpty() && folders.isEmpty()) {
        return false;
    }
    qCInfo(lcDirectory) << _item->_file << "cannot be made below a file: only the removals inside it go";
    runOnly(removals, folders, status);
    return true;
}

void PropagateDirectory::runOnly(const SyncFileItemVector &tasks, const QList<PropagatorJob *> &jobs, SyncFileItem::Status status)
{
    QList<PropagatorJob *> left;
    for (auto *job : std::as_const(_subJobs._queuedJobs)) {
        if (!jobs.contains(job)) {
            left.append(job);
        }
    }
    keepRecordsOfFoldersMovedAside(left);
    _subJobs._queuedTasks = tasks;
    _subJobs._queuedJobs = jobs;
    _notMadeStatus = status;
}

void PropagateDirectory::applyFolderPermissions()
{
    auto *p = propagator();
    const auto paths = [&] {
        QStringList result{p->fullLocalPath(_item->_file)};
        if (!_item->_renameTarget.isEmpty()) {
            result.append(p->fullLocalPath(_item->_renameTarget));
        }
        return result;
    }();

    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite();
    for (const auto &path : paths) {
        if (!FileSystem::fileExists(path)) {
            continue;
        }
        bool ok = true;
        if (readOnly) {
            ok = FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
        } else {
            qCDebug(lcDirectory) << path << "permissions changed: old permissions"
                                 << static_cast<int>(std::filesystem::status(path.toStdString()).permissions());
            ok = FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
            qCDebug(lcDirectory) << path << "applied new permissions"
                                 << static_cast<int>(std::filesystem::status(path.toStdString()).permissions());
        }
        emit p->touchedFile(path);
        if (!ok) {
            qCWarning(lcDirectory) << "exception when checking parent folder access rights" << path;
            _item->_status = SyncFileItem::NormalError;
            _item->_errorString = tr("The folder %1 cannot be made read-only: %2").arg(readOnly ? _item->_file : path, tr("unknown exception"));
        }
    }
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    auto *p = propagator();
    if (_notMadeStatus != SyncFileItem::NoStatus) {
        // The folder did not move, or was not made: nothing of it is
        // recorded anew.
        _state = Finished;
        emit finished(_notMadeStatus);
        return;
    }
    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        _item->_hasCaseClashChild = _item->_hasCaseClashChild || _subJobs._hasClashingChild;
        _item->_hasInvalidCharChild = _item->_hasInvalidCharChild || _subJobs._hasInvalidNameChild;

        if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && _item->_originalFile != _item->_renameTarget) {
            // A file that took the old name in this run keeps its record; a
            // folder that took it, its own and those of what it holds.
            SyncJournalFileRecord arrived;
            const bool fileArrived = p->_journal->getFileRecord(_item->_originalFile, &arrived) && arrived.isValid() && !arrived.isDirectory();
            const bool folderArrived = arrived.isValid() && arrived.isDirectory() && !arrived._fileId.isEmpty()
                && !_item->_fileId.isEmpty() && arrived._fileId != _item->_fileId;
            if (!keepRecordsWithFolder(true)
                || !(folderArrived ? dropRecordsLeftBehind() : p->_journal->deleteFileRecord(_item->_originalFile, true))
                || (fileArrived && !p->_journal->setFileRecord(arrived))) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalFile;
                _state = Finished;
                _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalFile);
                qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                     << "emit finished" << SyncFileItem::FatalError;
                emit finished(SyncFileItem::FatalError);
                return;
            }
        }

        if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            if (_item->_modtime <= 0) {
                status = _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
            }
            qCDebug(lcDirectory) << "setModTime" << p->fullLocalPath(_item->destination()) << _item->_modtime;
            FileSystem::setModTime(p->fullLocalPath(_item->destination()), _item->_modtime);
        }

        if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME || _item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW
            || _item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
            applyFolderPermissions();

            if (!_item->_hasCaseClashChild && !_item->_hasInvalidCharChild) {
                const auto result = p->updateMetadata(*_item);
                if (!result) {
                    status = _item->_status = SyncFileItem::FatalError;
                    _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                    qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file << "with" << result.error();
                } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                    _item->_status = SyncFileItem::SoftError;
                    _item->_errorString = tr("File is currently in use");
                }
            }
        }
    }
    if (status != SyncFileItem::Success && _firstJobDone && _item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME
        && _item->_direction == SyncFileItem::Up && !_item->_originalFile.isEmpty() && _item->_originalFile != _item->_renameTarget
        && !keepRecordsWithFolder()) {
        qCWarning(lcDirectory) << "Could not move the records below" << _item->_originalFile << "to" << _item->_renameTarget;
        status = _item->_status = SyncFileItem::FatalError;
        _item->_errorString = tr("Error writing metadata to the database");
    }
    _state = Finished;
    qCDebug(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                          << "emit finished" << status;
    emit finished(status);
}

bool PropagateDirectory::keepRecordsWithFolder(bool onlyMovingAway)
{
    // What did not move on inside the folder is in its new place on the
    // server: a record left at the old place would stand for nothing there,
    // and the entry would show up as new on both sides next time.
    auto *p = propagator();
    auto *journal = p->_journal;
    const QString from = _item->_originalFile + QLatin1Char('/');
    const QString to = _item->_renameTarget + QLatin1Char('/');
    QStringList movingAway;
    for (auto it = p->_movingAway.cbegin(); it != p->_movingAway.cend(); ++it) {
        if (it.key().startsWith(from) && (*it)->_status != SyncFileItem::Success) {
            movingAway.append(it.key());
        }
    }
    // A folder inside whose removal is still to run: until then the server
    // has it in the folder's new place, and the removal may wait there.
    for (auto it = p->_folderRemovals.cbegin(); it != p->_folderRemovals.cend(); ++it) {
        if (it.key().startsWith(from) && (*it)->_status != SyncFileItem::Success) {
            movingAway.append(it.key());
        }
    }
    // A folder inside that a file replaces later in the run: that move
    // removes it on the server by its records, in the folder's new place.
    for (auto it = p->_replacingFolders.cbegin(); it != p->_replacingFolders.cend(); ++it) {
        if (it.key().startsWith(to) && (*it)->_status != SyncFileItem::Success) {
            movingAway.append(from + it.key().mid(to.size()));
        }
    }
    if (onlyMovingAway && movingAway.isEmpty()) {
        return true;
    }
    const auto stays = [&](const QString &path) {
        return !onlyMovingAway || std::any_of(movingAway.cbegin(), movingAway.cend(), [&path](const QString &entry) {
            return path == entry || (path.startsWith(entry) && path.at(entry.size()) == QLatin1Char('/'));
        });
    };
    std::vector<SyncJournalFileRecord> left;
    // The folder may have moved below its old name: it and what is recorded
    // in its new place already are where they belong.
    const auto inNewPlace = [this, &to](const QString &path) {
        return path == _item->_renameTarget || path.startsWith(to);
    };
    if (!journal->getFilesBelowPath(_item->_originalFile.toUtf8(), [&left, &from, &inNewPlace, &stays](const SyncJournalFileRecord &record) {
            if (record.path().startsWith(from) && !inNewPlace(record.path()) && stays(record.path())) {
                left.push_back(record);
            }
        })) {
        return false;
    }
    for (auto record : left) {
        const QString oldPath = record.path();
        const QString newPath = to + oldPath.mid(from.size());
        SyncJournalFileRecord there;
        if (!journal->getFileRecord(newPath, &there)) {
            return false;
        }
        if (there.isValid() && there._fileId != record._fileId) {
            // Another entry's, moved there in this run.
            continue;
        }
        if (!there.isValid()) {
            record._path = newPath.toUtf8();
            if (!journal->setFileRecord(record)) {
                return false;
            }
        }
        if (!journal->deleteFileRecord(oldPath)) {
            return false;
        }
        qCInfo(lcDirectory) << "The record of" << oldPath << "follows its folder to" << newPath;
    }
    return true;
}

bool PropagateDirectory::dropRecordsLeftBehind()
{
    auto *journal = propagator()->_journal;
    QSet<QByteArray> movedOn;
    if (!journal->getFilesBelowPath(_item->_renameTarget.toUtf8(), [&movedOn](const SyncJournalFileRecord &record) {
            if (!record._fileId.isEmpty()) {
                movedOn.insert(record._fileId);
            }
        })) {
        return false;
    }
    const QString from = _item->_originalFile + QLatin1Char('/');
    // The folder may have moved below its old name: its records there stay.
    const QString to = _item->_renameTarget + QLatin1Char('/');
    QStringList stale;
    if (!journal->getFilesBelowPath(_item->_originalFile.toUtf8(), [&](const SyncJournalFileRecord &record) {
            if (record.path().startsWith(from) && !record.path().startsWith(to) && movedOn.contains(record._fileId)) {
                stale.append(record.path());
            }
        })) {
        return false;
    }
    for (const auto &path : std::as_const(stale)) {
        if (!journal->deleteFileRecord(path)) {
            return false;
        }
    }
    qCInfo(lcDirectory) << "Another folder took the name" << _item->_originalFile << "and keeps its records there";
    return true;
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob) {
        _firstJob->abort(AbortType::Synchronous);
    }
    if (abortType == AbortType::Asynchronous) {
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this] { emit abortFinished(); });
    }
    _subJobs.abort(abortType);
}

}
