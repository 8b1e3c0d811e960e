// The suffix plug-in's start-up scan of a journal with many records (it
// removes records that carry the placeholder suffix without being virtual
// files), beside the sqlite3 program selecting the same records from the
// same database.
//
// Usage: bench_suffixstartup [records]   (default 1000000)

#include "benchprocess.h"

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

using namespace VRN;

namespace {
const QByteArray suffix = ".Quillmoor_virtual";

// The index of the journal's table calls a function of its own; the scan
// measured here never reads that index, so any function will do.
void parentHash(sqlite3_context *context, int, sqlite3_value **values)
{
    sqlite3_result_int64(context, sqlite3_value_bytes(values[0]));
}

// Records straight into the table; their hashes need not be real, the scan
// reads every row. Every 1000th carries the suffix with a plain file type.
bool fillJournal(const QString &dbPath, int records)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK) {
        return false;
    }
    sqlite3_create_function(db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    const int prepared = sqlite3_prepare_v2(db,
        "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid) "
        "VALUES (?1, ?2, ?3, ?4, 0, 0, 0, 1700000000, ?5, 'etag', ?6)",
        -1, &insert, nullptr);
    if (prepared != SQLITE_OK) {
        std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
        return false;
    }
    for (int i = 0; i < records; ++i) {
        const bool stale = i % 1000 == 0;
        const QByteArray path = QByteArray("dir") + QByteArray::number(i / 1000) + "/file" + QByteArray::number(i) + (stale ? suffix : ".txt");
        sqlite3_bind_int64(insert, 1, -1 - qint64(i));
        sqlite3_bind_int(insert, 2, int(path.size()));
        sqlite3_bind_text(insert, 3, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, i);
        sqlite3_bind_int(insert, 5, stale ? DorvEnums::ItemTypeFile : (i % 3 == 0 ? DorvEnums::ItemTypeVirtualFile : DorvEnums::ItemTypeFile));
        sqlite3_bind_text(insert, 6, "fileid", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            return false;
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\ndefault.warning=false"));
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;

    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral(".sync_bench.db"));
    {
        // The journal makes its own schema.
        SyncJournalDb journal(dbPath);
        SyncJournalFileRecord record;
        journal.getFileRecord(QStringLiteral("none"), &record);
        journal.close();
    }
    if (!fillJournal(dbPath, records)) {
        std::fprintf(stderr, "could not fill the journal\n");
        return 1;
    }

    const auto sqlite = Bench::runMeasured(QStringLiteral("sqlite3"),
        { dbPath, QStringLiteral("SELECT path FROM metadata WHERE type NOT IN (4, 5) AND path LIKE '%.Quillmoor_virtual';") });

    SyncJournalDb journal(dbPath);
    auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
    if (!vfs) {
        std::fprintf(stderr, "no suffix plug-in\n");
        return 1;
    }
    VfsSetupParams params;
    params.localPath = dir.path() + QLatin1Char('/');
    params.journal = &journal;
    const qint64 before = Bench::peakRssKiB();
    QElapsedTimer timer;
    timer.start();
    vfs->start(params);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 peak = Bench::peakRssKiB();

    std::printf("records: %d (%d with the suffix to remove)\n", records, (records + 999) / 1000);
    std::printf("sqlite3 selecting them:   %6.2f s, peak %lld KiB\n", sqlite.seconds, static_cast<long long>(sqlite.peakKiB));
    std::printf("suffix plug-in start-up:  %6.2f s, peak %lld KiB (+%lld), %.2fx sqlite3\n", seconds, static_cast<long long>(peak),
        static_cast<long long>(peak - before), seconds / sqlite.seconds);
    return sqlite.ok() ? 0 : 1;
}
