/*
 * Builds sync items from journal records or from server properties, turns them back into journal
 * records, and defines the order in which items sort. The destination serves both as sort key and
 * as stored path, so a renamed item is ordered and recorded under its new name. Lock state is
 * copied field by field in both directions, and a field added on one side has to be added on the
 * other or it is lost between runs.
 */
#include "syncfileitem.h"

#include "abstractnetworkjob.h"
#include "checksums.h"
#include "encryptionstatusmapping.h"
#include "filesystem.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFileItem, "brightmere.sync.fileitem", QtInfoMsg)

namespace VRN {

namespace {

    // Q_CONSTRUCTOR_FUNCTION runs this while the library's static objects are initialised, before
    // any code can look the types up by name. Queued signal connections need their argument types
    // registered with Qt.
    void registerMetaTypes()
    {
        qRegisterMetaType<SyncFileItemPtr>("VRN::SyncFileItemPtr");
        qRegisterMetaType<SyncFileItemVector>("VRN::SyncFileItemVector");
    }
    Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)

    qint64 unsignedNumberOrZero(const QString &value)
    {
        // A property the server did not send arrives here as an empty string, fails to parse and
        // gives 0, so callers need no check of their own.
        bool ok = false;
        const qulonglong number = value.toULongLong(&ok);
        return ok ? static_cast<qint64>(number) : 0;
    }

    SyncFileItemEnums::LockStatus lockStatusFromRecord(const SyncJournalFileRecord &rec)
    {
        return rec._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    }

}

// Finds the first position where the destinations differ and decides on the characters there.
// "a/b" and "a-b" differ at index 1: the slash wins, giving "a", "a/b", "a-b", whereas plain code
// unit order would put "a-b" (0x2D) before "a/b" (0x2F) and split the folder from its contents.
// Equal destinations must give false both ways, as sorting needs a strict order.
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const auto mismatch = std::mismatch(d1.cbegin(), d1.cend(), d2.cbegin(), d2.cend());
    const qsizetype prefix = mismatch.first - d1.cbegin();

    if (prefix == d2.size()) {
        return false; // equal, or d2 is a prefix of d1
    }
    if (prefix == d1.size()) {
        return true;
    }
    // Neither string ended at the common prefix, so index prefix is valid in both from here on.
    const QChar slash(QLatin1Char('/'));
    if (d1.at(prefix) == slash) {
        return true;
    }
    if (d2.at(prefix) == slash) {
        return false;
    }
    return d1.at(prefix).unicode() < d2.at(prefix).unicode();
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    return fromSyncJournalFileRecord(rec, rec.path());
}

// Fields the record does not carry keep their defaults: the instruction stays NONE, the direction
// None, and _originalFile is empty, unlike in fromProperties.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec, const QString &file)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_ignoredChildrenRemote = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = rec.e2eMangledName();
    item->_encryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._e2eEncryptionStatus);
    // The journal has no capability of its own, so the item's stored encryption status stands in
    // for it.
    item->_serverEncryptionCapability = item->_encryptionStatus;
    item->updateLockStateFromDbRecord(rec);
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota = rec._folderQuota;
    return item;
}

// Works from a map of property names to text, in which value() gives an empty string for a missing
// name. Missing numbers therefore become 0 and missing flags false. The item is returned with no
// instruction or direction; the caller decides those.
SyncFileItemPtr SyncFileItem::fromProperties(const QString &fileName, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = fileName;
    item->_originalFile = fileName;

    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QStringLiteral("collection"));
    item->_type = isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    item->_size = isDirectory ? 0 : properties.value(QStringLiteral("size")).toLongLong();
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions"))) {
        item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")), algorithm, properties);
    }
    if (!properties.value(QStringLiteral("share-types")).isEmpty()) {
        // This must follow the assignment of the server's permissions above, which would overwrite
        // the flag. _isShared is then read from the merged result, so either source is enough to
        // mark the item shared.
        item->_remotePerm.setPermission(RemotePermissions::SharedItem);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::SharedItem);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_serverEncryptionCapability = item->_encryptionStatus;
    }

    item->_lockStatus = properties.value(QStringLiteral("lock")) == QLatin1String("1")
        ? SyncFileItemEnums::LockStatus::LockedItem
        : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockOwnerEditor = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockToken = properties.value(QStringLiteral("lock-token"));
    // A missing or unreadable owner type becomes the enumerator with value 0.
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(unsignedNumberOrZero(properties.value(QStringLiteral("lock-owner-type"))));
    item->_lockTime = unsignedNumberOrZero(properties.value(QStringLiteral("lock-time")));
    item->_lockTimeout = unsignedNumberOrZero(properties.value(QStringLiteral("lock-timeout")));

    QString lastModified = properties.value(QStringLiteral("getlastmodified"));
    // Qt's RFC 2822 parser expects a numeric offset where HTTP dates say GMT. "Sun, 06 Nov 1994
    // 08:49:37 GMT" becomes "Sun, 06 Nov 1994 08:49:37 +0000" and gives 784111777. A date that
    // does not parse, or is not after the epoch, leaves _modtime at 0.
    lastModified.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime modified = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    if (modified.isValid() && modified.toSecsSinceEpoch() > 0) {
        item->_modtime = modified.toSecsSinceEpoch();
    }

    if (properties.contains(QStringLiteral("getetag"))) {
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    }
    if (properties.contains(QStringLiteral("checksums"))) {
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
    }
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = properties.value(QStringLiteral("metadata-files-live-photo"));
    }

    const QString quotaUsed = QStringLiteral("quota-used-bytes");
    const QString quotaAvailable = QStringLiteral("quota-available-bytes");
    // Both values are needed together; with just one of them the folder keeps its default quota.
    if (isDirectory && properties.contains(quotaUsed) && properties.contains(quotaAvailable)) {
        item->_folderQuota.bytesUsed = properties.value(quotaUsed).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(quotaAvailable).toLongLong();
    }

    item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
    item->_direction = None;
    return item;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    auto rec = toSyncJournalFileRecord();
    // A failed lookup is logged and the record is returned all the same, so callers get no sign of
    // it.
    if (!FileSystem::getInode(localFileName, &rec._inode)) {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecord() const
{
    SyncJournalFileRecord rec;
    // Storing the destination puts a renamed item under its new path; the record at the old path
    // is not touched here.
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;

    // Placeholder transitions of this run must not end up in the journal.
    rec._type = _type;
    if (rec._type == DorvEnums::ItemTypeVirtualFileDownload) {
        rec._type = DorvEnums::ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in database" << rec._path;
    } else if (rec._type == DorvEnums::ItemTypeVirtualFileDehydration) {
        // After dehydration the file is a plain placeholder, so that is the type the next run has
        // to find.
        rec._type = DorvEnums::ItemTypeVirtualFile;
    }

    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._ignoredChildrenRemote = _ignoredChildrenRemote;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    // _serverEncryptionCapability is not stored: fromSyncJournalFileRecord fills it from this
    // status when the record is read back.
    rec._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_encryptionStatus);

    // The record keeps a bool, so a status other than LockedItem is stored as unlocked.
    rec._lockstate._locked = _lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    rec._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockstate._lockOwnerId = _lockOwnerId;
    rec._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    rec._lockstate._lockEditorApp = _lockOwnerEditor;
    rec._lockstate._lockTime = _lockTime;
    rec._lockstate._lockTimeout = _lockTimeout;
    rec._lockstate._lockToken = _lockToken;

    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota = _folderQuota;

    rec._inode = _inode;
    return rec;
}

// Replaces the whole lock state, not just the status, so an unlocked record also overwrites the
// owner, times and token the item held before.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    _lockStatus = lockStatusFromRecord(dbRecord);
    _lockOwnerId = dbRecord._lockstate._lockOwnerId;
    _lockOwnerDisplayName = dbRecord._lockstate._lockOwnerDisplayName;
    _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(dbRecord._lockstate._lockOwnerType);
    _lockOwnerEditor = dbRecord._lockstate._lockEditorApp;
    _lockTime = dbRecord._lockstate._lockTime;
    _lockTimeout = dbRecord._lockstate._lockTimeout;
    _lockToken = dbRecord._lockstate._lockToken;
}

} // namespace VRN
