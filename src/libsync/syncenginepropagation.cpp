#include "syncengine.h"

#include "account.h"
#include "discoveryphase.h"
#include "errorblacklist.h"
#include "harrowfieldpropagator.h"
#include "processdirectoryjob.h"
#include "progressinfo.h"
#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "platform/fileclock.h"
#include "utility.h"

namespace VRN {

void SyncEngine::finishSync()
{
    const auto journalFingerprint = _journal->dataFingerprint();
    if (!journalFingerprint.isEmpty() && _discoveryPhase && _discoveryPhase->_serverDataFingerprint != journalFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << journalFingerprint
                         << _discoveryPhase->_serverDataFingerprint;
        restoreOldFiles(_runItems);
    }

    // The moves a follow-up is asked for alone.
    SyncFileItemVector followUpMoves;
    if (_discoveryPhase && !_discoveryPhase->_needsFollowUpSync && !_discoveryPhase->_followUpAfterMoves.isEmpty()) {
        const auto &moves = _discoveryPhase->_followUpAfterMoves;
        for (const auto &item : std::as_const(_runItems)) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up
                && moves.contains(item->_originalFile)) {
                followUpMoves.append(item);
            }
        }
        _discoveryPhase->_needsFollowUpSync = !followUpMoves.isEmpty();
        if (!_discoveryPhase->_delayedSyncPaths.isEmpty() || _anotherSyncNeeded != NoFollowUp) {
            followUpMoves.clear();
        }
    }
    if (_discoveryPhase && _discoveryPhase->_needsFollowUpSync) {
        if (!_discoveryPhase->_delayedSyncPaths.isEmpty()) {
            slotScheduleFilesDelayedSync();
        } else if (_anotherSyncNeeded == NoFollowUp) {
            _anotherSyncNeeded = FollowUpNow;
        }
    }
    if (_discoveryPhase && !_discoveryPhase->_unlockedPaths.isEmpty()) {
        slotUnscheduleFilesDelayedSync();
    }
    if (_discoveryPhase && _discoveryPhase->_uploadErrorSeen && _discoveryPhase->_localRemovalSeen) {
        _anotherSyncNeeded = FollowUpNow;
        followUpMoves.clear();
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";

    _localDiscoveryPaths.clear();

    emit aboutToPropagate(_runItems);

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_runStatus = ProgressInfo::Propagating;
    emit transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"));

    _propagator = QSharedPointer<HarrowfieldPropagator>::create(_account, _localPath, _remotePath, _journal, _bulkUploadBlackList);
    _propagator->setSyncOptions(_syncOptions);
    _propagator->setExcludedFiles(_excludedFiles.get());
    _propagator->setTrashOrders(_trashOrders);
    _propagator->setSeenWhenDecided(_seenWhenDecided);
    _propagator->_heldRecords = _carriedRecords;
    connect(_propagator.data(), &HarrowfieldPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &HarrowfieldPropagator::progress, this, &SyncEngine::slotProgress);
    connect(_propagator.data(), &HarrowfieldPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    // A move up that waits for the file at its destination, which did not
    // move away in this run.
    const auto waitsForTarget = [this](const SyncFileItemPtr &item) {
        const auto inode = _propagator->_movesWaitingForTarget.constFind(item->_originalFile);
        SyncJournalFileRecord there;
        return inode != _propagator->_movesWaitingForTarget.cend() && _journal->getFileRecord(item->_renameTarget, &there)
            && there.isValid() && there._inode == *inode;
    };
    if (!followUpMoves.isEmpty()) {
        // Moves that all wait now because the server refused the name aside
        // they needed, or for a file at their destination that did not move
        // away in this run, would be found the same by a follow-up.
        connect(_propagator.data(), &HarrowfieldPropagator::finished, this, [this, followUpMoves, waitsForTarget] {
            const bool allWait = std::all_of(followUpMoves.cbegin(), followUpMoves.cend(), [&waitsForTarget](const SyncFileItemPtr &item) {
                return (item->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR && item->_httpErrorCode >= 400) || waitsForTarget(item);
            });
            if (allWait && _anotherSyncNeeded == FollowUpNow) {
                _anotherSyncNeeded = NoFollowUp;
            }
        });
    }
    // Server moves not carried out here, mostly because the job of a folder
    // above their new place failed first: whatever this run recorded for
    // their old and new folders, the next run lists them again, at once
    // where the moves were not even tried. Where that folder is skipped
    // after an error, or its move waits for the file at its destination, a
    // follow-up finds the same: the move waits with a row instead.
    SyncFileItemVector serverMoves;
    QHash<QString, SyncFileItemPtr> foldersUp;
    for (const auto &item : std::as_const(_runItems)) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Down) {
            serverMoves.append(item);
        } else if (item->isDirectory() && item->_direction == SyncFileItem::Up) {
            foldersUp.insert(item->destination(), item);
        }
    }
    if (!serverMoves.isEmpty()) {
        connect(_propagator.data(), &HarrowfieldPropagator::finished, this, [this, serverMoves, foldersUp, waitsForTarget] {
            const auto parentOf = [](const QString &path) { return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/')))); };
            // The server refused the move of the folder it goes into.
            const auto refusedFolderAbove = [&foldersUp, &parentOf](const QString &path) {
                for (auto folder = parentOf(path); !folder.isEmpty(); folder = parentOf(folder)) {
                    const auto moved = foldersUp.value(folder);
                    if (moved && moved->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && moved->hasErrorStatus()
                        && moved->_httpErrorCode >= 400) {
                        return moved;
                    }
                }
                return SyncFileItemPtr();
            };
            const auto waitingFolderAbove = [&](const SyncFileItemPtr &item) {
                for (QString path = parentOf(item->_renameTarget); !path.isEmpty(); path = parentOf(path)) {
                    const auto folder = foldersUp.value(path);
                    if (!folder || folder->_status == SyncFileItem::NoStatus) {
                        continue;
                    }
                    const bool staysSo = folder->_status == SyncFileItem::BlacklistedError
                        || (folder->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && waitsForTarget(folder));
                    return staysSo ? folder : SyncFileItemPtr();
                }
                return SyncFileItemPtr();
            };
            for (const auto &item : serverMoves) {
                if (item->_status == SyncFileItem::Success) {
                    continue;
                }
                qCInfo(lcEngine) << "The server's move of" << item->_originalFile << "to" << item->_renameTarget
                                 << "was not made here: both folders are listed again";
                _journal->schedulePathForRemoteDiscovery(parentOf(item->_originalFile));
                _journal->schedulePathForRemoteDiscovery(parentOf(item->_renameTarget));
                if (item->_status != SyncFileItem::NoStatus) {
                    continue;
                }
                if (const auto folder = waitingFolderAbove(item)) {
                    qCInfo(lcEngine) << "It waits for" << folder->destination();
                    auto row = SyncFileItemPtr::create(*item);
                    row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
                    row->_status = SyncFileItem::SoftError;
                    row->_errorString = tr("Not moved here yet: waiting for \"%1\" to go up").arg(folder->destination());
                    slotItemCompleted(row, ErrorCategory::General);
                    continue;
                }
                // A follow-up may see why the folder's move was refused, and
                // put the folder back; where the same move waited for it in
                // the last run already, it would see the same: the move
                // waits, with a row. The journal keeps the runs it waited.
                const auto folder = refusedFolderAbove(item->_renameTarget);
                if (!folder) {
                    _propagator->_anotherSyncNeeded = true;
                    continue;
                }
                auto row = SyncFileItemPtr::create(*item);
                row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
                row->_status = SyncFileItem::SoftError;
                row->_errorString = tr("Not moved here yet: the folder \"%1\" it goes into could not move to \"%2\"")
                                        .arg(folder->_originalFile, folder->_renameTarget);
                const auto waited = _journal->errorBlacklistEntry(item->_file);
                _journal->setErrorBlacklistEntry(createBlacklistEntry(waited, *row));
                if (waited.isValid() && waited._renameTarget == item->_renameTarget && waited._lastTryEtag == item->_etag) {
                    qCInfo(lcEngine) << "The server's move of" << item->_originalFile << "waits for the move of" << folder->_originalFile;
                    slotItemCompleted(row, ErrorCategory::None);
                } else {
                    _propagator->_anotherSyncNeeded = true;
                }
            }
        });
    }
    // Moves here into a folder whose own job failed are never tried: the
    // server keeps them at their old places, and their rows say so. A move
    // that its folder's move carries has that folder's row.
    SyncFileItemVector localMoves;
    QHash<QString, SyncFileItemPtr> folders;
    for (const auto &item : std::as_const(_runItems)) {
        if (item->isDirectory()) {
            folders.insert(item->destination(), item);
        }
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Up) {
            localMoves.append(item);
        }
    }
    if (!localMoves.isEmpty()) {
        connect(_propagator.data(), &HarrowfieldPropagator::finished, this, [this, localMoves, folders] {
            const auto parentOf = [](const QString &path) { return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/')))); };
            for (const auto &item : localMoves) {
                if (item->_status != SyncFileItem::NoStatus || item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME) {
                    continue;
                }
                bool carried = false;
                bool belowMove = false;
                SyncFileItemPtr failed;
                for (QString folder = parentOf(item->_renameTarget); !folder.isEmpty() && !failed && !carried; folder = parentOf(folder)) {
                    const auto above = folders.value(folder);
                    if (!above) {
                        continue;
                    }
                    if (!belowMove && above->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && above->_direction == SyncFileItem::Up) {
                        belowMove = true;
                        carried = item->_originalFile == above->_originalFile + item->_renameTarget.mid(folder.size());
                    }
                    if (above->hasErrorStatus()) {
                        failed = above;
                    }
                }
                if (carried || !failed) {
                    continue;
                }
                qCInfo(lcEngine) << "The move of" << item->_originalFile << "to" << item->_renameTarget << "waits for" << failed->destination();
                auto row = SyncFileItemPtr::create(*item);
                row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
                row->_status = SyncFileItem::SoftError;
                row->_errorString = tr("Not moved on the server yet: waiting for \"%1\" to go up").arg(failed->destination());
                slotItemCompleted(row, ErrorCategory::General);
            }
        });
    }
    connect(_propagator.data(), &HarrowfieldPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &HarrowfieldPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &HarrowfieldPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &HarrowfieldPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &HarrowfieldPropagator::newItem, this, &SyncEngine::slotNewItem);

    setNetworkLimits(_uploadLimit, _downloadLimit);

    deleteStaleDownloadInfos(_runItems);
    deleteStaleUploadInfos(_runItems);
    deleteStaleErrorBlacklistEntries(_runItems);
    _journal->commit(QStringLiteral("post stale entry removal"));

    if (_hasItemsToPropagate) {
        emit started();
    }
    reportKeptContent();

    // Keep a reference: the propagator may finish and be released while it
    // is being started.
    const auto propagator = _propagator;
    propagator->start(std::move(_runItems));
    _runItems.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progressInfo->setProgressComplete(*item);
    emit transmissionProgress(*_progressInfo);
    emit itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    if (!_propagator || sender() != _propagator.data()) {
        // A propagator of a run that has ended already.
        return;
    }

    if (_propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpNow;
    }
    _bulkUploadBlackList = _propagator->bulkUploadBlackList();

    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase) {
        _journal->setDataFingerprint(_discoveryPhase->_serverDataFingerprint);
    }

    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    carryHeldRecords();

    // What this run found or made on disk is in the journal now, with its
    // inode: an entry made later is new to it.
    _journal->keyValueStoreSet(QStringLiteral("last_recorded_ms"), Platform::fileClockMarkMs());

    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    // What the journal failed to record would be done again, or taken for a
    // change, by the next run: the run has not succeeded.
    const auto journalError = _journal->lastError();
    if (!journalError.isEmpty()) {
        qCWarning(lcEngine) << "The journal failed to record this run:" << journalError;
        emit syncError(tr("The local sync database could not record all changes of this run: %1").arg(journalError),
            ErrorCategory::General);
    }

    _progressInfo->_lastFinishedItem = SyncFileItem();
    _progressInfo->_runStatus = ProgressInfo::Finished;
    emit transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success && journalError.isEmpty());
}

void SyncEngine::releaseDiscoveryPhase()
{
    if (!_discoveryPhase) {
        return;
    }
    auto *phase = _discoveryPhase.release();
    // A phase that reports after its run has ended must not reach the next.
    disconnect(phase, nullptr, this, nullptr);
    if (auto *rootJob = phase->_rootJob.data()) {
        disconnect(rootJob, nullptr, this, nullptr);
    }
    phase->deleteLater();
}

void SyncEngine::finalize(bool success)
{
    setSingleItemDiscoveryOptions({});

    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    releaseDiscoveryPhase();
    delete _massDeletionPromptGuard.data();

    // A run ended before its final commit (an abort, a failure, a restart)
    // leaves nothing it wrote in an open transaction.
    _journal->commit(QStringLiteral("Sync run ended"), false);

    // A request that ends before its run started (a failed clean-up of
    // upload polls) must not end another folder's run.
    if (_syncRunning) {
        s_anySyncRunning = false;
    }
    _syncRunning = false;
    emit finished(success);

    if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCDebug(lcEngine) << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    _propagator.reset();

    _conflictFilesSeen.clear();
    _reportedSummaryErrors.clear();
    _localDiscoveryPaths.clear();
    _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;

    _clearTouchedFilesTimer.start();

    _acceptedInvalidFileNames.clear();
}

void SyncEngine::abort()
{
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discoveryPhase) {
        releaseDiscoveryPhase();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;

    if (!_propagator) {
        return;
    }
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0) {
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
    }
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const auto message = tr("There is insufficient space available on the server for some uploads.");
    if (_reportedSummaryErrors.contains(message)) {
        return;
    }
    _reportedSummaryErrors.insert(message);
    emit syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    if (_reportedSummaryErrors.contains(message)) {
        return;
    }
    _reportedSummaryErrors.insert(message);
    emit syncError(message, ErrorCategory::General);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    emit syncError(error, category);
    finalize(false);
}

}
