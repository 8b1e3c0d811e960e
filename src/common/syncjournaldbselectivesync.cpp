// The selective-sync lists.

#include "syncjournaldb.h"

#include "asserts.h"
#include "sqllogging.h"
#include "sqlquery.h"
#include "syncjournaldblogging.h"
#include "utility.h"

#include <algorithm>

namespace VRN {

// Reads, replaces and edits the stored selective-sync paths, one list per type, and tests a path
// against such a list. Adding and removing load the list with getSelectiveSyncList, change one
// entry in a set and write the sorted result back with setSelectiveSyncList. The outer function
// holds _mutex over both steps, so no other holder can change the list in between; the inner calls
// lock it again, so it has to be recursive. Entries come back ending in "/", which the prefix test
// in findPathInSelectiveSyncList relies on. An empty list can be a real answer, so failure is told
// through ok.
QStringList SyncJournalDb::getSelectiveSyncList(SyncJournalDb::SelectiveSyncListType type, bool *ok)
{
    QStringList result;
    ASSERT(ok);
    if (!ok) {
        return result;
    }

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        *ok = false;
        return result;
    }

    const auto query = _queryManager.get(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        *ok = false;
        return result;
    }

    query->bindValue(1, int(type));
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        *ok = false;
        return result;
    }
    forever {
        const auto next = query->next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
            *ok = false;
            return result;
        }
        if (!next.hasData) {
            break;
        }

        result.append(Utility::trailingSlashPath(query->stringValue(0)));
    }
    *ok = true;

    return result;
}

// Deletes the rows of this type and inserts the new ones; lists of other types stay as they are.
// An empty list is valid and simply clears the type.
bool SyncJournalDb::setSelectiveSyncList(SyncJournalDb::SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    startTransaction();

    // The list is replaced as a whole or not at all: a savepoint undoes a
    // half-done replacement without touching the rest of the transaction.
    SqlQuery savepoint(_db);
    savepoint.prepare("SAVEPOINT selectivesync;");
    if (!savepoint.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << savepoint.error();
        return false;
    }

    bool failed = false;

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _db);
    delQuery.bindValue(1, int(type));
    if (!delQuery.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << delQuery.error();
        failed = true;
    }

    // Skipped after a failed DELETE, as new rows would otherwise be mixed with the old ones.
    if (!failed) {
        // No columns are named, so the bindings must follow the table's own column order: path,
        // then type.
        SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _db);
        for (const auto &path : list) {
            insQuery.reset_and_clear_bindings();
            insQuery.bindValue(1, path);
            insQuery.bindValue(2, int(type));
            if (!insQuery.exec()) {
                qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
                failed = true;
                break;
            }
        }
    }

    if (failed) {
        qCWarning(lcDb) << "The selective sync list was left as it was";
        SqlQuery rollback("ROLLBACK TO selectivesync;", _db);
        rollback.exec();
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE is needed after a
    // failure as well as after success.
    SqlQuery release("RELEASE selectivesync;", _db);
    release.exec();

    commitInternal(QStringLiteral("setSelectiveSyncList"));
    return !failed;
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    QMutexLocker locker(&_mutex);
    bool readOk = false;
    // Gives the path the same form as the entries read back: "a" and "a/" both become "a/", so
    // adding one after the other changes nothing. An empty path becomes "/".
    const QString key = Utility::trailingSlashPath(path);
    const auto list = getSelectiveSyncList(type, &readOk);
    if (!readOk) {
        // Writing now would replace the stored list by this one entry.
        qCWarning(lcDb) << "Could not read the selective sync list" << type << "- not adding" << path;
        if (ok) {
            *ok = false;
        }
        return {};
    }

    // The set removes duplicates but has no defined order, so the list is sorted again before it
    // is stored and returned.
    QSet<QString> entries(list.cbegin(), list.cend());
    entries.insert(key);
    QStringList newList(entries.cbegin(), entries.cend());
    std::sort(newList.begin(), newList.end());

    const bool written = setSelectiveSyncList(type, newList);
    qCInfo(lcSql) << "add" << path << "into" << type << newList;
    if (ok) {
        *ok = written;
    }
    return newList;
}

// Drops only the exact entry: with "a/" and "a/b/" stored, removing "a" leaves "a/b/". Removing a
// path that is not listed writes the same entries back. If the write fails, the shortened list is
// still returned and ok is set to false.
QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok)
{
    QMutexLocker locker(&_mutex);
    bool readOk = false;
    const QString key = Utility::trailingSlashPath(path);
    const auto list = getSelectiveSyncList(type, &readOk);
    if (!readOk) {
        qCWarning(lcDb) << "Could not read the selective sync list" << type << "- not removing" << path;
        if (ok) {
            *ok = false;
        }
        return {};
    }

    QSet<QString> entries(list.cbegin(), list.cend());
    entries.remove(key);
    QStringList newList(entries.cbegin(), entries.cend());
    std::sort(newList.begin(), newList.end());

    const bool written = setSelectiveSyncList(type, newList);
    qCInfo(lcSql) << "remove" << path << "into" << type << newList;
    if (ok) {
        *ok = written;
    }
    return newList;
}

// The list must be sorted by QString's operator<, the order std::lower_bound searches by, and its
// entries must end in "/".
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // A relative probe such as "a/" does not begin with "/", so the prefix test below would miss a
    // root entry.
    if (list.size() == 1 && list.first() == QStringLiteral("/")) {
        // Special case for the root folder.
        return true;
    }

    // The closing slash keeps the match to whole folder names: "ab/" does not start with the entry
    // "a/", while "a/c/" does.
    const QString pathSlash = path + QLatin1Char('/');

    // Since the list is sorted, only the entry just before the probe, or the
    // probe itself, can be a prefix of it.
    const auto it = std::lower_bound(list.begin(), list.end(), pathSlash);

    if (it != list.end() && *it == pathSlash) {
        return true;
    }

    // Every entry sorts after the probe, or the list is empty, so there is no previous entry to
    // step back to.
    if (it == list.begin()) {
        return false;
    }
    return pathSlash.startsWith(*std::prev(it));
}

}
