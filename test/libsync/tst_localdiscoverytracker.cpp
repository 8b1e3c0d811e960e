#include "localdiscoverytracker.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;
using Paths = std::set<QString>;

namespace {

SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status,
    DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_SYNC, const QString &renameTarget = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    item->_status = status;
    item->_instruction = instruction;
    return item;
}

}

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

    // The paths the running partial discovery still holds: a failed run
    // hands them back.
    static Paths pendingAfterFailedRun(LocalDiscoveryTracker &tracker)
    {
        const Paths before = tracker.localDiscoveryPaths();
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        Paths pending;
        for (const auto &path : tracker.localDiscoveryPaths()) {
            if (!before.count(path)) {
                pending.insert(path);
            }
        }
        return pending;
    }

private Q_SLOTS:
    void testTouchedPathsAreASet()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a/b"));
        tracker.addTouchedPath(QStringLiteral("a/b"));
        tracker.addTouchedPath(QStringLiteral("A/b"));
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({"A/b", "a/b"}));
    }

    void testSuccessfulPartialRun()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a/b"));
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        tracker.slotItemCompleted(completed(QStringLiteral("a/b"), SyncFileItem::Success));
        tracker.slotSyncFinished(true);
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QVERIFY(pendingAfterFailedRun(tracker).empty());
    }

    void testFailedItemComesBackEvenWhenTheRunSucceeds()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a/b"));
        tracker.startSyncPartialDiscovery();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^inserted error item")));
        tracker.slotItemCompleted(completed(QStringLiteral("a/b"), SyncFileItem::NormalError));
        tracker.slotSyncFinished(true);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({"a/b"}));
    }

    void testFailedRunKeepsWhatWasNotSynced()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("c")); // during the run
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        QTest::ignoreMessage(QtWarningMsg, "sync failed, keeping last sync's local discovery path list");
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({"b", "c"}));
    }

    void testRenameWipesSourceAndTarget()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.addTouchedPath(QStringLiteral("c"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_RENAME, QStringLiteral("b")));
        QCOMPARE(pendingAfterFailedRun(tracker), Paths({"c"}));
    }

    // A new entry may take a moved file's old name: the next run looks there.
    void testUploadRenameLooksAtTheSourceAgain()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.startSyncPartialDiscovery();
        auto rename = completed(QStringLiteral("a"), SyncFileItem::Success, DorvEnums::DORV_INSTRUCTION_RENAME, QStringLiteral("b"));
        rename->_direction = SyncFileItem::Up;
        tracker.slotItemCompleted(rename);
        tracker.slotSyncFinished(true);
        QCOMPARE(tracker.localDiscoveryPaths(), Paths({"a"}));
    }

    void testWhichItemsCountAsSynced_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<DorvEnums::SyncInstructions>("instruction");
        QTest::addColumn<bool>("synced");
        QTest::newRow("success") << SyncFileItem::Success << DorvEnums::DORV_INSTRUCTION_SYNC << true;
        QTest::newRow("conflict") << SyncFileItem::Conflict << DorvEnums::DORV_INSTRUCTION_CONFLICT << true;
        QTest::newRow("ignored") << SyncFileItem::FileIgnored << DorvEnums::DORV_INSTRUCTION_IGNORE << true;
        QTest::newRow("restoration") << SyncFileItem::Restoration << DorvEnums::DORV_INSTRUCTION_SYNC << true;
        QTest::newRow("no status, none") << SyncFileItem::NoStatus << DorvEnums::DORV_INSTRUCTION_NONE << true;
        QTest::newRow("no status, metadata") << SyncFileItem::NoStatus << DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA << true;
        QTest::newRow("no status, new") << SyncFileItem::NoStatus << DorvEnums::DORV_INSTRUCTION_NEW << false;
        QTest::newRow("soft error") << SyncFileItem::SoftError << DorvEnums::DORV_INSTRUCTION_SYNC << false;
        QTest::newRow("locked") << SyncFileItem::FileLocked << DorvEnums::DORV_INSTRUCTION_SYNC << false;
        QTest::newRow("blacklisted") << SyncFileItem::BlacklistedError << DorvEnums::DORV_INSTRUCTION_SYNC << false;
    }

    void testWhichItemsCountAsSynced()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(DorvEnums::SyncInstructions, instruction);
        QFETCH(bool, synced);
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("p"));
        tracker.startSyncPartialDiscovery();
        if (!synced) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^inserted error item")));
        }
        tracker.slotItemCompleted(completed(QStringLiteral("p"), status, instruction));
        // Synced: gone from the running set and not queued again.
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("p")), synced ? 0u : 1u);
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("p")), synced ? 0u : 1u);
    }

    void testFullDiscoveryForgetsEverything()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        QVERIFY(pendingAfterFailedRun(tracker).empty());
    }

    void testSlotsWorkThroughQueuedConnections()
    {
        // The engine reaches the tracker by signal; the item type must travel.
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        QVERIFY(QMetaObject::invokeMethod(&tracker, "slotItemCompleted", Qt::QueuedConnection,
            Q_ARG(VRN::SyncFileItemPtr, completed(QStringLiteral("x"), SyncFileItem::FatalError))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^inserted error item")));
        QTRY_COMPARE(tracker.localDiscoveryPaths(), Paths({"x"}));
    }
};

QUILLMOOR_TEST_MAIN(TestLocalDiscoveryTracker)
#include "tst_localdiscoverytracker.moc"
