// The error blacklist.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

// Reads, writes and clears the rows of the blacklist table, which hold for a path its last try,
// retry count, error text and the time to ignore it. Each method holds the mutex while it connects
// and uses its query, because the connection and the prepared queries are shared. Methods that
// return nothing connect through checkConnectForWrite, so a failed connection counts as a failed
// write; the others hand the caller a default value, false or -1. The times stored by
// setErrorBlacklistEntry are what errorBlacklistNextRetryTime searches for the next wait to end.
SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    QMutexLocker locker(&_mutex);
    SyncJournalErrorBlacklistRecord entry;

    if (file.isEmpty()) {
        return entry;
    }

    if (checkConnect()) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery);
        query->bindValue(1, file);
        if (query->exec()) {
            if (query->next().hasData) {
                // Columns are read by position, so these indexes must follow the column order of
                // the statement behind GetErrorBlacklistQuery.
                entry._lastTryEtag = query->baValue(0);
                entry._lastTryModtime = static_cast<qint64>(query->int64Value(1));
                entry._retryCount = query->intValue(2);
                entry._errorString = query->stringValue(3);
                entry._lastTryTime = static_cast<qint64>(query->int64Value(4));
                entry._ignoreDuration = static_cast<qint64>(query->int64Value(5));
                entry._renameTarget = query->stringValue(6);
                entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
                entry._requestId = query->baValue(8);
                // Filled only when a row was found, so an entry whose _file is still unset means
                // there was no row or the read failed.
                entry._file = file;
            }
        } else {
            qCWarning(lcDb) << "database error:" << query.error();
        }
    }

    return entry;
}

void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Setting blacklist entry for" << item._file << item._retryCount << item._errorString << item._lastTryTime
                 << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag << item._renameTarget << item._errorCategory;

    if (!checkConnectForWrite(QStringLiteral("setErrorBlacklistEntry"))) {
        return;
    }

    // REPLACE swaps the whole row instead of merging it: a field left at its default in `item`
    // overwrites what was stored for that path.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, "
                          "ignoreDuration, renameTarget, errorCategory, requestId) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        _db);
    if (!query) {
        writeFailed(QStringLiteral("setErrorBlacklistEntry"), query.error());
        return;
    }

    query->bindValue(1, item._file);
    query->bindValue(2, item._lastTryEtag);
    query->bindValue(3, item._lastTryModtime);
    query->bindValue(4, item._retryCount);
    query->bindValue(5, item._errorString);
    query->bindValue(6, item._lastTryTime);
    // The category is stored as its number. Renumbering the enum would change the meaning of rows
    // already on disk and which rows wipeErrorBlacklistCategory deletes.
    query->bindValue(7, item._ignoreDuration);
    query->bindValue(8, item._renameTarget);
    query->bindValue(9, static_cast<int>(item._errorCategory));
    query->bindValue(10, item._requestId);
    if (!query->exec()) {
        writeFailed(QStringLiteral("setErrorBlacklistEntry"), query.error());
    }
}

// An empty path returns before the mutex is taken, so it neither opens the database nor counts as
// a failure. A path without a row is no failure either: the DELETE just matches nothing.
void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty()) {
        return;
    }

    QMutexLocker locker(&_mutex);
    if (checkConnectForWrite(QStringLiteral("wipeErrorBlacklistEntry"))) {
        SqlQuery query(_db);

        query.prepare("DELETE FROM blacklist WHERE path=?1");
        query.bindValue(1, file);
        if (!query.exec()) {
            sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
        }
    }
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (checkConnectForWrite(QStringLiteral("wipeErrorBlacklistCategory"))) {
        SqlQuery query(_db);

        query.prepare("DELETE FROM blacklist WHERE errorCategory=?1");
        query.bindValue(1, static_cast<int>(category));
        if (!query.exec()) {
            sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
        }
    }
}

// Returns the number of rows deleted. 0 means the table was already empty, while -1 means the
// connection or the statement failed.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (checkConnect()) {
        SqlQuery query(_db);

        query.prepare("DELETE FROM blacklist");

        if (!query.exec()) {
            sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
            return -1;
        }
        return query.numRowsAffected();
    }
    return -1;
}

int SyncJournalDb::errorBlackListEntryCount()
{
    int re = 0;

    QMutexLocker locker(&_mutex);
    if (checkConnect()) {
        SqlQuery query("SELECT count(*) FROM blacklist", _db);

        if (!query.exec()) {
            sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        }
        if (query.next().hasData) {
            re = query.intValue(0);
        }
    }
    return re;
}

// A wait ends at lastTryTime + ignoreDuration. With entries 1000 + 300 and 1100 + 600, `after` =
// 1200 gives 1300, but `after` = 1300 gives 1700, because the comparison is strict and a wait
// ending exactly then is over.
Optional<qint64> SyncJournalDb::errorBlacklistNextRetryTime(qint64 after)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }
    // Valid entries only, as the run reads them.
    SqlQuery query("SELECT MIN(lastTryTime + ignoreDuration) FROM blacklist WHERE ignoreDuration > 0 AND lastTryTime > 0 "
                   "AND errorstring != '' AND (lastTryModtime != 0 OR length(lastTryEtag) > 0) "
                   "AND lastTryTime + ignoreDuration > ?1",
        _db);
    query.bindValue(1, after);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Finding the next retry of the blacklist failed"), query);
        return {};
    }
    // MIN over no matching rows still yields one row, holding NULL. Without the null check, "no
    // wait left" would be returned as a time.
    if (!query.next().hasData || query.nullValue(0)) {
        return {};
    }
    return static_cast<qint64>(query.int64Value(0));
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        return false;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");

    if (!query.exec()) {
        return false;
    }

    // Paths are collected first and deleted after the SELECT has ended, so the table does not
    // change under the running read and a read error returns before anything is deleted. With rows
    // a, b, c and `keep` = {b}, a and c go; an empty `keep` removes every row.
    QStringList superfluousPaths;

    while (true) {
        const auto next = query.next();
        if (!next.ok) {
            return false;
        }
        if (!next.hasData) {
            break;
        }
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
        }
    }

    SqlQuery delQuery(_db);
    delQuery.prepare("DELETE FROM blacklist WHERE path = ?");
    return deleteRowsByPath(delQuery, superfluousPaths);
}

}
