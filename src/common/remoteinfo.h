/*
 * Plain record for one entry of a server listing, with no logic beyond the validity test. A
 * default-constructed one is invalid, has null permissions and reads as an unlocked, unshared,
 * unencrypted file of size zero, so a filler has to set just what differs.
 */
#pragma once

#include "dorvlib.h"
#include "folderquota.h"
#include "remotepermissions.h"
#include "syncfileitemenums.h"

#include <QByteArray>
#include <QString>

namespace VRN {

// One server entry of a directory listing.
struct DORV_EXPORT RemoteInfo
{
    // Valid when it has a name; the listing's caller sets it.
    bool isValid() const { return !name.isNull(); }

    // Validity depends on this being non-null, not on it being non-empty: an empty but non-null
    // string still passes isValid().
    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    // Seconds since 1970-01-01 UTC.
    qint64 modtime = 0;
    qint64 size = 0;
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    QString e2eMangledName;
    bool isShared = false;
    QString directDownloadUrl;
    QString directDownloadCookies;
    SyncFileItemEnums::LockStatus lockState = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwner;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockOwnerEditor;
    quint64 lockTime = 0;
    quint64 lockTimeout = 0;
    QString lockToken;
    bool isLivePhoto = false;
    QString livePhotoFile;
    FolderQuota folderQuota;
};

}
