/*
 * Drives the process-wide logger with ordinary Qt logging calls and then checks what ended up on
 * disk: line layout, numbered file names, compression at a switch, expiry, rotation, flushing,
 * access modes and the crash log. The logger is shared by the test functions, so init() and
 * cleanup() put its paths, expiry, flushing and clock back to known values around each of them. A
 * fixed clock makes file names predictable. The message count and the logging rules are not reset
 * there, so tests that depend on them or change them deal with that themselves.
 */
#include "logger.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;

// The threshold is information, so debug output of this category is off until a rule turns it on.
// testDebugRule() relies on that starting state.
Q_LOGGING_CATEGORY(lcLoggerTest, "brightmere.sync.loggertest", QtInfoMsg)

namespace {

// Gives the prefix 20240303_1405 in the expected file names. Sixty seconds later it is 14:06:30,
// so the name moves on by exactly one minute.
const QDateTime fixedTime(QDate(2024, 3, 3), QTime(14, 5, 30));

// Unpacks with the gzip program, so an archive is judged by a reader other than the logger. A
// failure returns a marker text that matches none of the expected contents, and the calling check
// then fails with it.
QString gunzip(const QString &path)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), path });
    // The wait has to come first, as the exit code means something only after the process has
    // ended. It also returns false when gzip could not be started.
    if (!gzip.waitForFinished(30000) || gzip.exitCode() != 0) {
        return QStringLiteral("<gzip failed>");
    }
    return QString::fromUtf8(gzip.readAllStandardOutput());
}

// The permission bits of a file or folder; -1 when it is not there.
int mode(const QString &path)
{
    // The mask drops the file type but keeps the set-id and sticky bits. A regular file with
    // st_mode 0100600 gives 0600, and an unexpected sticky bit would make a comparison fail.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Call this after the contents are written, since a later write would set the time to the present
// again. A failed check in here marks the test as failed but returns from this helper alone.
void setModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// QtTest runs the slots in the order of their declaration and calls init() and cleanup() around
// each one, and around each row of a data-driven one. The order matters for the crash log test:
// fork() copies the parent's memory, so lines logged by other tests beforehand would show up in
// the child's crash log.
class TestLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // A new path for each round. init() does not create the folder, which lets
    // testStandardOutputAndNoFolder() check that the logger did not create it either.
    QString _logDir;
    // Counts the calls of init(), so the two rows of testExpiry() also get separate folders and
    // cannot see each other's files.
    int _round = 0;

    Logger *logger() { return Logger::instance(); }

    // Sorted by name, so results can be compared with a fixed list. The time prefix makes numbered
    // logs come out oldest first. Subfolders are left out, and a missing folder gives an empty
    // list.
    QStringList logDirFiles() const
    {
        return QDir(_logDir).entryList(QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    // Runs first: the forked child must build its logger from scratch.
    void testCrashLogHoldsLastLinesOldestFirst()
    {
        // Whatever is read from this path later must then come from the child below.
        QFile::remove(Logger::crashLogPath());
        // A fatal message ends the process that logs it, so it has to happen in a child while the
        // parent lives on to look at the result.
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // The crash is intended, so it should leave no core file. The limit is set in the
            // child and does not reach the parent.
            rlimit noCore { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            // Keep the test framework's crash report out of this process's output.
            signal(SIGABRT, SIG_DFL);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            Logger::instance();
            qInfo() << "first line";
            qCInfo(lcLoggerTest) << "second line";
            qFatal("fatal line");
            // Reached only if the fatal message returned. The parent would then see exit status 0
            // and fail. _exit() also skips the exit handlers and the buffered output copied from
            // the parent.
            _exit(0);
        }
        int status = 0;
        // Blocks until the child is gone, so the crash log is complete before it is read.
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // Accepts death by a signal, which is how abort() ends a process, as well as a non-zero
        // exit.
        QVERIFY(!WIFEXITED(status) || WEXITSTATUS(status) != 0);

        const QString crashLog = QString::fromUtf8(Test::readFile(Logger::crashLogPath()));
        const QStringList lines = crashLog.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 21); // 20 lines, each ended by a line feed
        // Three of the 20 lines were used, so 20 - 3 = 17 empty ones come first. The logged lines
        // follow at 17, 18 and 19, oldest first.
        for (int i = 0; i < 17; ++i) {
            QVERIFY2(lines.at(i).isEmpty(), qPrintable(lines.at(i)));
        }
        QVERIFY(lines.at(17).endsWith(QLatin1String(":\tfirst line")));
        QVERIFY(lines.at(18).contains(QLatin1String("brightmere.sync.loggertest")));
        QVERIFY(lines.at(18).endsWith(QLatin1String(":\tsecond line")));
        QVERIFY(lines.at(19).endsWith(QLatin1String(":\tfatal line")));

        // The crash log lives in a folder of the user's own, closed to others.
        const QFileInfo folder(Logger::userLogBaseFolderPath());
        QVERIFY(Logger::crashLogPath().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')));
        // Masks out the owner's bits and requires the six others to be clear. A single group or
        // other permission is enough to fail.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
        QCOMPARE(QFileInfo(Logger::crashLogPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void init()
    {
        // A fresh folder per test function, and nothing open from the last one.
        _logDir = _dir.filePath(QStringLiteral("logs%1").arg(++_round));
        // Open files are closed before the folder changes, so the new folder starts without a
        // current log.
        logger()->setLogFile(QString());
        logger()->setPermanentDeleteLogFile(QString());
        logger()->setLogDir(_logDir);
        logger()->setLogExpire(0);
        logger()->setLogFlush(false);
        // testNumberingWithinOneMinuteAndCompression() replaces the clock, so it has to be set
        // again for each function.
        logger()->setClock([] { return fixedTime; });
    }

    // QtTest calls this after a failed function too, so a test that stops half-way does not leave
    // its log open for the next one.
    void cleanup()
    {
        logger()->setLogFile(QString());
        logger()->setPermanentDeleteLogFile(QString());
        logger()->setLogDir(QString());
    }

    void testLineFormatAndLogWindow()
    {
        // The spy has to exist before the message is logged, because it records only what is
        // emitted after its construction.
        QSignalSpy spy(logger(), &Logger::logWindowLog);
        qCWarning(lcLoggerTest) << "formatted";
        QCOMPARE(spy.count(), 1);
        const QString line = spy.at(0).at(0).toString();
        // The date and time are checked by shape and not by value. Milliseconds follow a colon,
        // not a point, and a tab separates the bracketed part from the text. The file and line
        // number need a build in which Qt keeps the message context, as debug builds do by
        // default.
        const QRegularExpression pattern(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[ warning brightmere\.sync\.loggertest .*tst_logger\.cpp:\d+ \]:\tformatted$)"));
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
    }

    // A name is made of the date and minute, the base name and a number. The number rises within
    // one minute, and each switch compresses the file that was open before.
    void testNumberingWithinOneMinuteAndCompression()
    {
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        const QString first = _logDir + QStringLiteral("/20240303_1405_brightmere.log.0");
        QCOMPARE(logger()->logFile(), first);
        QVERIFY(logger()->isLoggingToFile());
        qCInfo(lcLoggerTest) << "into the first file";

        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logger()->logFile(), _logDir + QStringLiteral("/20240303_1405_brightmere.log.1"));
        QCOMPARE(logDirFiles(),
            (QStringList { QStringLiteral("20240303_1405_brightmere.log.0.gz"), QStringLiteral("20240303_1405_brightmere.log.1") }));
        // Flushing is off and this was an information line, so it may still have been buffered at
        // the switch. The archive must contain it all the same.
        QVERIFY(gunzip(first + QStringLiteral(".gz")).contains(QLatin1String("into the first file\n")));

        // A higher number left from before pushes the next one above it.
        QVERIFY(Test::writeFile(_logDir + QStringLiteral("/20240303_1405_brightmere.log.7.gz"), "x"));
        // Numbers 2 to 6 are free, yet 8 is expected: the next number is the highest one found
        // plus one, and a compressed file counts as well.
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logger()->logFile(), _logDir + QStringLiteral("/20240303_1405_brightmere.log.8"));

        // The next minute starts again at zero.
        logger()->setClock([] { return fixedTime.addSecs(60); });
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logger()->logFile(), _logDir + QStringLiteral("/20240303_1406_brightmere.log.0"));
        // The file left behind belongs to the minute before, and it must be compressed just like
        // one of the same minute.
        QVERIFY(QFile::exists(_logDir + QStringLiteral("/20240303_1405_brightmere.log.8.gz")));
        QVERIFY(!QFile::exists(_logDir + QStringLiteral("/20240303_1405_brightmere.log.8")));
    }

    void testFirstFileCompressesLeftoverOfEarlierRun()
    {
        QVERIFY(Test::writeFile(_logDir + QStringLiteral("/20240101_0900_brightmere.log.0.gz"), "old"));
        // This is the newest log in the folder and still plain, so the first switch of a run has
        // to compress it although this logger never had it open.
        QVERIFY(Test::writeFile(_logDir + QStringLiteral("/20240101_1000_brightmere.log.0"), "leftover\n"));
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logDirFiles(),
            (QStringList { QStringLiteral("20240101_0900_brightmere.log.0.gz"), QStringLiteral("20240101_1000_brightmere.log.0.gz"),
                QStringLiteral("20240303_1405_brightmere.log.0") }));
        QCOMPARE(gunzip(_logDir + QStringLiteral("/20240101_1000_brightmere.log.0.gz")), QStringLiteral("leftover\n"));

        // When the newest leftover is compressed already, nothing else is.
        logger()->setLogFile(QString());
        QVERIFY(Test::writeFile(_logDir + QStringLiteral("/20240303_1405_brightmere.log.0.gz"), "done"));
        QFile::remove(_logDir + QStringLiteral("/20240303_1405_brightmere.log.0"));
        // Older than the compressed 14:05 file and still plain. It must stay as it is, since the
        // newest leftover decides whether anything is compressed.
        QVERIFY(Test::writeFile(_logDir + QStringLiteral("/20240101_0800_brightmere.log.0"), "older\n"));
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QVERIFY(QFile::exists(_logDir + QStringLiteral("/20240101_0800_brightmere.log.0")));
        // The archive with number 0 keeps that number taken, although no plain file has it any
        // more.
        QCOMPARE(logger()->logFile(), _logDir + QStringLiteral("/20240303_1405_brightmere.log.1"));
    }

    void testFailedCompressionKeepsTheLog()
    {
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        qCWarning(lcLoggerTest) << "keep me";
        // A folder in the place of the compressed file makes writing it fail.
        QVERIFY(QDir().mkpath(_logDir + QStringLiteral("/20240303_1405_brightmere.log.0.gz")));
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        // The text must still be readable in the plain file: a log may be removed only once its
        // compressed copy has been written.
        QVERIFY(Test::readFile(_logDir + QStringLiteral("/20240303_1405_brightmere.log.0")).contains("keep me"));
    }

    void testExpiry_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QStringList>("remaining");

        // old_harrowfield.log.3 is created plain but expected with .gz, because the switch to the
        // new file compresses it. Its name sorts after the dated ones.
        QTest::newRow("zero keeps everything")
            << 0
            << QStringList { QStringLiteral("20240303_0900_brightmere.log.0.gz"), QStringLiteral("20240303_1100_brightmere.log.0.gz"),
                   QStringLiteral("20240303_1405_brightmere.log.0"), QStringLiteral("old_harrowfield.log.3.gz"), QStringLiteral("unrelated.txt") };
        // At 14:05:30 the limit of four hours lies at 10:05:30. The files dated 09:05:30 go and
        // the one dated 11:05:30 stays. unrelated.txt is the oldest at 50 hours but is not named
        // like a log, so it stays too.
        QTest::newRow("four hours")
            << 4
            << QStringList { QStringLiteral("20240303_1100_brightmere.log.0.gz"), QStringLiteral("20240303_1405_brightmere.log.0"),
                   QStringLiteral("unrelated.txt") };
    }

    void testExpiry()
    {
        QFETCH(int, expireHours);
        QFETCH(QStringList, remaining);

        const auto create = [this](const QString &name, int hoursOld) {
            const QString path = _logDir + QLatin1Char('/') + name;
            QVERIFY(Test::writeFile(path, "x"));
            // Set after writing. Five hours become -18000 seconds from the fixed time. Expiry has
            // to measure age by the logger's clock as well, or the three-hour-old file would look
            // far too old.
            setModificationTime(path, fixedTime.addSecs(-hoursOld * 3600));
        };
        create(QStringLiteral("20240303_0900_brightmere.log.0.gz"), 5);
        create(QStringLiteral("20240303_1100_brightmere.log.0.gz"), 3);
        create(QStringLiteral("old_harrowfield.log.3"), 5);
        create(QStringLiteral("unrelated.txt"), 50);

        logger()->setLogExpire(expireHours);
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logDirFiles(), remaining);
    }

    void testRotationEvery50000Messages()
    {
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        const QString first = logger()->logFile();

        // The counter runs from start-up, so the first switch comes within 50000.
        int sent = 0;
        // Messages of earlier tests have been counted already, so the place of the first switch is
        // not known. The second condition ends the loop when no switch comes.
        while (logger()->logFile() == first && sent <= 50000) {
            qCInfo(lcLoggerTest) << "line" << sent++;
        }
        QVERIFY(sent <= 50000);
        const QString second = logger()->logFile();
        QCOMPARE(second, _logDir + QStringLiteral("/20240303_1405_brightmere.log.1"));
        QVERIFY(QFile::exists(first + QStringLiteral(".gz")));

        // The message that caused the switch is the first line of the second file. These 49999
        // make it 50000 and must not cause another switch.
        for (int i = 0; i < 49999; ++i) {
            qCInfo(lcLoggerTest) << "more" << i;
        }
        QCOMPARE(logger()->logFile(), second);
        qCInfo(lcLoggerTest) << "one more";
        QCOMPARE(logger()->logFile(), _logDir + QStringLiteral("/20240303_1405_brightmere.log.2"));
        QVERIFY(Test::readFile(second).isEmpty()); // compressed and removed
        // The last line is number 49998, so the switch happens before the message that triggers it
        // is written, and "one more" goes into the third file.
        QVERIFY(gunzip(second + QStringLiteral(".gz")).endsWith(QLatin1String("more 49998\n")));
    }

    void testPermanentDeletionLog()
    {
        // Writes each line out at once, so the files can be read while the logger still has them
        // open.
        logger()->setLogFlush(true);
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        logger()->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
        const QString deleteLog = _logDir + QStringLiteral("/20240303_1405_permanent_delete.log.0");
        QVERIFY(QFile::exists(deleteLog));

        // A line of this category must reach both files, while an ordinary line goes to the main
        // log alone.
        qCInfo(lcPermanentLog) << "removed for good";
        qCInfo(lcLoggerTest) << "ordinary line";
        const QByteArray mainLog = Test::readFile(logger()->logFile());
        QVERIFY(mainLog.contains("removed for good"));
        QVERIFY(mainLog.contains("ordinary line"));
        const QByteArray deleted = Test::readFile(deleteLog);
        QVERIFY(deleted.contains("removed for good"));
        QVERIFY(!deleted.contains("ordinary line"));

        // Past 10240 bytes the next permanent-deletion file begins.
        for (int i = 0; i < 200 && QFile::exists(deleteLog); ++i) {
            qCInfo(lcPermanentLog) << "removed" << i << QString(60, QLatin1Char('x'));
            if (QFile::exists(_logDir + QStringLiteral("/20240303_1405_permanent_delete.log.1"))) {
                break;
            }
        }
        QVERIFY(QFile::exists(_logDir + QStringLiteral("/20240303_1405_permanent_delete.log.1")));
        QVERIFY(QFile::exists(deleteLog + QStringLiteral(".gz")));
        QVERIFY(QFileInfo(deleteLog + QStringLiteral(".gz")).size() > 0);
    }

    // With flushing off, a warning writes out everything before it, and otherwise each tenth
    // information line does. The lines are short, so a full buffer cannot be what wrote them.
    void testFlushing()
    {
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        const QString file = logger()->logFile();
        qCWarning(lcLoggerTest) << "warning one";
        QVERIFY(Test::readFile(file).contains("warning one"));
        qCInfo(lcLoggerTest) << "information waits";
        QVERIFY(!Test::readFile(file).contains("information waits"));
        qCWarning(lcLoggerTest) << "warning two";
        QVERIFY(Test::readFile(file).contains("information waits"));

        // The warning above emptied the buffer and started the count afresh. Nine lines must still
        // wait, and the tenth brings them all out.
        for (int i = 0; i < 9; ++i) {
            qCInfo(lcLoggerTest) << "batch" << i;
        }
        QVERIFY(!Test::readFile(file).contains("batch 8"));
        qCInfo(lcLoggerTest) << "tenth";
        QVERIFY(Test::readFile(file).contains("tenth"));

        logger()->setLogFlush(true);
        qCInfo(lcLoggerTest) << "flushed at once";
        QVERIFY(Test::readFile(file).contains("flushed at once"));
    }

    void testStandardOutputAndNoFolder()
    {
        // The dash selects standard output. It is reported as the current log file and counts as
        // logging to a file.
        logger()->setLogFile(QStringLiteral("-"));
        QCOMPARE(logger()->logFile(), QStringLiteral("-"));
        QVERIFY(logger()->isLoggingToFile());

        // Without a log folder no numbered file is made.
        logger()->setLogDir(QString());
        // Without a folder the call must leave the current output alone, not close it.
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(logger()->logFile(), QStringLiteral("-"));
        logger()->setLogFile(QString());
        QVERIFY(!logger()->isLoggingToFile());
        QVERIFY(!QFileInfo::exists(_logDir));
    }

    // A log file named without a log folder takes every line: no numbered
    // file can follow it, so it is never closed for one.
    void testSingleLogFileKeepsLogging()
    {
        logger()->setLogDir(QString());
        const QString file = _dir.filePath(QStringLiteral("single.log"));
        logger()->setLogFile(file);
        // This sends 50001 messages, so the rotation limit is passed wherever the count stood
        // before.
        for (int i = 0; i <= 50000; ++i) {
            qCInfo(lcLoggerTest) << "single" << i;
        }
        // A warning is flushed at once, which brings the last information lines to disk before the
        // file is read.
        qCWarning(lcLoggerTest) << "still written";
        QCOMPARE(logger()->logFile(), file);
        const auto written = Test::readFile(file);
        QVERIFY(written.contains("single 50000\n"));
        QVERIFY(written.endsWith("still written\n"));
        QVERIFY(!QFileInfo::exists(_logDir));

        // With a folder again the overdue rotation happens, and the count
        // starts afresh for the tests after this one.
        logger()->setLogDir(_logDir);
        qCInfo(lcLoggerTest) << "rotated";
        QVERIFY(logger()->logFile().startsWith(_logDir));
    }

    void testOpenErrorShownOnceUntilSuccess()
    {
        QSignalSpy spy(logger(), &Logger::guiMessage);
        // The parent folders do not exist, and a file named directly does not get them created, so
        // opening it fails.
        const QString bad = _dir.filePath(QStringLiteral("missing/folder/x.log"));
        logger()->setLogFile(bad);
        QVERIFY(!logger()->isLoggingToFile());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(spy.at(0).at(1).toString().contains(QStringLiteral("File \"%1\"<br/>cannot be opened").arg(bad)));
        // The second failure concerns the other kind of log but must stay silent, because no file
        // has been opened successfully since the first message.
        logger()->setPermanentDeleteLogFile(bad);
        QCOMPARE(spy.count(), 1);

        // A success arms the message again, so the next failure is shown and the count goes to
        // two.
        logger()->setLogFile(_dir.filePath(QStringLiteral("fine.log")));
        QVERIFY(logger()->isLoggingToFile());
        logger()->setLogFile(bad);
        QCOMPARE(spy.count(), 2);
    }

    // Logs hold paths, names and server answers: a log folder the writer
    // makes and every file it writes are the owner's only, as the temporary
    // log folder is, whatever the umask would give others.
    void testLogsAreOwnerOnly()
    {
        // With this mask a plain creation gives files 0644 and folders 0755, so the 0600 and 0700
        // expected below must come from the logger. The mask belongs to the whole process, and the
        // guard puts it back even when a check leaves the function early.
        const auto oldMask = ::umask(022);
        const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
        // A folder others may enter, so that only the logs' own modes keep them out.
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        // QTemporaryDir creates its folder for the owner alone, which by itself would keep others
        // from the logs.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
        QVERIFY(Test::writeFile(shared.filePath(QStringLiteral("control.txt")), "anyone may read this"));

        // A log folder, two levels of it missing, as --logdir names it.
        const QString logDir = shared.filePath(QStringLiteral("logs/today"));
        logger()->setLogDir(logDir);
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        logger()->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
        qCWarning(lcLoggerTest) << "a private line";
        // The next file compresses the first.
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        const QString logInFolder = logger()->logFile();
        // Both missing levels have to be closed, not just the innermost one.
        QCOMPARE(mode(shared.filePath(QStringLiteral("logs"))), 0700);
        QCOMPARE(mode(logDir), 0700);
        const auto written = QDir(logDir).entryList(QDir::Files, QDir::Name);
        QCOMPARE(written,
            (QStringList { QStringLiteral("20240303_1405_brightmere.log.0.gz"), QStringLiteral("20240303_1405_brightmere.log.1"),
                QStringLiteral("20240303_1405_permanent_delete.log.0") }));
        for (const auto &name : written) {
            QVERIFY2(mode(logDir + QLatin1Char('/') + name) == 0600, qPrintable(name));
        }

        // A log file as --logfile names it, new or left from before.
        logger()->setLogDir(QString());
        const QString single = shared.filePath(QStringLiteral("single.log"));
        logger()->setLogFile(single);
        qCWarning(lcLoggerTest) << "another private line";
        QCOMPARE(mode(single), 0600);
        const QString existing = shared.filePath(QStringLiteral("existing.log"));
        QVERIFY(Test::writeFile(existing, "last week's log"));
        // Confirms that the file really starts out readable by others. Otherwise the 0600 after
        // setLogFile() would prove nothing.
        QCOMPARE(mode(existing), 0644);
        logger()->setLogFile(existing);
        QCOMPARE(mode(existing), 0600);

        // A log folder that is there already stays as its owner made it.
        const QString ownFolder = shared.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkdir(ownFolder));
        logger()->setLogDir(ownFolder);
        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        QCOMPARE(mode(ownFolder), 0755);
        QCOMPARE(mode(logger()->logFile()), 0600);
        logger()->setLogFile(QString());

        if (!Test::runsAsRoot()) {
            return; // another user is needed to try reading them
        }
        const auto canRead = [](const QString &path) { return QFile(path).open(QIODevice::ReadOnly); };
        // Root may read a file whatever its mode, so the reading is tried without those rights.
        // The codes tell the cases apart: 1 means the control file was out of reach, 2 the log
        // folder was readable, 3 a single log file was.
        QCOMPARE(Test::runUnprivileged([&] {
            if (!canRead(shared.filePath(QStringLiteral("control.txt")))) {
                return 1; // the shared folder itself is closed: nothing to learn
            }
            if (canRead(logInFolder) || !QDir(logDir).entryList(QDir::Files).isEmpty()) {
                return 2;
            }
            if (canRead(single) || canRead(existing)) {
                return 3;
            }
            return 0;
        }),
            0);
    }

    void testDebugRule()
    {
        logger()->setLogRules({});
        logger()->setLogDebug(true);
        QVERIFY(logger()->logDebug());
        QCOMPARE(logger()->logRules(), QSet<QString> { QStringLiteral("brightmere.*.debug=true") });
        // The rule overrides the category's information threshold, as its pattern covers names
        // that begin with "brightmere.".
        QVERIFY(lcLoggerTest().isDebugEnabled());

        logger()->addLogRule({ QStringLiteral("other.category.debug=true") });
        // Switching debug off must take away its own rule and leave the one added by the caller.
        logger()->setLogDebug(false);
        QVERIFY(!logger()->logDebug());
        QCOMPARE(logger()->logRules(), QSet<QString> { QStringLiteral("other.category.debug=true") });
        QVERIFY(!lcLoggerTest().isDebugEnabled());

        logger()->removeLogRule({ QStringLiteral("other.category.debug=true") });
        QVERIFY(logger()->logRules().isEmpty());
    }

    void testTemporaryFolderLogDir()
    {
        logger()->setLogDir(QString());
        // Debug starts off, so finding it on later shows that setupTemporaryFolderLogDir()
        // switched it on.
        logger()->setLogDebug(false);
        const QString folder = Logger::temporaryFolderLogDirPath();
        QVERIFY(folder.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')));

        logger()->setupTemporaryFolderLogDir();
        QVERIFY(logger()->isTemporaryFolderLogDirActive());
        QVERIFY(logger()->logDebug());
        QCOMPARE(logger()->logDir(), folder);
        // On Unix, Qt reports the current user's rights beside the owner's. With the former
        // removed, exactly read, write and enter for the owner must remain, so any group or other
        // bit fails the comparison.
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        logger()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
        const QString firstFile = logger()->logFile();
        QVERIFY(firstFile.startsWith(folder));

        // This ends the folder setting but not the logging: debug stays on, the open file is
        // compressed, and a new one follows in the same folder.
        logger()->disableTemporaryFolderLogDir();
        QVERIFY(!logger()->isTemporaryFolderLogDirActive());
        QVERIFY(logger()->logDir().isEmpty());
        QVERIFY(logger()->logDebug());
        QVERIFY(logger()->isLoggingToFile());
        QVERIFY(logger()->logFile().startsWith(folder));
        QVERIFY(QFile::exists(firstFile + QStringLiteral(".gz")));
        // init() does not reset the debug switch, so the test turns it off itself.
        logger()->setLogDebug(false);
    }
};

QUILLMOOR_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
