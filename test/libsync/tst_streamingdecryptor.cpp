/*
 * Feeds encrypted data to StreamingDecryptor in pieces and checks that the plaintext comes out and
 * bad input is refused. encrypt() builds the input with dataEncryption, ciphertext with the tag
 * behind it, and the full length goes to the constructor, because the decryptor has to know where
 * the tag begins. Chunks go in from front to back, each accepted call returns its plaintext, and
 * isFinished() turns true once the tag has been accepted. A refused call returns an empty array
 * and logs a critical message, which the tests announce beforehand with ignoreMessage.
 */
#include "encryptionhelper.h"
#include "streamingdecryptor.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;
using namespace VRN::EncryptionHelper;

namespace {
const QByteArray key = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
const QByteArray iv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

QByteArray plainData(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        // 251 is prime, so the pattern does not line up with powers of two or round chunk sizes:
        // byte 251 is 0 again, while byte 256 is 5. A piece decrypted at the wrong offset shows up
        // in the comparison.
        data[i] = static_cast<char>(i % 251);
    }
    return data;
}

QByteArray encrypt(const QByteArray &plain)
{
    QByteArray encrypted;
    QByteArray tag;
    if (!dataEncryption(key, iv, plain, encrypted, tag)) {
        // An empty result makes the total size 0, which leaves the decryptor uninitialised, so a
        // failed encryption stops testChunkings at its first check.
        return {};
    }
    return encrypted;
}
}

class TestStreamingDecryptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testChunkings_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<QList<int>>("chunks"); // the last chunk takes the rest

        QTest::newRow("one chunk") << 3000 << QList<int>{};
        // 3000 bytes of plaintext make a 3016-byte stream. The pieces take 2500 of it, and the
        // remaining 516 bytes are 500 of ciphertext plus the tag.
        QTest::newRow("network pieces") << 3000 << QList<int>{700, 1500, 300};
        QTest::newRow("tag alone last") << 3000 << QList<int>{3000};
        // 1 + 2998 leaves 17 bytes: the last ciphertext byte and the whole tag.
        QTest::newRow("tag split from ciphertext") << 3000 << QList<int>{1, 2998};
        QTest::newRow("empty plaintext") << 0 << QList<int>{};
    }

    void testChunkings()
    {
        QFETCH(int, plainSize);
        QFETCH(QList<int>, chunks);
        const QByteArray plain = plainData(plainSize);
        const QByteArray encrypted = encrypt(plain);

        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(encrypted.size()));
        QVERIFY(decryptor.isInitialized());
        QByteArray decrypted;
        qsizetype position = 0;
        for (int chunk : chunks) {
            decrypted += decryptor.chunkDecryption(encrypted.constData() + position, static_cast<quint64>(chunk));
            position += chunk;
            // At least the 16 tag bytes are still outstanding here, so no row may report
            // completion yet.
            QVERIFY(!decryptor.isFinished());
        }
        decrypted += decryptor.chunkDecryption(encrypted.constData() + position, static_cast<quint64>(encrypted.size() - position));
        QVERIFY(decryptor.isFinished());
        QCOMPARE(decrypted, plain);

        // Nothing may follow the tag.
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Chunk is out of range!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), 1).isEmpty());
    }

    void testUninitialised_data()
    {
        QTest::addColumn<QByteArray>("decryptorKey");
        QTest::addColumn<QByteArray>("decryptorIv");
        QTest::addColumn<quint64>("totalSize");
        QTest::newRow("no size") << key << iv << quint64(0);
        QTest::newRow("no key") << QByteArray() << iv << quint64(100);
        QTest::newRow("no iv") << key << QByteArray() << quint64(100);
    }

    void testUninitialised()
    {
        QFETCH(QByteArray, decryptorKey);
        QFETCH(QByteArray, decryptorIv);
        QFETCH(quint64, totalSize);
        StreamingDecryptor decryptor(decryptorKey, decryptorIv, totalSize);
        QVERIFY(!decryptor.isInitialized());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Decryptor is not initialized!");
        QVERIFY(decryptor.chunkDecryption("0123456789", 10).isEmpty());
    }

    void testRefusedChunks()
    {
        const QByteArray encrypted = encrypt(plainData(100));
        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(encrypted.size()));

        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Incorrect input!");
        QVERIFY(decryptor.chunkDecryption(nullptr, 10).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Incorrect chunkSize!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), 0).isEmpty());

        // Too long a chunk changes nothing: the stream still decrypts.
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Chunk is out of range!");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData(), encrypted.size() + 1).isEmpty());

        // A chunk reaching into the tag is taken as ciphertext whole, so the
        // last chunk is then shorter than the tag.
        QCOMPARE(decryptor.chunkDecryption(encrypted.constData(), encrypted.size() - 5).left(100), plainData(100));
        // Of the 116 bytes 111 are gone; the 5 left minus 16 for the tag give the -11 in the
        // message.
        QTest::ignoreMessage(QtCriticalMsg, "Decryption failed. Invalid input size: -11 !");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData() + encrypted.size() - 5, 5).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    void testDamageShowsAtTheEnd_data()
    {
        QTest::addColumn<int>("flippedIndex"); // from the end when negative
        QTest::addColumn<QByteArray>("decryptorKey");
        QTest::newRow("tag") << -1 << key;
        QTest::newRow("ciphertext") << 10 << key;
        QTest::newRow("wrong key") << -1000000 << QByteArray(16, 'w');
    }

    void testDamageShowsAtTheEnd()
    {
        QFETCH(int, flippedIndex);
        QFETCH(QByteArray, decryptorKey);
        QByteArray encrypted = encrypt(plainData(2000));
        // -1000000 marks the row that leaves the data intact, since there the wrong key is the
        // damage. Otherwise -1 becomes index 2015 of 2016, the last tag byte.
        if (flippedIndex > -1000000) {
            const qsizetype index = flippedIndex < 0 ? encrypted.size() + flippedIndex : flippedIndex;
            encrypted[index] = static_cast<char>(encrypted.at(index) ^ 0x10);
        }

        StreamingDecryptor decryptor(decryptorKey, iv, static_cast<quint64>(encrypted.size()));
        // Plaintext is handed out before the tag can be checked, so the first 1000 bytes arrive at
        // full length even when byte 10 was flipped or the key is wrong. A caller has to treat
        // such output as provisional until isFinished() is true.
        QCOMPARE(decryptor.chunkDecryption(encrypted.constData(), 1000).size(), 1000);
        QTest::ignoreMessage(QtCriticalMsg, "Could finalize decryption");
        QVERIFY(decryptor.chunkDecryption(encrypted.constData() + 1000, encrypted.size() - 1000).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }
};

QUILLMOOR_TEST_MAIN(TestStreamingDecryptor)
#include "tst_streamingdecryptor.moc"
