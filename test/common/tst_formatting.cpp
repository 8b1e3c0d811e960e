/*
 * Checks how Utility turns sizes, durations, dates and numbers into text or bounded integers,
 * mostly with tables of inputs at the points where a unit, a rounding or a limit changes. Expected
 * texts rely on the default locale that initTestCase sets for the whole run. The last tests cover
 * parts that depend on the machine, such as random files, the stop watch, the user agent and free
 * disk space, so they mostly check ranges and parts of the text.
 */
#include "testutils.h"
#include "utility.h"

#include <QtTest>

#include <limits>

using namespace VRN;

class TestFormatting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the comma for thousands and the point for decimals, which results such as 1,000 B and
    // 1.5 MB need on a machine with any other locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void testOctetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("expected");
        constexpr qint64 mb = 1024 * 1024;
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("1000") << qint64(1000) << "1,000 B";
        QTest::newRow("1023") << qint64(1023) << "1,023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        // KB are shown without decimals, so 1.5 becomes 2, while MB keep one decimal below ten.
        QTest::newRow("1536 rounds") << qint64(1536) << "2 KB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("just below 9.95 MB") << qint64(9.94 * mb) << "9.9 MB";
        // 9.96 rounds to 10.0 with one decimal and is shown as 10; 9.94 still gives 9.9.
        QTest::newRow("just above 9.95 MB") << qint64(9.96 * mb) << "10 MB";
        QTest::newRow("GB") << qint64(3) * 1024 * mb << "3 GB";
        QTest::newRow("TB exactly") << (qint64(1) << 40) << "1 TB";
    }
    void testOctetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, expected);
        QCOMPARE(Utility::octetsToString(octets), expected);
    }

    void testCompactFormatDouble()
    {
        QCOMPARE(Utility::compactFormatDouble(2.5, 2, QStringLiteral("MB")), QStringLiteral("2.5 MB"));
        // The second argument is the highest number of decimals, and zeros at the end of the
        // fraction are dropped. The next line makes sure that the zeros of a whole number such as
        // 100 stay.
        QCOMPARE(Utility::compactFormatDouble(3, 2), QStringLiteral("3"));
        QCOMPARE(Utility::compactFormatDouble(100, 0), QStringLiteral("100"));
        QCOMPARE(Utility::compactFormatDouble(1.005, 1, QStringLiteral("s")), QStringLiteral("1 s"));
    }

    void testFormatFingerprint()
    {
        QCOMPARE(Utility::formatFingerprint("a1b2c3", false), QStringLiteral("a1 b2 c3"));
        QCOMPARE(Utility::formatFingerprint("a1b2c3", true), QStringLiteral("a1:b2:c3"));
        // Only full pairs are used, so the odd last character is dropped.
        QCOMPARE(Utility::formatFingerprint("abc", false), QStringLiteral("ab"));
        QCOMPARE(Utility::formatFingerprint("", true), QString());
    }

    void testDurations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");
        constexpr quint64 day = 86400000ULL;
        QTest::newRow("0") << quint64(0) << "0 second(s)" << "0 second(s)";
        QTest::newRow("400 ms") << quint64(400) << "0 second(s)" << "0 second(s)";
        // The one-unit text picks its unit before it rounds: 59.999 seconds become 60 seconds and
        // not a minute. The two-unit text cuts the first unit off, which leaves 59.
        QTest::newRow("59999 ms") << quint64(59999) << "60 second(s)" << "59 second(s)";
        QTest::newRow("90 s") << quint64(90000) << "2 minute(s)" << "1 minute(s) 30 second(s)";
        QTest::newRow("2 h") << quint64(7200000) << "2 hour(s)" << "2 hour(s)";
        // The two-unit text rounds its second unit, so 11 h 40 min become 12 hours. The one-unit
        // text rounds about 3.5 days, just under the half, down to 3.
        QTest::newRow("3 d 11 h 40 min") << quint64(3 * day + 11 * 3600000ULL + 40 * 60000ULL) << "3 day(s)" << "3 day(s) 12 hour(s)";
        QTest::newRow("45 days") << quint64(45 * day) << "2 month(s)" << "1 month(s) 15 day(s)";
        QTest::newRow("400 days") << quint64(400 * day) << "1 year(s)" << "1 year(s) 1 month(s)";
    }
    void testDurations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, one);
        QFETCH(QString, two);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), one);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), two);
    }

    void testTimeAgo_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << qint64(0) << "now";
        QTest::newRow("4") << qint64(4) << "now";
        // From five seconds on the result is at least one minute, although 5 / 60 would round to
        // 0. Above that it rounds: 90 seconds are 1.5 minutes and give 2.
        QTest::newRow("5") << qint64(5) << "1min";
        QTest::newRow("29") << qint64(29) << "1min";
        QTest::newRow("30") << qint64(30) << "1min";
        QTest::newRow("89") << qint64(89) << "1min";
        QTest::newRow("90") << qint64(90) << "2min";
        // The unit changes at 3600 seconds exactly, so rounding can still reach 60min just before.
        QTest::newRow("3599") << qint64(3599) << "60min";
        QTest::newRow("3600") << qint64(3600) << "1h";
        QTest::newRow("future") << qint64(-10) << "in the future";
    }
    void testTimeAgo()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // At 13:00 even the longest row, one hour back, stays on the same day, which keeps the
        // midnight rule out of this test.
        const QDateTime from(QDate(2024, 5, 5), QTime(13, 0), Qt::UTC);
        QCOMPARE(Utility::timeAgoInWords(from.addSecs(-secondsAgo), from), expected);
    }

    void testTimeAgoAcrossMidnight()
    {
        const QDateTime from(QDate(2024, 5, 6), QTime(0, 10), Qt::UTC);
        // From 00:10 back to 23:50 is only 20 minutes, but a midnight lies between them, so the
        // answer is in days.
        QCOMPARE(Utility::timeAgoInWords(from.addSecs(-20 * 60), from), QStringLiteral("1d"));
        QCOMPARE(Utility::timeAgoInWords(from.addDays(-3), from), QStringLiteral("3d"));
        // The midnights are those of the zone the date is shown in, whatever
        // the zone of the reference: ten past midnight in UTC is evening in
        // New York, and ten past midnight in Tokyo is afternoon in UTC.
        QCOMPARE(Utility::timeAgoInWords(from.addSecs(-20 * 60).toTimeZone(QTimeZone("America/New_York")), from), QStringLiteral("20min"));
        QCOMPARE(Utility::timeAgoInWords(from.addSecs(-60).toOffsetFromUtc(-5 * 3600), from), QStringLiteral("1min"));
        const QTimeZone tokyo("Asia/Tokyo");
        // 23:50 and 00:10 in Tokyo are 14:50 and 15:10 of one day in UTC. Only the zone of the
        // first argument puts a midnight between them.
        const QDateTime tokyoLate(QDate(2024, 5, 5), QTime(23, 50), tokyo);
        QCOMPARE(Utility::timeAgoInWords(tokyoLate, tokyoLate.addSecs(20 * 60).toUTC()), QStringLiteral("1d"));
        // Without a reference the current time counts.
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTimeUtc()), QStringLiteral("now"));
    }

    void testTimeConversions()
    {
        // Milliseconds are cut towards zero: -1500 gives -1, where rounding down would give -2.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), qint64(-1));
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), qint64(1));
        const QDateTime dt = Utility::qDateTimeFromTime_t(1714914301);
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
        QCOMPARE(dt.toMSecsSinceEpoch(), qint64(1714914301000));

        Utility::LARGE_INTEGER fileTime {};
        Utility::UnixTimeToLargeIntegerFiletime(0, &fileTime);
        // A FILETIME counts units of 100 ns, so the value for Unix time 0 is the distance between
        // the two epochs, and one second more adds 10000000.
        QCOMPARE(fileTime.QuadPart, qint64(0x19DB1DED53E8000));
        Utility::UnixTimeToLargeIntegerFiletime(1, &fileTime);
        QCOMPARE(fileTime.QuadPart, qint64(0x19DB1DED53E8000) + 10000000);
    }

    void testConvertSize()
    {
        size_t big = 2147483648u;
        // The argument is a reference and is cut to the limit as well, so the caller's variable
        // changes along with the result.
        QCOMPARE(Utility::convertSizeToInt(big), 2147483647);
        QCOMPARE(big, size_t(2147483647));
        size_t small = 5;
        QCOMPARE(Utility::convertSizeToInt(small), 5);
        QCOMPARE(small, size_t(5));
        size_t huge = size_t(1) << 33;
        QCOMPARE(Utility::convertSizeToUint(huge), 4294967295u);
        QCOMPARE(huge, size_t(4294967295u));
        // Has to be set again, because the call above has already reduced it to the limit.
        huge = size_t(1) << 40;
        QCOMPARE(Utility::convertSizeToDWORD(huge), Utility::DWORD(4294967295u));
    }

    void testSaturatingArithmetic()
    {
        constexpr auto max = std::numeric_limits<qint64>::max();
        constexpr auto min = std::numeric_limits<qint64>::min();
        QCOMPARE(Utility::saturatingAdd(2, 3), qint64(5));
        QCOMPARE(Utility::saturatingAdd(max - 1, 5), max);
        QCOMPARE(Utility::saturatingAdd(max, max), max);
        QCOMPARE(Utility::saturatingAdd(min, -1), min);
        QCOMPARE(Utility::saturatingAdd(max, -1), max - 1);
        // 2^40 times 2^30 is 2^70, beyond the 63 bits for the value. The sign of the true product
        // decides which limit is returned.
        QCOMPARE(Utility::saturatingMultiply(1LL << 40, 1LL << 30), max);
        QCOMPARE(Utility::saturatingMultiply(-(1LL << 40), 1LL << 30), min);
        QCOMPARE(Utility::saturatingMultiply(4096, 1000), qint64(4096000));
    }

    void testClampedInt64_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << 1234.9 << qint64(1234);
        QTest::newRow("negative") << -3.0 << qint64(-3);
        QTest::newRow("1e300") << 1e300 << std::numeric_limits<qint64>::max();
        QTest::newRow("-1e300") << -1e300 << std::numeric_limits<qint64>::min();
        // The largest qint64 has no exact double, and 2^63 is the first double above it, so a
        // conversion without a check would overflow here. -2^63 is the smallest qint64 itself.
        QTest::newRow("2^63") << 9223372036854775808.0 << std::numeric_limits<qint64>::max();
        QTest::newRow("-2^63") << -9223372036854775808.0 << std::numeric_limits<qint64>::min();
        // Infinity and NaN are not clamped but give the fallback passed as second argument.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << qint64(-1);
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << qint64(-1);
    }
    void testClampedInt64()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(Utility::clampedInt64(value, -1), expected);
    }

    void testRandom()
    {
        for (int i = 0; i < 1000; ++i) {
            const int r = Utility::rand();
            QVERIFY(r >= 0 && r <= 32766);
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("random.txt"));
        QVERIFY(Utility::writeRandomFile(file, 100));
        const QByteArray data = Test::readFile(file);
        QCOMPARE(data.size(), 100);
        // The content has to stay within 7-bit characters.
        QVERIFY(std::all_of(data.begin(), data.end(), [](char c) { return uchar(c) < 128; }));
        // Without a size the length is left to the function, and it has to stay within the range
        // of rand().
        QVERIFY(Utility::writeRandomFile(file));
        QVERIFY(QFileInfo(file).size() <= 32766);
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("missing/x.txt")), 10));
    }

    void testStopWatch()
    {
        Utility::StopWatch watch;
        // No start() comes before this, so a new watch has to be running already.
        const quint64 first = watch.addLapTime(QStringLiteral("first"));
        QVERIFY(first < 1000);
        QVERIFY(watch.startTime().isValid());
        const quint64 stopped = watch.stop();
        // stop() stores its own lap under this name. An unknown name gives 0, so a duration alone
        // does not prove that a lap exists; timeOfLap is invalid in that case.
        const quint64 end = watch.durationOfLap(QStringLiteral("_STOPWATCH_END"));
        QVERIFY(end <= stopped);
        QCOMPARE(watch.durationOfLap(QStringLiteral("never")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("never")).isValid());

        watch.reset();
        QCOMPARE(watch.durationOfLap(QStringLiteral("first")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("first")).isValid());
        // After reset() the start time is the epoch and not the present, so start() has to be
        // called before the watch is used again.
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));

        // A copy keeps the laps.
        watch.start();
        QThread::msleep(3);
        watch.addLapTime(QStringLiteral("lap"));
        const Utility::StopWatch copy = watch;
        QVERIFY(copy.durationOfLap(QStringLiteral("lap")) >= 3);
        QCOMPARE(copy.timeOfLap(QStringLiteral("lap")), copy.startTime().addMSecs(qint64(copy.durationOfLap(QStringLiteral("lap")))));
    }

    void testUserAgent()
    {
        const QByteArray agent = Utility::userAgentString();
        QVERIFY(agent.startsWith("Mozilla/5.0 (Windows) tovaro/"));
        QVERIFY(agent.contains(" (build "));
        // The build architecture is that of the program, the current one that of the machine, and
        // they differ when the program runs under emulation.
        QVERIFY(agent.contains("ClientArchitecture: " + QSysInfo::buildCpuArchitecture().toLatin1()));
        QVERIFY(agent.contains("OsArchitecture: " + QSysInfo::currentCpuArchitecture().toLatin1()));
        QVERIFY(agent.contains(QCoreApplication::applicationName().toLatin1() + ", "));
        QCOMPARE(Utility::friendlyUserAgentString(), QSysInfo::machineHostName().toUtf8() + " (Desktop Client - Windows)");
        QVERIFY(!Utility::platformName().isEmpty());
    }

    void testFreeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        // -1 marks a path that cannot be asked, the empty one included, which keeps it apart from
        // a full disk with 0 bytes.
        QCOMPARE(Utility::freeDiskSpace(QStringLiteral("/no/such/volume")), qint64(-1));
        QCOMPARE(Utility::freeDiskSpace(QString()), qint64(-1));
    }
};

QUILLMOOR_TEST_MAIN(TestFormatting)
#include "tst_formatting.moc"
