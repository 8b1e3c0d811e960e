/*
 * Exercises SyncOptions: its defaults, the chunk size limits, the overrides read from the
 * environment and the file patterns. Slots ending in _data supply rows, and Qt Test runs the slot
 * of the same name once for each row. Every test builds its own options, so the process
 * environment is the only state that can pass from one test to the next, and cleanup() clears it.
 */
#include "syncoptions.h"
#include "testutils.h"
#include "utility.h"
#include "vfs.h"

#include <QtTest>

using namespace VRN;
using namespace std::chrono_literals;

namespace {

// The names appear again as literals in the tests below. A variable set by a new test has to be
// listed here as well, or its value stays in the process and changes the results of later rows.
const char *const environmentNames[] = {
    "HARROWFIELD_CHUNK_SIZE",
    "HARROWFIELD_MIN_CHUNK_SIZE",
    "HARROWFIELD_MAX_CHUNK_SIZE",
    "HARROWFIELD_TARGET_CHUNK_UPLOAD_DURATION",
    "HARROWFIELD_MAX_PARALLEL",
};

// 104857600 bytes, which lies between the two limits below. That is why the "inside" row of
// testVerifyChunkSizes_data() expects neither limit to move.
constexpr qint64 defaultInitial = 100LL * 1024 * 1024;
// Both limits come from the class, so the rows follow a change of the constants; testDefaults()
// pins the actual numbers.
constexpr qint64 defaultMin = SyncOptions::chunkV2MinChunkSize;
constexpr qint64 defaultMax = SyncOptions::chunkV2MaxChunkSize;

}

class TestSyncOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, also when a check
    // failed and left the test early.
    void cleanup()
    {
        for (const char *name : environmentNames) {
            qunsetenv(name);
        }
    }

    void testDefaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveFilesToTrash);
        // The default is a real object in mode Off, not a null pointer. It has no parent, since a
        // QObject parent would delete it while options still point to it.
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QVERIFY(!options._vfs->parent());
        QCOMPARE(options._initialChunkSize, defaultInitial);
        QCOMPARE(options._targetChunkUploadDuration, 60000ms);
        QCOMPARE(options._parallelNetworkJobs, 6);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QVERIFY(!options.isCmd());
        // A default-constructed QRegularExpression counts as valid, so the invalid state has to be
        // set up on purpose. It tells options without a pattern from those on which
        // setFilePattern() was called.
        QVERIFY(!options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().patternOptions(), QRegularExpression::NoPatternOption);
    }

    void testCopiesShareTheVirtualFileObject()
    {
        SyncOptions options;
        options._parallelNetworkJobs = 2;
        SyncOptions copy(options);
        // Compares the pointers: a copy refers to the same virtual file object, while plain values
        // such as the job count are copied. Copy construction and assignment are separate
        // operations, so both are checked.
        QCOMPARE(copy._vfs, options._vfs);
        QCOMPARE(copy._parallelNetworkJobs, 2);
        SyncOptions assigned;
        assigned = options;
        QCOMPARE(assigned._vfs, options._vfs);
    }

    // A value outside the default range is pulled to the nearer limit and the other limit stays
    // put. A minimum of 9000000000 thus becomes 5000000000, equal to the maximum, and a maximum of
    // 1000 becomes 5000000.
    void testBoundingSetters_data()
    {
        QTest::addColumn<bool>("setMin");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");
        QTest::newRow("min between bounds") << true << qint64(10000000) << qint64(10000000) << defaultMax;
        QTest::newRow("min above max") << true << qint64(9000000000) << defaultMax << defaultMax;
        QTest::newRow("min below min") << true << qint64(1000) << defaultMin << defaultMax;
        QTest::newRow("max between bounds") << false << qint64(10000000) << defaultMin << qint64(10000000);
        QTest::newRow("max below min") << false << qint64(1000) << defaultMin << defaultMin;
        QTest::newRow("max above max") << false << qint64(9000000000) << defaultMin << defaultMax;
    }

    void testBoundingSetters()
    {
        QFETCH(bool, setMin);
        QFETCH(qint64, value);
        SyncOptions options;
        // Only one setter runs on fresh options, so the limit that was not set must still show its
        // default.
        setMin ? options.setMinChunkSize(value) : options.setMaxChunkSize(value);
        QTEST(options.minChunkSize(), "expectedMin");
        QTEST(options.maxChunkSize(), "expectedMax");
    }

    // Verifying moves the limits to take in the initial size instead of clamping that size. An
    // initial size of 1000 lowers the minimum to 1000, even below the class constant, and
    // 6000000000 raises the maximum likewise.
    void testVerifyChunkSizes_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");
        QTest::newRow("inside") << defaultInitial << defaultMin << defaultMax;
        QTest::newRow("below min") << qint64(1000) << qint64(1000) << defaultMax;
        QTest::newRow("above max") << qint64(6000000000) << defaultMin << qint64(6000000000);
    }

    void testVerifyChunkSizes()
    {
        QFETCH(qint64, initial);
        SyncOptions options;
        options._initialChunkSize = initial;
        options.verifyChunkSizes();
        QTEST(options.minChunkSize(), "expectedMin");
        QTEST(options.maxChunkSize(), "expectedMax");
    }

    // Each row sets one variable but lists all five resulting values, so a variable that ends up
    // in the wrong option is noticed too.
    void testEnvironment_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("parallel");
        const QByteArray chunk("HARROWFIELD_CHUNK_SIZE");
        const QByteArray minChunk("HARROWFIELD_MIN_CHUNK_SIZE");
        const QByteArray maxChunk("HARROWFIELD_MAX_CHUNK_SIZE");
        const QByteArray duration("HARROWFIELD_TARGET_CHUNK_UPLOAD_DURATION");
        const QByteArray parallel("HARROWFIELD_MAX_PARALLEL");

        QTest::newRow("chunk") << chunk << QByteArray("2000") << qint64(2000) << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk empty") << chunk << QByteArray("") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 6;
        // Text that is not a number reads as 0, and 0 is accepted as a chunk size. An empty value,
        // in the row above, leaves the default alone.
        QTest::newRow("chunk text") << chunk << QByteArray("abc") << qint64(0) << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("chunk negative") << chunk << QByteArray("-5") << qint64(0) << defaultMin << defaultMax << qint64(60000) << 6;
        // 2^32 - 1 still comes through unchanged; together with the "max above 32 bits" row this
        // marks where reading a size stops.
        QTest::newRow("chunk 32-bit max") << chunk << QByteArray("4294967295") << qint64(4294967295) << defaultMin << defaultMax << qint64(60000) << 6;
        // Values from the environment are not clamped: 1000 stays 1000 here, while
        // setMinChunkSize(1000) yields 5000000.
        QTest::newRow("min bypasses bounds") << minChunk << QByteArray("1000") << defaultInitial << qint64(1000) << defaultMax << qint64(60000) << 6;
        QTest::newRow("max above 32 bits") << maxChunk << QByteArray("6000000000") << defaultInitial << defaultMin << qint64(0) << qint64(60000) << 6;
        QTest::newRow("duration") << duration << QByteArray("1500") << defaultInitial << defaultMin << defaultMax << qint64(1500) << 6;
        QTest::newRow("parallel") << parallel << QByteArray("3") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 3;
        // The job count must be positive. Zero, negative numbers and text all leave the default of
        // 6, unlike chunk sizes, where unreadable text gives 0.
        QTest::newRow("parallel zero") << parallel << QByteArray("0") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("parallel negative") << parallel << QByteArray("-2") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 6;
        QTest::newRow("parallel text") << parallel << QByteArray("many") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 6;
        // Read in base 10 despite the leading zero, so the result is 10 and not the octal 8.
        QTest::newRow("parallel not octal") << parallel << QByteArray("010") << defaultInitial << defaultMin << defaultMax << qint64(60000) << 10;
    }

    void testEnvironment()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(qint64, durationMs);
        qputenv(name.constData(), value);
        SyncOptions options;
        // The variable has to be in place before this call, which is what copies the environment
        // into the options.
        options.fillFromEnvironmentVariables();
        QTEST(options._initialChunkSize, "initial");
        QTEST(options.minChunkSize(), "minimum");
        QTEST(options.maxChunkSize(), "maximum");
        QCOMPARE(options._targetChunkUploadDuration.count(), durationMs);
        QTEST(options._parallelNetworkJobs, "parallel");
    }

    void testEnvironmentThenVerify()
    {
        // A maximum that does not fit becomes 0; verifying widens it again.
        qputenv("HARROWFIELD_MAX_CHUNK_SIZE", "6000000000");
        qputenv("HARROWFIELD_CHUNK_SIZE", "3000");
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        // The minimum drops from 5000000 to the initial size of 3000 and the maximum rises from 0
        // to 3000, so both limits meet at one value.
        options.verifyChunkSizes();
        QCOMPARE(options.minChunkSize(), 3000);
        QCOMPARE(options.maxChunkSize(), 3000);
    }

    // The pattern must match the whole last part of a path: it may begin at the start or after
    // either kind of slash, and nothing may follow it. So "ba.txt" and "a.txt.bak" are refused.
    void testFilePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("bare") << "a.txt" << true;
        QTest::newRow("in folder") << "dir/a.txt" << true;
        QTest::newRow("after backslash") << "dir\\a.txt" << true;
        QTest::newRow("longer name") << "dir/ba.txt" << false;
        QTest::newRow("suffix after") << "a.txt.bak" << false;
        // The expected result is asked from the platform, so the row holds on file systems that
        // ignore case and on those that don't.
        QTest::newRow("other case") << "A.TXT" << Utility::fsCasePreserving();
    }

    void testFilePattern()
    {
        QFETCH(QString, path);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a.txt"));
        QVERIFY(options.fileRegex().isValid());
        QTEST(options.fileRegex().match(path).hasMatch(), "matches");
    }

    // Unlike a file pattern, which has to be tied to the last path part, a path pattern is stored
    // exactly as given; just the case option is chosen by the file system.
    void testPathPatternOptions()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("^dir/"));
        QCOMPARE(options.fileRegex().pattern(), QStringLiteral("^dir/"));
        QCOMPARE(options.fileRegex().patternOptions(),
            Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    }
};

// The class is defined in a source file, so its moc output is included after it, where the full
// definition is known.
QUILLMOOR_TEST_MAIN(TestSyncOptions)
#include "tst_syncoptions.moc"
