#include "sqldatabase.h"

#include "asserts.h"
#include "platform/filefront.h"
#include "sqllogging.h"
#include "sqlquery.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstring>

namespace VRN {

Q_LOGGING_CATEGORY(lcSql, "brightmere.sync.database.sql", QtInfoMsg)

namespace {
    constexpr int busyTimeoutMs = 5000;
    constexpr qint64 lowDiskSpaceLimit = 1000000;

    // Databases in a folder that a front of ours covers are opened below it
    // (a "/proc/self/fd/N/..." path): SQLite's shared memory mapped through
    // the front would make a killed program wait at its end for the front
    // that died with it. The default file system with one change: such a
    // path is used as given, since resolving the descriptor's link leads
    // back through the front.
    constexpr const char *belowVfsName = "quillmoor-below";
    sqlite3_vfs *defaultVfs = nullptr;

    int belowFullPathname(sqlite3_vfs *vfs, const char *path, int size, char *out)
    {
        if (path[0] != '/') {
            return defaultVfs->xFullPathname(vfs, path, size, out);
        }
        const size_t length = std::strlen(path);
        if (length + 1 > size_t(size)) {
            return SQLITE_CANTOPEN;
        }
        std::memcpy(out, path, length + 1);
        return SQLITE_OK;
    }

    const char *vfsBelow()
    {
        static const bool registered = [] {
            static sqlite3_vfs below;
            defaultVfs = sqlite3_vfs_find(nullptr);
            if (!defaultVfs) {
                return false;
            }
            below = *defaultVfs;
            below.pNext = nullptr;
            below.zName = belowVfsName;
            below.xFullPathname = belowFullPathname;
            return sqlite3_vfs_register(&below, 0) == SQLITE_OK;
        }();
        return registered ? belowVfsName : nullptr;
    }

    // Codes with which SQLite itself says the file is damaged or no database.
    bool isDamageCode(int code)
    {
        const int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }
}

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _db != nullptr;
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen()) {
        return true;
    }

    sqliteFlags |= SQLITE_OPEN_NOMUTEX;

    const QString below = Platform::FileFront::pathBelow(filename);
    _errId = sqlite3_open_v2(below.toUtf8().constData(), &_db, sqliteFlags, below == filename ? nullptr : vfsBelow());

    if (_errId != SQLITE_OK) {
        _error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(_errId));
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN && _db) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // sqlite3_open_v2 hands out a handle even on failure; close() frees it.
        close();
        return false;
    }

    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }

    sqlite3_busy_timeout(_db, busyTimeoutMs);

    return true;
}

bool SqlDatabase::checkFailedBecauseDamaged() const
{
    return isDamageCode(_errId);
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    // quick_check can fail on a damaged file; a full integrity_check would
    // take far longer on big journals.
    SqlQuery quick_check(*this);

    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CheckDbResult::CantPrepare;
    }
    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CheckDbResult::CantExec;
    }

    const auto step = quick_check.next();
    if (!step.ok) {
        // The check itself could not run to an answer.
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CheckDbResult::CantExec;
    }
    const QString result = step.hasData ? quick_check.stringValue(0) : QString();
    if (result != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << result;
        return CheckDbResult::NotOk;
    }

    return CheckDbResult::Ok;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        return false;
    }

    const auto checkResult = checkDb();
    if (checkResult == CheckDbResult::Ok) {
        return true;
    }

    // A check that could not run says nothing about the file: keep it.
    // Only a real answer, or SQLite calling the file damaged, removes it.
    if ((checkResult == CheckDbResult::CantPrepare || checkResult == CheckDbResult::CantExec) && !checkFailedBecauseDamaged()) {
        if (checkResult == CheckDbResult::CantPrepare) {
            const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).dir().absolutePath());
            if (freeSpace != -1 && freeSpace < lowDiskSpaceLimit) {
                qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
                close();
                return false;
            }
            if ((_errId & 0xff) == SQLITE_CANTOPEN) {
                qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
                close();
                return false;
            }
        }
        qCWarning(lcSql) << "Consistency check could not run, keeping the database:" << filename << _error;
        close();
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    close();
    // The companions belong to the broken file; left behind they would be
    // applied to the new, empty one.
    for (const char *suffix : { "", "-wal", "-shm", "-journal" }) {
        const QString path = filename + QLatin1String(suffix);
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            qCWarning(lcSql) << "Could not remove broken database file" << path;
        }
    }

    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    if (!openHelper(filename, SQLITE_OPEN_READONLY)) {
        return false;
    }

    if (checkDb() != CheckDbResult::Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }

    return true;
}

QString SqlDatabase::error() const
{
    const QString err(_error);
    return err;
}

int SqlDatabase::errorId() const
{
    return _errId;
}

void SqlDatabase::close()
{
    if (_db) {
        const auto queries = _preparedQueries;
        for (auto *q : queries) {
            q->finish();
        }
        _errId = sqlite3_close(_db);
        if (_errId != SQLITE_OK) {
            _error = QString::fromUtf8(sqlite3_errmsg(_db));
            qCWarning(lcSql) << "Closing database failed" << _error;
        }
        _db = nullptr;
    }
}

bool SqlDatabase::execute(const char *statement)
{
    if (!_db) {
        return false;
    }
    _errId = sqlite3_exec(_db, statement, nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    }
    return _errId == SQLITE_OK;
}

bool SqlDatabase::transaction()
{
    return execute("BEGIN");
}

bool SqlDatabase::commit()
{
    return execute("COMMIT");
}

bool SqlDatabase::rollback()
{
    return execute("ROLLBACK");
}

sqlite3 *SqlDatabase::sqliteDb()
{
    return _db;
}

}
