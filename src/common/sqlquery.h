#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace VRN {

class SqlDatabase;
class PreparedSqlQueryManager;

// One statement on one connection.
class DORV_EXPORT SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)
public:
    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };

    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    // Prepares at once; a plain SQL error in the text ends the process.
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    // Returns SQLite's result code, 0 on success. Unless allow_failure is
    // set, a syntax or schema error in the text (SQLITE_ERROR) ends the
    // process; run-time failures (busy, I/O, damaged file) are returned.
    int prepare(const QByteArray &sql, bool allow_failure = false);

    template <class T>
    void bindValue(int pos, const T &value)
    {
        bindValueInternal(pos, QVariant::fromValue(value));
    }
    void bindValue(int pos, const QByteArray &value);

    // Runs a statement that returns no rows. SELECT and PRAGMA statements
    // are only checked here; their rows are read with next().
    bool exec();
    NextResult next();

    QString stringValue(int index) const;
    int intValue(int index) const;
    quint64 int64Value(int index) const;
    QByteArray baValue(int index) const;
    bool nullValue(int index) const;

    int numRowsAffected() const;
    QString error() const;
    int errorId() const;
    // SQLite's extended result code of the last call.
    int extendedErrorId() const;
    QByteArray lastQuery() const;
    bool isSelect() const;
    bool isPragma() const;
    // False after a value could not be bound; the statement then refuses to
    // run until it is reset.
    bool bindingsOk() const { return !_bindFailed; }
    bool isPrepared() const { return _stmt != nullptr; }

    void reset_and_clear_bindings();

private:
    void bindValueInternal(int pos, const QVariant &value);
    void finish();
    void recordResult(int rc);
    bool refuseAfterFailedBind();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;
    bool _bindFailed = false;
    // SELECT or PRAGMA: exec() leaves the stepping to next().
    bool _returnsRows = false;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

}
