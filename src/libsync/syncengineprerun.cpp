#include "syncengine.h"

#include "cleanuppollsjob.h"
#include "syncenginelogging.h"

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

void SyncEngine::startUnlockEncryptedFolder(const QByteArray &folderId, const QByteArray &token)
{
    // The unlock request comes with the encrypted-folder jobs; until then the
    // lock stays recorded and is tried again before the next run.
    Q_UNUSED(token)
    qCWarning(lcEngine) << "no job available yet to unlock the encrypted folder" << folderId;
}

}
