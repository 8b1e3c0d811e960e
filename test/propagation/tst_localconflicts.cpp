/*
 * Drives the propagator's handling of local name conflicts and of a full disk against a temporary
 * folder. The environment set before the first test holds for the whole process, so the tests
 * below share its disk limits and its naming of copies. The conflict and case clash tests write
 * files with a known modification time, call the propagator directly and compare the names and
 * contents on disk with the journal's conflict records. The last two tests turn to the oversized
 * limits: one asks the propagator for its verdict on the disk, the other runs a download that has
 * to fail because of it.
 */
#include "propagationfixture.h"
#include "testutils.h"

#include "filesystem.h"
#include "propagatorcompositejob.h"
#include "utility.h"

using namespace VRN;

class TestLocalConflicts : public QObject
{
    Q_OBJECT

    static QString stamp(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd hhmmss")); }

private slots:
    void initTestCase()
    {
        // Read once per process: conflict copies carry the user's name and
        // every disk counts as full.
        qputenv("HARROWFIELD_UPLOAD_CONFLICT_FILES", "1");
        // The critical limit asked for, 9e18 bytes, is higher than the reserve of 4e18, so that
        // diskSpaceLimits can see it cut down to the reserve. Both numbers still fit a qint64,
        // which ends near 9.22e18.
        qputenv("HARROWFIELD_FREE_SPACE_BYTES", "4000000000000000000");
        qputenv("HARROWFIELD_CRITICAL_FREE_SPACE_BYTES", "9000000000000000000");
    }

    void conflictCopyNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("copy");
        // This is the same second that conflictCopyNames sets as the file's modification time, so
        // the names expected here carry the file's own time and not the time of the test run.
        const auto s = stamp(1709647629);
        QTest::newRow("extension") << QStringLiteral("report.txt") << QStringLiteral("report (conflicted copy Ops _Work_ %1).txt").arg(s);
        QTest::newRow("no extension") << QStringLiteral("Makefile") << QStringLiteral("Makefile (conflicted copy Ops _Work_ %1)").arg(s);
        // A dot at the start of a name begins no extension, so the suffix goes to the end and not
        // in front of ".profile".
        QTest::newRow("leading dot") << QStringLiteral(".profile") << QStringLiteral(".profile (conflicted copy Ops _Work_ %1)").arg(s);
        // The dot belongs to the folder here. An extension looked for in the whole path would
        // split the name at "dir.d".
        QTest::newRow("dotted folder") << QStringLiteral("dir.d/file") << QStringLiteral("dir.d/file (conflicted copy Ops _Work_ %1)").arg(s);
    }

    void conflictCopyNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, copy);
        Test::PropagationFolder folder;
        // The parentheses come back as underscores in the expected names: "Ops (Work)" is written
        // as "Ops _Work_".
        folder.account()->setDavDisplayName(QStringLiteral("Ops (Work)"));
        QDir().mkpath(QFileInfo(folder.path(file)).path());
        QVERIFY(Test::writeFile(folder.path(file), "mine"));
        QVERIFY(FileSystem::setModTime(folder.path(file), 1709647629));

        auto *p = folder.newPropagator();
        QSignalSpy newItems(p, &HarrowfieldPropagator::newItem);
        PropagatorCompositeJob composite(p);
        auto item = Test::makeItem(file, DorvEnums::DORV_INSTRUCTION_CONFLICT);
        // Size and time describe the file as it lies on disk: the 4 bytes of "mine" and the time
        // set above.
        item->_previousSize = 4;
        item->_previousModtime = 1709647629;
        QString error;
        QVERIFY2(p->createConflict(item, &composite, &error), qPrintable(error));
        QCOMPARE(Test::readFile(folder.path(copy)), QByteArray("mine"));
        // The local file is moved to the copy's name, not duplicated, which leaves its old name
        // free.
        QVERIFY(!QFileInfo::exists(folder.path(file)));
        QVERIFY(p->_anotherSyncNeeded);

        // The record is found by the copy's path and leads back to the name the file had before.
        const auto record = folder.journal()->conflictRecord(copy.toUtf8());
        QCOMPARE(record._initialBasePath, file.toUtf8());
        QCOMPARE(record._baseModtime, qint64(1709647629));

        // The copy is uploaded in the same run.
        QCOMPARE(newItems.size(), 1);
        // The upload is queued in the composite job passed in and is not run here, so the test can
        // look at the item itself.
        QCOMPARE(composite._queuedTasks.size(), 1);
        const auto upload = composite._queuedTasks.first();
        QCOMPARE(upload->_file, copy);
        QCOMPARE(upload->_direction, SyncFileItem::Up);
        QCOMPARE(upload->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
        QCOMPARE(upload->_size, qint64(4));
    }

    void conflictWithoutLocalFileFails()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QString error;
        QVERIFY(!p->createConflict(Test::makeItem(QStringLiteral("missing"), DorvEnums::DORV_INSTRUCTION_CONFLICT), nullptr, &error));
        QVERIFY(error.startsWith(QStringLiteral("Impossible to get modification time for file in conflict")));
    }

    // On a file system that tells letter case apart, the server's spelling
    // is not on disk: the local spelling's time dates the copy.
    void caseClashCopy_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("copy");
        // The placeholder stays in the column and is filled in by the test once the time stamp is
        // known.
        QTest::newRow("same spelling") << QStringLiteral("Name.txt") << QStringLiteral("Name.txt") << QStringLiteral("Name (case clash from %1).txt");
        QTest::newRow("local spelling only") << QStringLiteral("Hello.txt") << QStringLiteral("hello.txt")
                                             << QStringLiteral("hello (case clash from %1).txt");
    }

    void caseClashCopy()
    {
        QFETCH(QString, existing);
        QFETCH(QString, file);
        Test::PropagationFolder folder;
        QVERIFY(Test::writeFile(folder.path(existing), "existing"));
        QVERIFY(FileSystem::setModTime(folder.path(existing), 1709647629));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral(".download.~1f")), "downloaded"));
        auto *p = folder.newPropagator();
        auto item = Test::makeItem(file, DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT);
        // The result is an optional error text, so an empty optional means that the downloaded
        // file was put in place.
        const auto result = p->createCaseClashConflict(item, folder.path(QStringLiteral(".download.~1f")));
        QVERIFY2(!result, qPrintable(result ? *result : QString()));
        QFETCH(QString, copy);
        copy = copy.arg(stamp(1709647629));
        QCOMPARE(Test::readFile(folder.path(copy)), QByteArray("downloaded"));
        QCOMPARE(Test::readFile(folder.path(existing)), QByteArray("existing"));
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral(".download.~1f"))));
        // The base path is the spelling of the item. In the second row that is "hello.txt",
        // although the disk holds "Hello.txt".
        QCOMPARE(folder.journal()->caseConflictRecordByPath(copy)._initialBasePath, file.toUtf8());
    }

    void nameClashes_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("clash");
        QTest::addColumn<bool>("twoEntries");
        QTest::newRow("other case") << QStringList{QStringLiteral("a.txt")} << QStringLiteral("A.TXT") << true << false;
        QTest::newRow("same case") << QStringList{QStringLiteral("A.TXT")} << QStringLiteral("A.TXT") << false << false;
        QTest::newRow("nothing") << QStringList{} << QStringLiteral("A.TXT") << false << false;
        // This row needs a file system that tells letter case apart, as two files must exist side
        // by side. The asked spelling is one of them, so it is no clash, yet the two entries are a
        // problem where case is ignored.
        QTest::newRow("both spellings") << QStringList{QStringLiteral("a.txt"), QStringLiteral("A.txt")} << QStringLiteral("a.txt") << false
                                        << true;
    }

    void nameClashes()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, asked);
        QFETCH(bool, clash);
        QFETCH(bool, twoEntries);
        Test::PropagationFolder folder;
        for (const auto &name : existing) {
            QVERIFY(Test::writeFile(folder.path(name), "x"));
        }
        auto *p = folder.newPropagator();
        // Only a case-preserving file system clashes (Windows; here the
        // second CTest run, which sets the switch).
        QCOMPARE(p->localFileNameClash(asked), clash && Utility::fsCasePreserving());
        // This answer is expected with and without the case-preserving switch, unlike the one
        // above.
        QCOMPARE(p->hasCaseClashAccessibilityProblem(asked), twoEntries);
    }

    void diskSpaceLimits()
    {
        QCOMPARE(freeSpaceLimit(), qint64(4000000000000000000));
        // The critical limit never exceeds the reserve.
        QCOMPARE(criticalFreeSpaceLimit(), freeSpaceLimit());
        Test::PropagationFolder folder;
        // No real disk has 4e18 bytes free, so the check reports the critical state wherever the
        // test runs.
        QCOMPARE(folder.newPropagator()->diskSpaceCheck(), HarrowfieldPropagator::DiskSpaceCritical);
    }

    void fullDiskStopsDownload()
    {
        Test::PropagationFolder folder;
        auto item = Test::makeItem(QStringLiteral("f.bin"), DorvEnums::DORV_INSTRUCTION_NEW);
        item->_etag = "e";
        item->_size = 5;
        // Five bytes would fit on the disk. The limit from initTestCase is what stops the
        // download, and the run as a whole ends with a fatal error.
        QCOMPARE(folder.run({item}), SyncFileItem::FatalError);
        QVERIFY(item->_errorString.startsWith(QStringLiteral("Free space on disk is less than")));
        // The attempt's empty temporary file is gone.
        QCOMPARE(QDir(folder.localPath()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".~")).size(), 0);
    }
};

QUILLMOOR_TEST_MAIN(TestLocalConflicts)
#include "tst_localconflicts.moc"
