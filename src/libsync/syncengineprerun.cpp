#include "syncengine.h"

#include "cleanuppollsjob.h"
#include "recovermovedasidejob.h"
#include "syncenginelogging.h"
#include "unlockencryptfolderapijob.h"

namespace VRN {

// Work left over from earlier runs that the engine hands to other jobs
// before a run starts.

void SyncEngine::startCleanupPolls()
{
    auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
    connect(job, &CleanupPollsJob::finished, this, [this] {
        _pollsCleanedUp = true;
        startSync();
    });
    connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
    job->start();
}

void SyncEngine::startRecoverMovedAside()
{
    auto *job = new RecoverMovedAsideJob(_account, _journal, _remotePath, this);
    _recoverMovedAsideJob = job;
    connect(job, &RecoverMovedAsideJob::finished, this, [this] {
        _recoverMovedAsideJob.clear();
        _movedAsideRecovered = true;
        startSync();
    });
    // The run does not start: what was moved aside must not look new.
    connect(job, &RecoverMovedAsideJob::aborted, this, [this](const QString &error, ErrorCategory category) {
        _recoverMovedAsideJob.clear();
        slotCleanPollsJobAborted(error, category);
    });
    job->start();
}

void SyncEngine::startUnlockEncryptedFolder(const QByteArray &folderId, const QByteArray &token)
{
    // A lock an earlier run could not lift: release it and roll back
    // whatever that run wrote under it. The run does not wait for it.
    auto *job = new UnlockEncryptFolderApiJob(_account, folderId, token, _journal, this);
    job->setShouldRollbackMetadataChanges(true);
    job->start();
}

}
