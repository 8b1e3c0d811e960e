// Resume records of downloads and uploads, and upload poll records.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

// Keeps the journal rows that let transfers resume: download and upload records keyed by path, and
// poll records for uploads. A getter returns a record whose _valid flag is set only after a row
// was read; passing a record without that flag to the matching setter deletes the row. The stale
// cleanups compare a whole table with a set of paths to keep, delete the rest through
// deleteRowsByPathCounted and report what was removed. The public entry points take _mutex before
// they touch the database.
SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);

    DownloadInfo res;
    if (!checkConnect()) {
        return res;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetDownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return res;
    }
    query->bindValue(1, file);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return res;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return res;
    }
    // Without a row the record stays as constructed, the same result as after a database error;
    // only the log tells the two apart.
    if (next.hasData) {
        res._tmpfile = query->stringValue(0);
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

// Stores the record, or deletes the row for the path when i._valid is false. Nothing is returned,
// so a failed statement is passed to writeFailed.
void SyncJournalDb::setDownloadInfo(const QString &file, const SyncJournalDb::DownloadInfo &i)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnectForWrite(QStringLiteral("setDownloadInfo"))) {
        return;
    }

    // OR REPLACE writes a whole new row in place of one with the same unique key, so the four
    // values must be complete; nothing is merged from the old row.
    if (i._valid) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )"), _db);
        if (!query) {
            writeFailed(QStringLiteral("setDownloadInfo"), query.error());
            return;
        }
        query->bindValue(1, file);
        query->bindValue(2, i._tmpfile);
        query->bindValue(3, i._etag);
        query->bindValue(4, i._errorCount);
        if (!query->exec()) {
            writeFailed(QStringLiteral("setDownloadInfo"), query.error());
        }
    } else {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
        query->bindValue(1, file);
        if (!query->exec()) {
            writeFailed(QStringLiteral("setDownloadInfo"), query.error());
        }
    }
}

// Removes the download records whose path is not in keep and returns them. Paths are compared
// exactly, and an empty keep makes every record stale.
QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QList<SyncJournalDb::DownloadInfo> empty_result;
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        return empty_result;
    }

    // The path is selected last because it serves only to pick and delete rows; the returned
    // DownloadInfo does not carry it.
    SqlQuery query(_db);
    query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return empty_result;
    }

    // Both lists grow together, so the entry at an index in one belongs to the same index in the
    // other. The truncation after the deletes depends on this.
    QStringList superfluousPaths;
    QList<SyncJournalDb::DownloadInfo> deleted_entries;

    while (true) {
        const auto next = query.next();
        if (!next.ok) {
            // Nothing is deleted unless the whole table was read.
            qCWarning(lcDb) << "database error:" << query.error();
            return empty_result;
        }
        if (!next.hasData) {
            break;
        }
        const QString file = query.stringValue(3);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            DownloadInfo info;
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
            deleted_entries.append(info);
        }
    }

    // Only the records that are really gone are reported: their temporary
    // files are deleted by the caller.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    // The count covers an unbroken run from the front. With three stale paths and a failure on the
    // second, it is 1, and the resize keeps just the first record.
    const int deleted = deleteRowsByPathCounted(*deleteQuery, superfluousPaths);
    deleted_entries.resize(deleted);
    return deleted_entries;
}

// Returns 0 for an empty table and also when there is no connection.
int SyncJournalDb::downloadInfoCount()
{
    int re = 0;

    QMutexLocker locker(&_mutex);
    if (checkConnect()) {
        SqlQuery query("SELECT count(*) FROM downloadinfo", _db);

        if (!query.exec()) {
            sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        }
        if (query.next().hasData) {
            re = query.intValue(0);
        }
    }
    return re;
}

// Looks up the resume state of one upload. The columns are read by position, so the order in the
// SELECT and the indexes below must change together.
SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_mutex);

    UploadInfo res;

    if (checkConnect()) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::GetUploadInfoQuery,
            QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"), _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query.error();
            return res;
        }
        query->bindValue(1, file);

        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return res;
        }

        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return res;
        }
        if (next.hasData) {
            res._chunk = query->intValue(0);
            // An unsigned id such as 3000000000 does not fit a signed 32-bit integer, so it is
            // read as 64 bits and then narrowed.
            res._transferid = static_cast<uint>(query->int64Value(1));
            res._errorCount = query->intValue(2);
            res._size = static_cast<qint64>(query->int64Value(3));
            res._modtime = static_cast<qint64>(query->int64Value(4));
            res._contentChecksum = query->baValue(5);
            res._valid = true;
        }
    }
    return res;
}

// Works like setDownloadInfo: a valid record replaces the row for the path, and one without _valid
// removes it, which makes the next getUploadInfo for that path come back not valid.
void SyncJournalDb::setUploadInfo(const QString &file, const SyncJournalDb::UploadInfo &i)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnectForWrite(QStringLiteral("setUploadInfo"))) {
        return;
    }

    if (i._valid) {
        const auto query = _queryManager.get(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, contentChecksum) "
                              "VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
            _db);
        if (!query) {
            writeFailed(QStringLiteral("setUploadInfo"), query.error());
            return;
        }
        query->bindValue(1, file);
        query->bindValue(2, i._chunk);
        query->bindValue(3, i._transferid);
        query->bindValue(4, i._errorCount);
        query->bindValue(5, i._size);
        query->bindValue(6, i._modtime);
        query->bindValue(7, i._contentChecksum);

        if (!query->exec()) {
            writeFailed(QStringLiteral("setUploadInfo"), query.error());
        }
    } else {
        const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
        query->bindValue(1, file);

        if (!query->exec()) {
            writeFailed(QStringLiteral("setUploadInfo"), query.error());
        }
    }
}

// Deletes the upload records whose path is not in keep and returns their transfer ids. An empty
// result means that nothing was stale, or that the table could not be read or the first delete
// failed.
QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QList<uint> ids;

    if (!checkConnect()) {
        return ids;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path,transferid FROM uploadinfo");

    if (!query.exec()) {
        return ids;
    }

    // Filled in step with ids, so that cutting ids to the number of deletes leaves the ids of
    // exactly those paths.
    QStringList superfluousPaths;

    while (true) {
        const auto next = query.next();
        if (!next.ok) {
            // Nothing is deleted unless the whole table was read.
            return {};
        }
        if (!next.hasData) {
            break;
        }
        // Rows are only collected here; the deletes start after the loop, once the SELECT has run
        // to its end.
        const QString file = query.stringValue(0);
        if (!keep.contains(file)) {
            superfluousPaths.append(file);
            ids.append(static_cast<uint>(query.intValue(1)));
        }
    }

    // The caller removes the server-side uploads of the returned ids, so
    // only the records that are really gone are reported.
    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    const int deleted = deleteRowsByPathCounted(*deleteQuery, superfluousPaths);
    ids.resize(deleted);
    return ids;
}

// Returns the stored poll jobs, or an empty list if the database cannot be opened or queried. The
// entries have no defined order, since the query does not ask for one.
QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_mutex);

    QList<SyncJournalDb::PollInfo> res;

    if (!checkConnect()) {
        return res;
    }

    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _db);

    if (!query.exec()) {
        return res;
    }

    while (query.next().hasData) {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = static_cast<qint64>(query.int64Value(1));
        info._fileSize = static_cast<qint64>(query.int64Value(2));
        info._url = query.stringValue(3);
        res.append(info);
    }
    return res;
}

// An empty _url is the request to delete: the job for _file is removed. Otherwise the job is
// stored in place of an older one with the same key. Deleting a job that does not exist matches no
// row and is not an error.
void SyncJournalDb::setPollInfo(const SyncJournalDb::PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setPollInfo"))) {
        return;
    }

    if (info._url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _db);
        query.bindValue(1, info._file);
        if (!query.exec()) {
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        }
    } else {
        // Plain "?" parameters are numbered from 1 in the order they appear, so the bindings below
        // must follow the column list.
        SqlQuery query("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )", _db);
        query.bindValue(1, info._file);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._url);
        if (!query.exec()) {
            sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
        }
    }
}

// Runs a prepared delete with one path parameter for the paths in order and returns how many ran
// without error. It takes no lock itself; the stale cleanups call it while they hold _mutex.
int SyncJournalDb::deleteRowsByPathCounted(SqlQuery &query, const QStringList &paths)
{
    int deleted = 0;
    for (const auto &path : paths) {
        // The one statement is used for the whole list, so it has to be reset before a new path
        // can be bound.
        query.reset_and_clear_bindings();
        query.bindValue(1, path);
        if (!query.exec()) {
            // Going on after a failure would leave a gap, and the count would no longer say which
            // paths are gone.
            break;
        }
        // Counts statements that succeeded, not rows: a path without a row is counted too.
        ++deleted;
    }
    return deleted;
}

// True only if no delete failed; an empty list gives 0 == 0 and so counts as success.
bool SyncJournalDb::deleteRowsByPath(SqlQuery &query, const QStringList &paths)
{
    return deleteRowsByPathCounted(query, paths) == paths.size();
}

}
