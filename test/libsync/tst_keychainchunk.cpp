#include "keychainchunk.h"
#include "keychainsession.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

namespace {

// Reads one raw entry the way QtKeychain stores it in the secret service.
bool rawEntryExists(const QString &key)
{
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillmoor"), QStringLiteral("user"), key });
    return lookup.waitForFinished(10000) && lookup.exitCode() == 0 && !lookup.readAllStandardOutput().isEmpty();
}

QByteArray secretOfSize(int size)
{
    QByteArray data;
    data.reserve(size);
    for (int i = 0; i < size; ++i) {
        data.append(static_cast<char>('a' + i % 26));
    }
    return data;
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Quillmoor"));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
    }

    void testRoundTripInChunks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("entries");
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("exactly one chunk") << 2048 << 1;
        QTest::newRow("one byte more") << 2049 << 2;
        QTest::newRow("ten chunks") << 20480 << 10;
    }

    void testRoundTripInChunks()
    {
        QFETCH(int, size);
        QFETCH(int, entries);
        const QString key = QStringLiteral("secret-%1").arg(size);
        const QByteArray secret = secretOfSize(size);

        QVERIFY((new KeychainChunk::WriteJob(key, secret))->exec());
        const QString baseKey = QStringLiteral("Quillmoor_") + key;
        QVERIFY(rawEntryExists(baseKey));
        for (int i = 1; i < 10; ++i) {
            QCOMPARE(rawEntryExists(baseKey + QStringLiteral(".%1").arg(i)), i < entries);
        }

        auto read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret);
        QCOMPARE(read->error(), QKeychain::NoError);

        auto remove = new KeychainChunk::DeleteJob(key);
        QVERIFY(remove->exec());
        QVERIFY(!rawEntryExists(baseKey));
        QVERIFY(!rawEntryExists(baseKey + QStringLiteral(".1")));
    }

    void testOverlongSecretIsCut()
    {
        const QByteArray secret = secretOfSize(20481);
        auto write = new KeychainChunk::WriteJob(QStringLiteral("overlong"), secret);
        QVERIFY(write->exec());
        auto read = new KeychainChunk::ReadJob(QStringLiteral("overlong"));
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret.left(20480));
        QVERIFY((new KeychainChunk::DeleteJob(QStringLiteral("overlong")))->exec());
    }

    void testMissingEntries()
    {
        auto read = new KeychainChunk::ReadJob(QStringLiteral("never-written"));
        read->setEntryNotFoundExpected(true);
        QVERIFY(!read->exec());
        QCOMPARE(read->error(), QKeychain::EntryNotFound);
        QVERIFY(read->textData().isEmpty());

        // The secret service reports no error for removing what is not there.
        auto remove = new KeychainChunk::DeleteJob(QStringLiteral("never-written"));
        remove->exec();
        QVERIFY(!rawEntryExists(QStringLiteral("Quillmoor_never-written")));
    }

    void testAsynchronousUseAndAppName()
    {
        auto write = new KeychainChunk::WriteJob(QStringLiteral("async"), QByteArray("text \xc3\xa9"));
        QSignalSpy written(write, &KeychainChunk::WriteJob::finished);
        write->start();
        QVERIFY(written.wait());
        QVERIFY(rawEntryExists(QStringLiteral("Quillmoor_async")));

        auto read = new KeychainChunk::ReadJob(QStringLiteral("async"));
        read->setAutoDelete(false);
        QSignalSpy readSpy(read, &KeychainChunk::ReadJob::finished);
        read->start();
        QVERIFY(readSpy.wait());
        QCOMPARE(read->textData(), QStringLiteral("text \u00e9"));
        delete read;

        // An empty write finishes at once.
        QVERIFY((new KeychainChunk::WriteJob(QStringLiteral("empty"), QByteArray()))->exec());
        QVERIFY((new KeychainChunk::DeleteJob(QStringLiteral("async")))->exec());
    }
};

QUILLMOOR_TEST_MAIN(TestKeychainChunk)
#include "tst_keychainchunk.moc"
