// Tables, version row and upgrades of the journal.

#include "syncjournaldb.h"

#include "quillmoorversion.h"
#include "sqlquery.h"
#include "syncjournaldblogging.h"

#include <sqlite3.h>

namespace VRN {

namespace {
    // Creates the journal's tables, keeps the row with the client version, and brings tables of
    // older journals up to the present columns and indexes. createTables has to succeed first:
    // updateVersion reads the version table, and updateDatabaseStructure takes a table without
    // columns for a failure. The upgrade compares the columns found by tableColumns with those it
    // needs and adds the missing ones, so running it again on a current journal adds none.
    // Failures go through sqlFail, and later steps check that the connection is still open. None
    // of the methods here takes _mutex itself.
    struct TableDefinition
    {
        const char *sql;
        // Passed to sqlFail to say which statement went wrong.
        const char *failureContext;
    };

    // IF NOT EXISTS leaves a table that is already there untouched, whatever its columns. A column
    // added only here would therefore reach new journals but not existing ones; those need a step
    // in the update functions below as well.
    const TableDefinition tables[] = {
        { "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid "
          "INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));",
            "Create table metadata" },
        { "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));",
            "Create table key_value_store" },
        { "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount "
          "INTEGER,PRIMARY KEY(path));",
            "Create table downloadinfo" },
        { "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size "
          "INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));",
            "Create table uploadinfo" },
        { "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount "
          "INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));",
            "Create table blacklist" },
        { "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));",
            "Create table async_poll" },
        { "CREATE TABLE IF NOT EXISTS movedaside(aside TEXT PRIMARY KEY,origin TEXT,target TEXT,fileid TEXT);", "Create table movedaside" },
        { "CREATE TABLE IF NOT EXISTS localmovedaside(aside TEXT PRIMARY KEY);", "Create table localmovedaside" },
        { "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);", "Create table selectivesync" },
        { "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);", "Create table checksumtype" },
        { "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);", "Create table datafingerprint" },
        { "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);", "Create table flags" },
        { "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);",
            "Create table conflicts" },
        { "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath "
          "TEXT UNIQUE);",
            "Create table caseconflicts" },
        { "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));",
            "Create table version" },
        { "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));",
            "Create table e2EeLockedFolders" },
    };
}

// Statements that shape the schema may fail on a file another program
// left in an odd state; such failures take the error path and never end
// the process.

SyncJournalDb::CreateTablesResult SyncJournalDb::createTables()
{
    // One query object is prepared anew for each table, in list order, and the first failure ends
    // the run.
    SqlQuery createQuery(_db);
    bool first = true;
    for (const auto &table : tables) {
        createQuery.prepare(table.sql, /*allow_failure=*/true);
        if (!createQuery.exec()) {
            // Outside DELETE mode, SQLite's write-ahead log needs a shared-memory file, and
            // SQLITE_IOERR_SHMMAP reports that it couldn't be mapped. Only the first statement may
            // trigger the fallback, and the test for "DELETE" makes sure that a retry which fails
            // again ends in the normal error path and not in another retry.
            if (first && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
                && createQuery.extendedErrorId() == SQLITE_IOERR_SHMMAP) {
                qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
                _journalMode = "DELETE";
                commitTransaction();
                // The connection is closed when RetryInDeleteMode is returned, so the caller must
                // open it again before it calls createTables once more.
                closeConnection();
                return CreateTablesResult::RetryInDeleteMode;
            }
            sqlFail(QString::fromLatin1(table.failureContext), createQuery);
            return CreateTablesResult::Failed;
        }
        first = false;
    }
    return CreateTablesResult::Ok;
}

// Compares the stored version with the running one and updates the row. The result says whether
// this worked; forceRemoteDiscovery says separately whether the stored data is too old, or of
// unknown age, to skip a remote discovery.
bool SyncJournalDb::updateVersion(bool *forceRemoteDiscovery)
{
    *forceRemoteDiscovery = false;

    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
    const auto row = versionQuery.next();
    // A failed read must not pass for an empty table: the branch below would then insert a second
    // row, and the table has no key to prevent that.
    if (!row.ok) {
        return sqlFail(QStringLiteral("Update version"), versionQuery);
    }
    if (!row.hasData) {
        // A new journal, or one from before the version table.
        SqlQuery createQuery(_db);
        createQuery.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        createQuery.bindValue(1, QUILLMOOR_VERSION_MAJOR);
        createQuery.bindValue(2, QUILLMOOR_VERSION_MINOR);
        createQuery.bindValue(3, QUILLMOOR_VERSION_PATCH);
        // The fourth column, custom, takes the build number. The values go in by position, so
        // their order must follow the CREATE TABLE statement.
        createQuery.bindValue(4, quint64(QUILLMOOR_VERSION_BUILD));
        if (!createQuery.exec()) {
            return sqlFail(QStringLiteral("Update version"), createQuery);
        }
        *forceRemoteDiscovery = true;
        return true;
    }

    const int major = versionQuery.intValue(0);
    const int minor = versionQuery.intValue(1);
    const int patch = versionQuery.intValue(2);

    // Matches exactly 1.8.0 and 1.8.1; 1.8.2 doesn't force a discovery here. These checks look at
    // the old numbers and so come before the row is overwritten.
    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromTovaro_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }

    // Older clients did not store all the data needed to skip discovery.
    if (major == 2 && minor < 3) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }

    // Nothing is written when all three numbers agree, and the encryption migration further down
    // is skipped. A difference in the build number alone doesn't count as a new version.
    if (major == QUILLMOOR_VERSION_MAJOR && minor == QUILLMOOR_VERSION_MINOR && patch == QUILLMOOR_VERSION_PATCH) {
        return true;
    }

    SqlQuery updateQuery(_db);
    updateQuery.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 WHERE major=?5 AND minor=?6 AND patch=?7;");
    updateQuery.bindValue(1, QUILLMOOR_VERSION_MAJOR);
    updateQuery.bindValue(2, QUILLMOOR_VERSION_MINOR);
    updateQuery.bindValue(3, QUILLMOOR_VERSION_PATCH);
    updateQuery.bindValue(4, quint64(QUILLMOOR_VERSION_BUILD));
    // The old numbers select the row to change, so the update hits the row that was just read.
    updateQuery.bindValue(5, major);
    updateQuery.bindValue(6, minor);
    updateQuery.bindValue(7, patch);
    if (!updateQuery.exec()) {
        return sqlFail(QStringLiteral("Update version"), updateQuery);
    }

    // Applies to journals last written by 3.16 or earlier, whatever the patch number: 3.16.9 is
    // migrated, 3.17.0 isn't. A failure is logged but doesn't make the version update fail.
    if (major < 3 || (major == 3 && minor <= 16)) {
        if (!ensureCorrectEncryptionStatus()) {
            qCWarning(lcDb) << "Failed to update the encryption status";
        }
    }
    return true;
}

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";

    // Sets isE2eEncrypted to 4 on rows of type 0 or 2 that hold 0 although the row of their direct
    // parent holds another number. If "a" holds 1 and "a/b" holds 0, "a/b" becomes 4. Null matches
    // neither comparison, so such rows are left alone. The statement needs the isE2eEncrypted
    // column and the function parent_hash, which isn't built into SQLite and has to be registered
    // on the connection.
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetE2eeStatusMigrationQuery,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 AND "
                          "(invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata parentFolder WHERE "
                          "parent_hash(invalidItem.path) = parentFolder.phash AND parentFolder.isE2eEncrypted <> 0)"),
        _db);
    if (!query) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query.error();
        return false;
    }
    return true;
}

// The blacklist is upgraded only after metadata succeeded, because a failure there may have closed
// the connection.
bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure()) {
        return false;
    }
    return updateErrorBlacklistTableStructure();
}

// An empty list means that the table is missing or couldn't be read, since a table in SQLite has
// at least one column. Callers rely on this and treat an empty list as failure.
QByteArrayList SyncJournalDb::tableColumns(const QByteArray &table)
{
    QByteArrayList columns;
    if (!checkConnect()) {
        return columns;
    }
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec()) {
        return columns;
    }
    while (query.next().hasData) {
        // Field 1 of a table_info row is the column's name; field 0 is its index.
        columns.append(query.baValue(1));
    }
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

// SQLite reports null in dflt_value for a column declared without a default. False is also
// returned when the query fails or the column doesn't exist, so the caller first makes sure that
// the column is there.
bool SyncJournalDb::hasDefaultValue(const QString &columnName)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';").arg(columnName).toLatin1());
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(columnName), query);
        return false;
    }
    if (query.next().hasData) {
        return !query.nullValue(0);
    }
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

// Drops the column together with its stored values and commits at once. The column lists held by
// callers don't change, so they have to be read again before they are used to decide what is
// missing.
bool SyncJournalDb::removeColumn(const QString &columnName)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toLatin1(), /*allow_failure=*/true);
    if (!query.exec()) {
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(columnName), query);
    }
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName));
    return true;
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    // A snapshot: addColumn consults it but doesn't add the new names to it. It stays valid as
    // long as each column is requested once and none is dropped.
    auto columns = tableColumns("metadata");
    // Remembers any failed step. The upgrade goes on with the remaining steps while the connection
    // is open, and the failure shows in the final result.
    bool re = true;

    // Each step stops the upgrade once a failure has closed the connection:
    // nothing may run on a closed one.
    auto connectionLost = [&] { return !_db.isOpen(); };

    // Builds the statement from its parts. For fileid it runs "ALTER TABLE metadata ADD COLUMN
    // fileid VARCHAR(128);" and, with withIndex set, "CREATE INDEX metadata_fileid ON
    // metadata(fileid);". The names are pasted into the SQL because SQLite can't bind identifiers,
    // so they must be fixed names from the code.
    auto addColumn = [&](const QString &name, const QByteArray &type, bool withIndex = false, const QByteArray &defaultClause = {}) {
        if (connectionLost() || columns.contains(name.toLatin1())) {
            return;
        }
        SqlQuery query(_db);
        QByteArray sql = "ALTER TABLE metadata ADD COLUMN " + name.toLatin1() + " " + type;
        if (!defaultClause.isEmpty()) {
            sql += " " + defaultClause;
        }
        sql += ";";
        query.prepare(sql, /*allow_failure=*/true);
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name), query);
            re = false;
            return;
        }
        if (withIndex) {
            // Reached only when the column was added just now, which is why there is no IF NOT
            // EXISTS: a new column can't have an index yet.
            query.prepare(QStringLiteral("CREATE INDEX metadata_%1 ON metadata(%1);").arg(name).toLatin1(), /*allow_failure=*/true);
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1").arg(name), query);
                re = false;
                return;
            }
        }
        commitInternal(QStringLiteral("update database structure: add %1 column").arg(name));
    };

    // Returns true only if the statement ran, so that callers can make a later step depend on it.
    // An empty commitContext skips the commit and leaves the change to a later one.
    auto runStep = [&](const QByteArray &sql, const QString &failureContext, const QString &commitContext) {
        if (connectionLost()) {
            return false;
        }
        SqlQuery query(_db);
        query.prepare(sql, /*allow_failure=*/true);
        if (!query.exec()) {
            sqlFail(failureContext, query);
            re = false;
            return false;
        }
        if (!commitContext.isEmpty()) {
            commitInternal(commitContext);
        }
        return true;
    };

    // Without this check an unreadable table would look like one that lacks every column, and each
    // addColumn would try to add its column again.
    if (columns.isEmpty()) {
        return false;
    }

    // Has to come before the index on CAST(fileid AS INTEGER) below, which can't be created
    // without the column.
    addColumn(QStringLiteral("fileid"), "VARCHAR(128)", true);
    addColumn(QStringLiteral("remotePerm"), "VARCHAR(128)");
    addColumn(QStringLiteral("filesize"), "BIGINT");

    runStep("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);", QStringLiteral("updateMetadataTableStructure: create index inode"),
        QStringLiteral("update database structure: add inode index"));
    runStep("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);", QStringLiteral("updateMetadataTableStructure: create index path"),
        QStringLiteral("update database structure: add path index"));
    // An index on an expression is used only by queries that contain the same expression, here
    // parent_hash(path). SQLite also demands that such a function be deterministic, and calls it
    // for each row written, so it must be registered on any connection that changes metadata.
    runStep("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        QStringLiteral("updateMetadataTableStructure: create index parent"), QStringLiteral("update database structure: add parent index"));
    // Serves the file-id look-up of push messages, which compares the ids as
    // numbers; older journals gain it when they are opened.
    runStep("CREATE INDEX IF NOT EXISTS metadata_fileid_number ON metadata(CAST(fileid AS INTEGER));",
        QStringLiteral("updateMetadataTableStructure: create index fileid number"),
        QStringLiteral("update database structure: add fileid number index"));

    // These columns have no default, so rows written before the upgrade read as null.
    // e2eMangledName and isE2eEncrypted must exist before the two e2e indexes further down are
    // created.
    addColumn(QStringLiteral("ignoredChildrenRemote"), "INT");
    addColumn(QStringLiteral("contentChecksum"), "TEXT");
    addColumn(QStringLiteral("contentChecksumTypeId"), "INTEGER");
    addColumn(QStringLiteral("e2eMangledName"), "TEXT");
    addColumn(QStringLiteral("isE2eEncrypted"), "INTEGER");
    addColumn(QStringLiteral("e2eCertificateFingerprint"), "TEXT");
    addColumn(QStringLiteral("isShared"), "INTEGER");
    addColumn(QStringLiteral("lastShareStateFetchedTimestmap"), "INTEGER");
    addColumn(QStringLiteral("sharedByMe"), "INTEGER");

    if (connectionLost()) {
        return false;
    }
    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty()) {
        return false;
    }
    // New journals get this column from the CREATE TABLE statement, so the step runs only for an
    // uploadinfo table made without it.
    if (!uploadInfoColumns.contains("contentChecksum")) {
        runStep("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
            QStringLiteral("updateMetadataTableStructure: add contentChecksum column"),
            QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    if (connectionLost()) {
        return false;
    }
    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty()) {
        return false;
    }
    // The CREATE TABLE statement for conflicts has no basePath, so new journals receive the column
    // here too. The empty commit context leaves it to the commit after the e2e indexes.
    if (!conflictsColumns.contains("basePath")) {
        runStep("ALTER TABLE conflicts ADD COLUMN basePath TEXT;", QStringLiteral("updateMetadataTableStructure: add basePath column"), QString());
    }

    // The second index is tried only after the first was created, and the commit that follows it
    // covers both.
    if (runStep("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
            QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"), QString())) {
        runStep("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
            QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"),
            QStringLiteral("update database structure: add e2eMangledName index"));
    }

    addColumn(QStringLiteral("lock"), "INTEGER");
    addColumn(QStringLiteral("lockType"), "INTEGER");
    addColumn(QStringLiteral("lockOwnerDisplayName"), "TEXT");
    addColumn(QStringLiteral("lockOwnerId"), "TEXT");
    addColumn(QStringLiteral("lockOwnerEditor"), "TEXT");
    addColumn(QStringLiteral("lockTime"), "INTEGER");
    addColumn(QStringLiteral("lockTimeout"), "INTEGER");
    addColumn(QStringLiteral("lockToken"), "TEXT");

    if (connectionLost()) {
        return false;
    }
    // Unlike the steps above, a failure here ends the upgrade at once, so the columns below aren't
    // added in this run. Since existing columns and indexes are skipped, a later run can pick up
    // from here.
    if (!runStep("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
            QStringLiteral("caseconflictsTableStructure: create index basePath"), QStringLiteral("update database structure: add basePath index"))) {
        return false;
    }

    addColumn(QStringLiteral("isLivePhoto"), "INTEGER");
    addColumn(QStringLiteral("livePhotoFile"), "TEXT");

    // Quota columns written without their default are made again with it.
    if (connectionLost()) {
        return false;
    }
    bool lastRemovalSucceeded = false;
    bool removalAttempted = false;
    for (const auto *name : { "quotaBytesUsed", "quotaBytesAvailable" }) {
        if (connectionLost()) {
            return false;
        }
        const QString column = QString::fromLatin1(name);
        // A column that is absent, as in a new journal, needs no removal and is simply added
        // below.
        if (columns.contains(name) && !hasDefaultValue(column)) {
            // hasDefaultValue also answers false when its query fails, and that failure may have
            // closed the connection. Without this check the missing answer would be taken for a
            // missing default and the drop attempted on a closed connection.
            if (connectionLost()) {
                return false;
            }
            removalAttempted = true;
            lastRemovalSucceeded = removeColumn(column);
            if (!lastRemovalSucceeded) {
                re = false;
            }
        }
    }
    if (removalAttempted && lastRemovalSucceeded) {
        // addColumn skips names found in the list. With the old list a dropped column would still
        // count as present and wouldn't be made again.
        columns = tableColumns("metadata");
    }

    // SQLite accepts NOT NULL for an added column only with a default that isn't null. Rows
    // already in the table read -1 here, including those whose earlier value went with the dropped
    // column.
    addColumn(QStringLiteral("quotaBytesUsed"), "BIGINT", false, "DEFAULT -1 NOT NULL");
    addColumn(QStringLiteral("quotaBytesAvailable"), "BIGINT", false, "DEFAULT -1 NOT NULL");

    // False if any step failed, even when the ones after it succeeded, and also when the
    // connection was lost without a step noticing.
    return re && !connectionLost();
}

// Brings the blacklist table up to date in the same way, with each missing column tested against
// the list read at the start.
bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    bool re = true;

    if (columns.isEmpty()) {
        return false;
    }

    // Differs from the helper of the same name above: it leaves committing to the caller, and a
    // closed connection is itself recorded as a failure, because the final return looks at re
    // alone.
    auto runStep = [&](const QByteArray &sql, const QString &failureContext) {
        if (!_db.isOpen()) {
            re = false;
            return false;
        }
        SqlQuery query(_db);
        query.prepare(sql, /*allow_failure=*/true);
        if (!query.exec()) {
            sqlFail(failureContext, query);
            re = false;
            return false;
        }
        return true;
    };

    // lastTryTime stands for the pair here. ignoreDuration is tried only if the first column was
    // added, and the commit follows only if both were.
    if (!columns.contains("lastTryTime")) {
        if (runStep("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);", QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"))
            && runStep("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);",
                QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"))) {
            commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"));
        }
    }
    if (!columns.contains("renameTarget")) {
        if (runStep("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);", QStringLiteral("updateBlacklistTableStructure: Add renameTarget"))) {
            commitInternal(QStringLiteral("update database structure: add renameTarget col"));
        }
    }
    if (!columns.contains("errorCategory")) {
        if (runStep("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);", QStringLiteral("updateBlacklistTableStructure: Add errorCategory"))) {
            commitInternal(QStringLiteral("update database structure: add errorCategory col"));
        }
    }
    if (!columns.contains("requestId")) {
        if (runStep("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", QStringLiteral("updateBlacklistTableStructure: Add requestId"))) {
            commitInternal(QStringLiteral("update database structure: add requestId col"));
        }
    }

    // The primary key compares paths case by case; with nocase, "A/b" and "a/B" are equal in this
    // index, which serves look-ups that ignore ASCII case. It runs on each upgrade, and IF NOT
    // EXISTS makes it do nothing once the index is there.
    runStep("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
        QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"));

    return re;
}

}
