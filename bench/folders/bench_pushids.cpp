// Routing of one push message with file ids against a folder whose journal
// holds 1,000,000 records: the folder's own test (Folder::containsFileIds,
// the journal's JSON query) beside indexed look-ups of the same ids, one
// statement per id, on the same file, and the journal's query once more
// without the index an older journal lacks. Prints the best time of each
// and the ratios.
//
//   folders_bench_pushids [--rows N] [--ids N] [--repeat N]

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "bestof.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

using namespace VRN;

namespace {

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const auto index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}

QByteArray fileIdText(qint64 id)
{
    // The server's form: a zero-padded number and the instance id.
    return QByteArray::number(id).rightJustified(8, '0') + "ocabcdef12";
}

bool fillJournal(const QString &path, int rows)
{
    {
        SyncJournalDb journal(path);
        SyncJournalFileRecord record;
        record._path = "seed.txt";
        record._type = DorvEnums::ItemTypeFile;
        record._fileId = fileIdText(1);
        if (!journal.setFileRecord(record)) {
            return false;
        }
        journal.close();
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(qPrintable(path), &db) != SQLITE_OK) {
        return false;
    }
    // The parent index calls a function of the journal's own connection; the
    // journal makes the index again when it opens the file.
    sqlite3_exec(db, "DROP INDEX IF EXISTS metadata_parent; PRAGMA journal_mode=WAL; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, filesize) "
        "VALUES (?1, ?2, ?3, ?4, 0, 0, 0, ?5, 0, ?6, ?7, 'WDNVR', ?8);",
        -1, &insert, nullptr);
    for (int i = 2; i <= rows; ++i) {
        const auto path = QStringLiteral("dir%1/file-%2.txt").arg(i / 1000).arg(i).toUtf8();
        const auto id = fileIdText(i);
        sqlite3_bind_int64(insert, 1, qint64(qHash(path)) + (qint64(i) << 32));
        sqlite3_bind_int(insert, 2, path.size());
        sqlite3_bind_text(insert, 3, path.constData(), path.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, i);
        sqlite3_bind_int64(insert, 5, 1700000000 + i);
        sqlite3_bind_text(insert, 6, "etag", 4, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, 4096);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
            return false;
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto arguments = app.arguments();
    const int rows = option(arguments, QStringLiteral("--rows"), 1000000);
    const int idCount = option(arguments, QStringLiteral("--ids"), 10);
    const int repeat = option(arguments, QStringLiteral("--repeat"), 5);

    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral(".sync_bench.db"));
    QElapsedTimer fill;
    fill.start();
    if (!fillJournal(path, rows)) {
        return 1;
    }
    std::printf("journal of %d records written in %lld ms\n", rows, qlonglong(fill.elapsed()));

    // Ids the journal does not hold: the whole answer must be "no".
    QList<qint64> ids;
    for (int i = 0; i < idCount; ++i) {
        ids.append(qint64(rows) + 1000 + i);
    }

    SyncJournalDb journal(path);
    const auto folderRun = [&] { return !journal.hasFileIds(ids); };
    // The journal's first use brings its schema up to date (the parent
    // index): done before the other connection opens and outside the timing.
    folderRun();

    sqlite3 *db = nullptr;
    sqlite3_open_v2(qPrintable(path), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM metadata WHERE fileid = ?1 LIMIT 1;", -1, &lookup, nullptr);
    const auto indexedRun = [&] {
        bool found = false;
        for (const auto id : std::as_const(ids)) {
            const auto text = fileIdText(id);
            sqlite3_bind_text(lookup, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
            found = found || sqlite3_step(lookup) == SQLITE_ROW;
            sqlite3_reset(lookup);
        }
        return !found;
    };

    const auto folderTime = Bench::bestOf(repeat, folderRun);
    const auto indexedTime = Bench::bestOf(repeat, indexedRun);
    sqlite3_finalize(lookup);
    sqlite3_close(db);

    // The journal's query as a journal of an older version runs it, without
    // the index on the ids as numbers: the same statement on the same file
    // once the journal has let go of it and the index is dropped.
    journal.close();
    sqlite3 *older = nullptr;
    sqlite3_open(qPrintable(path), &older);
    sqlite3_stmt *olderQuery = nullptr;
    const bool prepared = sqlite3_exec(older, "DROP INDEX IF EXISTS metadata_fileid_number;", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(older,
               "SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = CAST(file_ids.value AS "
               "INTEGER) LIMIT 1;",
               -1, &olderQuery, nullptr)
            == SQLITE_OK;
    QByteArray idsJson = "[";
    for (const auto id : std::as_const(ids)) {
        idsJson += (idsJson.size() > 1 ? ",\"" : "\"") + QByteArray::number(id) + "\"";
    }
    idsJson += "]";
    const auto olderRun = [&] {
        sqlite3_bind_text(olderQuery, 1, idsJson.constData(), idsJson.size(), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(olderQuery);
        sqlite3_reset(olderQuery);
        return rc == SQLITE_DONE;
    };
    const auto olderTime = prepared ? Bench::bestOf(repeat, olderRun) : std::nullopt;
    sqlite3_finalize(olderQuery);
    sqlite3_close(older);

    if (!folderTime || !indexedTime || !olderTime) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("push of %d file ids, none in the journal; best of %d\n", idCount, repeat);
    std::printf("%-48s %10.3f ms\n", "same query, older journal (no number index)", *olderTime * 1e3);
    std::printf("%-48s %10.3f ms\n", "Folder::containsFileIds (journal query)", *folderTime * 1e3);
    std::printf("%-48s %10.3f ms\n", "indexed look-up per id (bare SQLite)", *indexedTime * 1e3);
    std::printf("ratio (older journal / journal query)            %10.1fx\n", *olderTime / *folderTime);
    std::printf("ratio (journal query / indexed)                  %10.1fx\n", *folderTime / *indexedTime);
    return 0;
}
