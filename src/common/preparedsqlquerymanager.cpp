#include "preparedsqlquerymanager.h"

#include "asserts.h"
#include "sqldatabase.h"

namespace VRN {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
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
    ENFORCE(!query._sqldb || &db == query._sqldb);
    if (!query._stmt) {
        query._sqldb = &db;
        query._db = db.sqliteDb();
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
