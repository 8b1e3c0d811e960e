/*
 * Caches one statement per key and lends it out through a handle that resets it when released. The
 * first get() with SQL prepares the statement; later calls reuse it and ignore the SQL text.
 * Handles point into the manager's array, so they must be gone before the manager is.
 */
#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

#include <utility>

namespace VRN {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    release();
}

// Emptying the source leaves its destructor nothing to reset.
PreparedSqlQuery::PreparedSqlQuery(PreparedSqlQuery &&other) noexcept
    : _query(std::exchange(other._query, nullptr))
    , _ok(std::exchange(other._ok, false))
{
}

PreparedSqlQuery &PreparedSqlQuery::operator=(PreparedSqlQuery &&other) noexcept
{
    if (this != &other) {
        release();
        _query = std::exchange(other._query, nullptr);
        _ok = std::exchange(other._ok, false);
    }
    return *this;
}

void PreparedSqlQuery::release()
{
    if (_query) {
        _query->reset_and_clear_bindings();
        _query = nullptr;
    }
}

QString PreparedSqlQuery::error() const
{
    return _query ? _query->error() : QStringLiteral("No statement");
}

PreparedSqlQueryManager::~PreparedSqlQueryManager()
{
    for (auto &query : _queries) {
        query.finish();
    }
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    // A key stays tied to the first database it was used with.
    ENFORCE(!query._sqldb || &db == query._sqldb);
    if (!query._stmt) {
        query._sqldb = &db;
        query._db = db.sqliteDb();
        // On failure the handle tests false but keeps the query, so error() can give the reason.
        return { &query, query.prepare(sql) == 0 };
    }
    return { &query };
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _queries[key];
    ENFORCE(query._stmt);
    return { &query };
}

}
