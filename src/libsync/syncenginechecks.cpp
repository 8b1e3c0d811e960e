#include "syncengine.h"

#include "configfile.h"
#include "contentkeeper.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "progressinfo.h"
#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"


namespace VRN {

void SyncEngine::slotDiscoveryFinished()
{
    if (!_discoveryPhase) {
        // Aborted meanwhile.
        return;
    }

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        emit syncError(tr("Cannot open the sync journal"), ErrorCategory::General);
        finalize(false);
        return;
    }

    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_discoveringRemoteFolder.clear();
    _progressInfo->_discoveringLocalFolder.clear();
    _progressInfo->_runStatus = ProgressInfo::Reconciling;
    emit transmissionProgress(*_progressInfo);

    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = FollowUpLater;
        _restartedAfterDiscovery = true;
        _foldersRemovedInLastWalk = _discoveryPhase->_foldersRemovedUnderForgottenPlaceholders;
        finalize(false);
        return;
    }
    _restartedAfterDiscovery = false;
    _foldersRemovedInLastWalk = _discoveryPhase->_folderRemovalsLeftToNextRun;

    // Nothing changes here, in the journal or on the server before the
    // question is answered: "cancel" leaves all as the user left it.
    if (handleMassDeletion()) {
        return;
    }
    continueAfterDiscovery();
}

void SyncEngine::continueAfterDiscovery()
{
    // Gone from both sides; forgotten only now that the run goes on from
    // this discovery.
    if (const auto forgotten = _discoveryPhase->forgetStaleRecords(); !forgotten) {
        emit syncError(forgotten.error(), ErrorCategory::General);
        finalize(false);
        return;
    }
    _discoveryPhase->fixNames();
    keepContent();
    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    if (_restartedAfterDiscovery) {
        return false;
    }
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi) {
        return false;
    }
    return std::any_of(_runItems.cbegin(), _runItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

bool SyncEngine::handleMassDeletion()
{
    const ConfigFile config;
    const bool ask = config.promptDeleteFiles() && !_syncOptions.isCmd();
    const bool allFilesDeleted = !_sawUnchangedItem && _sawRemoval;
    // Where the plan decides, the question counts the removals it plans:
    // made now, applied only after the answer.
    const bool planDecides = qEnvironmentVariable("QUILLMOOR_CONTENT_PLAN") == QLatin1String("decides");
    if (ask && planDecides) {
        makePlannedRun();
    }
    const SyncFileItemVector &items = ask && planDecides ? _plannedRun.items : _runItems;

    // Files inside a removed folder may come as removals of their own too;
    // each counts once.
    QSet<QString> removedPaths;
    for (const auto &item : items) {
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
            removedPaths.insert(item->_file);
        }
    }

    int deletionCount = 0;
    for (const auto &item : items) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE) {
            continue;
        }
        if (item->isDirectory()) {
            const bool listed = _journal->listFilesInPath(item->_file.toUtf8(), [&](const SyncJournalFileRecord &record) {
                if ((record._type == DorvEnums::ItemTypeFile || record._type == DorvEnums::ItemTypeVirtualFileDehydration)
                    && !removedPaths.contains(record.path())) {
                    ++deletionCount;
                }
            });
            if (!listed) {
                qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
            }
        } else {
            ++deletionCount;
        }
    }

    if (ask && !planDecides && !allFilesDeleted && deletionCount <= config.deleteFilesThreshold()) {
        // The content keeper, which acts only after the answer, may add
        // removals on the server at the old places of folders that stay
        // where the user put them: counted as if it did.
        ContentKeeper keeper(_localPath, _journal, _syncOptions._vfs.data(), _excludedFiles.get());
        setUpKeeper(keeper);
        deletionCount += keeper.removalsItMayAdd(_runItems);
    }

    if (ask && (allFilesDeleted || deletionCount > config.deleteFilesThreshold())) {
        qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
        int side = 0;
        for (const auto &item : items) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
                side += item->_direction == SyncFileItem::Down ? 1 : -1;
            }
        }
        promptUserBeforePropagation([this, side](auto &&callback) {
            emit aboutToRemoveAllFiles(side >= 0 ? SyncFileItem::Down : SyncFileItem::Up, callback);
        });
        return true;
    }
    return false;
}

template <typename T>
void SyncEngine::promptUserBeforePropagation(T &&f)
{
    auto *guard = new QObject();
    _massDeletionPromptGuard = guard;
    const QPointer<SyncEngine> self = this;
    const QPointer<QObject> guardPointer = guard;
    const std::function<void(bool)> callback = [self, guardPointer](bool cancel) {
        // Nothing to do when the engine is gone, the question was answered
        // already, or the run it belongs to has ended.
        if (!self || !guardPointer || self->_massDeletionPromptGuard != guardPointer) {
            return;
        }
        guardPointer->deleteLater();
        self->_massDeletionPromptGuard.clear();
        self->cancelSyncOrContinue(cancel);
    };
    f(callback);
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        continueAfterDiscovery();
    }
}

}
