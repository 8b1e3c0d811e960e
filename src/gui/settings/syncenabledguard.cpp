/*
 * Pauses folder syncing on construction and resumes it once, through release() or the destructor.
 */
#include "syncenabledguard.h"

#include "folders/folderman.h"

namespace VRN {

SyncEnabledGuard::SyncEnabledGuard(QObject *parent)
    : QObject(parent)
{
    FolderMan::instance()->setSyncEnabled(false);
}

SyncEnabledGuard::~SyncEnabledGuard()
{
    release();
}

void SyncEnabledGuard::release()
{
    if (_released) {
        return;
    }
    _released = true;
    // The folder manager may already be gone when the guard dies.
    if (auto folderMan = FolderMan::existingInstance()) {
        folderMan->setSyncEnabled(true);
    }
}

}
