#pragma once

#include "dorvenums.h"
#include "dorvlib.h"
#include "folderquota.h"
#include "remotepermissions.h"
#include "syncjournalfilelockinfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace VRN {

// One row of the journal's file table: what the last sync run agreed on for
// a path, locally and on the server.
class DORV_EXPORT SyncJournalFileRecord
{
public:
    // A record is valid when it has a path; a default record is not.
    bool isValid() const { return !_path.isEmpty(); }

    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    QDateTime modDateTime() const;
    // The leading decimal digits of the file id.
    QByteArray numericFileId() const;

    bool isDirectory() const { return _type == DorvEnums::ItemTypeDirectory || _type == DorvEnums::ItemTypeVirtualDirectory; }
    bool isFile() const { return _type == DorvEnums::ItemTypeFile || _type == DorvEnums::ItemTypeVirtualFileDehydration; }
    bool isVirtualFile() const { return _type == DorvEnums::ItemTypeVirtualFile || _type == DorvEnums::ItemTypeVirtualFileDownload; }
    bool isE2eEncrypted() const { return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted; }

    // UTF-8, relative to the sync folder, "/" between parts.
    QByteArray _path;
    quint64 _inode = 0;
    // Seconds since 1970-01-01 UTC.
    qint64 _modtime = 0;
    DorvEnums::ItemType _type = DorvEnums::ItemTypeSkip;
    // "_invalid_" makes discovery list the directory on the server again.
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    // "<type>:<checksum>"
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Compares the sync-relevant fields only; encryption, lock, share,
// live-photo and quota data take no part.
DORV_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

}
