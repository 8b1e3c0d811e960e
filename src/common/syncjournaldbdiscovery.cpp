// What the journal tells the next discovery: invalid directory etags, the
// etag storage filter, rename avoidance, the data fingerprint and the walks
// up to encrypted folders.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

namespace VRN {

// Puts the etag '_invalid_' into the rows of the directory and its ancestors, then adds the path
// to _etagStorageFilter. Both steps are needed: the update covers rows already stored, while the
// filter makes setFileRecord() write '_invalid_' again if the same run stores one of these
// directories later. If the journal can't be opened for writing, neither happens.
void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnectForWrite(QStringLiteral("schedulePathForRemoteDiscovery"))) {
        return;
    }

    // Rows hold paths without a trailing slash, so "a/b/" has to become "a/b" to match its own
    // row.
    auto argument = fileName;
    if (argument.endsWith('/')) {
        argument.chop(1);
    }

    SqlQuery query(_db);
    // The directory itself and every directory above it (type 2).
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) AND type == 2;");
    // '0' is the character right after '/', so the range from path||'/' to path||'0' holds the
    // strings that start with path and a slash. For "a/b/c" the row "a/b" matches, while the row
    // "a/bc" doesn't.
    query.bindValue(1, argument);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);
    }

    // Keep the rest of this run from storing real etags for them again.
    argument.append('/');
    // The slash lets the entry "a/b/" start with "a/" and "a/b/", the prefixes setFileRecord()
    // builds for these directories. Without it the directory itself would slip past the filter.
    _etagStorageFilter.append(argument);
}

// Clears file id and inode of path and its descendants, so that getFileRecordsByFileId() and
// getFileRecordByInode() can't find these rows; lookups by path still do. The path has to come
// without a trailing slash: with "a/" the range would start at "a//".
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    // schedulePathForRemoteDiscovery() below locks _mutex again while this lock is held, so the
    // mutex has to be recursive.
    QMutexLocker locker(&_mutex);

    if (!checkConnectForWrite(QStringLiteral("avoidRenamesOnNextSync"))) {
        return;
    }

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < (?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
    }

    // Their directories must be listed on the server again, too.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);

    if (!checkConnectForWrite(QStringLiteral("forceRemoteDiscoveryNextSync"))) {
        return;
    }

    forceRemoteDiscoveryNextSyncLocked();
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker lock(&_mutex);
    // The statement needs an open connection.
    if (!checkConnectForWrite(QStringLiteral("clearFileTable"))) {
        return;
    }
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        // The error text is read first, because sqlFail() closes the connection.
        writeFailed(QStringLiteral("clearFileTable"), query.error());
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

// An empty result covers a missing row, a failed connection and a failed query alike; callers
// can't tell them apart.
QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return QByteArray();
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDataFingerprintQuery,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return QByteArray();
    }

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return QByteArray();
    }

    if (!query->next().hasData) {
        return QByteArray();
    }
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setDataFingerprint"))) {
        return;
    }

    // Both statements are fetched before either runs, so if one can't be prepared, the stored
    // fingerprint stays in place.
    const auto setDataFingerprintQuery1 = _queryManager.get(PreparedSqlQueryManager::DeleteDataFingerprintQuery,
        QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    if (!setDataFingerprintQuery1) {
        writeFailed(QStringLiteral("setDataFingerprint"), setDataFingerprintQuery1.error());
        return;
    }
    const auto setDataFingerprintQuery2 = _queryManager.get(PreparedSqlQueryManager::InsertDataFingerprintQuery,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    if (!setDataFingerprintQuery2) {
        writeFailed(QStringLiteral("setDataFingerprint"), setDataFingerprintQuery2.error());
        return;
    }

    if (!setDataFingerprintQuery1->exec()) {
        writeFailed(QStringLiteral("setDataFingerprint"), setDataFingerprintQuery1.error());
    }

    setDataFingerprintQuery2->bindValue(1, dataFingerprint);
    if (!setDataFingerprintQuery2->exec()) {
        writeFailed(QStringLiteral("setDataFingerprint"), setDataFingerprintQuery2.error());
    }
}

// Turns the type 4 rows below path into type 5, then invalidates directory etags. The row at path
// itself isn't changed by the first update, as the range starts beyond path||'/'. An empty path
// stands for the whole tree and needs its own condition, since the range from '/' to '0' matches
// no relative path.
void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker lock(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("markVirtualFileForDownloadRecursively"))) {
        return;
    }

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                  "AND type=4;");
    query.bindValue(1, path);
    if (!query.exec()) {
        writeFailed(QStringLiteral("markVirtualFileForDownloadRecursively"), query.error());
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1").arg(QString::fromUtf8(path)), query);
        // The connection is closed now; the directories stay as they are.
        return;
    }

    // Discovery has to walk down to the marked files: invalidate the
    // directories below, at and above the path.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE "
                  "((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    // With "a/b" this reaches the directories "a", "a/b" and "a/b/c", but not the sibling "a/d".
    query.bindValue(1, path);
    if (!query.exec()) {
        writeFailed(QStringLiteral("markVirtualFileForDownloadRecursively"), query.error());
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1").arg(QString::fromUtf8(path)), query);
    }
}

// Climbs from the folder to the top, one getFileRecord() per level, until it meets an encrypted
// folder without a mangled name. If there is none, the result is still true and rec holds what the
// topmost lookup left, so callers have to check rec as well.
bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    Q_ASSERT(rec);
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    auto pathComponents = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path such as "//" passes the check above but has no components once empty parts are
    // skipped.
    if (pathComponents.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    while (!pathComponents.isEmpty()) {
        const auto recordExists = getFileRecord(pathComponents.join(QLatin1Char('/')), rec);
        // A missing row also gives true, so false means a database error, and the climb continues
        // past levels without a row.
        if (!recordExists) {
            return false;
        }

        if (rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty()) {
            // The root of an encrypted tree has no mangled name.
            return true;
        }

        pathComponents.removeLast();
    }

    return true;
}

// Checks the parents of filename, nearest first: for "a/b/c.txt" it looks up "a/b", then "a".
// Unlike getRootE2eFolderRecord() it stops at the nearest encrypted folder, with or without a
// mangled name. When none is encrypted it returns true with the last lookup's result in rec.
bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    Q_ASSERT(rec);
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    const auto slashPosition = filename.lastIndexOf(QLatin1Char('/'));
    const auto parentPath = slashPosition >= 0 ? filename.left(slashPosition) : QString();

    // Splitting an empty string gives one empty component, so a top-level file leads to a single
    // lookup with an empty name, which leaves rec invalid.
    auto pathComponents = parentPath.split(QLatin1Char('/'));
    while (!pathComponents.isEmpty()) {
        const auto joinedPath = pathComponents.join(QLatin1Char('/'));
        if (!getFileRecord(joinedPath, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << joinedPath;
            return false;
        }

        // getFileRecord() clears just the path when it finds no row, so a record the caller reuses
        // could still carry an old encryption status; isValid() rules that out.
        if (rec->isValid() && rec->isE2eEncrypted()) {
            break;
        }
        pathComponents.removeLast();
    }
    return true;
}

// Takes the path from the row that has the conflict record's base file id. The name pattern is the
// fallback when there is no conflict record, no matching row or a failed query.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        // If several rows share the id, the last one delivered wins.
        const auto found = getFileRecordsByFileId(conflict._baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty()) {
                result = record._path;
            }
        });
        if (!found) {
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }

    if (result.isEmpty()) {
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return result;
}

}
