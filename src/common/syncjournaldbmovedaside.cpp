// Records of server and local entries moved to a temporary name before
// their rename.

#include "syncjournaldb.h"

#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

// Keeps the records of entries under temporary names in two tables: movedaside, with origin,
// target and file id for each aside path, and localmovedaside, with the aside path alone. The
// readers return rows sorted by aside and report through ok whether the whole table was read, so
// an empty list can be told from a failure. The writers return true once their statement has run.
// Each method holds _mutex throughout and checks the connection before it builds a query.
QList<SyncJournalDb::MovedAsideInfo> SyncJournalDb::movedAsideInfos(bool *ok)
{
    QMutexLocker locker(&_mutex);
    // Cleared up front so that each early return reports failure without further code. The pointer
    // may be null when the caller doesn't care.
    if (ok) {
        *ok = false;
    }
    QList<MovedAsideInfo> infos;
    if (!checkConnect()) {
        return infos;
    }
    SqlQuery query("SELECT aside, origin, target, fileid FROM movedaside ORDER BY aside", _db);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return infos;
    }
    auto next = query.next();
    for (; next.ok && next.hasData; next = query.next()) {
        // Columns are read by their position in the SELECT, 0 for aside up to 3 for fileid, so the
        // two must change together.
        infos.append({ query.stringValue(0), query.stringValue(1), query.stringValue(2), query.baValue(3) });
    }
    // The loop ends both at the last row and on an error. After an error the rows read so far are
    // still returned, but ok stays false.
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
    } else if (ok) {
        *ok = true;
    }
    return infos;
}

bool SyncJournalDb::setMovedAsideInfo(const MovedAsideInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setMovedAsideInfo"))) {
        return false;
    }
    // aside is the primary key: recording the same aside path again replaces its origin, target
    // and file id.
    SqlQuery query("INSERT OR REPLACE INTO movedaside (aside, origin, target, fileid) VALUES(?1, ?2, ?3, ?4)", _db);
    query.bindValue(1, info._aside);
    query.bindValue(2, info._origin);
    query.bindValue(3, info._target);
    query.bindValue(4, info._fileId);
    if (!query.exec()) {
        writeFailed(QStringLiteral("setMovedAsideInfo"), query.error());
        return false;
    }
    return true;
}

// True means the statement ran, not that a row existed; deleting an unknown path succeeds too.
bool SyncJournalDb::deleteMovedAsideInfo(const QString &aside)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteMovedAsideInfo"))) {
        return false;
    }
    SqlQuery query("DELETE FROM movedaside WHERE aside=?1", _db);
    query.bindValue(1, aside);
    if (!query.exec()) {
        writeFailed(QStringLiteral("deleteMovedAsideInfo"), query.error());
        return false;
    }
    return true;
}

QStringList SyncJournalDb::localMovedAsidePaths(bool *ok)
{
    QMutexLocker locker(&_mutex);
    if (ok) {
        *ok = false;
    }
    QStringList paths;
    if (!checkConnect()) {
        return paths;
    }
    SqlQuery query("SELECT aside FROM localmovedaside ORDER BY aside", _db);
    if (!query.exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return paths;
    }
    auto next = query.next();
    for (; next.ok && next.hasData; next = query.next()) {
        paths.append(query.stringValue(0));
    }
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query.error();
    } else if (ok) {
        *ok = true;
    }
    return paths;
}

// Recording a path that is already there leaves one row, so the call can be repeated.
bool SyncJournalDb::setLocalMovedAside(const QString &aside)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("setLocalMovedAside"))) {
        return false;
    }
    SqlQuery query("INSERT OR REPLACE INTO localmovedaside (aside) VALUES(?1)", _db);
    query.bindValue(1, aside);
    if (!query.exec()) {
        writeFailed(QStringLiteral("setLocalMovedAside"), query.error());
        return false;
    }
    return true;
}

bool SyncJournalDb::deleteLocalMovedAside(const QString &aside)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteLocalMovedAside"))) {
        return false;
    }
    SqlQuery query("DELETE FROM localmovedaside WHERE aside=?1", _db);
    query.bindValue(1, aside);
    if (!query.exec()) {
        writeFailed(QStringLiteral("deleteLocalMovedAside"), query.error());
        return false;
    }
    return true;
}

bool SyncJournalDb::relocateLocalMovedAside(const QString &from, const QString &to)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("relocateLocalMovedAside"))) {
        return false;
    }
    // Only rows below the folder match, and substr compares literally, so "%" or "_" in a name has
    // no special meaning as it would with LIKE. With from "a" and to "b/c", the row "a/x" has the
    // prefix "a/" and becomes "b/c" plus "/x", that is "b/c/x"; "a" itself and "ab/x" stay. OR
    // REPLACE drops a row already stored under the new path, where a plain UPDATE would fail on
    // the primary key.
    SqlQuery query("UPDATE OR REPLACE localmovedaside SET aside = ?2 || substr(aside, length(?1) + 1) "
                   "WHERE substr(aside, 1, length(?1) + 1) = ?1 || '/'",
        _db);
    query.bindValue(1, from);
    query.bindValue(2, to);
    if (!query.exec()) {
        writeFailed(QStringLiteral("relocateLocalMovedAside"), query.error());
        return false;
    }
    return true;
}

}
