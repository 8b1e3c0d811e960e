#include "faultyvfs.h"
#include "logcapture.h"
#include "preparedsqlquerymanager.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "testutils.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <type_traits>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;
using VRN::Test::FaultyVfs;
using VRN::Test::LogCapture;

namespace {

// A file with a table spread over many pages, one of which gets garbage.
void writeDamagedDatabase(const QString &path)
{
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        for (const char *sql : { "PRAGMA page_size=1024;", "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);",
                 "CREATE INDEX tb ON t(b);",
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<500) "
                 "INSERT INTO t SELECT x, printf('value-%d-padding-padding', x) FROM c;" }) {
            SqlQuery q(sql, db);
            if (q.isPragma()) {
                q.next();
            } else {
                q.exec();
            }
        }
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(1024 * 5 + 100));
    f.write(QByteArray(200, '\xff'));
}

int rowCount(SqlDatabase &db, const QByteArray &table)
{
    SqlQuery q("SELECT count(*) FROM " + table, db);
    if (!q.exec() || !q.next().hasData) {
        return -1;
    }
    return q.intValue(0);
}

}

class TestSqlDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        FaultyVfs::install();
    }
    void cleanup() { FaultyVfs::reset(); }

    void testOpenCreatesAndIgnoresSecondName()
    {
        SqlDatabase db;
        QVERIFY(!db.isOpen());
        QVERIFY(db.openOrCreateReadWrite(path("open.db")));
        QVERIFY(db.isOpen());
        QVERIFY(QFile::exists(path("open.db")));
        // Already open: any name succeeds and nothing else is created.
        QVERIFY(db.openOrCreateReadWrite(path("other/none.db")));
        QVERIFY(!QFile::exists(path("other/none.db")));
        db.close();
        QVERIFY(!db.isOpen());
        db.close();
    }

    void testDamagedFileIsReplaced_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("quick_check answers damage") << false;
        QTest::newRow("not a database") << true;
    }
    void testDamagedFileIsReplaced()
    {
        QFETCH(bool, garbage);
        const QString file = path(QStringLiteral("damaged-%1.db").arg(garbage));
        if (garbage) {
            QVERIFY(Test::writeFile(file, QByteArray(4096, 'x')));
        } else {
            writeDamagedDatabase(file);
        }
        QVERIFY(Test::writeFile(file + "-wal", "stale wal"));
        QVERIFY(Test::writeFile(file + "-shm", "stale shm"));

        LogCapture log;
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        QVERIFY(log.contains(QtCriticalMsg, "Consistency check failed, removing broken db"));
        QVERIFY(!QFile::exists(file + "-wal"));
        QVERIFY(!QFile::exists(file + "-shm"));
        QCOMPARE(rowCount(db, "sqlite_master"), 0);
    }

    void testCheckThatCannotRunKeepsFile()
    {
        const QString file = path("unreadable.db");
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(file));
            SqlQuery q("CREATE TABLE keep(x INTEGER);", db);
            QVERIFY(q.exec());
        }
        QVERIFY(Test::writeFile(file + "-wal", ""));
        const QByteArray before = Test::readFile(file);

        FaultyVfs::pathSuffix = "unreadable.db";
        FaultyVfs::failReads = true;
        LogCapture log;
        SqlDatabase db;
        QVERIFY(!db.openOrCreateReadWrite(file));
        QVERIFY(!db.isOpen());
        QVERIFY(!log.contains(QtCriticalMsg, "removing broken db"));
        FaultyVfs::reset();

        QCOMPARE(Test::readFile(file), before);
        QVERIFY(QFile::exists(file + "-wal"));
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(rowCount(db, "keep"), 0);
    }

    void testReadOnlyOpen()
    {
        const QString file = path("readonly-damaged.db");
        writeDamagedDatabase(file);
        const QByteArray before = Test::readFile(file);
        LogCapture log;
        SqlDatabase db;
        QVERIFY(!db.openReadOnly(file));
        QVERIFY(log.contains(QtWarningMsg, "Consistency check failed in readonly mode, giving up"));
        QCOMPARE(Test::readFile(file), before);

        SqlDatabase missing;
        QVERIFY(!missing.openReadOnly(path("does-not-exist.db")));
        QVERIFY(log.contains(QtWarningMsg, "Error:"));
    }

    void testPrepareEmptyText()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("empty-text.db")));
        SqlQuery q(db);
        QCOMPARE(q.prepare("SELECT 1"), 0);
        QVERIFY(q.isPrepared());
        LogCapture log;
        QCOMPARE(q.prepare("   \n "), 0);
        QVERIFY(!q.isPrepared());
        QVERIFY(!q.exec());
        QVERIFY(log.contains(QtWarningMsg, "Can't exec query, statement unprepared."));
    }

    void testSelectAndPragmaAreSteppedByNext()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("select.db")));
        SqlQuery create("CREATE TABLE t(x INTEGER)", db);
        QVERIFY(create.exec());
        SqlQuery insert("INSERT INTO t VALUES (1), (2)", db);
        QVERIFY(insert.exec());
        QCOMPARE(insert.numRowsAffected(), 2);

        for (const QByteArray &sql : { QByteArray("  select x FROM t ORDER BY x"), QByteArray("pRaGmA table_info('t')") }) {
            SqlQuery q(sql, db);
            QVERIFY(q.isSelect() || q.isPragma());
            QVERIFY(q.exec());
            QVERIFY(q.exec());
            const auto first = q.next();
            QVERIFY(first.ok);
            QVERIFY(first.hasData);
        }
        SqlQuery q("SELECT x FROM t ORDER BY x", db);
        QVERIFY(q.next().hasData);
        QCOMPARE(q.intValue(0), 1);
        QVERIFY(q.next().hasData);
        QCOMPARE(q.intValue(0), 2);
        const auto end = q.next();
        QVERIFY(end.ok);
        QVERIFY(!end.hasData);
    }

    void testBinding()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("bind.db")));
        SqlQuery create("CREATE TABLE v(id INTEGER, val)", db);
        QVERIFY(create.exec());

        SqlQuery insert("INSERT INTO v VALUES (?1, ?2)", db);
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
        const QList<QVariant> values = { QVariant(QString()), QVariant(QString("")), QVariant(QByteArray("bytes\xc3\xa4")),
            QVariant(qint64(-2)), QVariant(true), QVariant(uint(4294967295u)), QVariant(1.5), QVariant(when),
            QVariant(QByteArray()) };
        for (int i = 0; i < values.size(); ++i) {
            insert.reset_and_clear_bindings();
            insert.bindValue(1, i);
            insert.bindValue(2, values[i]);
            QVERIFY(insert.exec());
        }

        SqlQuery read("SELECT val, typeof(val) FROM v ORDER BY id", db);
        auto nextRow = [&] {
            const auto r = read.next();
            QVERIFY(r.hasData);
        };
        nextRow();
        QVERIFY(read.nullValue(0));
        QCOMPARE(read.stringValue(0), QString());
        nextRow();
        QVERIFY(!read.nullValue(0));
        QCOMPARE(read.baValue(1), QByteArray("text"));
        nextRow();
        QCOMPARE(read.baValue(0), QByteArray("bytes\xc3\xa4"));
        QCOMPARE(read.baValue(1), QByteArray("text"));
        QCOMPARE(read.stringValue(0), QString::fromUtf8("bytes\xc3\xa4"));
        nextRow();
        QCOMPARE(read.int64Value(0), quint64(0xFFFFFFFFFFFFFFFEull));
        nextRow();
        QCOMPARE(read.intValue(0), 1);
        nextRow();
        QCOMPARE(read.int64Value(0), quint64(4294967295u));
        nextRow();
        QCOMPARE(read.baValue(1), QByteArray("real"));
        nextRow();
        QCOMPARE(read.stringValue(0), QString("2024-05-06T07:08:09.010"));
        nextRow();
        QVERIFY(!read.nullValue(0));
        QCOMPARE(read.baValue(1), QByteArray("text"));
    }

    void testFailedBindDoesNotRun()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("failedbind.db")));
        SqlQuery create("CREATE TABLE t(a TEXT, b TEXT)", db);
        QVERIFY(create.exec());

        LogCapture log;
        SqlQuery insert("INSERT INTO t VALUES (?1, ?2)", db);
        insert.bindValue(1, QString("a"));
        insert.bindValue(5, QString("out of range"));
        QVERIFY(!insert.bindingsOk());
        QVERIFY(!insert.exec());
        QVERIFY(log.contains(QtWarningMsg, "ERROR binding SQL value:"));
        QCOMPARE(rowCount(db, "t"), 0);

        // A reset makes the statement usable again.
        insert.reset_and_clear_bindings();
        insert.bindValue(1, QString("a"));
        insert.bindValue(2, QString("b"));
        QVERIFY(insert.exec());
        QCOMPARE(rowCount(db, "t"), 1);

        SqlQuery select("SELECT a FROM t WHERE b=?1", db);
        select.bindValue(3, QString("b"));
        QVERIFY(!select.next().ok);
    }

    void testRunTimePrepareFailureDoesNotAbort()
    {
        const QString file = path("prepare-ioerr.db");
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        {
            SqlQuery create("CREATE TABLE t(a TEXT)", db);
            QVERIFY(create.exec());
            // Drop the loaded schema so that the next prepare reads the file.
            SqlQuery reset("PRAGMA writable_schema=RESET", db);
            QVERIFY(reset.next().ok);
        }

        FaultyVfs::pathSuffix = "prepare-ioerr.db";
        FaultyVfs::failReads = true;
        LogCapture log;
        SqlQuery q(db);
        const int rc = q.prepare("SELECT a FROM t");
        FaultyVfs::reset();
        QCOMPARE(rc & 0xff, SQLITE_IOERR);
        QVERIFY(log.contains(QtWarningMsg, "Sqlite prepare statement error:"));
        QVERIFY(!q.isPrepared());
        QVERIFY(!q.exec());

        // The same object prepares fine once the file reads again.
        QCOMPARE(q.prepare("SELECT a FROM t"), SQLITE_OK);
        QVERIFY(q.next().ok);

        // A cached statement that cannot be prepared is handed out as not
        // ready, and prepared on a later use.
        {
            SqlQuery reset("PRAGMA writable_schema=RESET", db);
            QVERIFY(reset.next().ok);
        }
        PreparedSqlQueryManager manager;
        FaultyVfs::pathSuffix = "prepare-ioerr.db";
        FaultyVfs::failReads = true;
        {
            const auto cached = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT a FROM t", db);
            QVERIFY(!cached);
            QVERIFY(!cached.error().isEmpty());
        }
        FaultyVfs::reset();
        const auto cached = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT a FROM t", db);
        QVERIFY(cached);
    }

    void testSqlErrorInStatementText()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("syntax.db")));
        SqlQuery q(db);
        QCOMPARE(q.prepare("SELEC 1", /*allow_failure=*/true) & 0xff, SQLITE_ERROR);
        QVERIFY(!q.isPrepared());

        // Without failures allowed, a wrong statement text ends the process.
        const pid_t child = fork();
        if (child == 0) {
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            SqlQuery bad(db);
            bad.prepare("SELEC 1");
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
    }

    void testManagerCachesAndResets()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path("manager.db")));
        {
            SqlQuery create("CREATE TABLE t(x INTEGER)", db);
            QVERIFY(create.exec());
            SqlQuery insert("INSERT INTO t VALUES (1), (2), (3)", db);
            QVERIFY(insert.exec());
        }
        PreparedSqlQueryManager manager;
        const auto key = PreparedSqlQueryManager::GetFileRecordQuery;
        SqlQuery *slot = nullptr;
        {
            auto q = manager.get(key, "SELECT x FROM t WHERE x >= ?1 ORDER BY x", db);
            QVERIFY(q);
            slot = &*q;
            q->bindValue(1, 2);
            QVERIFY(q->next().hasData);
            QCOMPARE(q->intValue(0), 2);
        }
        {
            // Text is ignored once prepared; the parameter was cleared.
            auto q = manager.get(key, "SELECT nothing", db);
            QVERIFY(q);
            QCOMPARE(&*q, slot);
            QVERIFY(!q->next().hasData);
        }
        {
            auto q = manager.get(key);
            QVERIFY(q);
            q->bindValue(1, 1);
            QVERIFY(q->next().hasData);
            QCOMPARE(q->intValue(0), 1);
        }
        {
            // A handle moves: the statement keeps its state, and only the
            // handle that holds it last resets it.
            static_assert(!std::is_copy_constructible_v<PreparedSqlQuery> && !std::is_copy_assignable_v<PreparedSqlQuery>);
            auto q = manager.get(key);
            q->bindValue(1, 2);
            QVERIFY(q->next().hasData);
            auto moved = std::move(q);
            QVERIFY(!q);
            QVERIFY(moved);
            QVERIFY(moved->next().hasData);
            QCOMPARE(moved->intValue(0), 3);
        }
        {
            // The error of a statement that is not ready is read from the handle.
            SqlDatabase closed;
            PreparedSqlQueryManager other;
            const auto q = other.get(key, "SELECT 1", closed);
            QVERIFY(!q);
            QCOMPARE(q.error(), QStringLiteral("Database is not open"));
        }
        // Closing finalizes the cached statements; the next get prepares anew.
        db.close();
        QVERIFY(!slot->isPrepared());
        QVERIFY(db.openOrCreateReadWrite(path("manager.db")));
        auto q = manager.get(key, "SELECT count(*) FROM t", db);
        QVERIFY(q);
        QVERIFY(q->next().hasData);
        QCOMPARE(q->intValue(0), 3);
    }

    void testTransactions()
    {
        SqlDatabase db;
        QVERIFY(!db.transaction());
        QVERIFY(!db.commit());
        QVERIFY(db.openOrCreateReadWrite(path("transactions.db")));
        QVERIFY(db.transaction());
        SqlQuery create("CREATE TABLE t(x INTEGER)", db);
        QVERIFY(create.exec());
        QVERIFY(db.commit());
        QVERIFY(!db.commit());
        QVERIFY(!db.error().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestSqlDatabase)
#include "tst_sqldatabase.moc"
