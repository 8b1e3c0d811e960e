#include "journaltestutils.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using VRN::Test::LogCapture;

// The SQLite mode variables are read once per process, so this test has a
// process of its own.
class TestJournalEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testOnlyKeywordsAreTaken()
    {
        qputenv("HARROWFIELD_SQLITE_JOURNAL_MODE", "wal; DROP TABLE metadata");
        qputenv("HARROWFIELD_SQLITE_LOCKING_MODE", "normal");
        qputenv("HARROWFIELD_SQLITE_TEMP_STORE", "MEMORY;");

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("env.db"));
        LogCapture log;
        SyncJournalDb journal(file);
        QVERIFY(journal.open());

        QVERIFY(log.contains(QtWarningMsg, QStringList { "HARROWFIELD_SQLITE_JOURNAL_MODE", "using the default" }));
        QVERIFY(log.contains(QtWarningMsg, QStringList { "HARROWFIELD_SQLITE_TEMP_STORE", "using the default" }));
        QVERIFY(!log.contains(QtInfoMsg, "sqlite3 with temp_store ="));
        // The default mode for a local disk, and the valid locking keyword.
        QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 journal_mode=", "wal" }));
        QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 locking_mode=", "normal" }));
        QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 synchronous=", "NORMAL" }));

        // Normal locking lets another connection read while the journal is open.
        journal.keyValueStoreSet(QStringLiteral("k"), 1);
        QCOMPARE(Test::querySql(file, "SELECT value FROM key_value_store"), QStringList { "1" });
        QCOMPARE(Test::tableColumns(file, "metadata").size(), 34);
    }
};

QUILLMOOR_TEST_MAIN(TestJournalEnvironment)
#include "tst_journalenvironment.moc"
