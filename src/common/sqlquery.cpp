/*
 * Wraps one prepared SQLite statement: prepare() compiles the text, values are bound by position,
 * exec() or next() steps it, and the column readers take values from the current row. Outcomes are
 * kept in _errId and _error for the caller to read after a false return. A busy or locked database
 * is waited for on the calling thread before it counts as a failure. A failed bind raises a flag
 * that blocks exec() and next() until a reset or a new prepare(). While a statement is held, the
 * object is listed in its connection's _preparedQueries, and finish() undoes both.
 */
#include "sqlquery.h"

#include "asserts.h"
#include "sqldatabase.h"
#include "sqllogging.h"
#include "utility.h"

#include <QDateTime>
#include <QTime>

#include <sqlite3.h>

namespace VRN {

namespace {
    // Waiting blocks the calling thread: 20 sleeps of 100000 microseconds add up to about 2
    // seconds before a busy database is reported as an error.
    constexpr int sqliteRetries = 20;
    constexpr int sqliteRetrySleepUs = 100000;

    void sleepBeforeRetry()
    {
        Utility::usleep(sqliteRetrySleepUs);
    }

    bool isBusyOrLocked(int rc)
    {
        return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    }
}

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    if (_stmt) {
        finish();
    }
}

// The code is overwritten on each call but the text only on a failure, so after a success _error
// may still hold an earlier message; look at errorId() first. The message belongs to the
// connection and must be fetched before another call replaces it.
void SqlQuery::recordResult(int rc)
{
    _errId = rc;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    }
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    // Kept trimmed because isSelect() and isPragma() look at the first six characters; leading
    // blanks would hide the keyword.
    _sql = sql.trimmed();
    if (_stmt) {
        finish();
    }
    _bindFailed = false;
    if (_sql.isEmpty()) {
        return _errId;
    }

    if (!_db) {
        // The connection was closed (or never opened) under this object.
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("Database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }

    int n = 0;
    int rc = SQLITE_OK;
    do {
        rc = sqlite3_prepare_v2(_db, _sql.constData(), -1, &_stmt, nullptr);
        if (isBusyOrLocked(rc)) {
            sleepBeforeRetry();
        }
    } while (isBusyOrLocked(rc) && ++n < sqliteRetries);
    recordResult(rc);

    if (_errId != SQLITE_OK) {
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        // A plain SQL error means our own statement text is wrong. Anything
        // else (busy, I/O, a damaged file) is a run-time condition that the
        // caller handles as a failed statement.
        if ((_errId & 0xff) == SQLITE_ERROR) {
            // The low byte is the primary code, so an extended code such as 257 also counts as
            // SQLITE_ERROR (257 & 0xff = 1).
            ENFORCE(allow_failure, "SQLITE Prepare error");
        }
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
    } else {
        ASSERT(_stmt);
        _sqldb->_preparedQueries.insert(this);
        _returnsRows = isSelect() || isPragma();
    }
    return _errId;
}

bool SqlQuery::isSelect() const
{
    return QByteArrayView(_sql).first(qMin<qsizetype>(6, _sql.size())).compare("SELECT", Qt::CaseInsensitive) == 0;
}

bool SqlQuery::isPragma() const
{
    return QByteArrayView(_sql).first(qMin<qsizetype>(6, _sql.size())).compare("PRAGMA", Qt::CaseInsensitive) == 0;
}

// SQLite treats an unbound parameter as NULL, so running on after a failed bind could write or
// match the wrong rows. Both exec() and next() ask here first and give up.
bool SqlQuery::refuseAfterFailedBind()
{
    if (!_bindFailed) {
        return false;
    }
    _errId = SQLITE_RANGE;
    _error = QStringLiteral("A value could not be bound; the statement was not run");
    qCWarning(lcSql) << "Sqlite statement not run after a failed bind in" << _sql;
    return true;
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    if (refuseAfterFailedBind()) {
        return false;
    }

    // Rows of SELECT and PRAGMA statements are read with next().
    if (_returnsRows) {
        return true;
    }

    int rc = SQLITE_OK;
    int n = 0;
    do {
        rc = sqlite3_step(_stmt);
        if (rc == SQLITE_LOCKED) {
            // After SQLITE_LOCKED the statement has to be reset before it is stepped again.
            // sqlite3_reset() returns the code of the failed step, so rc stays SQLITE_LOCKED and
            // the loop goes on.
            rc = sqlite3_reset(_stmt);
            sleepBeforeRetry();
        } else if (rc == SQLITE_BUSY) {
            sleepBeforeRetry();
        }
    } while (isBusyOrLocked(rc) && ++n < sqliteRetries);
    recordResult(rc);

    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if ((_errId & 0xff) == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_db);
        }
    }
    // A statement that yields a row ends here with false and no warning: success means that it ran
    // to its end.
    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return result;
    }
    if (refuseAfterFailedBind()) {
        return result;
    }

    // Retries are limited to the first step: a reset rewinds the statement, so doing it after rows
    // were handed out would deliver them again. Read before stepping, because the step changes the
    // answer.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);

    int rc = sqlite3_step(_stmt);
    recordResult(rc);
    if (firstStep) {
        int n = 0;
        while (isBusyOrLocked(_errId) && n++ < sqliteRetries) {
            sqlite3_reset(_stmt);
            sleepBeforeRetry();
            recordResult(sqlite3_step(_stmt));
        }
    }

    result.ok = _errId == SQLITE_ROW || _errId == SQLITE_DONE;
    result.hasData = _errId == SQLITE_ROW;
    if (!result.ok) {
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    bindValueInternal(pos, QVariant(value));
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        ASSERT(false);
        _bindFailed = true;
        return;
    }

    int res = -1;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Unsigned 64-bit values go in as signed ones: 18446744073709551615 is stored as -1, and
        // int64Value() casts it back to the same number.
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::QDateTime: {
        const QString str = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        // The length is in bytes, so five characters make 10. SQLITE_TRANSIENT has SQLite copy the
        // text, which is needed because str ends with this block.
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), static_cast<int>(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QTime: {
        const QString str = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), static_cast<int>(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QString: {
        const QString str = value.toString();
        if (str.isNull()) {
            res = sqlite3_bind_null(_stmt, pos);
        } else {
            res = sqlite3_bind_text16(_stmt, pos, str.utf16(), static_cast<int>(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        }
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray ba = value.toByteArray();
        // An empty array still binds an empty text, never NULL.
        res = sqlite3_bind_text(_stmt, pos, ba.constData() ? ba.constData() : "", static_cast<int>(ba.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QString str = value.toString();
        res = sqlite3_bind_text16(_stmt, pos, str.utf16(), static_cast<int>(str.size() * sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    }
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
        _bindFailed = true;
        recordResult(res);
    }
    ASSERT(res == 0);
}

bool SqlQuery::nullValue(int index) const
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

QString SqlQuery::stringValue(int index) const
{
    // The text is requested before its size, because this call may convert the value to UTF-16 and
    // the byte count has to match the converted text. A NULL column gives a null QString.
    const auto *text = static_cast<const QChar *>(sqlite3_column_text16(_stmt, index));
    if (!text) {
        return QString();
    }
    return QString(text, sqlite3_column_bytes16(_stmt, index) / static_cast<int>(sizeof(QChar)));
}

int SqlQuery::intValue(int index) const
{
    return sqlite3_column_int(_stmt, index);
}

quint64 SqlQuery::int64Value(int index) const
{
    return static_cast<quint64>(sqlite3_column_int64(_stmt, index));
}

QByteArray SqlQuery::baValue(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

QString SqlQuery::error() const
{
    return _error;
}

int SqlQuery::errorId() const
{
    return _errId;
}

int SqlQuery::extendedErrorId() const
{
    return _db ? sqlite3_extended_errcode(_db) : _errId;
}

QByteArray SqlQuery::lastQuery() const
{
    return _sql;
}

int SqlQuery::numRowsAffected() const
{
    return _db ? sqlite3_changes(_db) : 0;
}

// Clearing _stmt makes a second call do nothing. While a statement is held, _sqldb is used here,
// so the connection object must still exist, also when the destructor calls.
void SqlQuery::finish()
{
    if (!_stmt) {
        return;
    }
    recordResult(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb) {
        _sqldb->_preparedQueries.remove(this);
    }
}

void SqlQuery::reset_and_clear_bindings()
{
    // The reset comes first: SQLite refuses new bindings on a statement that is still stepping.
    // Old values are cleared so that none slips into the next run.
    if (_stmt) {
        recordResult(sqlite3_reset(_stmt));
        recordResult(sqlite3_clear_bindings(_stmt));
    }
    _bindFailed = false;
}

}
