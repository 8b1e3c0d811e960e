#pragma once

#include "dorvlib.h"
#include "syncfwd.h"

#include <QString>

namespace VRN {

class SyncJournalDb;

// What a virtual-file object needs to know about its sync folder.
struct DORV_EXPORT VfsSetupParams
{
    // Canonical local path with a trailing "/".
    QString localPath;
    // Name under which the platform shows the folder.
    QString displayName;
    QString alias;
    // Navigation-pane class id as UUID text with braces.
    QString navigationPaneClsid;
    // Remote path with a trailing "/".
    QString targetPath;
    AccountPtr account;
    // Not owned; outlives the object's use of it.
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    bool multipleAccounts = false;
};

}
