/*
 * Checks the helpers that build, split and choose checksum headers of the form "type:checksum",
 * the switch that turns upload checksums off, and calcSha256(). Apart from the switch, which keeps
 * its first reading for the whole process, the cases are independent of each other.
 */
#include "checksums.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

class TestChecksumHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Has to stay the first slot: Qt Test runs slots in the order of declaration, and an earlier
    // call of uploadChecksumEnabled() would fix the value before the variable is set.
    void testUploadSwitchIsReadOnce()
    {
        // Any non-empty value switches it off, "0" included; later changes do nothing.
        qputenv("HARROWFIELD_DISABLE_CHECKSUM_UPLOAD", "0");
        QVERIFY(!uploadChecksumEnabled());
        qunsetenv("HARROWFIELD_DISABLE_CHECKSUM_UPLOAD");
        QVERIFY(!uploadChecksumEnabled());
    }

    void testMakeHeader()
    {
        QCOMPARE(makeChecksumHeader("SHA1", "abc"), QByteArray("SHA1:abc"));
        // If either part is missing the whole header is empty, never "SHA1:" or ":abc".
        QCOMPARE(makeChecksumHeader("SHA1", ""), QByteArray());
        QCOMPARE(makeChecksumHeader("", "abc"), QByteArray());
    }

    void testParseHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        // An empty header counts as parsed and clears both outputs.
        QTest::newRow("empty") << QByteArray() << true << QByteArray() << QByteArray();
        QTest::newRow("plain") << QByteArray("MD5:abc") << true << QByteArray("MD5") << QByteArray("abc");
        // On failure the outputs keep what they held, here the "old" that the test puts in.
        QTest::newRow("no colon") << QByteArray("MD5abc") << false << QByteArray("old") << QByteArray("old");
        QTest::newRow("type only") << QByteArray("SHA1:") << true << QByteArray("SHA1") << QByteArray();
        // Only the first colon separates; later ones belong to the checksum.
        QTest::newRow("two colons") << QByteArray("A:b:c") << true << QByteArray("A") << QByteArray("b:c");
    }
    void testParseHeader()
    {
        QFETCH(QByteArray, header);
        QByteArray type = "old";
        QByteArray checksum = "old";
        QTEST(parseChecksumHeader(header, &type, &checksum), "ok");
        QTEST(type, "type");
        QTEST(checksum, "checksum");
        // Without a colon, type still holds "old", so the expected value is an empty type instead.
        QCOMPARE(parseChecksumHeaderType(header), header.contains(':') ? type : QByteArray());
    }

    void testFindBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("md5 before sha1") << QByteArray("MD5:aa SHA1:bb") << QByteArray("SHA1:bb");
        // The choice goes by the strength of the type, not by its place in the list.
        QTest::newRow("all") << QByteArray("ADLER32:1 MD5:2 SHA1:3 SHA256:4 SHA3-256:5") << QByteArray("SHA3-256:5");
        QTest::newRow("lower case kept") << QByteArray("md5:aa sha256:bb") << QByteArray("sha256:bb");
        QTest::newRow("adler upper") << QByteArray("ADLER32:0a1b") << QByteArray("ADLER32:0a1b");
        QTest::newRow("single to end") << QByteArray("SHA1:abc") << QByteArray("SHA1:abc");
        // The checksum stops at "<", so a closing XML tag does not become part of it.
        QTest::newRow("ends at <") << QByteArray("SHA1:abc</d:checksum>") << QByteArray("SHA1:abc");
        QTest::newRow("unknown only") << QByteArray("CRC32:123") << QByteArray();
    }
    void testFindBestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, expected);
        if (list == "CRC32:123") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to parse")));
        }
        QCOMPARE(findBestChecksum(list), expected);
    }

    void testCalcSha256()
    {
        // Empty input gives an empty result, not the SHA256 digest of zero bytes.
        QCOMPARE(calcSha256(QByteArray()), QByteArray());
        QCOMPARE(calcSha256("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};

QUILLMOOR_TEST_MAIN(TestChecksumHeader)
#include "tst_checksumheader.moc"
