// Pin states and the hydration summary.

#include "syncjournaldb.h"

#include "asserts.h"
#include "dorvenums.h"
#include "sqlquery.h"
#include "syncjournaldblogging.h"

namespace VRN {

namespace {
    // Stores pin states per path in the flags table and answers which state applies to a path, to
    // a whole subtree, or which kinds of files lie below a path. This helper casts the stored
    // integer to PinState without a range check, and the pin readers use it for each row. Paths
    // are matched as a folder and its subtree with plain string ranges, and the empty path stands
    // for the root. An empty Optional means that the database couldn't be read, which differs from
    // a real answer such as Inherited. Every method takes the journal's mutex itself.
    PinState pinStateFromColumn(const SqlQuery &query, int column)
    {
        return static_cast<PinState>(query.intValue(column));
    }
}

// Looks at the one row of this path and ignores the folders above it; effectiveForPath does the
// resolving.
Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    const auto next = query->next();
    if (!next.ok) {
        return {};
    }
    // No row means that nothing was set here, which is reported as Inherited and not as a failure.
    if (!next.hasData) {
        return PinState::Inherited;
    }

    return pinStateFromColumn(*query, 0);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    // The character "0" directly follows "/" in ASCII, so the range from path/ to path0 holds
    // exactly the names below a folder. For "a/b/c" the rows "a/b", "a" and "" match, while "a/bc"
    // doesn't. Sorting by length puts "a/b" first, and LIMIT 1 keeps it. Rows holding null or 0
    // are passed over, so if "a/b" holds 0 the state of "a" decides.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        // The nearest stored state wins: the path itself, a folder above it or
        // the root "".
        QByteArrayLiteral("SELECT pinState FROM flags WHERE"
                          " ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '')"
                          " AND pinState is not null AND pinState != 0"
                          " ORDER BY length(path) DESC LIMIT 1;"),
        _db->_db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    const auto next = query->next();
    if (!next.ok) {
        return {};
    }
    // Nothing stored anywhere above: content stays local.
    if (!next.hasData) {
        return PinState::AlwaysLocal;
    }

    return pinStateFromColumn(*query, 0);
}

// Gives the state shared by the path and everything below it, or Inherited when they differ. If
// "a" is AlwaysLocal and "a/b" stores another state, the answer for "a" is Inherited; if "a/b"
// stores AlwaysLocal or 0, it is AlwaysLocal.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Called before the lock below is taken, since effectiveForPath locks the same mutex for
    // itself.
    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    // Every non-inherited state stored below the path must match.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetSubPinsQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE"
                          " ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '')"
                          " AND pinState is not null and pinState != 0;"),
        _db->_db);
    // DISTINCT keeps the loop below to one row per stored state, however many paths lie under the
    // folder. For the empty path the root's own row is matched as well, which is the state
    // effectiveForPath takes for the root.
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return {};
        }
        if (!next.hasData) {
            break;
        }
        const auto subPin = pinStateFromColumn(*query, 0);
        if (subPin != *basePin) {
            // One differing state settles the answer, so the remaining rows aren't read.
            return PinState::Inherited;
        }
    }

    return *basePin;
}

// Writes a row for each state, Inherited included; removing rows is left to wipeForPathAndBelow.
// States stored below the path stay as they are and still win over this one in effectiveForPath.
bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return false;
    }

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"),
        _db->_db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    query->bindValue(1, path);
    query->bindValue(2, static_cast<int>(state));
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    return true;
}

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return false;
    }

    // Matches the path itself as well as its subtree: "a" removes "a" and "a/b" but not "ab". The
    // empty path empties the whole table, the root's state included.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE "
                          " ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db->_db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    return true;
}

// Returns the rows as stored, without resolving inheritance and in no promised order. If reading
// breaks off midway, the rows gathered so far are dropped and no value is returned, so a list that
// does arrive is complete.
Optional<QList<QPair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker lock(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        qCWarning(lcDb) << "SQL Error" << "PinStateInterface::rawList" << query.error();
        _db->close();
        ASSERT(false);
        return {};
    }

    QList<QPair<QByteArray, PinState>> result;
    forever {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return {};
        }
        if (!next.hasData) {
            break;
        }
        result.append({ query.baValue(0), pinStateFromColumn(query, 1) });
    }
    return result;
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnectForWrite(QStringLiteral("deleteStaleFlagsEntries"))) {
        return;
    }

    // The root's row is exempt by its empty path, so the default for the whole folder survives
    // even if metadata has no such entry. Any other pin goes once its path is missing from
    // metadata, so a state set for a path not yet recorded there is removed too.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec()) {
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), delQuery);
    }
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    // Covers the path itself and its subtree, or the whole table for an empty path. DISTINCT
    // returns each type once, so the cost of the loop doesn't grow with the number of files.
    const auto query = _queryManager.get(PreparedSqlQueryManager::GetHydrationTypesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata"
                          " WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    query->bindValue(1, filename);
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }

    // Both flags can end up set when the subtree is mixed. ItemTypeVirtualFileDehydration counts
    // as hydrated and ItemTypeVirtualFileDownload as dehydrated; other types touch neither flag.
    HasHydratedDehydrated result;
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            return {};
        }
        if (!next.hasData) {
            break;
        }
        const auto type = static_cast<DorvEnums::ItemType>(query->intValue(0));
        if (type == DorvEnums::ItemTypeFile || type == DorvEnums::ItemTypeVirtualFileDehydration) {
            result.hasHydrated = true;
        }
        if (type == DorvEnums::ItemTypeVirtualFile || type == DorvEnums::ItemTypeVirtualFileDownload) {
            result.hasDehydrated = true;
        }
    }

    return result;
}

}
