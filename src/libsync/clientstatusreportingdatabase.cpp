/*
 * Keeps two SQLite tables per account: one with a row of counts per problem name, and a key-value
 * table for the time of the last report and a hash of the known names. The constructor opens the
 * file, creates the tables and then compares the hash; a changed set of names empties the counts
 * before the object becomes initialized. Failures are logged and come back as an error text, an
 * empty value or 0. The methods that read or write counts and keys each take the mutex themselves.
 */
#include "clientstatusreportingdatabase.h"
#include "account.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace VRN {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "brightmere.sync.clientstatusreportingdatabase", QtInfoMsg)

QString ClientStatusReportingDatabase::dbPathForTesting;

namespace {
    const QString lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
    const QString statusNamesHashKey = QStringLiteral("statusNamesHash");

    QString nextConnectionName()
    {
        // Qt replaces a connection when its name is added again, so two database objects must not
        // share one. The names run clientstatusreporting_1, clientstatusreporting_2 and so on, and
        // the atomic counter keeps them distinct across threads.
        static std::atomic<int> counter { 0 };
        return QStringLiteral("clientstatusreporting_%1").arg(++counter);
    }
}

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
{
    const auto dbPath = makeDbPath(account);
    // The settings folder exists once settings were written; a new account
    // may report before that.
    QDir().mkpath(QFileInfo(dbPath).path());
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nextConnectionName());
    _database.setDatabaseName(dbPath);

    // This and the later early returns leave _isInitialized false, which makes
    // ClientStatusReporting drop its reports.
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    QSqlQuery query(_database);
    // One query object runs the setup statements in turn, so lastError() below belongs to the
    // statement that has just failed.
    const auto prepareAndExec = [&query](const QString &statement) {
        return query.prepare(statement) && query.exec();
    };
    // Every report is its own transaction on the GUI thread: with the
    // defaults each one waits for the disk (an fsync, milliseconds). A lost
    // last count after a power cut costs less than that; the file stays
    // intact either way. Where WAL is not possible the defaults remain.
    prepareAndExec(QStringLiteral("PRAGMA journal_mode=WAL"));
    prepareAndExec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The upsert in setClientStatusReportingRecord() needs the primary key on name to recognise an
    // existing row.
    if (!prepareAndExec(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting(name VARCHAR(4096) PRIMARY "
                                       "KEY,status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client clientstatusreporting table:"
                                                   << query.lastError().text();
        return;
    }
    if (!prepareAndExec(QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), "
                                       "PRIMARY KEY(key))"))) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }

    // Comes last because it needs both tables.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    // The name has to be read first: once the handle is replaced below, it would be empty and
    // removeDatabase() would not find the connection.
    const auto connectionName = _database.connectionName();
    if (_database.isOpen()) {
        _database.close();
    }
    // The registry keeps a connection until its last handle is gone.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

bool ClientStatusReportingDatabase::isInitialized() const
{
    return _isInitialized;
}

QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    if (!dbPathForTesting.isEmpty()) {
        return dbPathForTesting;
    }
    // User and server address are reduced to 6 of the 16 MD5 bytes, printed as 12 hex digits,
    // which keeps the file name short and free of special characters. Another user or address
    // leads to another file with its own counts.
    const auto userAndServer = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const auto hash = QCryptographicHash::hash(userAndServer.toUtf8(), QCryptographicHash::Md5).left(6).toHex();
    return ConfigFile().configPath() + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(hash));
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const
{
    // The name is the row's key and so may not be empty. The upper end of the status range is not
    // tested here; ClientStatusReporting checks it before calling.
    if (static_cast<int>(record._status) < 0 || record._name.isEmpty() || record._lastOccurrence == 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }

    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // Inserting and counting happen in a single statement: the first report of a name creates a
    // row with count 1, the second finds the name taken and makes it 2, the third 3. In the
    // update, count means the stored value; the time is replaced and the status column is left
    // alone.
    const auto prepared = query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) VALUES(:name, :status, "
        ":count, :lastOccurrence) ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;"));
    if (prepared) {
        query.bindValue(QStringLiteral(":name"), record._name);
        query.bindValue(QStringLiteral(":status"), static_cast<int>(record._status));
        // The record's own _count is not used, since each call stands for one occurrence.
        query.bindValue(QStringLiteral(":count"), 1);
        query.bindValue(QStringLiteral(":lastOccurrence"), record._lastOccurrence);
    }
    // After a failed prepare, exec() is not called, so lastError() still describes the
    // preparation.
    if (!prepared || !query.exec()) {
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << errorText;
        return errorText;
    }
    return {};
}

QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QList<ClientStatusReportingRecord> records;

    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // A failed read returns the same empty list as an empty table; only the log tells them apart.
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get records from clientstatusreporting:"
                                                   << query.lastError().text();
        return records;
    }
    // A query starts before its first row, so the first next() steps onto it. Reading the columns
    // by name keeps this independent of the order in which SELECT * delivers them.
    while (query.next()) {
        ClientStatusReportingRecord record;
        record._status = static_cast<ClientStatusReportingStatus>(query.value(QStringLiteral("status")).toLongLong());
        record._name = query.value(QStringLiteral("name")).toByteArray();
        record._count = query.value(QStringLiteral("count")).toLongLong();
        record._lastOccurrence = query.value(QStringLiteral("lastOccurrence")).toLongLong();
        records.append(record);
    }
    return records;
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting")) || !query.exec()) {
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << errorText;
        return errorText;
    }
    return {};
}

ClientStatusReportingDatabase::KeyValue ClientStatusReportingDatabase::readKeyValue(const QString &key) const
{
    // Starts out as Failed, so the error exits need to add just the text.
    KeyValue result;
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"))) {
        result.error = query.lastError().text();
        return result;
    }
    query.bindValue(QStringLiteral(":key"), key);
    if (!query.exec()) {
        result.error = query.lastError().text();
        return result;
    }
    // The statement ran but matched no row, which is normal in a new database and therefore kept
    // apart from a failure.
    if (!query.next()) {
        result.outcome = KeyValue::Missing;
        result.error = query.lastError().text();
        return result;
    }
    result.outcome = KeyValue::Found;
    result.value = query.value(QStringLiteral("value"));
    return result;
}

Result<void, QString> ClientStatusReportingDatabase::writeKeyValue(const QString &key, const QVariant &value) const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // Since key is the primary key, a second write replaces the row and a key has one value.
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"))) {
        return query.lastError().text();
    }
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":value"), value);
    if (!query.exec()) {
        return query.lastError().text();
    }
    return {};
}

// A failed read and a missing entry both give 0, so in either case the last report appears to lie
// at the epoch.
quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    const auto entry = readKeyValue(lastSentReportTimestampKey);
    switch (entry.outcome) {
    case KeyValue::Failed:
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    case KeyValue::Missing:
        qCDebug(lcClientStatusReportingDatabase) << "No timestamp found for client status report. It was not sent yet.";
        return 0;
    case KeyValue::Found:
        break;
    }
    // The column is declared VARCHAR, so SQLite stores the number as text and it is parsed back
    // here.
    return entry.value.toULongLong();
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(const quint64 timestamp) const
{
    // A failure is merely logged, and the former timestamp stays in force.
    if (!writeKeyValue(lastSentReportTimestampKey, timestamp)) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:" << lastSentReportTimestampKey;
    }
}

// An empty result cannot equal the 32 hex digits of an MD5 hash, so updateStatusNamesHash() treats
// a missing hash like a changed one.
QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    const auto entry = readKeyValue(statusNamesHashKey);
    switch (entry.outcome) {
    case KeyValue::Failed:
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash. No such record:" << statusNamesHashKey;
        return {};
    case KeyValue::Missing:
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash:" << entry.error;
        return {};
    case KeyValue::Found:
        break;
    }
    return entry.value.toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    const auto result = writeKeyValue(statusNamesHashKey, hash);
    if (!result) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << result.error();
    }
    return result;
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    QByteArray statusNames;
    const auto count = static_cast<int>(ClientStatusReportingStatus::StatusCount);
    for (int i = 0; i < count; ++i) {
        statusNames += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    }
    // With 7 kinds, for example, the hashed text ends in 7. Renaming or reordering kinds changes
    // the text before it, and the number makes even a kind added without a name alter the hash.
    statusNames += QByteArray::number(count);
    const auto hash = QCryptographicHash::hash(statusNames, QCryptographicHash::Md5).toHex();

    // A new file has no hash yet and takes the long way: the deletion finds no rows, and the hash
    // is stored.
    if (getStatusNamesHash() == hash) {
        return true;
    }
    // Records counted under other names cannot be reported under these.
    if (!deleteClientStatusReportingRecords()) {
        return false;
    }
    // Stored after the deletion on purpose: if the work stops between the two steps, the old hash
    // is still there and the deletion is repeated at the next opening.
    return static_cast<bool>(setStatusNamesHash(hash));
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QList<QByteArray> columns;
    QSqlQuery query(_database);
    // A table name cannot be bound as a value, so it is put into the statement's text.
    if (!query.prepare(QStringLiteral("PRAGMA table_info('%1');").arg(table)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return columns;
    }
    while (query.next()) {
        // Field 0 of a table_info row is the column's number, field 1 its name.
        columns.append(query.value(1).toByteArray());
    }
    return columns;
}

bool ClientStatusReportingDatabase::addColumn(const QString &tableName, const QString &columnName, const QString &dataType,
    const bool withIndex) const
{
    // SQLite refuses to add a column twice, so an existing one counts as success; the index step
    // is then skipped as well.
    if (getTableColumns(tableName).contains(columnName.toLatin1())) {
        return true;
    }
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(tableName, columnName, dataType)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(tableName, columnName)
            << query.lastError().text();
        return false;
    }
    if (withIndex) {
        // The index takes its name from both parts: table keyvalue and column value would give
        // keyvalue_value.
        if (!query.prepare(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(tableName, columnName)) || !query.exec()) {
            qCWarning(lcClientStatusReportingDatabase)
                << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(tableName, columnName)
                << query.lastError().text();
            return false;
        }
    }
    return true;
}

}
