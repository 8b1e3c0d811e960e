// Journal write and lookup speed beside a bare prepared-statement loop over
// the same rows in the same run.
//
//   bench_journal [--rows N] [--repeat N] [--log]
//
// Each side writes N file records in one transaction into a fresh file, then
// looks every one of them up by path. The bare loop uses the same schema,
// connection settings and statement texts through SQLite directly. The
// journal's per-record info lines are off unless --log is given (they then
// go to a handler that drops them). Each figure is the best of the repeats.

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <vector>

using namespace VRN;

namespace {

struct Options
{
    int rows = 100000;
    int repeat = 3;
    bool log = false;
};

// A value is consumed together with its option, while --log takes none, so the index moves by one
// or two. An option at the end without its value is ignored. Row and repeat counts below 1, or
// text that is no number, become 1.
Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rows") && i + 1 < arguments.size()) {
            options.rows = qMax(1, arguments[++i].toInt());
        } else if (arguments[i] == QLatin1String("--repeat") && i + 1 < arguments.size()) {
            options.repeat = qMax(1, arguments[++i].toInt());
        } else if (arguments[i] == QLatin1String("--log")) {
            options.log = true;
        }
    }
    return options;
}

// Every field derives from the index, so both sides and all repeats work on identical rows.
std::vector<SyncJournalFileRecord> makeRecords(int count)
{
    std::vector<SyncJournalFileRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        SyncJournalFileRecord rec;
        // Index 12345 gives "folder012/sub4/file-012345.txt". The index in the file name keeps the
        // paths distinct, so no record replaces another and the number found can equal the number
        // of rows.
        rec._path = QStringLiteral("folder%1/sub%2/file-%3.txt").arg(i / 1000, 3, 10, QLatin1Char('0')).arg(i % 7).arg(i, 6, 10, QLatin1Char('0')).toUtf8();
        rec._inode = 1000000 + i;
        rec._modtime = 1700000000 + i;
        rec._type = DorvEnums::ItemTypeFile;
        rec._etag = QByteArray::number(0x5f3a0000 + i, 16);
        // The index is padded to eight digits: 42 gives "00000042" before the fixed tail.
        rec._fileId = QByteArray::number(i).rightJustified(8, '0') + "ocabcdef12";
        rec._fileSize = 4096 + i;
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        // Only the shape of a checksum header, not a real digest: index 42 gives "SHA1:42424242".
        // The limit of 40 cuts longer repetitions only.
        rec._checksumHeader = "SHA1:" + QByteArray::number(i).repeated(4).left(40);
        records.push_back(rec);
    }
    return records;
}

// A time of -1 means that the phase did not finish; keepBest in main relies on this to pass over
// it.
struct Timing
{
    qint64 writeMs = -1;
    qint64 readMs = -1;
    int found = 0;
};

// Opening the database lies outside the timed part. If opening or a write fails, the result goes
// back early with both times still -1 and nothing found.
Timing runJournal(const QString &file, const std::vector<SyncJournalFileRecord> &records)
{
    Timing t;
    SyncJournalDb journal(file);
    if (!journal.open()) {
        return t;
    }
    QElapsedTimer timer;
    timer.start();
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (const auto &rec : records) {
        if (!journal.setFileRecord(rec)) {
            return t;
        }
    }
    // The commit belongs to the write time, as COMMIT does in the bare loop.
    journal.commit(QStringLiteral("bench"), false);
    t.writeMs = timer.elapsed();

    timer.restart();
    SyncJournalFileRecord read;
    for (const auto &rec : records) {
        // A successful call is not enough: the record must also be valid to count as found.
        if (journal.getFileRecord(rec._path, &read) && read.isValid()) {
            ++t.found;
        }
    }
    t.readMs = timer.elapsed();
    return t;
}

// The same work without the journal: one connection, the journal's
// settings and schema, statements prepared once and bound directly.
Timing runBare(const QString &file, const std::vector<SyncJournalFileRecord> &records)
{
    Timing t;
    {
        // Let the journal lay out the schema, then close it again.
        SyncJournalDb journal(file);
        // The journal object lives in this inner scope only, so it is destroyed before the second
        // connection asks for exclusive use of the same file.
        if (!journal.open()) {
            return t;
        }
    }
    sqlite3 *db = nullptr;
    // Without the create flag a missing file is an error rather than a new empty database.
    // SQLite's own mutexes are left out, which requires that one thread at a time uses the
    // connection.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        return t;
    }
    auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    // Set before WAL is switched on: with exclusive locking already in force, SQLite keeps the WAL
    // index in process memory instead of a shared-memory file.
    exec("PRAGMA locking_mode=EXCLUSIVE;");
    exec("PRAGMA journal_mode=WAL;");
    // In WAL mode this setting syncs at checkpoints rather than at each commit.
    exec("PRAGMA synchronous = NORMAL;");
    // Writing rows updates the index on parent_hash, which needs the function.
    auto parentHash = [](sqlite3_context *ctx, int, sqlite3_value **argv) {
        const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
        // The hash covers the path up to the last slash: "folder012/sub4/file-012345.txt" hashes
        // "folder012/sub4". A path without a slash has the empty path as its parent.
        const qsizetype slash = path.lastIndexOf('/');
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
    };
    // Functions belong to a connection and are not stored in the file, so this one has to register
    // its own. SQLite accepts only deterministic functions in an index.
    sqlite3_create_function(db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parentHash, nullptr, nullptr);
    // The insert below binds checksum type id 1 and the lookup joins on it, so both rely on this
    // name having that id. An existing row is left as it is.
    exec("INSERT OR IGNORE INTO checksumtype (name) VALUES ('SHA1');");

    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, "
        "filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted, "
        "e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, "
        "lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
        "quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
        "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34);",
        -1, &insert, nullptr);
    // Finds a row by the hash of its path alone and yields 28 columns, 0 to 27; the numbers in the
    // reading loop depend on this order.
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
        "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
        "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
        "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable FROM "
        "metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id "
        "WHERE phash=?1",
        -1, &select, nullptr);
    // A statement that could not be prepared is null. The result then keeps its -1 times.
    if (!insert || !select) {
        sqlite3_close(db);
        return t;
    }

    QElapsedTimer timer;
    timer.start();
    // One transaction around all the rows; otherwise each insert would be a transaction of its own
    // and the commits would dominate the time.
    exec("BEGIN");
    bool ok = true;
    for (const auto &rec : records) {
        const QByteArray perm = rec._remotePerm.toDbValue();
        // The table holds the type and the digest apart: "SHA1:4242" is bound as "4242" with the
        // type id. Without a colon the index is -1 and the whole text is kept.
        const qsizetype colon = rec._checksumHeader.indexOf(':');
        const QByteArray checksum = rec._checksumHeader.mid(colon + 1);
        // Parameter numbers start at 1 and match ?1 to ?34 in the statement. This hash is what the
        // lookup searches by, so both must be made from the same path bytes.
        sqlite3_bind_int64(insert, 1, SyncJournalDb::getPHash(rec._path));
        sqlite3_bind_int(insert, 2, int(rec._path.size()));
        // The transient flag makes SQLite take its own copy, so the buffer need not outlive the
        // call.
        sqlite3_bind_text(insert, 3, rec._path.constData(), int(rec._path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, qint64(rec._inode));
        sqlite3_bind_int(insert, 5, 0);
        sqlite3_bind_int(insert, 6, 0);
        sqlite3_bind_int(insert, 7, 0);
        sqlite3_bind_int64(insert, 8, rec._modtime);
        sqlite3_bind_int(insert, 9, rec._type);
        sqlite3_bind_text(insert, 10, rec._etag.constData(), int(rec._etag.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 11, rec._fileId.constData(), int(rec._fileId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 12, perm.constData(), int(perm.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 13, rec._fileSize);
        sqlite3_bind_int(insert, 14, 0);
        sqlite3_bind_text(insert, 15, checksum.constData(), int(checksum.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 16, 1);
        // Empty text, which SQLite keeps distinct from the NULL bound for other unused columns.
        sqlite3_bind_text(insert, 17, "", 0, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 18, 0);
        sqlite3_bind_text(insert, 19, "", 0, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 20, 0);
        sqlite3_bind_int64(insert, 21, 0);
        sqlite3_bind_null(insert, 22);
        sqlite3_bind_null(insert, 23);
        sqlite3_bind_null(insert, 24);
        sqlite3_bind_int64(insert, 25, 0);
        sqlite3_bind_int64(insert, 26, 0);
        sqlite3_bind_null(insert, 27);
        sqlite3_bind_int(insert, 28, 0);
        sqlite3_bind_int64(insert, 29, 0);
        sqlite3_bind_int(insert, 30, 0);
        sqlite3_bind_int(insert, 31, 0);
        sqlite3_bind_null(insert, 32);
        sqlite3_bind_int64(insert, 33, -1);
        sqlite3_bind_int64(insert, 34, -1);
        // After the first failure no further row is inserted, though the loop still runs through
        // its binds and resets.
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before it can be bound again. The reset keeps the old
        // values, hence the separate clearing.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    exec("COMMIT");
    // One failed insert makes the whole write time invalid, as a partial run would look too fast.
    t.writeMs = ok ? timer.elapsed() : -1;

    timer.restart();
    for (const auto &rec : records) {
        sqlite3_bind_int64(select, 1, SyncJournalDb::getPHash(rec._path));
        if (sqlite3_step(select) == SQLITE_ROW) {
            // Copy out what a record holds, as the journal does.
            SyncJournalFileRecord read;
            // The column pointer is valid only until the statement is stepped or reset, so the
            // bytes are copied into the record here. The other text columns follow the same
            // pattern.
            read._path = QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 0)), sqlite3_column_bytes(select, 0));
            read._inode = quint64(sqlite3_column_int64(select, 1));
            read._modtime = sqlite3_column_int64(select, 2);
            read._type = static_cast<DorvEnums::ItemType>(sqlite3_column_int(select, 3));
            read._etag = QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 4)), sqlite3_column_bytes(select, 4));
            read._fileId = QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 5)), sqlite3_column_bytes(select, 5));
            read._remotePerm = RemotePermissions::fromDbValue(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 6)), sqlite3_column_bytes(select, 6)));
            read._fileSize = sqlite3_column_int64(select, 7);
            // Column 9 is the type name and the digest joined again by a colon, the form that the
            // record had before the insert.
            read._checksumHeader = QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 9)), sqlite3_column_bytes(select, 9));
            // Reads the remaining 18 columns and drops the values, so that the bare loop also pays
            // for fetching them.
            for (int column = 10; column < 28; ++column) {
                sqlite3_column_int64(select, column);
            }
            if (read.isValid()) {
                ++t.found;
            }
        }
        // Ends the lookup so that the next hash can be bound. Clearing is not needed, since the
        // only parameter is overwritten each time.
        sqlite3_reset(select);
    }
    t.readMs = timer.elapsed();

    // Statements go before the connection: sqlite3_close refuses to close while any are still
    // open.
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return t;
}

// Receives each message after its text has been built, so with --log the cost of formatting stays
// in the figures while that of output does not.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    if (options.log) {
        qInstallMessageHandler(dropMessages);
    } else {
        // Disabled by category, the info lines are skipped before their text is put together.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.sync.database.info=false"));
    }

    const auto records = makeRecords(options.rows);
    QTemporaryDir dir;
    Timing bestJournal;
    Timing bestBare;
    // Keeps the smallest write and read time separately, so they may come from different repeats:
    // 120 and 80, then 110 and 90, leave 110 and 80. A time of -1 never replaces a real one. The
    // number found is that of the latest repeat.
    auto keepBest = [](Timing &best, const Timing &t) {
        if (best.writeMs < 0 || (t.writeMs >= 0 && t.writeMs < best.writeMs)) {
            best.writeMs = t.writeMs;
        }
        if (best.readMs < 0 || (t.readMs >= 0 && t.readMs < best.readMs)) {
            best.readMs = t.readMs;
        }
        best.found = t.found;
    };
    // The two sides alternate, so a slow spell of the machine is less likely to hit just one. Each
    // repeat has its own file name, so the inserts always meet a table without earlier rows.
    for (int i = 0; i < options.repeat; ++i) {
        keepBest(bestBare, runBare(dir.filePath(QStringLiteral("bare-%1.db").arg(i)), records));
        keepBest(bestJournal, runJournal(dir.filePath(QStringLiteral("journal-%1.db").arg(i)), records));
    }

    // Journal time over bare time: 300 ms beside 200 ms gives 1.50. A bare time of 0 or -1 gives 0
    // instead of a division.
    auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    std::printf("rows: %d, best of %d, journal info log %s\n", options.rows, options.repeat, options.log ? "on (dropped)" : "off");
    std::printf("%-28s %10s %10s %8s\n", "", "journal ms", "bare ms", "ratio");
    std::printf("%-28s %10lld %10lld %8.2f\n", "write (one transaction)", qint64(bestJournal.writeMs), qint64(bestBare.writeMs),
        ratio(bestJournal.writeMs, bestBare.writeMs));
    std::printf("%-28s %10lld %10lld %8.2f\n", "lookup by path", qint64(bestJournal.readMs), qint64(bestBare.readMs),
        ratio(bestJournal.readMs, bestBare.readMs));
    std::printf("records found: journal %d, bare %d\n", bestJournal.found, bestBare.found);
    // Succeeds only if both sides found every row in the last repeat, so a fast run that lost
    // records does not pass.
    return (bestJournal.found == options.rows && bestBare.found == options.rows) ? 0 : 1;
}
