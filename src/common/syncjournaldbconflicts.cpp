// Conflict and case-clash records.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

namespace {
    // Stores conflict records in two tables with the same five columns, conflicts for ordinary
    // conflicts and caseconflicts for case clashes. Setters and deleters return nothing and report
    // a failed connection, prepare or exec as a failed write; lookups and path lists log query
    // errors and return an empty result. The prepared queries come from a shared manager, so the
    // mutex stays held from fetching a query until its last column is read. Both case-clash
    // lookups fill their result through one helper, which relies on their SELECTs naming path,
    // baseFileId, baseModtime, baseEtag and basePath in that order.
    void readCaseClashRecord(const SqlQuery &query, ConflictRecord &entry)
    {
        entry._path = query.baValue(0);
        entry._baseFileId = query.baValue(1);
        entry._baseModtime = static_cast<qint64>(query.int64Value(2));
        entry._baseEtag = query.baValue(3);
        entry._initialBasePath = query.baValue(4);
    }
}

// Storing a record for a path that already has one replaces the old row completely, so the caller
// must pass every field and not just the changed ones.
void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setConflictRecord"))) {
        return;
    }

    // The manager finds a prepared query by its enum key, so each key must stay tied to one SQL
    // text. The case-clash statement below differs only in its table and therefore has its own
    // key.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
        _db);
    if (!query) {
        writeFailed(QStringLiteral("setConflictRecord"), query.error());
        return;
    }
    query->bindValue(1, record._path);
    query->bindValue(2, record._baseFileId);
    query->bindValue(3, record._baseModtime);
    query->bindValue(4, record._baseEtag);
    // The column is called basePath but the field is _initialBasePath; conflictRecord() reads
    // column and field back as the same pair.
    query->bindValue(5, record._initialBasePath);
    if (!query->exec()) {
        writeFailed(QStringLiteral("setConflictRecord"), query.error());
    }
}

// The returned record has its _path set only if a row was found. A missing row and a database
// error both give a default record, and only the error is logged.
ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    const auto next = query->next();
    // A failed step and an empty result are told apart here: `ok` is false for an error, while
    // `hasData` is false when the path simply has no conflict row.
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    if (!next.hasData) {
        return entry;
    }

    // The SELECT leaves out the path, since the caller already gave it, so column 0 is baseFileId.
    // In the case-clash queries column 0 is the path and all others sit one higher, which is why
    // readCaseClashRecord cannot be used here.
    entry._path = path;
    entry._baseFileId = query->baValue(0);
    entry._baseModtime = static_cast<qint64>(query->int64Value(1));
    entry._baseEtag = query->baValue(2);
    entry._initialBasePath = query->baValue(3);
    return entry;
}

// Deleting a path that has no row succeeds without effect, so callers need not check for the
// record first.
void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteConflictRecord"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), _db);
    if (!query) {
        writeFailed(QStringLiteral("deleteConflictRecord"), query.error());
        return;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        writeFailed(QStringLiteral("deleteConflictRecord"), query.error());
    }
}

// The query has no ORDER BY, so callers must not rely on the order of the paths. An empty list can
// also mean that the connection or the query failed.
QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    QByteArrayList paths;
    while (query.next().hasData) {
        paths.append(query.baValue(0));
    }

    return paths;
}

// As a slot without a return value, this can tell its caller about a failure only through
// lastError(). The record lands in caseconflicts, so conflictRecord() and conflictRecordPaths() do
// not see it.
void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setCaseConflictRecord"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
        _db);
    if (!query) {
        writeFailed(QStringLiteral("setCaseConflictRecord"), query.error());
        return;
    }
    query->bindValue(1, record._path);
    query->bindValue(2, record._baseFileId);
    query->bindValue(3, record._baseModtime);
    query->bindValue(4, record._baseEtag);
    query->bindValue(5, record._initialBasePath);
    if (!query->exec()) {
        writeFailed(QStringLiteral("setCaseConflictRecord"), query.error());
    }
}

// Looks a record up by the file it clashes with, not by the path of the conflict itself. If
// several rows share that base path, only the first one the database delivers is returned, in no
// defined order.
ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetCaseClashConflictRecordByBasePathQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE basePath=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    query->bindValue(1, baseNamePath);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    // No row is a normal outcome: the entry is then returned untouched, and nothing is logged.
    if (next.hasData) {
        readCaseClashRecord(*query, entry);
    }
    return entry;
}

// Matches the path column, the one deleteCaseClashConflictByPathRecord() also uses, so the _path
// of a record found here can be passed on to delete it.
ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    ConflictRecord entry;

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return entry;
    }
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE path=?1;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
        return entry;
    }
    if (next.hasData) {
        readCaseClashRecord(*query, entry);
    }
    return entry;
}

// Removes by the conflict's own path; other rows with the same base path stay.
void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteCaseClashConflictByPathRecord"))) {
        return;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery,
        QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), _db);
    if (!query) {
        writeFailed(QStringLiteral("deleteCaseClashConflictByPathRecord"), query.error());
        return;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        writeFailed(QStringLiteral("deleteCaseClashConflictByPathRecord"), query.error());
    }
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    QByteArrayList paths;
    // The rows are stepped from a shared prepared query, unlike the local one in
    // conflictRecordPaths(). Another thread running the same query would disturb this loop, so the
    // mutex must cover it to the end.
    while (query->next().hasData) {
        paths.append(query->baValue(0));
    }

    return paths;
}

}
