/*
 * Exercises the journal's smaller record stores by writing through SyncJournalDb and comparing
 * what it reads back, including after overwrites, deletions and refused deletions. Each test works
 * on a database path of its own inside one shared temporary directory, so none relies on rows left
 * by another. Where a case needs rows or triggers that are set up with plain SQL, a journal first
 * creates the tables and is closed, the SQL runs on the closed file, and a second journal then
 * opens it. The last test uses a path whose directory does not exist and checks the fallback
 * answers.
 */
#include "journaltestutils.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using VRN::Test::LogCapture;

// Transfer resume records, the error blacklist, conflict records and the
// key-value store.
class TestJournalRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Raised before use, so names run records-1.db, records-2.db and so on, and no two calls in a
    // run share a file.
    int _counter = 0;

    // Only builds a name. The tests then use the journal without calling open() themselves.
    QString freshPath() { return _dir.filePath(QStringLiteral("records-%1.db").arg(++_counter)); }

    // A journal file with extra statements run on it while it is closed.
    QString preparedJournal(const QByteArrayList &statements)
    {
        // The name doubles as the result: a null string reports that opening or one of the
        // statements failed, so callers check isEmpty() first.
        const QString file = freshPath();
        {
            // The inner scope destroys this journal before runSql() touches the file. open() has
            // to come first because the statements insert into tables that it creates.
            SyncJournalDb journal(file);
            if (!journal.open()) {
                return {};
            }
        }
        if (!Test::runSql(file, statements)) {
            return {};
        }
        return file;
    }

private Q_SLOTS:
    // A failure in initTestCase() makes Qt Test skip the test functions, so none of them runs with
    // paths in a directory that was never created.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // Follows one record through absent, written, overwritten and deleted, with the row count
    // checked beside the content.
    void testDownloadInfo()
    {
        SyncJournalDb journal(freshPath());
        // A path without a row is not an error: it yields a default record, and _valid is what
        // tells the two apart.
        auto missing = journal.getDownloadInfo(QStringLiteral("a.txt"));
        QVERIFY(!missing._valid);
        QVERIFY(missing._tmpfile.isEmpty());
        QCOMPARE(missing._errorCount, 0);
        QCOMPARE(journal.downloadInfoCount(), 0);

        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral(".a.txt.~123");
        info._etag = "etag1";
        info._errorCount = 2;
        info._valid = true;
        journal.setDownloadInfo(QStringLiteral("a.txt"), info);
        // The second write for the same path has to replace the first: etag2 comes back and the
        // count stays 1.
        info._etag = "etag2";
        journal.setDownloadInfo(QStringLiteral("a.txt"), info);
        QCOMPARE(journal.getDownloadInfo(QStringLiteral("a.txt")), info);
        QCOMPARE(journal.downloadInfoCount(), 1);

        // An invalid record deletes; deleting what is not there changes nothing.
        journal.setDownloadInfo(QStringLiteral("none"), SyncJournalDb::DownloadInfo {});
        QCOMPARE(journal.downloadInfoCount(), 1);
        journal.setDownloadInfo(QStringLiteral("a.txt"), SyncJournalDb::DownloadInfo {});
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a.txt"))._valid);
        QCOMPARE(journal.downloadInfoCount(), 0);
    }

    // The argument names the paths to keep; records for other paths are deleted and returned.
    void testStaleDownloadInfos()
    {
        SyncJournalDb journal(freshPath());
        for (const char *path : { "A/b.txt", "c.txt", "d.txt" }) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = QStringLiteral("tmp-") + QString::fromLatin1(path);
            info._valid = true;
            journal.setDownloadInfo(QString::fromLatin1(path), info);
        }
        // With all three paths kept, nothing is removed. This shows that the removals below come
        // from the changed list alone.
        QVERIFY(journal.getAndDeleteStaleDownloadInfos({ "A/b.txt", "c.txt", "d.txt" }).isEmpty());
        QCOMPARE(journal.downloadInfoCount(), 3);

        // Exact comparison: "a/b.txt" does not keep "A/b.txt".
        const auto removed = journal.getAndDeleteStaleDownloadInfos({ "a/b.txt", "c.txt" });
        // A/b.txt and d.txt are missing from the keep list, so two records come back. The checks
        // by index also pin their order, A/b.txt before d.txt.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(removed[0]._tmpfile, QStringLiteral("tmp-A/b.txt"));
        QCOMPARE(removed[1]._tmpfile, QStringLiteral("tmp-d.txt"));
        QVERIFY(removed[0]._valid);
        QCOMPARE(journal.downloadInfoCount(), 1);

        // An empty list means keep nothing, not skip the clean-up: the remaining c.txt goes and is
        // the one record returned.
        QCOMPARE(journal.getAndDeleteStaleDownloadInfos({}).size(), 1);
        QCOMPARE(journal.downloadInfoCount(), 0);
    }

    void testStaleRecordsReportOnlyWhatWasDeleted()
    {
        // The database refuses to delete "b": only "a" goes.
        const QString file = preparedJournal({
            "INSERT INTO downloadinfo VALUES ('a', 'tmp-a', 'e', 0), ('b', 'tmp-b', 'e', 0), ('c', 'tmp-c', 'e', 0);",
            "INSERT INTO uploadinfo VALUES ('a', 0, 11, 0, 1, 1, ''), ('b', 0, 12, 0, 1, 1, ''), ('c', 0, 13, 0, 1, 1, '');",
            "CREATE TRIGGER keep_b_down BEFORE DELETE ON downloadinfo WHEN old.path = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
            "CREATE TRIGGER keep_b_up BEFORE DELETE ON uploadinfo WHEN old.path = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
        });
        // An empty name means the set-up failed. Without this check the test would run against a
        // journal that has neither the rows nor the triggers.
        QVERIFY(!file.isEmpty());
        SyncJournalDb journal(file);

        // Of a, b and c, the first is deleted, the second is refused by its trigger, and the third
        // stays as well. The result must match that: one record returned, two rows left. Reporting
        // tmp-b or tmp-c would name temporary files whose records still exist.
        const auto downloads = journal.getAndDeleteStaleDownloadInfos({});
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(downloads[0]._tmpfile, QStringLiteral("tmp-a"));
        QCOMPARE(journal.downloadInfoCount(), 2);

        // The rows hold transfer ids 11, 12 and 13. Only 11 is reported, because b and c keep
        // their rows, as the three lookups below confirm.
        QCOMPARE(journal.deleteStaleUploadInfos({}), QList<uint> { 11 });
        QVERIFY(!journal.getUploadInfo(QStringLiteral("a"))._valid);
        QVERIFY(journal.getUploadInfo(QStringLiteral("b"))._valid);
        QVERIFY(journal.getUploadInfo(QStringLiteral("c"))._valid);
    }

    // Uses values at the edge of their types, so that a narrowing on the way into or out of the
    // database shows up in the comparison.
    void testUploadInfo()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(!journal.getUploadInfo(QStringLiteral("u"))._valid);

        SyncJournalDb::UploadInfo info;
        info._chunk = 3;
        // The largest 32-bit unsigned value, which does not fit a signed 32-bit integer.
        info._transferid = 4294967295u;
        // Needs more than 32 bits: cut to that width, 5000000000 would read back as 705032704.
        info._size = Q_INT64_C(5000000000);
        info._modtime = 1700000000;
        info._errorCount = 1;
        info._contentChecksum = "SHA1:abc";
        info._valid = true;
        journal.setUploadInfo(QStringLiteral("u"), info);
        QCOMPARE(journal.getUploadInfo(QStringLiteral("u")), info);

        // Valid but otherwise left at its defaults. Validity is a flag of its own, so a record
        // full of zeros is stored and not taken for a deletion.
        SyncJournalDb::UploadInfo zero;
        zero._valid = true;
        journal.setUploadInfo(QStringLiteral("z"), zero);

        QCOMPARE(journal.deleteStaleUploadInfos({ "u", "z" }), QList<uint> {});
        // Both ids are returned, u before z, and the id 0 is reported like any other. The
        // parentheses around the braces are needed: QCOMPARE is a macro, and a comma inside bare
        // braces would split its arguments.
        QCOMPARE(journal.deleteStaleUploadInfos({}), QList<uint>({ 4294967295u, 0u }));
        QVERIFY(!journal.getUploadInfo(QStringLiteral("u"))._valid);

        journal.setUploadInfo(QStringLiteral("z"), zero);
        // As with downloads, writing an invalid record removes the row. The write just above puts
        // z back first, so there is something to remove.
        journal.setUploadInfo(QStringLiteral("z"), SyncJournalDb::UploadInfo {});
        QVERIFY(!journal.getUploadInfo(QStringLiteral("z"))._valid);
    }

    // Unlike the transfer records, several poll entries may exist for one file, and an empty URL
    // serves as the delete request.
    void testPollInfos()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(journal.getPollInfos().isEmpty());
        // The braces fill the fields in order: file, URL, modification time, size. The checks
        // below rely on 10 being _modtime and 20 being _fileSize.
        SyncJournalDb::PollInfo info { QStringLiteral("f.txt"), QStringLiteral("poll/1"), 10, 20 };
        journal.setPollInfo(info);
        info._url = QStringLiteral("poll/2");
        // The same file with another URL adds a row and does not replace the first. With g.txt
        // that makes three.
        journal.setPollInfo(info);
        journal.setPollInfo({ QStringLiteral("g.txt"), QStringLiteral("poll/3"), 1, 2 });

        const auto polls = journal.getPollInfos();
        QCOMPARE(polls.size(), 3);
        QCOMPARE(polls[0]._url, QStringLiteral("poll/1"));
        QCOMPARE(polls[1]._url, QStringLiteral("poll/2"));
        QCOMPARE(polls[1]._modtime, 10);
        QCOMPARE(polls[1]._fileSize, 20);

        // The empty URL drops both f.txt rows, whichever URL they hold, and leaves g.txt. The two
        // zeros play no part in the outcome.
        journal.setPollInfo({ QStringLiteral("f.txt"), QString(), 0, 0 });
        const auto left = journal.getPollInfos();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0]._file, QStringLiteral("g.txt"));
    }

    // Goes through lookup, overwrite and the different ways to remove entries. The expected counts
    // build on the rows left by the steps before, so the order of the blocks matters.
    void testBlacklist()
    {
        SyncJournalDb journal(freshPath());
        // An empty path is accepted and gives a record with an empty file name.
        QVERIFY(!journal.errorBlacklistEntry(QString())._file.size());
        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("missing")).isValid());
        // The return value is the number of rows removed, so 0 is success on an empty table;
        // testNoDatabase shows -1 for a failure.
        QCOMPARE(journal.wipeErrorBlacklist(), 0);

        SyncJournalErrorBlacklistRecord record;
        record._file = QStringLiteral("Docs/A.txt");
        record._retryCount = 2;
        record._errorString = QStringLiteral("Server said no");
        record._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        record._lastTryModtime = 12;
        record._lastTryEtag = "etag";
        record._lastTryTime = 1700000000;
        record._ignoreDuration = 25;
        record._renameTarget = QStringLiteral("Docs/B.txt");
        record._requestId = "req-1";
        journal.setErrorBlacklistEntry(record);
        record._retryCount = 3;
        // One row per path: the second write raises the stored retry count to 3 and the count of
        // entries stays 1.
        journal.setErrorBlacklistEntry(record);
        QCOMPARE(journal.errorBlackListEntryCount(), 1);

        // Compared field by field, so a failure names the field that did not survive the round
        // trip.
        const auto read = journal.errorBlacklistEntry(QStringLiteral("Docs/A.txt"));
        QVERIFY(read.isValid());
        QCOMPARE(read._retryCount, 3);
        QCOMPARE(read._errorString, record._errorString);
        QCOMPARE(read._errorCategory, record._errorCategory);
        QCOMPARE(read._lastTryModtime, record._lastTryModtime);
        QCOMPARE(read._lastTryEtag, record._lastTryEtag);
        QCOMPARE(read._lastTryTime, record._lastTryTime);
        QCOMPARE(read._ignoreDuration, record._ignoreDuration);
        QCOMPARE(read._renameTarget, record._renameTarget);
        QCOMPARE(read._requestId, record._requestId);

        // The lookup folds letter case on a case-preserving file system; the
        // removals compare exactly.
        const auto folded = journal.errorBlacklistEntry(QStringLiteral("docs/a.txt"));
        QCOMPARE(folded.isValid(), Utility::fsCasePreserving());
        if (folded.isValid()) {
            // The record carries the path as it was asked for, not Docs/A.txt as it was stored.
            QCOMPARE(folded._file, QStringLiteral("docs/a.txt"));
        }
        // Differs from the stored path only in case, so nothing is removed and the count stays 1
        // on every platform.
        journal.wipeErrorBlacklistEntry(QStringLiteral("docs/a.txt"));
        QCOMPARE(journal.errorBlackListEntryCount(), 1);

        // Keeps the default category, which lets it outlive the removal by category further down.
        SyncJournalErrorBlacklistRecord normal;
        normal._file = QStringLiteral("n.txt");
        normal._lastTryTime = 5;
        journal.setErrorBlacklistEntry(normal);
        // Without etag or modification time the record reads back but is not valid.
        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("n.txt")).isValid());
        QCOMPARE(journal.errorBlacklistEntry(QStringLiteral("n.txt"))._lastTryTime, 5);

        // Takes out the Docs/A.txt entry and leaves n.txt, hence a count of 1.
        journal.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(journal.errorBlackListEntryCount(), 1);
        // The result says whether the clean-up worked, not whether anything was removed: n.txt is
        // on the keep list and stays.
        QVERIFY(journal.deleteStaleErrorBlacklistEntries({ "n.txt" }));
        QCOMPARE(journal.errorBlackListEntryCount(), 1);

        journal.setErrorBlacklistEntry(record);
        // The table holds n.txt and Docs/A.txt again. The keep list matches neither, the second
        // because of its case, so both go.
        QVERIFY(journal.deleteStaleErrorBlacklistEntries({ "docs/a.txt" }));
        QCOMPARE(journal.errorBlackListEntryCount(), 0);

        for (const char *path : { "x", "y", "z" }) {
            normal._file = QString::fromLatin1(path);
            journal.setErrorBlacklistEntry(normal);
        }
        QCOMPARE(journal.wipeErrorBlacklist(), 3);
        // The table is empty by now; having nothing to delete still counts as success.
        QVERIFY(journal.deleteStaleErrorBlacklistEntries({}));
    }

    // The earliest end of a wait after a given second, among valid entries
    // that skip their path: what the folder waits for before its next run.
    void testBlacklistNextRetryTime()
    {
        SyncJournalDb journal(freshPath());
        // No entries means no time to wait for, reported as an empty optional and not as 0.
        QVERIFY(!journal.errorBlacklistNextRetryTime(0));
        // The defaults describe an entry that is valid and has an error text, so a call spells out
        // only what makes its entry different.
        const auto add = [&journal](const char *path, qint64 lastTry, qint64 wait, qint64 modtime = 7, const char *error = "no") {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = QString::fromLatin1(path);
            entry._errorString = QString::fromLatin1(error);
            entry._lastTryModtime = modtime;
            entry._lastTryTime = lastTry;
            entry._ignoreDuration = wait;
            journal.setErrorBlacklistEntry(entry);
        };
        // A wait ends at last try plus duration: 1000 + 125 = 1125 here and 1000 + 25 = 1025 for
        // the next one.
        add("later", 1000, 125);
        add("sooner", 1000, 25);
        add("counted only", 1000, 0); // a soft error: never skipped
        add("not valid", 1000, 5, 0);
        add("no error text", 1000, 5, 7, "");
        // The three excluded entries would all win if they counted: their waits end at 1000, 1005
        // and 1005, each after 999 and before 1025.
        QCOMPARE(*journal.errorBlacklistNextRetryTime(999), 1025);
        // Strictly after: a wait that ends at that second was over then.
        QCOMPARE(*journal.errorBlacklistNextRetryTime(1025), 1125);
        // 1125 is the latest end there is, and it is not after itself, so no time is left.
        QVERIFY(!journal.errorBlacklistNextRetryTime(1125));
    }

    void testConflictRecords()
    {
        SyncJournalDb journal(freshPath());
        const auto none = journal.conflictRecord("a (conflicted copy).txt");
        QVERIFY(!none.isValid());
        // The default is -1, so an unknown base time cannot be mistaken for a real time of 0.
        QCOMPARE(none._baseModtime, -1);

        ConflictRecord record;
        record._path = "a (conflicted copy).txt";
        record._baseFileId = "00012abc";
        record._baseModtime = 1234;
        record._baseEtag = "etag";
        record._initialBasePath = "a.txt";
        journal.setConflictRecord(record);
        const auto read = journal.conflictRecord(record._path);
        QVERIFY(read.isValid());
        QCOMPARE(read._baseFileId, record._baseFileId);
        QCOMPARE(read._baseModtime, record._baseModtime);
        QCOMPARE(read._baseEtag, record._baseEtag);
        QCOMPARE(read._initialBasePath, record._initialBasePath);
        QCOMPARE(journal.conflictRecordPaths(), QByteArrayList { record._path });

        // The same path as a case-clash record lives in its own table.
        journal.setCaseConflictRecord(record);
        QCOMPARE(journal.caseClashConflictRecordPaths(), QByteArrayList { record._path });
        // Must remove only the ordinary conflict record; the case-clash record under the same path
        // is still found below.
        journal.deleteConflictRecord(record._path);
        QVERIFY(!journal.conflictRecord(record._path).isValid());
        QVERIFY(journal.caseConflictRecordByPath(QString::fromUtf8(record._path)).isValid());

        // One case-clash record per base path.
        ConflictRecord second = record;
        // The copy keeps a.txt as its base path, so storing it pushes out the earlier record: the
        // lookup by base gives the new path and the old path finds nothing.
        second._path = "A (case clash).txt";
        journal.setCaseConflictRecord(second);
        QCOMPARE(journal.caseConflictRecordByBasePath(QStringLiteral("a.txt"))._path, second._path);
        QVERIFY(!journal.caseConflictRecordByPath(QString::fromUtf8(record._path)).isValid());

        // Both slots can be invoked through the meta-object system.
        QVERIFY(QMetaObject::invokeMethod(&journal, "deleteCaseClashConflictByPathRecord", Q_ARG(QString, QString::fromUtf8(second._path))));
        // The journal lives in this thread, so invokeMethod() calls the slot directly and the
        // effect can be checked at once.
        QVERIFY(journal.caseClashConflictRecordPaths().isEmpty());
        // Q_ARG passes the type name as written here, which is why it is spelled with its
        // namespace despite the using directive above.
        QVERIFY(QMetaObject::invokeMethod(&journal, "setCaseConflictRecord", Q_ARG(VRN::ConflictRecord, second)));
        QCOMPARE(journal.caseClashConflictRecordPaths(), QByteArrayList { second._path });
        // fromName() finds only registered types, so this fails if the registration is dropped or
        // made under another name.
        QCOMPARE(QMetaType::fromName("VRN::ConflictRecord"), QMetaType::fromType<ConflictRecord>());
    }

    void testKeyValueStore()
    {
        SyncJournalDb journal(freshPath());
        // The second argument is the answer for a missing key. Using 7 and later 0 keeps the
        // fallback distinct from the values stored.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), 7);
        // Too large for 32 bits, so this also checks that the integer getter returns the full
        // width.
        journal.keyValueStoreSet(QStringLiteral("last_sync"), Q_INT64_C(17000000000));
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), Q_INT64_C(17000000000));
        journal.keyValueStoreSet(QStringLiteral("last_sync"), Q_INT64_C(5));
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), 5);
        // A bool is stored so that the integer getter reads true as 1.
        journal.keyValueStoreSet(QStringLiteral("placeholders_corrected"), true);
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
        journal.keyValueStoreDelete(QStringLiteral("placeholders_corrected"));
        // Deleting a key that was never set is harmless and must not disturb the others.
        journal.keyValueStoreDelete(QStringLiteral("never set"));
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
        // The journal is closed before the file is queried from outside, so that its writes are
        // finished by then. One row remains: last_sync, written twice but held once.
        journal.close();
        QCOMPARE(Test::querySql(journal.databaseFilePath(), "SELECT count(*) FROM key_value_store"), QStringList { "1" });
    }

    void testLockedFolders()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(journal.e2EeLockedFolders().isEmpty());
        QVERIFY(journal.e2EeLockedFolder("id1").isEmpty());
        // Seven bytes: 0x01, five letters and 0xff. The last never occurs in valid UTF-8, so a
        // token sent through a text conversion would come back changed.
        const QByteArray token("\x01token\xff", 7);
        journal.setE2EeLockedFolder("id1", token);
        journal.setE2EeLockedFolder("id2", "t2");
        QCOMPARE(journal.e2EeLockedFolder("id1"), token);
        const auto all = journal.e2EeLockedFolders();
        QCOMPARE(all.size(), 2);
        // Entries are pairs of folder id and token, and the index relies on id1 being listed
        // before id2.
        QCOMPARE(all[1], qMakePair(QByteArray("id2"), QByteArray("t2")));
        journal.deleteE2EeLockedFolder("id1");
        QVERIFY(journal.e2EeLockedFolder("id1").isEmpty());
        QCOMPARE(journal.e2EeLockedFolders().size(), 1);
    }

    void testNoDatabase()
    {
        // A folder that cannot hold the journal: every operation answers its
        // default without touching anything.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing-folder/journal.db")));
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a"))._valid);
        QCOMPARE(journal.downloadInfoCount(), 0);
        QVERIFY(journal.getAndDeleteStaleDownloadInfos({}).isEmpty());
        QVERIFY(journal.deleteStaleUploadInfos({}).isEmpty());
        // -1 sets a failed wipe apart from one that found nothing, which gives 0.
        QCOMPARE(journal.wipeErrorBlacklist(), -1);
        // The same call returns true on an empty but working journal, so false here means the
        // database could not be used.
        QVERIFY(!journal.deleteStaleErrorBlacklistEntries({}));
        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("a")).isValid());
        QVERIFY(!journal.conflictRecord("a").isValid());
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("k"), 3), 3);
        QVERIFY(journal.e2EeLockedFolders().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestJournalRecords)
#include "tst_journalrecords.moc"
