// The key-value store and the lock records of encrypted folders.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

// Stores named values and the lock tokens of encrypted folders in two tables of the journal,
// key_value_store and e2EeLockedFolders. Each method takes _mutex before it touches the shared _db
// and _queryManager, then checks the connection, fetches its statement, binds and runs it. Writers
// return nothing and hand failures to writeFailed, so a caller isn't told directly that a value
// wasn't stored. Readers log the failure and fall back to a default or an empty result. Both
// tables have a primary key and are written with INSERT OR REPLACE, so a second write under the
// same key overwrites the first.
void SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("keyValueStoreSet"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetKeyValueStoreQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), _db);
    if (!query) {
        writeFailed(QStringLiteral("keyValueStoreSet"), query.error());
        return;
    }

    query->bindValue(1, key);
    query->bindValue(2, value);
    if (!query->exec()) {
        writeFailed(QStringLiteral("keyValueStoreSet"), query.error());
    }
}

// A missing key, a lost connection and a database error all give defaultValue, so a caller that
// must tell "not stored" from a stored number has to pass a default that can't occur as a value.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return defaultValue;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetKeyValueStoreQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return defaultValue;
    }

    query->bindValue(1, key);
    query->exec();
    const auto result = query->next();

    // A failed read is logged, while a key without a row falls through to the silent default
    // below, because an unset key is a normal state.
    if (!result.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return defaultValue;
    }
    if (!result.hasData) {
        return defaultValue;
    }

    return static_cast<qint64>(query->int64Value(0));
}

// Deleting a key that isn't stored matches no row and counts as success, so callers needn't check
// for it first.
void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("keyValueStoreDelete"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteKeyValueStoreQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _db);
    if (!query) {
        writeFailed(QStringLiteral("keyValueStoreDelete"), query.error());
        qCWarning(lcDb) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        writeFailed(QStringLiteral("keyValueStoreDelete"), query.error());
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

// folderId is the primary key, so a folder has at most one token: setting "t2" for a folder
// recorded with "t1" leaves the single row with "t2".
void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setE2EeLockedFolder"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), _db);
    if (!query) {
        writeFailed(QStringLiteral("setE2EeLockedFolder"), query.error());
        return;
    }
    query->bindValue(1, folderId);
    query->bindValue(2, folderToken);
    if (!query->exec()) {
        writeFailed(QStringLiteral("setE2EeLockedFolder"), query.error());
    }
}

// An empty result stands for a folder without a lock record as well as for a failed read; only the
// log tells the two apart.
QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFolderQuery,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, folderId);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    if (!query->next().hasData) {
        return {};
    }
    return query->baValue(0);
}

// Returns pairs of folder id and token, in no promised order because the query has no ORDER BY. An
// empty list can also come from a failed connection or query.
QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QMutexLocker locker(&_mutex);

    QList<QPair<QByteArray, QByteArray>> res;

    if (!checkConnect()) {
        return res;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery,
        QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return res;
    }

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return res;
    }

    while (query->next().hasData) {
        // The columns are read by position from a SELECT *, so this depends on the table being
        // declared as folderId, then token. A column put in front of them would shift both values.
        res.append({ query->baValue(0), query->baValue(1) });
    }
    return res;
}

// Removes the record whatever token it holds; the token isn't compared. An unknown folder id
// changes nothing and isn't an error.
void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteE2EeLockedFolder"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), _db);
    if (!query) {
        writeFailed(QStringLiteral("deleteE2EeLockedFolder"), query.error());
        return;
    }
    query->bindValue(1, folderId);
    if (!query->exec()) {
        writeFailed(QStringLiteral("deleteE2EeLockedFolder"), query.error());
    }
}

}
