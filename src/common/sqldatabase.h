#pragma once

#include "dorvlib.h"

#include <QSet>
#include <QString>

struct sqlite3;

namespace VRN {

class SqlQuery;

// One SQLite connection, opened without SQLite's own mutex: callers make
// sure only one thread uses it (and its statements) at a time.
class DORV_EXPORT SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)
public:
    enum class CheckDbResult {
        Ok = 0,
        CantPrepare,
        CantExec,
        NotOk,
    };

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const;
    // Opens or creates the file. A file whose consistency check reports
    // damage is removed (with its companions) and created anew; a check
    // that cannot run fails the open and leaves the file alone.
    bool openOrCreateReadWrite(const QString &filename);
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    bool rollback();
    void close();
    QString error() const;
    int errorId() const;
    sqlite3 *sqliteDb();

private:
    // One statement without results; its error kept as the others are.
    bool execute(const char *statement);
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    bool checkFailedBecauseDamaged() const;

    sqlite3 *_db = nullptr;
    QString _error;
    int _errId = 0;
    QSet<SqlQuery *> _preparedQueries;

    friend class SqlQuery;
};

}
