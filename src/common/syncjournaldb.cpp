/*
 * Looks after the SQLite journal of a sync folder: picks its name, moves a legacy file, opens it
 * and groups writes into transactions. checkConnect() is the centre: it opens the file on demand,
 * applies settings, brings the schema up to date and prepares statements, or answers at once when
 * the connection is up. Entry points such as open() and commit() take _mutex; since checkConnect()
 * in turn calls locking methods such as close(), the mutex must be recursive. _transaction tracks
 * whether a transaction is open, and closeConnection() clears it. Failures are kept in _lastError
 * until clearLastError().
 */
#include "syncjournaldb.h"

#include "asserts.h"
#include "filesystembase.h"
#include "pathhash.h"
#include "sqlquery.h"
#include "syncjournaldblogging.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcDb, "brightmere.sync.database", QtInfoMsg)

namespace {

    // SQLite mode settings from the environment, read once per process. Only
    // SQLite's own keywords are taken; anything else falls back to the default.
    struct SqliteEnvironment
    {
        QByteArray journalMode;
        QByteArray lockingMode;
        QByteArray tempStore;
    };

    QByteArray keywordFromEnvironment(const char *name, const QList<QByteArray> &keywords)
    {
        const QByteArray value = qgetenv(name).trimmed();
        if (value.isEmpty()) {
            return {};
        }
        const QByteArray upper = value.toUpper();
        if (keywords.contains(upper)) {
            return upper;
        }
        qCWarning(lcDb) << "Ignoring unknown value of" << name << ":" << value << "- using the default";
        return {};
    }

    const SqliteEnvironment &sqliteEnvironment()
    {
        static const SqliteEnvironment env {
            keywordFromEnvironment("HARROWFIELD_SQLITE_JOURNAL_MODE", { "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF" }),
            keywordFromEnvironment("HARROWFIELD_SQLITE_LOCKING_MODE", { "NORMAL", "EXCLUSIVE" }),
            keywordFromEnvironment("HARROWFIELD_SQLITE_TEMP_STORE", { "DEFAULT", "FILE", "MEMORY", "0", "1", "2" }),
        };
        return env;
    }

    // Runs inside SQLite at each commit, including those of single statements outside a
    // transaction. A non-zero return would turn the commit into a rollback.
    int countCommit(void *counter)
    {
        ++*static_cast<qint64 *>(counter);
        return 0; // the commit goes ahead
    }

    // Hashes the part of a path before its last slash. "a/b/c.txt" has that slash at offset 3, so
    // "a/b" is hashed; "c.txt" has none, so zero bytes are hashed. NULL stays NULL. It must use
    // the same hash as getPHash() for the two to be comparable.
    void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        if (!text) {
            sqlite3_result_null(ctx);
            return;
        }
        const int length = sqlite3_value_bytes(argv[0]);
        const char *lastSlash = nullptr;
        for (const char *p = text + length - 1; p >= text; --p) {
            if (*p == '/') {
                lastSlash = p;
                break;
            }
        }
        const qsizetype parentLength = lastSlash ? lastSlash - text : 0;
        sqlite3_result_int64(ctx, journalPathHash(text, parentLength));
    }

}

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFile(dbFilePath)
    , _dbFileInfo(dbFilePath)
{
    // Asked once per operation: keep the file's native name, not its state.
    _dbFileInfo.setCaching(false);
    // The case-clash slot takes it, also through queued calls.
    qRegisterMetaType<ConflictRecord>();

    _journalMode = sqliteEnvironment().journalMode;
    if (_journalMode.isEmpty()) {
        const QString fileSystem = FileSystem::volumeFileSystemName(_dbFile);
        qCInfo(lcDb) << "Detected filesystem" << fileSystem << "for" << _dbFile;
        if (fileSystem.contains(QLatin1String("FAT"))) {
            qCInfo(lcDb) << "Filesystem contains FAT - using DELETE journal mode";
            _journalMode = "DELETE";
        } else {
            _journalMode = "WAL";
        }
    }
}

SyncJournalDb::~SyncJournalDb()
{
    if (isOpen()) {
        close();
    }
}

// The name depends on user, URL and remote path alone, so the same combination finds its journal
// again; a change to the key format would make it start with a new one. Six digest bytes give 12
// hex digits, so the name is 21 characters long: ".sync_", the digits and ".db".
QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Make sure the folder takes a file of that name; the name is kept anyway.
    QFile file(QDir(localPath).filePath(journalPath));
    if (!file.exists()) {
        if (file.open(QIODevice::ReadWrite)) {
            file.close();
            file.remove();
        } else {
            qCWarning(lcDb) << "Could not find a writable database path" << file.fileName() << file.errorString();
        }
    }
    return journalPath;
}

// localPath has to end with a slash, since the legacy name is simply appended. True is also
// returned when there was nothing to move, false when a file operation failed.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QLatin1String(".dorv_journal.db");
    if (!FileSystem::fileExists(oldDbName)) {
        return true;
    }
    const QString oldDbNameShm = oldDbName + QStringLiteral("-shm");
    const QString oldDbNameWal = oldDbName + QStringLiteral("-wal");

    const QString newDbName = absoluteJournalPath;
    const QString newDbNameShm = newDbName + QStringLiteral("-shm");
    const QString newDbNameWal = newDbName + QStringLiteral("-wal");

    // A journal under the current name is never given up for a legacy one.
    if (FileSystem::fileExists(newDbName)) {
        qCInfo(lcDb) << "Database migration: a journal already exists at" << newDbName << "- leaving" << oldDbName << "alone";
        return true;
    }

    // Companions without their journal would be applied to the moved file.
    QString error;
    if (FileSystem::fileExists(newDbNameWal) && !FileSystem::remove(newDbNameWal, &error)) {
        qCWarning(lcDb) << "Database migration: Could not remove db WAL file" << newDbNameWal << "due to" << error;
        return false;
    }
    if (FileSystem::fileExists(newDbNameShm) && !FileSystem::remove(newDbNameShm, &error)) {
        qCWarning(lcDb) << "Database migration: Could not remove db SHM file" << newDbNameShm << "due to" << error;
        return false;
    }

    // The -wal file may hold commits that are not yet in the main file, and SQLite finds it by
    // name, so it has to follow the journal to its new name. The companions are optional; the
    // journal itself was checked above.
    const std::pair<QString, QString> moves[] = { { oldDbName, newDbName }, { oldDbNameWal, newDbNameWal }, { oldDbNameShm, newDbNameShm } };
    for (const auto &[from, to] : moves) {
        if (from != oldDbName && !FileSystem::fileExists(from)) {
            continue;
        }
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            return false;
        }
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return journalPathHash(path);
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFile.isEmpty() && FileSystem::fileExists(_dbFile);
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFile;
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

// Does not commit: what the open transaction wrote is dropped unless the caller commits first. The
// caller holds the mutex.
void SyncJournalDb::closeConnection()
{
    _db.close();
    _heldDbFile.release();
    // SQLite ends an open transaction with the connection.
    _transaction = 0;
    // Ids belong to one file; the next connection may find another one.
    _checksumTypeCache.clear();
}

bool SyncJournalDb::prepareConnectionSettings()
{
    const auto &env = sqliteEnvironment();
    SqlQuery pragma(_db);

    // Each prepare() finalizes the statement before it, so one query object serves all settings.
    // With step set, next() runs the statement and fetches one row; the label logs the value
    // SQLite settled on, which is not compared with the one asked for.
    auto run = [&](const QByteArray &sql, bool step, const char *label) -> bool {
        if (pragma.prepare(sql) != SQLITE_OK) {
            qCWarning(lcDb) << "Could not apply database setting" << sql << pragma.error();
            return false;
        }
        if (!pragma.exec()) {
            return false;
        }
        if (step) {
            const auto result = pragma.next();
            if (!result.ok) {
                return false;
            }
            if (label) {
                qCInfo(lcDb) << label << pragma.stringValue(0);
            }
        }
        return true;
    };

    if (!run("SELECT sqlite_version();", true, "sqlite3 version")) {
        return false;
    }

    // Set before the journal mode: with EXCLUSIVE in force at the first WAL access, SQLite keeps
    // the WAL index in its own memory instead of a -shm file.
    const QByteArray lockingMode = env.lockingMode.isEmpty() ? QByteArray("EXCLUSIVE") : env.lockingMode;
    if (!run("PRAGMA locking_mode=" + lockingMode + ";", true, "sqlite3 locking_mode=")) {
        return false;
    }

    if (!run("PRAGMA journal_mode=" + _journalMode + ";", true, "sqlite3 journal_mode=")) {
        return false;
    }

    if (!env.tempStore.isEmpty()) {
        if (!run("PRAGMA temp_store = " + env.tempStore + ";", false, nullptr)) {
            return false;
        }
        qCInfo(lcDb) << "sqlite3 with temp_store =" << env.tempStore;
    }

    // In WAL mode, NORMAL can lose the latest commits at a power failure but keeps the file
    // consistent; the other journal modes get the stricter FULL.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? "NORMAL" : "FULL";
    if (!run("PRAGMA synchronous = " + synchronousMode + ";", false, nullptr)) {
        return false;
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // LIKE ignores ASCII case by default; with this setting "docs/%" no longer matches "Docs/a".
    return run("PRAGMA case_sensitive_like = ON;", false, nullptr);
}

bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // The file may have been removed under us. Asked at every operation:
        // the held handle answers without a path look-up.
        const bool exists = _heldDbFile.isHeld() ? _heldDbFile.isStillLinked() : FileSystem::fileExists(_dbFile, _dbFileInfo);
        // This operation fails, and the next one finds the connection closed and opens or creates
        // the file again.
        if (!exists) {
            qCWarning(lcDb) << "Database open, but file" << _dbFile << "does not exist";
            close();
            return false;
        }
        return true;
    }

    if (_dbFile.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFile << "is empty";
        return false;
    }

    if (!_db.openOrCreateReadWrite(_dbFile)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }

    if (!FileSystem::fileExists(_dbFile)) {
        qCWarning(lcDb) << "Database file" << _dbFile << "does not exist";
        return false;
    }
    _heldDbFile.hold(_dbFile);

    _checksumTypeCache.clear();

    if (!prepareConnectionSettings()) {
        qCWarning(lcDb) << "Error opening the db:" << "could not apply the connection settings";
        closeConnection();
        return false;
    }

    // Deterministic, so that an index may use it.
    const int fnResult = sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
        nullptr, &parentHashFunction, nullptr, nullptr);
    if (fnResult != SQLITE_OK) {
        qCWarning(lcDb) << "Error creating the parent_hash function:" << fnResult;
        closeConnection();
        return false;
    }
    // The hook keeps a pointer to _commitCount, so the connection must be closed before this
    // object goes; the destructor sees to that.
    sqlite3_commit_hook(_db.sqliteDb(), &countCommit, &_commitCount);

    startTransaction();

    switch (createTables()) {
    case CreateTablesResult::Ok:
        break;
    case CreateTablesResult::Failed:
        return false;
    case CreateTablesResult::RetryInDeleteMode:
        // createTables() must have closed the connection by now; with it still open, this call
        // would return true at the top without any set-up.
        return checkConnect();
    }

    bool forceRemoteDiscovery = false;
    if (!updateVersion(&forceRemoteDiscovery)) {
        return false;
    }

    commitInternal(QStringLiteral("checkConnect"));

    const bool rc = updateDatabaseStructure();
    if (!rc) {
        qCWarning(lcDb) << "Failed to update the database structure!";
        // Nothing may run on a half-upgraded schema: the next operation
        // connects and upgrades again.
        if (_db.isOpen()) {
            commitTransaction();
            closeConnection();
        }
        return false;
    }

    if (forceRemoteDiscovery) {
        forceRemoteDiscoveryNextSyncLocked();
        if (!_db.isOpen()) {
            return false;
        }
    }

    // Where fsCasePreserving() holds, the path is matched without regard to ASCII case, so
    // "Docs/a" finds a row stored as "docs/A".
    const QByteArray blacklistLookup = QByteArrayLiteral("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, "
                                                         "ignoreDuration, renameTarget, errorCategory, requestId FROM blacklist WHERE path=?1")
        + (Utility::fsCasePreserving() ? QByteArrayLiteral(" COLLATE NOCASE") : QByteArray());
    // Preparing now shows a statement that does not fit the schema at connect time rather than in
    // a later operation. The chain stops at the first failure.
    const bool prepared = _queryManager.get(PreparedSqlQueryManager::DeleteDownloadInfoQuery, QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"), _db)
        && _queryManager.get(PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"), _db)
        && _queryManager.get(PreparedSqlQueryManager::GetErrorBlacklistQuery, blacklistLookup, _db);
    if (!prepared) {
        qCWarning(lcDb) << "Error opening the db:" << "could not prepare the journal's statements";
        commitTransaction();
        closeConnection();
        return false;
    }

    commitInternal(QStringLiteral("checkConnect End"), false);

    // A failed count gives -1, not 0, so an unreadable table is not taken for an empty one.
    _metadataTableIsEmpty = (getFileRecordCount() == 0);

    FileSystem::setFileHidden(_dbFile, true);
    for (const char *suffix : { "-wal", "-shm", "-journal" }) {
        FileSystem::setFileHidden(_dbFile + QLatin1String(suffix), true);
    }

    return rc;
}

// A failed begin leaves _transaction at 0, so the next call tries again. Calls do not nest: while
// a transaction is open, another call changes nothing.
void SyncJournalDb::startTransaction()
{
    if (_transaction == 0) {
        if (!_db.transaction()) {
            qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
            return;
        }
        _transaction = 1;
    } else {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
    }
}

void SyncJournalDb::commitTransaction()
{
    if (_transaction == 1) {
        if (!_db.commit()) {
            qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
            // Everything written since the last commit is lost with it.
            _lastError = QStringLiteral("commit: ") + _db.error();
            // When SQLite has rolled the transaction back, a later run must
            // be able to begin a new one.
            if (_db.sqliteDb() && sqlite3_get_autocommit(_db.sqliteDb())) {
                _transaction = 0;
            }
            return;
        }
        _transaction = 0;
    } else {
        qCDebug(lcDb) << "No database Transaction to commit";
    }
}

// When the commit fails with the transaction still open, _transaction stays 1 and
// startTransaction() only logs; later writes then join the old transaction.
void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans) {
        startTransaction();
    }
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker lock(&_mutex);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker lock(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

void SyncJournalDb::rollbackIfInTransaction(const QString &context)
{
    QMutexLocker lock(&_mutex);
    if (_transaction != 1) {
        return;
    }
    qCInfo(lcDb) << "Transaction rollback" << context;
    if (!_db.rollback()) {
        qCWarning(lcDb) << "ERROR rolling back the database:" << _db.error();
        // Autocommit being on means that SQLite has already ended the transaction itself, so a new
        // one can begin. Otherwise it is still open and _transaction has to stay 1.
        if (!_db.sqliteDb() || !sqlite3_get_autocommit(_db.sqliteDb())) {
            return;
        }
    }
    _transaction = 0;
    startTransaction();
}

void SyncJournalDb::commitIfInTransaction(const QString &context)
{
    QMutexLocker lock(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    }
}

// For errors after which the connection is given up: earlier writes of the transaction are
// committed, then the connection closes and the next checkConnect() opens it anew. The text goes
// into _lastError after the commit, so it replaces a commit error. The result is false so that a
// caller can return the call itself.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    _lastError = log + QStringLiteral(": ") + query.error();
    closeConnection();
    ASSERT(false);
    return false;
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFile;

    commitTransaction();
    closeConnection();
    clearEtagStorageFilter();
    _metadataTableIsEmpty = false;
}

// Unlike sqlFail(), this leaves the connection and its transaction open, so that later writes can
// go on.
void SyncJournalDb::writeFailed(const QString &context, const QString &error)
{
    qCWarning(lcDb) << "database error:" << error;
    _lastError = context + QStringLiteral(": ") + error;
}

bool SyncJournalDb::checkConnectForWrite(const QString &context)
{
    if (checkConnect()) {
        return true;
    }
    _lastError = context + QStringLiteral(": the journal could not be opened");
    return false;
}

// A later success does not clear the text, so a run of writes can be checked once at its end; of
// several errors the newest is kept.
QString SyncJournalDb::lastError()
{
    QMutexLocker locker(&_mutex);
    return _lastError;
}

void SyncJournalDb::clearLastError()
{
    QMutexLocker locker(&_mutex);
    _lastError.clear();
}

void SyncJournalDb::walCheckpoint()
{
    QMutexLocker locker(&_mutex);
    if (!_db.isOpen()) {
        return;
    }
    QElapsedTimer t;
    t.start();
    SqlQuery pragma(_db);
    if (pragma.prepare("PRAGMA wal_checkpoint(FULL);") != SQLITE_OK) {
        return;
    }
    if (pragma.next().ok) {
        qCDebug(lcDb) << "took" << t.elapsed() << "msec";
    }
}

qint64 SyncJournalDb::commitCount()
{
    QMutexLocker locker(&_mutex);
    return _commitCount;
}

void SyncJournalDb::clearEtagStorageFilter()
{
    _etagStorageFilter.clear();
}

qint64 SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_mutex);

    SqlQuery query(_db);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec()) {
        // -1 means that the count could not be taken, which includes a closed connection, as this
        // method does not connect by itself.
        return -1;
    }
    if (query.next().hasData) {
        return query.int64Value(0);
    }
    return -1;
}

// Keeps the rows and overwrites just the md5 of those with type 2. The caller holds the mutex and
// afterwards has to check that the connection is still open, because a failure ends in sqlFail(),
// which closes it.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_db);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec()) {
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
    }
}

bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._etag == rhs._etag && lhs._tmpfile == rhs._tmpfile && lhs._valid == rhs._valid;
}

// _valid counts like the other fields, so two invalid infos with different leftovers are unequal.
bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._chunk == rhs._chunk && lhs._modtime == rhs._modtime && lhs._valid == rhs._valid
        && lhs._size == rhs._size && lhs._transferid == rhs._transferid && lhs._contentChecksum == rhs._contentChecksum;
}

}
