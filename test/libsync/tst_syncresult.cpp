/*
 * Hands finished sync items to SyncResult and checks which counters, flags, first items and error
 * texts come out. makeItem() builds the items, summary() prints the state of a result as one line,
 * and expected() produces the line a row should lead to. Comparing whole lines means an unwanted
 * change in another counter fails the test as surely as a missing one. Each test works on its own
 * result, so the order of the tests does not matter.
 */
#include "syncresult.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

namespace {

// The defaults describe a plain file being downloaded, so most callers give just a status and an
// instruction. The fixed name "a/b" returns in the texts that testErrorTexts() expects. Each call
// creates a separate object, which the checks for the first item depend on.
SyncFileItemPtr makeItem(SyncFileItem::Status status, DorvEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, DorvEnums::ItemType type = DorvEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("a/b");
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

// Every counter and flag, so one comparison shows all that changed.
QString summary(const SyncResult &r)
{
    // arg() fills the lowest-numbered marker first and reads two-digit markers whole, so %1 does
    // not touch %10 to %12. The order of the calls must therefore follow the numbers in the text.
    return QStringLiteral("new=%1 removed=%2 updated=%3 renamed=%4 newConflicts=%5 oldConflicts=%6 errors=%7 locked=%8 notSynced=%9 structure=%10 failed=%11 warnings=%12")
        .arg(r.numNewItems())
        .arg(r.numRemovedItems())
        .arg(r.numUpdatedItems())
        .arg(r.numRenamedItems())
        .arg(r.numNewConflictItems())
        .arg(r.numOldConflictItems())
        .arg(r.numErrorItems())
        .arg(r.numLockedItems())
        .arg(int(r.foundFilesNotSynced()))
        .arg(int(r.folderStructureWasChanged()))
        .arg(int(r.hasFailedItems()))
        .arg(int(r.hasItemWarnings()));
}

// For "new=1 structure=1" the line of an empty result has "new=0" and "structure=0" replaced and
// the rest left at 0. An empty string expects no change at all. A key that is not in the line
// replaces nothing and raises no error.
QString expected(const QString &changes)
{
    // Start from an empty result's summary and apply "key=value" changes.
    QString text = summary(SyncResult());
    // Skipping empty parts matters for rows with no changes. Otherwise "" would give one empty
    // change with an empty key, whose pattern matches each "=0" and would strip the values from
    // the whole line.
    for (const auto &change : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = change.section(QLatin1Char('='), 0, 0);
        // The word boundary and the equals sign make the key match as a whole, so "new" does not
        // hit "newConflicts".
        text.replace(QRegularExpression(QStringLiteral("\\b%1=\\d+").arg(key)), change);
    }
    return text;
}

}

class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testNewResult()
    {
        const SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        QCOMPARE(result.statusString(), QStringLiteral("Undefined"));
        // The time is stamped by setStatus(), so a result that was merely constructed has none.
        QVERIFY(result.syncTime().isNull());
        QVERIFY(result.errorStrings().isEmpty());
        QVERIFY(result.errorString().isEmpty());
        QVERIFY(!result.hasUnresolvedConflicts());
        QVERIFY(!result.hasLockedFiles());
        QVERIFY(!result.firstItemNew());
    }

    // Undefined has no row, as testNewResult() covers it. Problem still reads as a success, with a
    // remark about ignored files.
    void testStatusStrings_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("not started") << SyncResult::NotYetStarted << "Not yet started";
        QTest::newRow("prepare") << SyncResult::SyncPrepare << "Preparing to sync";
        QTest::newRow("running") << SyncResult::SyncRunning << "Sync running";
        QTest::newRow("abort") << SyncResult::SyncAbortRequested << "Sync request cancelled";
        QTest::newRow("success") << SyncResult::Success << "Success";
        QTest::newRow("problem") << SyncResult::Problem << "Success, some files were ignored.";
        QTest::newRow("error") << SyncResult::Error << "Error";
        QTest::newRow("setup") << SyncResult::SetupError << "Setup error";
        QTest::newRow("paused") << SyncResult::Paused << "Sync paused";
    }

    void testStatusStrings()
    {
        QFETCH(SyncResult::Status, status);
        SyncResult result;
        // Taken before the call so the stamped time can be bracketed between two readings of the
        // clock, without assuming an exact value.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        result.setStatus(status);
        QCOMPARE(result.status(), status);
        QTEST(result.statusString(), "text");
        // Comparing QDateTime values compares moments, so a local time would pass the two range
        // checks below. The time specification needs a check of its own.
        QCOMPARE(result.syncTime().timeSpec(), Qt::UTC);
        QVERIFY(result.syncTime() >= before);
        QVERIFY(result.syncTime() <= QDateTime::currentDateTimeUtc());
    }

    // The last column names everything that differs from an empty result after one item. Status,
    // instruction, direction and item type each decide a part of it.
    void testCompletedItem_data()
    {
        using I = DorvEnums::SyncInstructions;
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<I>("instruction");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<DorvEnums::ItemType>("type");
        QTest::addColumn<QString>("changes");
        const auto down = SyncFileItem::Down;
        const auto up = SyncFileItem::Up;
        const auto file = DorvEnums::ItemTypeFile;
        const auto dir = DorvEnums::ItemTypeDirectory;
        const auto vdir = DorvEnums::ItemTypeVirtualDirectory;

        QTest::newRow("new down") << SyncFileItem::Success << I::DORV_INSTRUCTION_NEW << down << file << "new=1";
        QTest::newRow("type change down") << SyncFileItem::Success << I::DORV_INSTRUCTION_TYPE_CHANGE << down << file << "new=1";
        // The same instruction as in "new down", but for an upload: the counters for new, removed,
        // updated and renamed items are about changes that arrive locally.
        QTest::newRow("new up") << SyncFileItem::Success << I::DORV_INSTRUCTION_NEW << up << file << "";
        QTest::newRow("remove down") << SyncFileItem::Success << I::DORV_INSTRUCTION_REMOVE << down << file << "removed=1";
        QTest::newRow("sync down") << SyncFileItem::Success << I::DORV_INSTRUCTION_SYNC << down << file << "updated=1";
        QTest::newRow("rename down") << SyncFileItem::Success << I::DORV_INSTRUCTION_RENAME << down << file << "renamed=1";
        QTest::newRow("metadata down") << SyncFileItem::Success << I::DORV_INSTRUCTION_UPDATE_METADATA << down << file << "";
        // An item without a status is counted like a successful one.
        QTest::newRow("no status new down") << SyncFileItem::NoStatus << I::DORV_INSTRUCTION_NEW << down << file << "new=1";
        // A soft error is a warning: it neither raises the error count nor marks the result as
        // failed. The item is not counted as new either, although its instruction says so.
        QTest::newRow("soft error") << SyncFileItem::SoftError << I::DORV_INSTRUCTION_NEW << down << file << "notSynced=1 warnings=1";
        QTest::newRow("normal error") << SyncFileItem::NormalError << I::DORV_INSTRUCTION_NEW << down << file << "errors=1 notSynced=1 failed=1";
        QTest::newRow("fatal error") << SyncFileItem::FatalError << I::DORV_INSTRUCTION_SYNC << up << file << "errors=1 notSynced=1 failed=1";
        // The instruction decides between new and old conflicts: CONFLICT counts as new, the
        // others as old. The rows for invalid and clashing names follow the same split.
        QTest::newRow("new conflict") << SyncFileItem::Conflict << I::DORV_INSTRUCTION_CONFLICT << down << file << "newConflicts=1 notSynced=1";
        QTest::newRow("old conflict") << SyncFileItem::Conflict << I::DORV_INSTRUCTION_NONE << none() << file << "oldConflicts=1 notSynced=1";
        QTest::newRow("invalid name") << SyncFileItem::FileNameInvalid << I::DORV_INSTRUCTION_IGNORE << up << file << "oldConflicts=1 notSynced=1";
        QTest::newRow("name clash") << SyncFileItem::FileNameClash << I::DORV_INSTRUCTION_CONFLICT << down << file << "newConflicts=1 notSynced=1";
        QTest::newRow("invalid on server") << SyncFileItem::FileNameInvalidOnServer << I::DORV_INSTRUCTION_IGNORE << up << file
                                           << "oldConflicts=1 notSynced=1";
        // Skipped for an earlier error: it failed, and was not merely ignored.
        QTest::newRow("blacklisted") << SyncFileItem::BlacklistedError << I::DORV_INSTRUCTION_IGNORE << up << file << "notSynced=1 failed=1";
        // Marks the result as failed without raising the error count, in contrast to a normal or
        // fatal error.
        QTest::newRow("detail error") << SyncFileItem::DetailError << I::DORV_INSTRUCTION_NEW << up << file << "notSynced=1 failed=1";
        QTest::newRow("ignored") << SyncFileItem::FileIgnored << I::DORV_INSTRUCTION_IGNORE << none() << file << "notSynced=1";
        // The ignore instruction alone is enough to note that a file was not synced, even when no
        // status was set.
        QTest::newRow("ignore without status") << SyncFileItem::NoStatus << I::DORV_INSTRUCTION_IGNORE << none() << file << "notSynced=1";
        QTest::newRow("locked") << SyncFileItem::FileLocked << I::DORV_INSTRUCTION_SYNC << up << file << "locked=1 notSynced=1 warnings=1";
        // A restored file is both counted as updated and reported as a warning, so two rules apply
        // to one item.
        QTest::newRow("restoration down") << SyncFileItem::Restoration << I::DORV_INSTRUCTION_SYNC << down << file << "updated=1 notSynced=1 warnings=1";
        // For directories, new, remove and rename flag a changed folder structure in either
        // direction. A plain sync of a directory does not, as the last row shows.
        QTest::newRow("directory renamed up") << SyncFileItem::Success << I::DORV_INSTRUCTION_RENAME << up << dir << "structure=1";
        QTest::newRow("directory new down") << SyncFileItem::Success << I::DORV_INSTRUCTION_NEW << down << vdir << "new=1 structure=1";
        // The structure flag is raised even though the removal failed, next to the usual marks of
        // an error.
        QTest::newRow("directory removed, error") << SyncFileItem::NormalError << I::DORV_INSTRUCTION_REMOVE << up << dir << "errors=1 notSynced=1 structure=1 failed=1";
        QTest::newRow("directory sync") << SyncFileItem::Success << I::DORV_INSTRUCTION_SYNC << up << dir << "";
    }

    void testCompletedItem()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(DorvEnums::SyncInstructions, instruction);
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(DorvEnums::ItemType, type);
        QFETCH(QString, changes);
        SyncResult result;
        result.processCompletedItem(makeItem(status, instruction, direction, type));
        QCOMPARE(summary(result), expected(changes));
    }

    void testFirstItemsStayUntilReset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("Documents"));
        const auto first = makeItem(SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_NEW);
        const auto second = makeItem(SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_NEW);
        result.processCompletedItem(first);
        result.processCompletedItem(second);
        QCOMPARE(result.numNewItems(), 2);
        // Both items have the same content, so only comparing the pointers can show that the first
        // one was kept and not replaced by the second.
        QCOMPARE(result.firstItemNew(), first);

        // Pairs each kind of item with the getter that should return its first one. Three entries
        // share the SYNC instruction, so they also prove that the status picks the place where an
        // item is kept.
        const struct {
            SyncFileItem::Status status;
            DorvEnums::SyncInstructions instruction;
            const SyncFileItemPtr &(SyncResult::*first)() const;
        } kinds[] = {
            {SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_REMOVE, &SyncResult::firstItemDeleted},
            {SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_SYNC, &SyncResult::firstItemUpdated},
            {SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_RENAME, &SyncResult::firstItemRenamed},
            {SyncFileItem::Conflict, DorvEnums::DORV_INSTRUCTION_CONFLICT, &SyncResult::firstNewConflictItem},
            {SyncFileItem::NormalError, DorvEnums::DORV_INSTRUCTION_SYNC, &SyncResult::firstItemError},
            {SyncFileItem::FileLocked, DorvEnums::DORV_INSTRUCTION_SYNC, &SyncResult::firstItemLocked},
        };
        // All kinds go into the same result on purpose: a first item of one kind must not take the
        // place of another's.
        for (const auto &kind : kinds) {
            const auto a = makeItem(kind.status, kind.instruction);
            const auto b = makeItem(kind.status, kind.instruction);
            result.processCompletedItem(a);
            result.processCompletedItem(b);
            // The inner parentheses are required, since a function call binds tighter than the
            // pointer-to-member operator.
            QCOMPARE((result.*kind.first)(), a);
        }
        QVERIFY(result.hasUnresolvedConflicts());
        QVERIFY(result.hasLockedFiles());

        // Resetting also clears the folder name, the first items and the error texts, none of
        // which the summary line contains. They are therefore checked one by one.
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(summary(result), summary(SyncResult()));
        QVERIFY(!result.firstItemNew());
        QVERIFY(!result.firstItemLocked());
        QVERIFY(result.errorStrings().isEmpty());
    }

    void testErrorTexts()
    {
        SyncResult result;
        auto item = makeItem(SyncFileItem::NormalError, DorvEnums::DORV_INSTRUCTION_NEW);
        item->_errorString = QStringLiteral("Disk full");
        result.processCompletedItem(item);
        item = makeItem(SyncFileItem::FatalError, DorvEnums::DORV_INSTRUCTION_NEW);
        // A different file name shows that the prefix of each text comes from the item itself.
        item->_file = QStringLiteral("c");
        item->_errorString = QStringLiteral("Gone");
        result.processCompletedItem(item);
        // A soft error adds no text.
        item = makeItem(SyncFileItem::SoftError, DorvEnums::DORV_INSTRUCTION_NEW);
        item->_errorString = QStringLiteral("later");
        result.processCompletedItem(item);

        QCOMPARE(result.errorStrings(), QStringList({"a/b: Disk full", "c: Gone"}));
        // errorString() gives the first of the collected texts, not the latest one.
        QCOMPARE(result.errorString(), QStringLiteral("a/b: Disk full"));
        QCOMPARE(result.numErrorItems(), 2);
        result.appendErrorString(QStringLiteral("extra"));
        QCOMPARE(result.errorStrings().size(), 3);
        result.clearErrors();
        QVERIFY(result.errorString().isEmpty());
    }

    void testOldConflictCounter()
    {
        SyncResult result;
        result.setNumOldConflictItems(3);
        QCOMPARE(result.numOldConflictItems(), 3);
        // Old conflicts count as unresolved too, even when the number was set directly and no item
        // was ever processed.
        QVERIFY(result.hasUnresolvedConflicts());
        result.setNumOldConflictItems(0);
        QVERIFY(!result.hasUnresolvedConflicts());
    }

private:
    // Kept out of the slots section so that Qt Test does not take it for a test function.
    static SyncFileItem::Direction none() { return SyncFileItem::None; }
};

QUILLMOOR_TEST_MAIN(TestSyncResult)
#include "tst_syncresult.moc"
