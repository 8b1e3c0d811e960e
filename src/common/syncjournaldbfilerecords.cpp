// File records: one row of table metadata per synced path.

#include "syncjournaldb.h"

#include "checksums.h"
#include "sqlquery.h"
#include "syncjournaldblogging.h"
#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace VRN {

namespace {

    // Every lookup reads its rows with this selection, followed by its own
    // condition; fillFileRecordFromQuery maps the columns by position.
    const auto getFileRecordQueryString = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
        "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
        "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
        "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable FROM metadata  "
        "LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id ");

    // The indexes follow the SELECT list above, so a column inserted in the middle there shifts
    // those after it here. Index 12, the certificate fingerprint, is selected but not copied;
    // setFileRecord() stores an empty value for it.
    void fillFileRecordFromQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
    {
        rec._path = query.baValue(0);
        rec._inode = query.int64Value(1);
        rec._modtime = static_cast<qint64>(query.int64Value(2));
        // Item type and encryption status are stored as plain enum numbers and cast back without a
        // range check. Renumbering either enum would change the meaning of rows already stored,
        // and of the queries that spell out type 2, 4 or 5.
        rec._type = static_cast<DorvEnums::ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = static_cast<qint64>(query.int64Value(7));
        rec._ignoredChildrenRemote = query.intValue(8) > 0;
        // SQL joins the header from type name, colon and checksum, for example "SHA1:ab12". If the
        // type id has no row in checksumtype, the LEFT JOIN gives NULL for the name, and that
        // makes the whole concatenation NULL: a checksum can't be read back without its type.
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
        rec._lockstate._locked = query.intValue(13) > 0;
        rec._lockstate._lockOwnerDisplayName = query.stringValue(14);
        rec._lockstate._lockOwnerId = query.stringValue(15);
        // The lock type comes after the owner id here, but before the display name in the INSERT
        // of setFileRecord(). The two orders are independent of each other.
        rec._lockstate._lockOwnerType = static_cast<qint64>(query.int64Value(16));
        rec._lockstate._lockEditorApp = query.stringValue(17);
        rec._lockstate._lockTime = static_cast<qint64>(query.int64Value(18));
        rec._lockstate._lockTimeout = static_cast<qint64>(query.int64Value(19));
        rec._lockstate._lockToken = query.stringValue(20);
        rec._isShared = query.intValue(21) > 0;
        rec._lastShareStateFetchedTimestamp = static_cast<qint64>(query.int64Value(22));
        rec._sharedByMe = query.intValue(23) > 0;
        rec._isLivePhoto = query.intValue(24) > 0;
        rec._livePhotoFile = query.stringValue(25);
        rec._folderQuota.bytesUsed = static_cast<qint64>(query.int64Value(26));
        rec._folderQuota.bytesAvailable = static_cast<qint64>(query.int64Value(27));
    }

}

// Finds one row by the hash of its path. The return value reports database trouble only: a path
// without a row gives true and leaves rec invalid, so callers need to check both. Nothing but
// _path is reset at the start, so without a row the other fields keep what the caller had in them
// and mustn't be used.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    // Invalid until a row fills it.
    Q_ASSERT(rec);
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    // Saves the query while there is nothing to find. The result is the same as for a missing row;
    // setFileRecord() resets the flag after a successful write.
    if (_metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    // An empty name is answered like a missing row. findEncryptedAncestorForRecord() relies on
    // that for files at the top level.
    if (!filename.isEmpty()) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQuery, getFileRecordQueryString + "WHERE phash=?1", _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }

        query->bindValue(1, getPHash(filename));

        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            // With the database closed after a failed statement, the next call has to get past
            // checkConnect() again instead of going on with the same connection.
            close();
            return false;
        }

        // There are three outcomes: not ok is an error, ok without data means there is no such
        // row, and ok with data fills the record.
        const auto next = query->next();
        if (!next.ok) {
            const QString err = query.error();
            qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << err;
            close();
            return false;
        }
        if (next.hasData) {
            fillFileRecordFromQuery(*rec, *query);
        }
    }
    return true;
}

// Follows the contract of getFileRecord(), but searches by mangled name: true with an invalid rec
// means no row has it.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    Q_ASSERT(rec);
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (_metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    // An empty mangled name is what rows without one carry, so searching for it could at best
    // return an arbitrary row.
    if (!mangledName.isEmpty()) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByMangledName,
            getFileRecordQueryString + "WHERE e2eMangledName=?1", _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }

        query->bindValue(1, mangledName);

        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            close();
            return false;
        }

        // One row is read, even if several were to share the name.
        const auto next = query->next();
        if (!next.ok) {
            const QString err = query.error();
            qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << err;
            close();
            return false;
        }
        if (next.hasData) {
            fillFileRecordFromQuery(*rec, *query);
        }
    }
    return true;
}

// Follows the contract of getFileRecord() with the inode as key, except that a failed statement
// leaves the connection open.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    Q_ASSERT(rec);
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    // Inode 0 isn't searched for. avoidRenamesOnNextSync() writes it into rows that must not be
    // recognised by their inode, and a query for 0 would return one of them.
    if (!inode || _metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordQueryByInode, getFileRecordQueryString + "WHERE inode=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    query->bindValue(1, inode);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    // Several paths can have the same inode, as with hard links. The query asks for no order, so
    // which of those rows comes first is up to SQLite.
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    if (next.hasData) {
        fillFileRecordFromQuery(*rec, *query);
    }

    return true;
}

namespace {
    // Steps through every row, handing each as a fresh record to the callback.
    bool deliverRows(SqlQuery &query, const std::function<void(const SyncJournalFileRecord &)> &rowCallback,
        const QByteArray &parentPathForCollisionCheck = {}, bool checkCollisions = false)
    {
        // A failing step ends the loop with false, but the rows before it have already gone to the
        // callback, so callers have to treat what they collected as incomplete. The functions that
        // use this helper hold _mutex during the loop, so a slow callback holds up other threads
        // that need the journal.
        forever {
            const auto next = query.next();
            if (!next.ok) {
                qCWarning(lcDb) << "database error:" << query.error();
                return false;
            }
            if (!next.hasData) {
                break;
            }

            SyncJournalFileRecord rec;
            fillFileRecordFromQuery(rec, query);

            if (checkCollisions) {
                const auto &path = parentPathForCollisionCheck;
                // Where the name of a direct child begins: at 4 for "a/b", just past the slash,
                // and at 0 for the root, because stored paths have no leading slash.
                const qsizetype prefixLength = path.isEmpty() ? 0 : path.size() + 1;
                // A direct child has no further slash from that position on. Below "a/b", the row
                // "a/b/c" passes and "a/b/c/d" is dropped for its slash at index 5; in the root,
                // "a" passes and "a/b" is dropped.
                if (!rec._path.startsWith(path) || rec._path.indexOf('/', prefixLength) >= 0) {
                    qCWarning(lcDb) << "hash collision" << path << rec.path();
                    continue;
                }
            }
            rowCallback(rec);
        }
        return true;
    }
}

// Hands over the rows with this file id, of which there can be more than one. True without a
// callback means that none was found.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    // avoidRenamesOnNextSync() leaves rows with an empty id, so a search for the empty id would
    // deliver all of those, unrelated as they are.
    if (fileId.isEmpty() || _metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetFileRecordsByFileIdQuery, getFileRecordQueryString + "WHERE fileid=?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    query->bindValue(1, fileId);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    return deliverRows(*query, rowCallback);
}

// Delivers the descendants of path at any depth, but not path itself. Rows match by their mangled
// name too, so an encrypted folder can also be asked for by its mangled path. An empty path gets a
// statement without a condition, because the range from '/' to '0' would look for names with a
// leading slash and find none.
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    // Ordering by path||'/' puts every directory right before its descendants.
    const auto query = path.isEmpty()
        ? _queryManager.get(PreparedSqlQueryManager::GetAllFilesQuery, getFileRecordQueryString + "ORDER BY path||'/' ASC", _db)
        : _queryManager.get(PreparedSqlQueryManager::GetFilesBelowPathQuery,
            getFileRecordQueryString
                + "WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
                  "ORDER BY path||'/' ASC",
            _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    // The statement for the whole table has no ?1 to bind.
    if (!path.isEmpty()) {
        query->bindValue(1, path);
    }
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    return deliverRows(*query, rowCallback);
}

// Answers whether some row below path has permissions that lack the given one. The Result keeps an
// error text apart from true and false, so callers have to look for the error before they use the
// answer; a failed query then can't pass for "none found".
Result<bool, QString> SyncJournalDb::hasFileBelowPathWithout(const QByteArray &path, RemotePermissions::Permissions permission)
{
    // Refused because the range built from an empty path matches no relative path: the answer
    // would be false, as if the whole tree had been searched.
    if (path.isEmpty()) {
        return QStringLiteral("no folder named to look below");
    }

    QMutexLocker locker(&_mutex);

    // Without rows there is none that lacks the permission, so false is a proper answer here and
    // not an error.
    if (_metadataTableIsEmpty) {
        return false;
    }

    if (!checkConnect()) {
        return QStringLiteral("could not open the journal");
    }

    // The rows of getFilesBelowPath, in no order and only their permissions.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetPermissionsBelowPathQuery,
        "SELECT remotePerm FROM metadata "
        "WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0'))",
        _db);
    if (!query) {
        return query.error();
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        return query.error();
    }
    forever {
        const auto next = query->next();
        if (!next.ok) {
            return query->error();
        }
        if (!next.hasData) {
            return false;
        }
        const auto permissions = RemotePermissions::fromDbValue(query->baValue(0));
        if (!permissions.isNull() && !permissions.hasPermission(permission)) {
            // One hit settles the answer, so the remaining rows aren't read, whereas false takes
            // the full walk. Rows with null permissions are passed over and don't count as lacking
            // anything.
            return true;
        }
    }
}

// Delivers the direct children of path. The SQL function parent_hash() is applied to each row's
// path and compared with getPHash(path), so the two have to hash a folder's path in the same way;
// if they differed, folders would appear empty.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback,
    ListOrder order)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    // Each order has a cached statement under its own key. Callers that don't need sorted rows
    // spare SQLite the sort.
    const auto query = order == ListOrder::ByPath
        ? _queryManager.get(PreparedSqlQueryManager::ListFilesInPathQuery,
              getFileRecordQueryString + "WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC", _db)
        : _queryManager.get(PreparedSqlQueryManager::ListFilesInPathAnyOrderQuery, getFileRecordQueryString + "WHERE parent_hash(path) = ?1", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    query->bindValue(1, getPHash(path));

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    // Equal hashes don't prove that the parent is the same, so deliverRows() is told to check the
    // paths as well.
    return deliverRows(*query, rowCallback, path, true);
}

// Turns the name of a checksum type into its id, adding the name to the table on first use. It
// neither locks nor connects: setFileRecord() and updateFileRecordChecksum() do both before they
// call it. An empty name and a failure both give 0, and the callers write their row with that 0.
int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }

    // A type seen before costs no query. Ids enter the cache only after they were read from the
    // table, so a failed attempt is repeated on the next call.
    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.cend()) {
        return *it;
    }

    {
        // OR IGNORE passes over a name that is already there, which relies on names being unique
        // in the table. An ignored insert creates no row, so the id can't be taken from the insert
        // and is read back by the SELECT below.
        const auto query = _queryManager.get(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return 0;
        }
        query->bindValue(1, checksumType);
        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return 0;
        }
    }

    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
            QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return 0;
        }
        query->bindValue(1, checksumType);
        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return 0;
        }

        if (!query->next().hasData) {
            qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
            return 0;
        }
        const auto value = query->intValue(0);
        _checksumTypeCache[checksumType] = value;
        return value;
    }
}

// The reverse of mapChecksumType(), but it takes the lock itself and goes to the table each time.
// An unknown id and a database error both give an empty name.
QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return QByteArray();
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetChecksumTypeQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, checksumTypeId);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return QByteArray();
    }

    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

// Writes the complete row for a path, replacing the stored one. Nothing of the old row survives,
// so callers have to fill in each field they want to keep; updateFileRecordChecksum() and
// updateLocalMetadata() change single columns instead. The record is copied first because its etag
// may be swapped before it is stored. On failure the Result carries the error text.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_mutex);

    // This is only logged; the row is still written with the time as given.
    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time";
    }

    if (!_etagStorageFilter.isEmpty() && record.isDirectory()) {
        // A directory scheduled for remote discovery, or one above it, keeps
        // the invalid etag for the rest of the run. A file that took such a
        // folder's name is no folder: its etag is its content's.
        const QByteArray prefix = record._path + "/";
        // The entries end in a slash, as does the prefix. With the entry "a/b/", the directories
        // "a" and "a/b" match and lose their etag, while "a/b/c" and "a/bc" keep theirs.
        for (const auto &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = "_invalid_";
                break;
            }
        }
    }

    if (lcDb().isInfoEnabled()) {
        qCInfo(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode << "modtime:" << record._modtime
                     << "type:" << record._type << "etag:" << record._etag << "fileId:" << record._fileId
                     << "remotePerm:" << record._remotePerm.toString() << "fileSize:" << record._fileSize
                     << "checksum:" << record._checksumHeader << "e2eMangledName:" << record.e2eMangledName()
                     << "isE2eEncrypted:" << record.isE2eEncrypted() << "lock:" << (record._lockstate._locked ? "true" : "false")
                     << "lock owner type:" << record._lockstate._lockOwnerType << "lock owner:" << record._lockstate._lockOwnerDisplayName
                     << "lock owner id:" << record._lockstate._lockOwnerId << "lock editor:" << record._lockstate._lockEditorApp
                     << "sharedByMe:" << record._sharedByMe << "isShared:" << record._isShared
                     << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto" << record._isLivePhoto
                     << "livePhotoFile" << record._livePhotoFile << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                     << "bytesAvailable:" << record._folderQuota.bytesAvailable;
    }

    // getFileRecord(), deleteFileRecord() and the two update functions find the row by this same
    // hash, so the path has to be hashed in the same form everywhere: UTF-8 without a trailing
    // slash.
    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    const auto pathLength = static_cast<int>(record._path.size());
    // QByteArray("") is empty but not null, so a null etag or file id is bound in the same way as
    // an empty one.
    const QByteArray etag(!record._etag.isEmpty() ? record._etag : QByteArray(""));
    const QByteArray fileId(!record._fileId.isEmpty() ? record._fileId : QByteArray(""));
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // Splits a header such as "SHA1:ab12" into type and checksum, undoing the join that the
    // lookups make in SQL. The row stores the type as an id, which mapChecksumType() may have to
    // create first; that needs the connection checked above.
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // OR REPLACE removes the row that conflicts on a unique key before it inserts the new one.
    // Writing a path twice therefore leaves one row, as long as phash is such a key.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO metadata "
                          "(phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, filesize, "
                          "ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted, "
                          "e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, lockOwnerEditor, lockTime, "
                          "lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, "
                          "quotaBytesUsed, quotaBytesAvailable) "
                          "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
                          "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34);"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return query.error();
    }

    // The numbers follow the column list of this INSERT. A new column needs a name, a placeholder
    // and a bind here, and a place in the SELECT list with its index in fillFileRecordFromQuery()
    // to be read back.
    query->bindValue(1, phash);
    query->bindValue(2, pathLength);
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // uid, gid and mode are kept for the schema only.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, static_cast<int>(record._type));
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    // Stored as a number so that listAllE2eeFoldersWithEncryptionStatusLessThan() can select a
    // range of it.
    query->bindValue(18, static_cast<int>(record._e2eEncryptionStatus));
    query->bindValue(19, QByteArray(""));
    query->bindValue(20, record._lockstate._locked ? 1 : 0);
    query->bindValue(21, record._lockstate._lockOwnerType);
    query->bindValue(22, record._lockstate._lockOwnerDisplayName);
    query->bindValue(23, record._lockstate._lockOwnerId);
    query->bindValue(24, record._lockstate._lockEditorApp);
    query->bindValue(25, record._lockstate._lockTime);
    query->bindValue(26, record._lockstate._lockTimeout);
    query->bindValue(27, record._lockstate._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return query.error();
    }

    // Reset only once the write has succeeded. If it stayed true, getFileRecord() and the other
    // lookups that test it would keep returning early and miss the new row.
    _metadataTableIsEmpty = false;

    return {};
}

// Removes the row of filename and, on request, those of its descendants. Deleting a path that has
// no row counts as success. When the second statement fails, the first has already run, so false
// doesn't mean that nothing was deleted. _metadataTableIsEmpty stays as it is even if the last row
// goes; lookups then run their query and find nothing.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordPhash,
            QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        const qint64 phash = getPHash(filename.toUtf8());
        query->bindValue(1, phash);

        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
    }

    // The hash of a descendant has no relation to that of its folder, so these rows are selected
    // by path range. For "a" this removes "a/x" and "a/x/y" but keeps "ab" and "a.txt".
    if (recursively) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        query->bindValue(1, filename);
        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
    }
    return true;
}

// Changes the two checksum columns of an existing row and leaves the others alone. An UPDATE that
// matches no row isn't an error in SQL, so true doesn't prove that filename has a row.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Has to come after checkConnect(), as it may query the database and add the type. If that
    // fails, the id is 0 and the update still goes ahead.
    const int checksumTypeId = mapChecksumType(contentChecksumType);

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    return true;
}

// Refreshes inode, modification time, size and lock columns of an existing row; etag, file id,
// type and checksum stay untouched. As in updateFileRecordChecksum(), a filename without a row
// still gives true.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, lockOwnerDisplayName=?7, "
                          "lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, lockTimeout=?11, lockToken=?12 WHERE phash == ?1;"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    // The lock columns are written on each call, so an empty lockInfo overwrites a stored lock.
    // Callers that want to keep the lock have to pass it in again.
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockEditorApp);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    return true;
}

// Tells with a single query whether at least one of the ids belongs to a row; an error gives
// false, just like no match. The cast reads the leading digits of the stored text, so
// "00000042abc" counts as 42. Empty text casts to 0, so a 0 in the list would match the rows that
// avoidRenamesOnNextSync() has cleared.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }

    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        return false;
    }

    // The stored ids are text; casting both sides compares them as numbers.
    const auto query = _queryManager.get(PreparedSqlQueryManager::HasFileIdQuery,
        QByteArrayLiteral("SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = CAST(file_ids.value AS "
                          "INTEGER) LIMIT 1;"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    // The list is bound as one JSON text such as ["42","43"], which json_each() turns into rows,
    // so the same prepared statement serves lists of different lengths. As strings the ids keep
    // all their digits, even a value like 9007199254740993 that a double can't hold.
    QJsonArray fileIdStrings;
    for (const auto fileId : fileIds) {
        fileIdStrings.append(QString::number(fileId));
    }
    query->bindValue(1, QJsonDocument(fileIdStrings).toJson(QJsonDocument::Compact));

    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query.error();
        return false;
    }

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "file id query failed:" << query.error();
        return false;
    }
    // Without a match the query returns no row at all, so hasData has to be tested before the
    // column is read.
    return next.hasData && query->intValue(0) == 1;
}

// Delivers the directories whose encryption status is at least Encrypted and below status, in path
// order. The limit itself is excluded, so a status equal to or below Encrypted delivers nothing.
bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true;
    }

    if (!checkConnect()) {
        return false;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::ListAllE2eeFoldersStatusLessThanQuery,
        getFileRecordQueryString + "WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC", _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    // The lower bound keeps out directories whose status number is smaller than Encrypted; the
    // upper bound alone would let them through.
    query->bindValue(1, static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
    query->bindValue(2, status);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }

    return deliverRows(*query, rowCallback);
}

}
