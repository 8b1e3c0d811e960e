#pragma once

// Helpers for journal tests: raw access to a journal file while the journal
// itself is closed, and journals as older program versions left them.

#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"

#include <sqlite3.h>

#include <QByteArrayList>
#include <QString>
#include <QVariant>

namespace VRN::Test {

// The journal's parent_hash function, for raw connections that write rows
// covered by its index.
inline void registerParentHash(SqlDatabase &db)
{
    auto fn = [](sqlite3_context *ctx, int, sqlite3_value **argv) {
        const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
        const qsizetype slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
    };
    sqlite3_create_function(db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn, nullptr, nullptr);
}

// Runs statements on a file; false at the first failure.
inline bool runSql(const QString &file, const QByteArrayList &statements)
{
    SqlDatabase db;
    if (!db.openOrCreateReadWrite(file)) {
        return false;
    }
    registerParentHash(db);
    for (const auto &sql : statements) {
        SqlQuery q(db);
        if (q.prepare(sql, true) != 0) {
            return false;
        }
        if (q.isSelect() || q.isPragma() ? !q.next().ok : !q.exec()) {
            return false;
        }
    }
    return true;
}

// Column 0 of every row of a query, as text.
inline QStringList querySql(const QString &file, const QByteArray &sql)
{
    SqlDatabase db;
    QStringList result;
    if (!db.openOrCreateReadWrite(file)) {
        return { QStringLiteral("<open failed>") };
    }
    SqlQuery q(db);
    if (q.prepare(sql, true) != 0) {
        return { QStringLiteral("<prepare failed>") };
    }
    while (q.next().hasData) {
        result.append(q.nullValue(0) ? QStringLiteral("<null>") : q.stringValue(0));
    }
    return result;
}

inline QStringList tableColumns(const QString &file, const QByteArray &table)
{
    return querySql(file, "SELECT name FROM pragma_table_info('" + table + "')");
}

// The journal schema before any of the upgrades: the first tables with
// their first columns, no version table.
inline QByteArrayList originalSchema()
{
    return {
        "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode "
        "INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));",
        "CREATE TABLE downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));",
        "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime "
        "INTEGER(8),PRIMARY KEY(path));",
        "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring "
        "VARCHAR[4096],PRIMARY KEY(path));",
        "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);",
    };
}

// A journal as a program of the given version left it: the schema of that
// time (everything up to the lock columns, quota columns without default
// when `quotaWithoutDefault`), one directory and one file row.
inline QByteArrayList versionedSchema(int major, int minor, int patch, bool quotaWithoutDefault = false)
{
    QByteArrayList sql = originalSchema();
    for (const char *column : { "fileid VARCHAR(128)", "remotePerm VARCHAR(128)", "filesize BIGINT", "ignoredChildrenRemote INT",
             "contentChecksum TEXT", "contentChecksumTypeId INTEGER", "e2eMangledName TEXT", "isE2eEncrypted INTEGER",
             "e2eCertificateFingerprint TEXT", "isShared INTEGER", "lastShareStateFetchedTimestmap INTEGER", "sharedByMe INTEGER" }) {
        sql.append(QByteArray("ALTER TABLE metadata ADD COLUMN ") + column + ";");
    }
    sql.append("CREATE INDEX metadata_fileid ON metadata(fileid);");
    if (quotaWithoutDefault) {
        for (const char *column : { "lock INTEGER", "lockType INTEGER", "lockOwnerDisplayName TEXT", "lockOwnerId TEXT",
                 "lockOwnerEditor TEXT", "lockTime INTEGER", "lockTimeout INTEGER", "lockToken TEXT", "isLivePhoto INTEGER",
                 "livePhotoFile TEXT", "quotaBytesUsed BIGINT", "quotaBytesAvailable BIGINT" }) {
            sql.append(QByteArray("ALTER TABLE metadata ADD COLUMN ") + column + ";");
        }
    }
    sql.append("CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));");
    sql.append(QStringLiteral("INSERT INTO version VALUES (%1, %2, %3, '');").arg(major).arg(minor).arg(patch).toUtf8());
    return sql;
}

}
