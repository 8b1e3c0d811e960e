/*
 * Checks how SyncJournalDb stores folder lists by type, how a pin state set on one path reaches
 * the paths below it, and how file rows under a folder are summed up as hydrated or dehydrated.
 * Tests of failing writes plant SQL triggers in a closed journal file, reopen it and check that
 * the refused write is reported and, for the lists, that the old content survives. Pin states are
 * reached through internalPinStates(), and their queries return optionals that are empty when the
 * database cannot be used.
 */
#include "journaltestutils.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using VRN::Test::LogCapture;

namespace {
// Builds the SQL for one file record. The hash comes from the journal's own getPHash() and the
// length from the path, so the row agrees with itself. The path is placed between single quotes as
// it is, so it must not contain one.
QByteArray fileRow(const QByteArray &path, int type)
{
    return "INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5) VALUES (" + QByteArray::number(SyncJournalDb::getPHash(path))
        + ", " + QByteArray::number(path.size()) + ", '" + path + "', 0, 1, " + QByteArray::number(type) + ", 'e');";
}
}

// Selective-sync lists, pin states and the hydration summary.
class TestJournalSelectiveSyncPins : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _counter = 0;

    QString freshPath() { return _dir.filePath(QStringLiteral("lists-%1.db").arg(++_counter)); }

    // Opens a journal once to create the tables, lets it go out of scope, then runs the statements
    // on the closed file. A null string reports that either step failed.
    QString preparedJournal(const QByteArrayList &statements)
    {
        const QString file = freshPath();
        {
            SyncJournalDb journal(file);
            if (!journal.open()) {
                return {};
            }
        }
        return Test::runSql(file, statements) ? file : QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void testSelectiveSyncLists()
    {
        SyncJournalDb journal(freshPath());
        bool ok = false;
        // A list never written reads as empty, just as one that cannot be read does; only ok tells
        // them apart.
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok).isEmpty());
        QVERIFY(ok);

        // Setting a list adds the missing trailing slash but keeps duplicates: a, b/, b/ reads
        // back as a/, b/, b/.
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "a", "b/", "b/" }));
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "p" }));
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "a/", "b/", "b/" }));
        QVERIFY(ok);

        // Capitals sort first; duplicates go.
        QCOMPARE(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncExcludedList, QStringLiteral("B")), QStringList({ "B/", "a/", "b/" }));
        // Reads the list again to show that the merged result was stored and not merely returned.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "B/", "a/", "b/" }));
        // Removing a path that is not listed changes nothing and returns the list as it stands.
        QCOMPARE(journal.removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncExcludedList, QStringLiteral("x")), QStringList({ "B/", "a/", "b/" }));
        QCOMPARE(journal.removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncExcludedList, QStringLiteral("a/")), QStringList({ "B/", "b/" }));

        // Replacing one list leaves the others alone.
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, {}));
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok).isEmpty());
        QVERIFY(ok);
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList { "p/" });
    }

    void testFailedDeleteKeepsList()
    {
        // The 1 in the row is the type under which SelectiveSyncExcludedList is read back below.
        // The trigger refuses every deletion from the table.
        const QString file = preparedJournal({
            "INSERT INTO selectivesync VALUES ('old/', 1);",
            "CREATE TRIGGER refuse BEFORE DELETE ON selectivesync BEGIN SELECT RAISE(ABORT, 'refused'); END;",
        });
        QVERIFY(!file.isEmpty());
        SyncJournalDb journal(file);
        // Has to exist before the failing call, or the warning would be logged without being
        // captured.
        LogCapture log;
        // Replacing a list starts by deleting the old rows. Once that is refused, new/ must not be
        // inserted, or the list would end up as a mix of both.
        QVERIFY(!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "new/" }));
        QVERIFY(log.contains(QtWarningMsg, "SQL error when deleting selective sync list"));
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList { "old/" });
        QVERIFY(ok);
        // Other writes of the running transaction are not lost with it.
        journal.keyValueStoreSet(QStringLiteral("after"), 1);
        // Closing finishes the journal's writes, so the queries from outside see the final state
        // of the file.
        journal.close();
        QCOMPARE(Test::querySql(file, "SELECT path FROM selectivesync"), QStringList { "old/" });
        QCOMPARE(Test::querySql(file, "SELECT value FROM key_value_store WHERE key='after'"), QStringList { "1" });
    }

    void testFailedInsertKeepsList()
    {
        const QString file = preparedJournal({
            "INSERT INTO selectivesync VALUES ('old/', 1);",
            "CREATE TRIGGER refuse BEFORE INSERT ON selectivesync WHEN new.path = 'bad/' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
        });
        SyncJournalDb journal(file);
        // good/ would be accepted and only bad/ is refused, yet the list reads back as old/ alone.
        // The replacement takes effect as a whole or not at all.
        QVERIFY(!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "good/", "bad/" }));
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList { "old/" });
    }

    void testAddStopsWhenListCannotBeRead()
    {
        const QString file = freshPath();
        SyncJournalDb journal(file);
        QVERIFY(journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "a/", "b/" }));
        // The journal file goes away: the read fails, and nothing may be
        // written in place of the list.
        QVERIFY(QFile::remove(file));
        LogCapture log;
        // Starts as true, so the false expected below can only have been set by the call.
        bool ok = true;
        // Adding means read, merge, write. If a failed read passed for an empty list, the write
        // would leave c/ alone in place of a/ and b/.
        QVERIFY(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncExcludedList, QStringLiteral("c"), &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(log.contains(QtWarningMsg, "Could not read the selective sync list"));
        // The failed call must not have created a new journal file either.
        QVERIFY(!QFile::exists(file));
    }

    void testNoDatabase()
    {
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing/j.db")));
        bool ok = true;
        QVERIFY(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "a/" }));
        // An empty optional means no answer, which differs from Inherited, the answer for a path
        // that has no pin state.
        QVERIFY(!journal.internalPinStates().rawForPath("a"));
        QVERIFY(!journal.internalPinStates().setForPath("a", PinState::OnlineOnly));
        QVERIFY(!journal.hasHydratedOrDehydratedFiles(""));
    }

    // Each row becomes one run of the test function below. Listed folders cover themselves and
    // everything beneath them.
    void testFindPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");

        const QStringList list = { "a/", "b/c/" };
        QTest::newRow("a") << list << "a" << true;
        QTest::newRow("a/x/y") << list << "a/x/y" << true;
        // The parent of a listed folder is not covered by it.
        QTest::newRow("b") << list << "b" << false;
        QTest::newRow("b/c") << list << "b/c" << true;
        QTest::newRow("b/c/d") << list << "b/c/d" << true;
        // Starts with the same letters as b/c/ but is a sibling; the trailing slash of the entry
        // is what keeps them apart.
        QTest::newRow("b/cd") << list << "b/cd" << false;
        QTest::newRow("A") << list << "A" << false;
        // Sorts before the first entry, so there is no smaller entry that could cover it.
        QTest::newRow("before all") << list << "0" << false;
        // A lone slash stands for the whole tree, and in the next row it matches the empty path
        // too.
        QTest::newRow("root entry") << QStringList { "/" } << "x/y" << true;
        QTest::newRow("root entry, empty path") << QStringList { "/" } << "" << true;
        QTest::newRow("empty list") << QStringList {} << "a" << false;
    }
    void testFindPathInSelectiveSyncList()
    {
        // The names and types must match the columns added in the data function.
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void testPinStates()
    {
        SyncJournalDb journal(freshPath());
        auto pins = journal.internalPinStates();

        // A raw query reports only the path's own row, with Inherited for none. The effective
        // query falls back to AlwaysLocal when not even the root has a state.
        QCOMPARE(*pins.rawForPath(""), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPath(""), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath("a/b"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPathRecursive(""), PinState::AlwaysLocal);

        QVERIFY(pins.setForPath("", PinState::OnlineOnly));
        QCOMPARE(*pins.effectiveForPath("x/y"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("x/y"), PinState::Inherited);

        QVERIFY(pins.setForPath("a", PinState::AlwaysLocal));
        QCOMPARE(*pins.effectiveForPath("a/b/c"), PinState::AlwaysLocal);
        // ab shares a first letter with a but does not lie below it, so the root's state applies.
        QCOMPARE(*pins.effectiveForPath("ab"), PinState::OnlineOnly);
        // The recursive query answers Inherited when the states below disagree: the root is
        // OnlineOnly while a is AlwaysLocal. Asked for a alone, it finds a single state.
        QCOMPARE(*pins.effectiveForPathRecursive(""), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::AlwaysLocal);

        // Rows holding Inherited are skipped.
        QVERIFY(pins.setForPath("a", PinState::Inherited));
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        // With its own row holding Inherited, a takes the root's OnlineOnly again.
        QCOMPARE(*pins.effectiveForPath("a"), PinState::OnlineOnly);

        QVERIFY(pins.setForPath("a", PinState::OnlineOnly));
        QVERIFY(pins.setForPath("a/b", PinState::OnlineOnly));
        // Rows at a and a/b agree, so there is one answer; the differing row at a/b/c added next
        // turns it into Inherited.
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::OnlineOnly);
        QVERIFY(pins.setForPath("a/b/c", PinState::AlwaysLocal));
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::Inherited);

        QVERIFY(pins.setForPath("ab", PinState::Excluded));
        QVERIFY(pins.setForPath("b", PinState::Unspecified));
        // Removes a, a/b and a/b/c. ab only looks similar and stays, which leaves the root, ab and
        // b.
        QVERIFY(pins.wipeForPathAndBelow("a"));
        auto list = *pins.rawList();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0], qMakePair(QByteArray(""), PinState::OnlineOnly));
        QCOMPARE(list[1], qMakePair(QByteArray("ab"), PinState::Excluded));
        QCOMPARE(list[2], qMakePair(QByteArray("b"), PinState::Unspecified));

        // Without file records only the root's row survives the clean-up.
        journal.deleteStaleFlagsEntries();
        QCOMPARE(pins.rawList()->size(), 1);
        // The empty path covers everything, the root's own row included.
        QVERIFY(pins.wipeForPathAndBelow(""));
        QVERIFY(pins.rawList()->isEmpty());
    }

    void testFailedPinWriteIsReported()
    {
        const QString file = preparedJournal({
            "CREATE TRIGGER refuse BEFORE INSERT ON flags BEGIN SELECT RAISE(ABORT, 'refused'); END;",
        });
        SyncJournalDb journal(file);
        // The trigger blocks inserts only, so this deletion works. It shows that the journal is
        // usable and that the failure below comes from the refused insert.
        QVERIFY(journal.internalPinStates().wipeForPathAndBelow("a"));
        QVERIFY(!journal.internalPinStates().setForPath("a", PinState::OnlineOnly));
    }

    // The numbers are raw type values. Going by the expected results, 0 and 6 count as hydrated, 4
    // and 5 as dehydrated, and 2 as neither.
    void testHydrationSummary()
    {
        const QString file = preparedJournal({
            fileRow("dironly", 2),
            fileRow("f", 2),
            fileRow("f/plain", 0),
            fileRow("f/virtual", 4),
            fileRow("down", 2),
            fileRow("down/x", 5),
            fileRow("dehy", 2),
            fileRow("dehy/x", 6),
            fileRow("fx", 0),
        });
        QVERIFY(!file.isEmpty());
        SyncJournalDb journal(file);
        // Folds an empty optional into false, false, which looks the same as finding no files.
        // That is why the first check below tests the optional itself.
        auto summary = [&](const QByteArray &path) {
            const auto r = journal.hasHydratedOrDehydratedFiles(path);
            return r ? qMakePair(r->hasHydrated, r->hasDehydrated) : qMakePair(false, false);
        };
        QVERIFY(journal.hasHydratedOrDehydratedFiles("nothing"));
        QCOMPARE(summary("nothing"), qMakePair(false, false));
        QCOMPARE(summary("dironly"), qMakePair(false, false));
        QCOMPARE(summary("f"), qMakePair(true, true));
        QCOMPARE(summary("down"), qMakePair(false, true));
        QCOMPARE(summary("dehy"), qMakePair(true, false));
        // Asked about a file and not a folder, the summary covers that file's own row.
        QCOMPARE(summary("f/plain"), qMakePair(true, false));
        QCOMPARE(summary(""), qMakePair(true, true));

        // Flags of paths without a file record go, the root's row stays.
        auto pins = journal.internalPinStates();
        QVERIFY(pins.setForPath("", PinState::AlwaysLocal));
        QVERIFY(pins.setForPath("f/plain", PinState::OnlineOnly));
        QVERIFY(pins.setForPath("gone", PinState::OnlineOnly));
        journal.deleteStaleFlagsEntries();
        // Three states were set, but gone has no file record, so the root's row and f/plain
        // remain.
        QCOMPARE(pins.rawList()->size(), 2);
    }
};

QUILLMOOR_TEST_MAIN(TestJournalSelectiveSyncPins)
#include "tst_journalselectivesyncpins.moc"
