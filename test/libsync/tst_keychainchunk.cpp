#include "account.h"
#include "keychainchunk.h"
#include "keychainsession.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

namespace {

const QString accountUrl = QStringLiteral("https://cloud.example/sub");

// Whether QtKeychain holds an entry under the raw keychain key.
bool rawEntryExists(const QString &key)
{
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillmoor"), QStringLiteral("user"), key });
    return lookup.waitForFinished(10000) && lookup.exitCode() == 0 && !lookup.readAllStandardOutput().isEmpty();
}

// Writes one raw entry, bypassing the chunk jobs.
bool writeRawEntry(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Quillmoor"));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setBinaryData(data);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    return (done.count() > 0 || done.wait(10000)) && job.error() == QKeychain::NoError;
}

QByteArray secretOfSize(int size, char first = 'a')
{
    QByteArray data;
    data.reserve(size);
    for (int i = 0; i < size; ++i) {
        data.append(static_cast<char>(first + i % 26));
    }
    return data;
}

// Number of consecutive entries of a key-only secret.
int entryCount(const QString &key)
{
    const QString baseKey = QStringLiteral("Quillmoor_") + key;
    int count = 0;
    while (count < 11 && rawEntryExists(count == 0 ? baseKey : baseKey + QStringLiteral(".%1").arg(count))) {
        ++count;
    }
    return count;
}

QByteArray readSecret(const QString &key)
{
    auto read = new KeychainChunk::ReadJob(key);
    read->setEntryNotFoundExpected(true);
    return read->exec() ? read->binaryData() : QByteArray("<missing>");
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;

    AccountPtr makeAccount(const QString &url = accountUrl)
    {
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setProperty("id", QStringLiteral("3"));
        return account;
    }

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
        QCOMPARE(entryCount(key), entries);

        if (entries == KeychainChunk::MaxChunks) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Maximum chunk count for")));
        }
        auto read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret);
        QCOMPARE(read->error(), QKeychain::NoError);

        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
        QCOMPARE(entryCount(key), 0);
    }

    // A shorter secret must not read back with the old secret's tail.
    void testShorterSecretDropsOldEntries_data()
    {
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::newRow("three entries to one") << 5000 << 10;
        QTest::newRow("ten entries to two") << 20480 << 4000;
        QTest::newRow("same count") << 4000 << 4001;
        QTest::newRow("longer") << 10 << 5000;
    }

    void testShorterSecretDropsOldEntries()
    {
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        const QString key = QStringLiteral("rewrite");
        const QByteArray newSecret = secretOfSize(newSize, 'A');
        QVERIFY((new KeychainChunk::WriteJob(key, secretOfSize(oldSize)))->exec());

        QVERIFY((new KeychainChunk::WriteJob(key, newSecret))->exec());
        QCOMPARE(readSecret(key), newSecret);
        QCOMPARE(entryCount(key), (newSize + KeychainChunk::ChunkSize - 1) / KeychainChunk::ChunkSize);
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }

    // Cutting a secret would store a different one: the write fails and
    // the stored secret stays as it was.
    void testOverlongSecretIsRefused()
    {
        const QString key = QStringLiteral("overlong");
        QVERIFY((new KeychainChunk::WriteJob(key, "kept"))->exec());

        auto write = new KeychainChunk::WriteJob(key, secretOfSize(KeychainChunk::MaxSecretSize + 1));
        write->setAutoDelete(false);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("exceeds the keychain limit")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        QVERIFY(!write->exec());
        QCOMPARE(write->error(), QKeychain::OtherError);
        QVERIFY(write->errorString().contains(QStringLiteral("20480")));
        delete write;

        QCOMPARE(readSecret(key), QByteArray("kept"));
        QCOMPARE(entryCount(key), 1);
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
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

    void testAsynchronousUse()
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

    void testAccountBoundKeys()
    {
        const auto account = makeAccount();
        const QByteArray secret = secretOfSize(3000);
        const QString first = QStringLiteral("Quillmoor_cert:https://cloud.example/sub/:3");
        const QString second = QStringLiteral("Quillmoor_cert.1:https://cloud.example/sub/:3");

        QVERIFY((new KeychainChunk::WriteJob(account.data(), QStringLiteral("cert"), secret))->exec());
        QVERIFY(rawEntryExists(first));
        QVERIFY(rawEntryExists(second));

        auto read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("cert"), false);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret);

        // Only the first entry of a read takes the configured application name.
        QVERIFY(writeRawEntry(QStringLiteral("Other_cert:https://cloud.example/sub/:3"), "other-"));
        read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("cert"), false);
        read->setAppName(QStringLiteral("Other"));
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("other-") + secret.mid(KeychainChunk::ChunkSize));

        // Migration reads and deletes use the older keys without the account id.
        read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("cert"), true);
        read->setEntryNotFoundExpected(true);
        QVERIFY(!read->exec());
        QVERIFY(writeRawEntry(QStringLiteral("Quillmoor_cert:https://cloud.example/sub/"), "legacy"));
        read = new KeychainChunk::ReadJob(account.data(), QStringLiteral("cert"), true);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), QByteArray("legacy"));
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("cert"), true))->exec());
        QVERIFY(!rawEntryExists(QStringLiteral("Quillmoor_cert:https://cloud.example/sub/")));
        QVERIFY(rawEntryExists(first));

        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("cert"), false))->exec());
        QVERIFY(!rawEntryExists(first));
        QVERIFY(!rawEntryExists(second));
    }

    void testAccountWithoutKey()
    {
        const auto account = makeAccount(QString());
        QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while writing")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        auto write = new KeychainChunk::WriteJob(account.data(), QStringLiteral("cert"), "data");
        write->setAutoDelete(false);
        QVERIFY(!write->exec());
        QCOMPARE(write->error(), QKeychain::OtherError);
        delete write;
    }
};

QUILLMOOR_TEST_MAIN(TestKeychainChunk)
#include "tst_keychainchunk.moc"
