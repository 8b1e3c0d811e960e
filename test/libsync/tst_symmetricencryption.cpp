/*
 * Tests the one-shot encryption helpers for buffers, files, strings and gzip-compressed data,
 * which share one layout: AES-128-GCM ciphertext with its 16-byte tag directly behind it. Buffer
 * output is checked against a separate OpenSSL decryption, and the file and string tests then use
 * dataEncryption as their yardstick. Strings add a text form around that layout, Base64 parts with
 * a separator, where splitCipherParts also has to understand an older separator. Several tests
 * start from filled output variables so that stale content would be noticed.
 */
#include "encryptionhelper.h"
#include "testutils.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

using namespace VRN;
using namespace VRN::EncryptionHelper;

namespace {
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + 3) & 0xff);
    }
    return data;
}

// Independent one-shot AES-128-GCM decryption of ciphertext and tag.
bool referenceDecrypt(const QByteArray &ciphertext, const QByteArray &tag, QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    int finalLength = 0;
    // The spare 16 bytes are room for the final call and keep the buffer non-empty for an empty
    // ciphertext; resize() below cuts it to what was written.
    plain = QByteArray(ciphertext.size() + 16, '\0');
    QByteArray expectedTag = tag;
    // The order matters: the IV length has to be set after the cipher is chosen and before the IV
    // is passed, because GCM assumes 12 bytes and this IV has 16. The tag must be in place before
    // the final call, whose return value of 1 is the proof that it matches. The chain stops at the
    // first step that fails, and the context is still freed below.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)
        && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
            reinterpret_cast<const unsigned char *>(iv.constData()))
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
            reinterpret_cast<const unsigned char *>(ciphertext.constData()), ciphertext.size())
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, expectedTag.data())
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(length + finalLength);
    return ok;
}
}

class TestSymmetricEncryption : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void testBufferRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        // Sizes just below, at and above 1024, one byte short of a 16-byte block, and the empty
        // buffer.
        for (int size : {0, 1, 15, 1023, 1024, 1025, 5000}) {
            QTest::addRow("%d bytes", size) << size;
        }
    }

    void testBufferRoundTrip()
    {
        QFETCH(int, size);
        const QByteArray plain = pattern(size);
        if (size == 0) {
            QTest::ignoreMessage(QtWarningMsg, "Could not use empty input data");
        }

        // The outputs start out filled, so a helper that appended instead of replacing would fail
        // the size or content check.
        QByteArray encrypted("previous content");
        QByteArray tag;
        QVERIFY(dataEncryption(key, iv, plain, encrypted, tag));

        // Ciphertext as long as the plaintext, then the tag; nothing else.
        QCOMPARE(encrypted.size(), size + 16);
        QCOMPARE(tag.size(), 16);
        // For size 0 this is the check that counts, since "previous content" is itself 16 bytes
        // long and would pass the size comparison unchanged.
        QCOMPARE(encrypted.right(16), tag);
        QByteArray reference;
        // Agreement with OpenSSL shows that the format is standard; a round trip through the
        // helpers alone would not notice a mistake made the same way on both sides.
        QVERIFY(referenceDecrypt(encrypted.left(size), tag, reference));
        QCOMPARE(reference, plain);

        QByteArray decrypted("previous content");
        QVERIFY(dataDecryption(key, iv, encrypted, decrypted));
        QCOMPARE(decrypted, plain);
    }

    void testBufferDecryptionRefusesDamage_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("decryptionKey");
        QTest::addColumn<QByteArray>("decryptionIv");

        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(dataEncryption(key, iv, pattern(2000), encrypted, tag));

        auto flipped = [&](qsizetype index) {
            QByteArray copy = encrypted;
            copy[index] = static_cast<char>(copy.at(index) ^ 0x01);
            return copy;
        };
        QTest::newRow("first ciphertext byte") << flipped(0) << key << iv;
        QTest::newRow("byte of second piece") << flipped(1500) << key << iv;
        QTest::newRow("tag byte") << flipped(encrypted.size() - 1) << key << iv;
        // With 2015 of 2016 bytes left, the last 16 now start with the final ciphertext byte, so
        // what would be read as the tag is shifted by one.
        QTest::newRow("truncated tag") << encrypted.left(encrypted.size() - 1) << key << iv;
        QTest::newRow("tag only, shortened") << tag.left(8) << key << iv;
        QTest::newRow("empty") << QByteArray() << key << iv;
        QTest::newRow("wrong key") << encrypted << QByteArray(16, 'k') << iv;
        QTest::newRow("wrong iv") << encrypted << key << QByteArray(16, 'i');
        QTest::newRow("short key") << encrypted << key.left(8) << iv;
    }

    void testBufferDecryptionRefusesDamage()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, decryptionKey);
        QFETCH(QByteArray, decryptionIv);
        QByteArray output("stale");
        QVERIFY(!dataDecryption(decryptionKey, decryptionIv, input, output));
        // Plaintext that fails authentication must not reach the caller, so the output has to be
        // emptied and not left as it was.
        QVERIFY(output.isEmpty());
    }

    void testEncryptionRefusesBadKeyOrIv()
    {
        QByteArray output("stale");
        QByteArray tag("untouched");
        // A key one byte short and a missing IV are both refused without writing a tag, so the
        // caller's variable keeps its value.
        QVERIFY(!dataEncryption(key.left(15), iv, "data", output, tag));
        QVERIFY(!dataEncryption(key, QByteArray(), "data", output, tag));
        QVERIFY(output.isEmpty());
        QCOMPARE(tag, QByteArray("untouched"));
    }

    void testFileRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("several pieces") << 3000;
    }

    void testFileRoundTrip()
    {
        QFETCH(int, size);
        const QByteArray plain = pattern(size);
        QVERIFY(Test::writeFile(_dir.filePath("plain"), plain));

        QFile input(_dir.filePath("plain"));
        QFile encryptedFile(_dir.filePath("encrypted"));
        QByteArray tag;
        // The files are passed unopened; the helper opens and closes them itself. That lets
        // encryptedFile serve as input again in fileDecryption below, and its bytes have left
        // QFile's buffer when they are read back by path.
        QVERIFY(fileEncryption(key, iv, &input, &encryptedFile, tag));
        QVERIFY(!input.isOpen() && !encryptedFile.isOpen());

        // Same layout as buffers.
        const QByteArray encrypted = Test::readFile(_dir.filePath("encrypted"));
        QByteArray bufferEncrypted;
        QByteArray bufferTag;
        QVERIFY(dataEncryption(key, iv, plain, bufferEncrypted, bufferTag));
        QCOMPARE(encrypted, bufferEncrypted);
        QCOMPARE(tag, bufferTag);

        QFile decryptedFile(_dir.filePath("decrypted"));
        QVERIFY(fileDecryption(key, iv, &encryptedFile, &decryptedFile));
        QCOMPARE(Test::readFile(_dir.filePath("decrypted")), plain);
    }

    void testFileDecryptionRemovesOutputOnFailure_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(dataEncryption(key, iv, pattern(3000), encrypted, tag));
        QByteArray tampered = encrypted;
        tampered[10] = static_cast<char>(tampered.at(10) ^ 0x80);
        QTest::newRow("tampered ciphertext") << tampered;
        // Replaces the last byte by itself with the lowest bit flipped. Length and ciphertext stay
        // right, so it is the tag comparison that has to fail.
        QTest::newRow("tampered tag") << (encrypted.left(encrypted.size() - 1) + char(encrypted.back() ^ 1));
        QTest::newRow("shorter than a tag") << encrypted.left(10);
    }

    void testFileDecryptionRemovesOutputOnFailure()
    {
        QFETCH(QByteArray, encrypted);
        QVERIFY(Test::writeFile(_dir.filePath("bad"), encrypted));
        QFile input(_dir.filePath("bad"));
        QFile output(_dir.filePath("bad.out"));
        QVERIFY(!fileDecryption(key, iv, &input, &output));
        // A partly decrypted file could be mistaken for a good one, so none may remain, whether it
        // was removed or not created at all.
        QVERIFY(!QFile::exists(_dir.filePath("bad.out")));
    }

    void testFileEncryptionWithMissingInput()
    {
        QFile input(_dir.filePath("does-not-exist"));
        QFile output(_dir.filePath("never-written"));
        QByteArray tag("untouched");
        QVERIFY(!fileEncryption(key, iv, &input, &output, tag));
        QCOMPARE(tag, QByteArray("untouched"));
        QVERIFY(!QFile::exists(_dir.filePath("never-written")));
    }

    void testStringRoundTripAndForm()
    {
        // The explicit length keeps what follows the embedded zero byte. 22 takes in the literal's
        // closing zero too, so the round trip also has to preserve a zero at the very end.
        const QByteArray data("metadata key \xff\x00 value", 22);
        const QByteArray first = encryptStringSymmetric(key, data);
        const QByteArray second = encryptStringSymmetric(key, data);
        QVERIFY(first != second); // fresh IV each time

        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9+/]+=*\\|[A-Za-z0-9+/]+=*$"));
        QVERIFY2(form.match(QString::fromLatin1(first)).hasMatch(), first.constData());
        // '|' is not in the Base64 alphabet, so it cannot occur inside a part: the first is
        // ciphertext with tag, the second the IV.
        const auto parts = first.split('|');
        const QByteArray stringIv = QByteArray::fromBase64(parts.at(1));
        QCOMPARE(stringIv.size(), 16);
        // The Base64 text of the data is what gets encrypted.
        const QByteArray cipherAndTag = QByteArray::fromBase64(parts.at(0));
        // 22 bytes give 32 Base64 characters, so 48 bytes are expected here with the tag.
        QCOMPARE(cipherAndTag.size(), data.toBase64().size() + 16);

        QCOMPARE(decryptStringSymmetric(key, first), data);
        QCOMPARE(decryptStringSymmetric(key, second), data);
    }

    void testStringDecryptionForms_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray data("value");
        const QByteArray text = encryptStringSymmetric(key, data);
        const auto parts = text.split('|');
        QByteArray tamperedCipher = QByteArray::fromBase64(parts.at(0));
        // The flip is done on the decoded bytes, which are then encoded again, so the text stays
        // valid Base64 and the failure comes from the tag.
        tamperedCipher[0] = static_cast<char>(tamperedCipher.at(0) ^ 1);

        QTest::newRow("current") << text << data;
        // "fA==" is the Base64 text of '|'. The first part decodes to 24 bytes, 8 of Base64 text
        // and the tag, which need no padding, so it cannot contain the separator itself.
        QTest::newRow("old separator") << (parts.at(0) + "fA==" + parts.at(1)) << data;
        // An IV whose last byte is '|' ends its Base64 text in the old separator.
        const QByteArray barIv = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadae7c");
        QByteArray barCipher;
        QByteArray barTag;
        QVERIFY(dataEncryption(key, barIv, data.toBase64(), barCipher, barTag));
        const QByteArray oldBarText = barCipher.toBase64() + "fA==" + barIv.toBase64();
        // 16 bytes leave one byte over after five groups of three, so the last IV byte is encoded
        // alone and 0x7c becomes "fA==". The text then ends in a separator that belongs to the IV
        // and must not start another part.
        QVERIFY(barIv.toBase64().endsWith("fA=="));
        QTest::newRow("old separator, iv ending in it") << oldBarText << data;
        QTest::newRow("old separator, iv ending in it, salt")
            << (oldBarText + "fA==" + QByteArray("salt").toBase64()) << data;
        QTest::newRow("third part ignored") << (text + "|" + QByteArray("salt").toBase64()) << data;
        QTest::newRow("no separator") << parts.at(0) << QByteArray();
        QTest::newRow("tampered") << (tamperedCipher.toBase64() + "|" + parts.at(1)) << QByteArray();
        QTest::newRow("tag cut short") << (QByteArray::fromBase64(parts.at(0)).left(10).toBase64() + "|" + parts.at(1))
                                       << QByteArray();
        QTest::newRow("empty iv") << (parts.at(0) + "|") << QByteArray();
    }

    void testStringDecryptionForms()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(decryptStringSymmetric(key, text), expected);
    }

    void testStringDecryptionWithWrongKey()
    {
        const QByteArray text = encryptStringSymmetric(key, "value");
        QTest::ignoreMessage(QtInfoMsg, "Tag did not match!");
        QVERIFY(decryptStringSymmetric(QByteArray(16, 'x'), text).isEmpty());
    }

    void testSplitCipherParts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("parts");
        QTest::newRow("bar") << QByteArray("a|b|c") << QList<QByteArray>{"a", "b", "c"};
        QTest::newRow("empty parts kept") << QByteArray("a||b|") << QList<QByteArray>{"a", "", "b", ""};
        QTest::newRow("old") << QByteArray("abcfA==defA==g") << QList<QByteArray>{"abc", "de", "g"};
        // Of two adjacent separators the second one splits; the first is kept as the end of the
        // part before it.
        QTest::newRow("old, part ending in it") << QByteArray("abcfA==fA==de") << QList<QByteArray>{"abcfA==", "de"};
        // At the end of the text "fA==" belongs to the last part, so no empty part follows, unlike
        // with '|'.
        QTest::newRow("old, last part ending in it") << QByteArray("abcfA==defA==")
                                                     << QList<QByteArray>{"abc", "defA=="};
        QTest::newRow("old, empty first part") << QByteArray("fA==de") << QList<QByteArray>{"", "de"};
        // A '|' makes the text the newer form, and "fA==" is then ordinary content.
        QTest::newRow("bar wins over old") << QByteArray("afA==b|c") << QList<QByteArray>{"afA==b", "c"};
        QTest::newRow("none") << QByteArray("abc") << QList<QByteArray>{"abc"};
    }

    void testSplitCipherParts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, parts);
        QCOMPARE(splitCipherParts(text), parts);
    }

    void testGzipThenEncrypt()
    {
        const QByteArray document = QByteArray("{\"metadata\": \"").repeated(200) + "\"}";
        QByteArray tag;
        // The data comes before the IV here, while dataEncryption takes the IV first. All are
        // QByteArray, so swapped arguments would compile.
        const QByteArray encrypted = gzipThenEncryptData(key, document, iv, tag);
        QCOMPARE(tag.size(), 16);
        QCOMPARE(encrypted.right(16), tag);

        QByteArray compressed;
        QVERIFY(dataDecryption(key, iv, encrypted, compressed));
        QVERIFY(compressed.startsWith("\x1f\x8b")); // gzip member
        QCOMPARE(encrypted.size(), compressed.size() + 16);
        QVERIFY(compressed.size() < document.size());

        QCOMPARE(decryptThenUnGzipData(key, encrypted, iv), document);

        QByteArray tampered = encrypted;
        tampered[3] = static_cast<char>(tampered.at(3) ^ 1);
        QTest::ignoreMessage(QtWarningMsg, "Could not decrypt");
        QVERIFY(decryptThenUnGzipData(key, tampered, iv).isEmpty());

        // Authentic data that is no gzip stream gives nothing either.
        QByteArray notGzip;
        QByteArray notGzipTag;
        QVERIFY(dataEncryption(key, iv, "plain text", notGzip, notGzipTag));
        QVERIFY(decryptThenUnGzipData(key, notGzip, iv).isEmpty());
    }

    void testRandomSources()
    {
        QCOMPARE(generateRandom(16).size(), 16);
        QCOMPARE(generateRandom(40).size(), 40);
        // Two 32-byte draws match with a chance of 1 in 2^256, so equality would mean a broken
        // generator.
        QVERIFY(generateRandom(32) != generateRandom(32));
        QVERIFY(generateRandom(0).isEmpty());

        static const QRegularExpression name(QStringLiteral("^[0-9a-f]{32}$"));
        const QByteArray first = generateRandomFilename();
        QVERIFY2(name.match(QString::fromLatin1(first)).hasMatch(), first.constData());
        QVERIFY(first != generateRandomFilename());
    }
};

QUILLMOOR_TEST_MAIN(TestSymmetricEncryption)
#include "tst_symmetricencryption.moc"
