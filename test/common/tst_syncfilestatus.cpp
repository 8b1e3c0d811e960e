/*
 * Pins down the words that a sync status turns into for the socket API, and how the status behaves
 * as a value. A table gives one row per tag with its plain and shared word, and a second test
 * covers defaults, setters and use in a QVariant.
 */
#include "syncfilestatus.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

// Lets the enum be a column type in the data table below.
Q_DECLARE_METATYPE(SyncFileStatus::SyncFileStatusTag)

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testWords_data()
    {
        QTest::addColumn<SyncFileStatus::SyncFileStatusTag>("tag");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("shared");
        // The one tag whose word gets no "+SWM" when shared.
        QTest::newRow("nothing") << SyncFileStatus::StatusNothing << "NOP" << "NOP";
        QTest::newRow("syncing") << SyncFileStatus::StatusSyncing << "SYNC" << "SYNC+SWM";
        // Shares its word with StatusIgnored, so the two cannot be told apart from the word.
        QTest::newRow("problem") << SyncFileStatus::StatusProblem << "IGNORE" << "IGNORE+SWM";
        QTest::newRow("in sync") << SyncFileStatus::StatusInSync << "OK" << "OK+SWM";
        QTest::newRow("failed") << SyncFileStatus::StatusFailed << "ERROR" << "ERROR+SWM";
        QTest::newRow("ignored") << SyncFileStatus::StatusIgnored << "IGNORE" << "IGNORE+SWM";
    }
    void testWords()
    {
        QFETCH(SyncFileStatus::SyncFileStatusTag, tag);
        SyncFileStatus status(tag);
        QTEST(status.toSocketAPIString(), "plain");
        status.setShared(true);
        QTEST(status.toSocketAPIString(), "shared");
        // Clearing the flag must bring back the plain word.
        status.setShared(false);
        QTEST(status.toSocketAPIString(), "plain");
    }

    void testValue()
    {
        SyncFileStatus status;
        QCOMPARE(status.tag(), SyncFileStatus::StatusNothing);
        QVERIFY(!status.shared());
        status.setShared(true);
        // Setting a tag must leave the shared flag as it was.
        status.set(SyncFileStatus::StatusInSync);
        QVERIFY(status.shared());
        QCOMPARE(status.tag(), SyncFileStatus::StatusInSync);

        const QVariant v = QVariant::fromValue(status);
        QCOMPARE(QMetaType::fromType<SyncFileStatus>().name(), "VRN::SyncFileStatus");
        QCOMPARE(v.value<SyncFileStatus>(), status);
    }
};

QUILLMOOR_TEST_MAIN(TestSyncFileStatus)
#include "tst_syncfilestatus.moc"
