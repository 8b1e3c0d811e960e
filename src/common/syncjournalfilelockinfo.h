#pragma once

#include <QString>

namespace VRN {

// The server's lock on a file, as the journal keeps it with the file record.
struct SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    // A SyncFileItemEnums::LockOwnerType value.
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

}
