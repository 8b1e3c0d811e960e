#include "syncengine.h"

#include "syncenginelogging.h"

namespace VRN {

// Work left over from earlier runs that the engine hands to other jobs
// before a run starts.

bool SyncEngine::startCleanupPolls()
{
    // Finishing the uploads that wait for the server comes with the upload
    // poll job; until then the run goes on and the polls stay recorded.
    qCWarning(lcEngine) << "no job available yet to finish the pending upload polls";
    return false;
}

void SyncEngine::startUnlockEncryptedFolder(const QByteArray &folderId, const QByteArray &token)
{
    // The unlock request comes with the encrypted-folder jobs; until then the
    // lock stays recorded and is tried again before the next run.
    Q_UNUSED(token)
    qCWarning(lcEngine) << "no job available yet to unlock the encrypted folder" << folderId;
}

}
