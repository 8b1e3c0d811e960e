/*
 * Pins down the numbers, declaration order, registered names and stream size of the enums in
 * DorvEnums and of the encryption states, so a renumbered or reordered value fails here. The slots
 * share no state and can run in any order.
 */
#include "dorvenums.h"
#include "testutils.h"

#include <QDataStream>
#include <QMetaEnum>
#include <QtTest>

using namespace DorvEnums;
using namespace VRN::EncryptionStatusEnums;

class TestDorvEnums : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testInstructionOrderAndValues()
    {
        const QMetaEnum meta = QMetaEnum::fromType<SyncInstructions>();
        QCOMPARE(meta.keyCount(), 16);
        // Keys are indexed in order of declaration, not by value, which is why index 4 can hold
        // 2048.
        QCOMPARE(QByteArray(meta.key(4)), QByteArray("DORV_INSTRUCTION_EVAL_RENAME"));
        QCOMPARE(meta.value(4), 2048);
        QCOMPARE(int(DORV_INSTRUCTION_UPDATE_ENCRYPTION_METADATA), 16384);
    }

    void testStatusCodesAreContiguous()
    {
        const QMetaEnum meta = QMetaEnum::fromType<dorv_status_codes_e>();
        QCOMPARE(meta.value(0), 0);
        // After 0 the codes jump to 1024 and then rise by one, so the loop starts at index 2. The
        // value 1052 belongs to index 29: 1024 + 28.
        QCOMPARE(meta.value(1), 1024);
        for (int i = 2; i < meta.keyCount(); ++i) {
            QCOMPARE(meta.value(i), meta.value(i - 1) + 1);
        }
        QCOMPARE(int(DORV_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
    }

    void testMetaTypesAndDebugOutput()
    {
        QCOMPARE(QByteArray(QMetaType::fromType<ItemType>().name()), QByteArray("DorvEnums::ItemType"));
        QCOMPARE(QByteArray(QMetaType::fromType<JournalDbEncryptionStatus>().name()),
            QByteArray("VRN::EncryptionStatusEnums::JournalDbEncryptionStatus"));
        QString text;
        // The temporary QDebug is destroyed at the end of this statement, so text is complete when
        // it is searched.
        QDebug(&text) << ItemTypeVirtualDirectory << JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(text.contains(QStringLiteral("ItemTypeVirtualDirectory")));
        QVERIFY(text.contains(QStringLiteral("EncryptedMigratedV2_0")));
        // Item and journal states number the same states differently.
        QCOMPARE(int(ItemEncryptionStatus::EncryptedMigratedV1_2), 2);
        QCOMPARE(int(JournalDbEncryptionStatus::EncryptedMigratedV1_2), 3);
    }

    void testDataStreamAsInt32()
    {
        QByteArray bytes;
        {
            // The inner scope ends the stream before the bytes are measured.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << ItemTypeVirtualFile << JournalDbEncryptionStatus::Encrypted;
        }
        // Two enum values at four bytes each.
        QCOMPARE(bytes.size(), 8);
        QDataStream in(bytes);
        // Both start values differ from the written ones, so a read that changes nothing is
        // noticed.
        ItemType type = ItemTypeSkip;
        JournalDbEncryptionStatus status = JournalDbEncryptionStatus::NotEncrypted;
        in >> type >> status;
        QCOMPARE(type, ItemTypeVirtualFile);
        QCOMPARE(status, JournalDbEncryptionStatus::Encrypted);
    }
};

QUILLMOOR_TEST_MAIN(TestDorvEnums)
#include "tst_dorvenums.moc"
