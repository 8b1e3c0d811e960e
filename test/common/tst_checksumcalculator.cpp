/*
 * Checks checksum code against published digests for short inputs and against expected(), which
 * hashes the whole data in one go, for longer ones. The data passes through whole files, streams
 * fed in pieces, hashing on the thread pool, the signal-driven ComputeChecksum and the hook. A
 * read() defined here replaces the library's and, while failingInode is set, makes one file fail
 * part-way. Failed checksums are expected to come back null or empty, and tests that expect a
 * warning announce it beforehand.
 */
#include "checksumcalculator.h"
#include "checksums.h"
#include "backgroundchecksum.h"
#include "checksumstream.h"
#include "computechecksum.h"
#include "dorvchecksumhook.h"
#include "testutils.h"

#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace VRN;

namespace {
// Reads of the file with this inode fail once they reach the second piece.
std::atomic<ino_t> failingInode { 0 };
}

// Stands in for the C library's read() in this test program only.
extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t count)
{
    // Loaded once so that the whole call works with one value; zero means that no file is to fail.
    const ino_t target = failingInode.load();
    if (target != 0) {
        struct stat st {};
        // Seeking by 0 from the current position only reports the offset. Reads that start below
        // maxChunkSize go through, so the error strikes after the first piece has been hashed.
        if (::fstat(fd, &st) == 0 && st.st_ino == target && ::lseek(fd, 0, SEEK_CUR) >= ChecksumCalculator::maxChunkSize) {
            errno = EIO;
            return -1;
        }
    }
    // Calling read() here would come back to this function, so the kernel is asked directly.
    // syscall() reports errors as read() does, with -1 and errno.
    return ::syscall(SYS_read, fd, buffer, count);
}

class TestChecksumCalculator : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns a null path if the file could not be written.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = _dir.filePath(name);
        return Test::writeFile(path, data) ? path : QString();
    }

    // The type must be one of the five names handled here, in exactly this spelling.
    static QByteArray expected(const QByteArray &type, const QByteArray &data)
    {
        if (type == "Adler32") {
            quint32 a = 1;
            quint32 b = 0;
            for (const char c : data) {
                // For "abc", a goes 98, 196, 295 and b goes 98, 294, 589. The cast matters because
                // char may be signed, and a byte from 0x80 up would then be subtracted.
                a = (a + uchar(c)) % 65521;
                b = (b + a) % 65521;
            }
            // With b = 589 (0x24d) and a = 295 (0x127) this gives "24d0127". The number is not
            // padded to eight digits, and empty data gives "1".
            return QByteArray::number((b << 16) | a, 16);
        }
        const QHash<QByteArray, QCryptographicHash::Algorithm> algorithms {
            { "MD5", QCryptographicHash::Md5 },
            { "SHA1", QCryptographicHash::Sha1 },
            { "SHA256", QCryptographicHash::Sha256 },
            { "SHA3-256", QCryptographicHash::Sha3_256 },
        };
        return QCryptographicHash::hash(data, algorithms.value(type)).toHex();
    }

private Q_SLOTS:
    void testKnownDigests_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("MD5 abc") << QByteArray("MD5") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1 abc") << QByteArray("SHA1") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256 abc") << QByteArray("SHA256") << QByteArray("abc") << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA3-256 abc") << QByteArray("SHA3-256") << QByteArray("abc") << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        QTest::newRow("Adler32 abc unpadded") << QByteArray("Adler32") << QByteArray("abc") << QByteArray("24d0127");
        QTest::newRow("Adler32 empty") << QByteArray("Adler32") << QByteArray() << QByteArray("1");
        QTest::newRow("MD5 empty") << QByteArray("MD5") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("SHA1 empty") << QByteArray("SHA1") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("SHA3-256 empty") << QByteArray("SHA3-256") << QByteArray() << QByteArray("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    }
    void testKnownDigests()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, content);
        const QString path = writeFile(QStringLiteral("known"), content);
        QTEST(ComputeChecksum::computeNow(path, type), "checksum");
        ChecksumCalculator calculator(path, type);
        QTEST(calculator.calculate(), "checksum");
        // A second call starts over.
        QTEST(calculator.calculate(), "checksum");
    }

    void testPieces_data()
    {
        QTest::addColumn<qint64>("size");
        // Exactly one full piece, then one byte more, then three full pieces with a short fourth,
        // to catch mistakes at the piece borders.
        QTest::newRow("one piece") << ChecksumCalculator::maxChunkSize;
        QTest::newRow("two pieces") << ChecksumCalculator::maxChunkSize + 1;
        QTest::newRow("several") << 3 * ChecksumCalculator::maxChunkSize + 7;
    }
    void testPieces()
    {
        QFETCH(qint64, size);
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i) {
            // The byte varies with i but the pattern repeats every 2048 bytes. It reveals lost or
            // added bytes, not necessarily whole pieces in the wrong order.
            data[i] = char((i * 7919) >> 3);
        }
        const QString path = writeFile(QStringLiteral("pieces"), data);
        for (const QByteArray type : { "MD5", "SHA1", "SHA256", "SHA3-256", "Adler32" }) {
            QCOMPARE(ComputeChecksum::computeNowOnFile(path, type), expected(type, data));
        }
    }

    void testStreamInPieces()
    {
        QByteArray data(3 * 65536 + 11, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i) {
            // The largest product, 196618 * 7919 = 1557017942, still fits an int; much longer data
            // would need a wider index.
            data[i] = char((i * 7919) >> 3);
        }
        for (const QByteArray type : { "MD5", "SHA1", "SHA256", "SHA3-256", "Adler32" }) {
            ChecksumStream stream(type);
            QVERIFY(stream.isValid());
            QCOMPARE(stream.checksumType(), type);
            for (int round = 0; round < 2; ++round) {
                // Uneven pieces, empty ones among them; the second round starts over.
                const qint64 sizes[] = { 0, 1, 40000, 65536, 7 };
                for (qint64 offset = 0, i = 0; offset < data.size(); ++i) {
                    // One cycle of sizes covers 105544 bytes. The second cycle reaches 145545
                    // after its 40000, so the next piece is cut from 65536 to the remaining 51074.
                    const qint64 piece = std::min<qint64>(sizes[i % 5], data.size() - offset);
                    QVERIFY(stream.addData(data.constData() + offset, piece));
                    offset += piece;
                }
                QCOMPARE(stream.result(), expected(type, data));
                // The first result() ends the stream; asking again gives null until reset() makes
                // it usable for the next round.
                QVERIFY(stream.result().isNull());
                QVERIFY(stream.reset());
            }
        }
        // Type names are case-sensitive, so "sha1" is as unknown as "CRC32". Such a stream refuses
        // data and gives a null result.
        for (const QByteArray type : { "sha1", "CRC32", "" }) {
            ChecksumStream stream(type);
            QVERIFY(!stream.isValid());
            QVERIFY(!stream.addData("abc", 3));
            QVERIFY(stream.result().isNull());
        }
    }

    // Hashed on the pool in the order given, also when the pool has no
    // thread to spare (then on the caller's thread).
    void testBackgroundChecksum_data()
    {
        QTest::addColumn<bool>("poolBusy");
        QTest::newRow("pool free") << false;
        QTest::newRow("pool busy") << true;
    }
    void testBackgroundChecksum()
    {
        QFETCH(bool, poolBusy);
        std::atomic<bool> release { false };
        std::atomic<int> blocking { 0 };
        auto *pool = QThreadPool::globalInstance();
        if (poolBusy) {
            for (int i = 0; i < pool->maxThreadCount(); ++i) {
                pool->start([&] {
                    ++blocking;
                    while (!release) {
                        QThread::msleep(1);
                    }
                });
            }
            // Waits until every blocker is running, not just queued; otherwise a pool thread might
            // still be free.
            QTRY_COMPARE(blocking.load(), pool->maxThreadCount());
        }
        QByteArray data(5 * 1024 * 1024 + 13, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i) {
            data[i] = char((i * 7919) >> 5);
        }
        for (const QByteArray type : { "SHA1", "SHA3-256", "Adler32" }) {
            BackgroundChecksum checksum(type);
            QVERIFY(checksum.isValid());
            const qint64 sizes[] = { 8192, 0, 1, 300000, 16384 };
            for (qint64 offset = 0, i = 0; offset < data.size(); ++i) {
                // Sixteen full cycles of 324577 bytes leave 49661. After 8192, 0 and 1 more, the
                // last piece is cut from 300000 to 41468.
                const qint64 piece = std::min<qint64>(sizes[i % 5], data.size() - offset);
                checksum.addData(data.constData() + offset, piece);
                offset += piece;
            }
            // The blockers have not been released yet, so in the busy case a result that needed a
            // pool thread would never come.
            QCOMPARE(checksum.result(), expected(type, data));
            QCOMPARE(checksum.checksumType(), type);
        }
        BackgroundChecksum nothing("SHA1");
        QCOMPARE(nothing.result(), expected("SHA1", QByteArray()));
        QVERIFY(!BackgroundChecksum("CRC32").isValid());
        // The blockers use release and blocking by reference, so they must have finished before
        // these locals go out of scope.
        release = true;
        pool->waitForDone();
    }

    void testFailures()
    {
        const QString path = writeFile(QStringLiteral("data"), "abc");
        for (const QByteArray type : { "sha1", "ADLER32", "CRC32", "" }) {
            // Each announcement covers one message, and the test fails if it does not arrive, so
            // it is repeated for each type.
            QTest::ignoreMessage(QtWarningMsg, "_algorithmType is Undefined, impossible to init Checksum Algorithm");
            const QByteArray result = ComputeChecksum::computeNow(path, type);
            QVERIFY(result.isNull());
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open file .* for reading to compute a checksum")));
        QVERIFY(ComputeChecksum::computeNow(_dir.filePath(QStringLiteral("missing")), "SHA1").isNull());
    }

    void testReadErrorGivesNoChecksum()
    {
        // Two full pieces: the first can be read, and the second starts at the offset where read()
        // begins to fail.
        const QString path = writeFile(QStringLiteral("unreadable"), QByteArray(2 * ChecksumCalculator::maxChunkSize, 'x'));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        failingInode = st.st_ino;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not read file")));
        const QByteArray result = ComputeChecksum::computeNow(path, "SHA1");
        // Switched off before the checks, which may leave the function early, and so that the last
        // comparison can read the whole file. Its success shows that the null result came from the
        // read error alone.
        failingInode = 0;
        QVERIFY(result.isNull());
        QCOMPARE(ComputeChecksum::computeNow(path, "SHA1"), expected("SHA1", QByteArray(2 * ChecksumCalculator::maxChunkSize, 'x')));
    }

    void testAsynchronous()
    {
        const QString path = writeFile(QStringLiteral("async"), "abc");
        ComputeChecksum compute;
        compute.setChecksumType("SHA256");
        QCOMPARE(compute.checksumType(), QByteArray("SHA256"));
        QSignalSpy spy(&compute, &ComputeChecksum::done);
        compute.start(path);
        // wait() counts only signals that arrive while it runs, so done must come through the
        // event loop and not from within start().
        QVERIFY(spy.wait());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toByteArray(), QByteArray("SHA256"));
        QCOMPARE(spy.first().at(1).toByteArray(), expected("SHA256", "abc"));

        ComputeChecksum unknown;
        unknown.setChecksumType("sha1");
        QSignalSpy unknownSpy(&unknown, &ComputeChecksum::done);
        QTest::ignoreMessage(QtWarningMsg, "_algorithmType is Undefined, impossible to init Checksum Algorithm");
        unknown.start(path);
        QVERIFY(unknownSpy.wait());
        // An unknown type still emits done, with type and checksum empty, so a listener is not
        // left waiting.
        QCOMPARE(unknownSpy.first().at(0).toByteArray(), QByteArray());
        QCOMPARE(unknownSpy.first().at(1).toByteArray(), QByteArray());
    }

    void testDestroyWhileComputing()
    {
        // Large enough for the hashing to be still under way when compute is destroyed at the end
        // of the inner scope.
        const QString path = writeFile(QStringLiteral("large"), QByteArray(32 * 1024 * 1024, 'l'));
        int emitted = 0;
        {
            ComputeChecksum compute;
            compute.setChecksumType("SHA3-256");
            connect(&compute, &ComputeChecksum::done, this, [&] { ++emitted; });
            compute.start(path);
        }
        // Gives a done that was left in the event queue the chance to arrive and be counted.
        QCoreApplication::processEvents();
        QCOMPARE(emitted, 0);
    }

    void testHook()
    {
        const QString path = writeFile(QStringLiteral("hooked"), "abc");
        // The hook takes only the type from the given header and ignores the checksum after the
        // colon.
        QCOMPARE(DorvChecksumHook::hook(path.toUtf8(), "MD5:whatever", nullptr), QByteArray("MD5:900150983cd24fb0d6963f7d28e17f72"));
        QVERIFY(DorvChecksumHook::hook(path.toUtf8(), "nocolon", nullptr).isNull());
        QTest::ignoreMessage(QtWarningMsg, "_algorithmType is Undefined, impossible to init Checksum Algorithm");
        // An unknown type brings two warnings, one from the calculation and this one from the
        // hook.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to compute checksum")));
        QVERIFY(DorvChecksumHook::hook(path.toUtf8(), "CRC32:1", nullptr).isNull());
    }
};

QUILLMOOR_TEST_MAIN(TestChecksumCalculator)
#include "tst_checksumcalculator.moc"
