/*
 * Qt Test cases for a Windows-style utility layer running on POSIX: owned handles, error texts,
 * registry access, user and directory queries, the search for processes holding a file, and a
 * nested permission counter. Before each test the registry hives are pointed at fresh ini files
 * and a message handler starts collecting critical messages, so a test can check both a call's
 * result and whether it raised a critical. Tests that need another process or user fork a child or
 * go through the unprivileged helper, and read the outcome from its result. One test swaps the
 * process table for a fake directory tree and must put the real root back.
 */
#include "platform/openfiles.h"
#include "platform/systemerror.h"
#include "testutils.h"
#include "unprivileged.h"
#include "utilitywin.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;
using namespace VRN::Utility;
using VRN::Platform::Registry;

namespace {
// Filled by captureCriticals and emptied by init. Tests that provoke failures on purpose clear it
// between steps so that each count starts from zero.
QStringList criticalMessages;
QtMessageHandler previousHandler = nullptr;
// Criticals are swallowed here so expected failures stay out of the log; every other type goes on
// to the handler that was installed before.
void captureCriticals(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg) {
        criticalMessages.append(message);
        return;
    }
    previousHandler(type, context, message);
}

// Gives the handle tests a real descriptor to close. O_CLOEXEC keeps it from leaking into a
// program started by exec.
int openDevNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// F_GETFD fails on a closed number. The answer is about the number, not the file, so ask before
// another open can reuse it.
bool isOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}
}

// Qt Test calls init before and cleanup after every test slot, and a slot ending in _data supplies
// the rows for the test of that name. _dir lives as long as the object, so its contents carry over
// between tests unless removed.
class TestUtilityWin : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void init()
    {
        Registry::setHiveFile(Registry::CurrentUser, _dir.filePath(QStringLiteral("user.ini")));
        Registry::setHiveFile(Registry::LocalMachine, _dir.filePath(QStringLiteral("machine.ini")));
        // The directory is shared by all tests, so values written by the previous one would still
        // be there without this removal.
        QFile::remove(_dir.filePath(QStringLiteral("user.ini")));
        QFile::remove(_dir.filePath(QStringLiteral("machine.ini")));
        criticalMessages.clear();
        previousHandler = qInstallMessageHandler(captureCriticals);
    }
    // Runs after a failed test as well. If the handler stayed installed, the next init would save
    // captureCriticals as its own predecessor, and the first non-critical message would recurse
    // without end.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void testHandleClosesOnce()
    {
        QList<HANDLE> closed;
        {
            // The custom closer only records the value, so 42 need not be a real descriptor.
            Handle handle(42, [&](HANDLE h) { closed.append(h); });
            QVERIFY(bool(handle));
            QCOMPARE(HANDLE(handle), 42);
            handle.close();
            // Neither this second close nor the destructor may reach the closer again; the list
            // must hold 42 exactly once.
            handle.close();
            QVERIFY(!handle);
        }
        QCOMPARE(closed, QList<HANDLE> { 42 });

        // Handle 0 is a handle like any other.
        closed.clear();
        {
            // Descriptor 0 is valid on POSIX, so the empty state has to be a value other than 0,
            // and 0 must be closed like the rest.
            Handle zero(0, [&](HANDLE h) { closed.append(h); });
            QVERIFY(bool(zero));
        }
        QCOMPARE(closed, QList<HANDLE> { 0 });

        Handle empty;
        QVERIFY(!empty);
        empty.close();
    }

    void testHandleMove()
    {
        QList<HANDLE> closed;
        auto closer = [&](HANDLE h) { closed.append(h); };
        {
            Handle a(1, closer);
            Handle b(2, closer);
            b = std::move(a);
            // The assignment exchanges: b owns 1, a now owns 2.
            QCOMPARE(HANDLE(b), 1);
            QCOMPARE(HANDLE(a), 2);
            QVERIFY(closed.isEmpty());

            Handle c(std::move(b));
            QCOMPARE(HANDLE(c), 1);
            // Move construction empties its source, unlike the assignment above, which swaps. At
            // scope end b therefore has nothing to close, and 1 and 2 are each closed once.
            QVERIFY(!b);
        }
        // Sorting keeps the check independent of the order in which the handles are destroyed.
        std::sort(closed.begin(), closed.end());
        QCOMPARE(closed, (QList<HANDLE> { 1, 2 }));
    }

    void testHandleDefaultCloserAndDeleters()
    {
        const int fd = openDevNull();
        QVERIFY(fd >= 0);
        {
            // Without a closer argument the handle must really close the descriptor, which is
            // checked right after the scope ends.
            Handle handle(fd);
        }
        QVERIFY(!isOpenDescriptor(fd));

        const int fd2 = openDevNull();
        HandleDeleter()(fd2);
        QVERIFY(!isOpenDescriptor(fd2));
        // There is no result to check: the invalid value, like the null pointer below, only has to
        // be accepted without a crash.
        HandleDeleter()(INVALID_HANDLE_VALUE);

        LocalFreeDeleter()(std::malloc(16));
        LocalFreeDeleter()(nullptr);
    }

    void testFormatWinError_data()
    {
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 0L << "WindowsError: 0: " << Platform::SystemError::message(0);
        // The number in the prefix is lower-case hexadecimal without 0x: 32 is shown as 20, and
        // 99999 as 1869f.
        QTest::newRow("sharing violation in hex") << 32L << "WindowsError: 20: " << Platform::SystemError::message(32);
        QTest::newRow("access denied") << 5L << "WindowsError: 5: " << Platform::SystemError::message(5);
        // The prefix keeps the sign, while the fallback text shows the low 32 bits in upper case:
        // -5 becomes 0xFFFFFFFB.
        QTest::newRow("negative") << -5L << "WindowsError: -5: " << "Unknown error 0xFFFFFFFB";
        // The dispatch number is the code minus 0x80040200: 0x80040201 gives 1, and 0x8004FFFF
        // gives 0xFDFF, which is 65023.
        QTest::newRow("dispatch range low") << long(0x80040201) << "WindowsError: 80040201: " << "IDispatch error #1";
        QTest::newRow("dispatch range high") << long(0x8004FFFF) << "WindowsError: 8004ffff: " << "IDispatch error #65023";
        QTest::newRow("unknown") << 99999L << "WindowsError: 1869f: " << "Unknown error 0x1869F";
        // An errno offset by ErrnoBase gets its text from strerror. The prefix is computed because
        // the value of EPROTO depends on the platform.
        QTest::newRow("errno only") << long(Platform::SystemError::ErrnoBase + EPROTO) << QStringLiteral("WindowsError: %1: ").arg(Platform::SystemError::ErrnoBase + EPROTO, 0, 16)
                                    << QString::fromLocal8Bit(strerror(EPROTO));
    }
    void testFormatWinError()
    {
        QFETCH(long, code);
        QFETCH(QString, prefix);
        QFETCH(QString, message);
        // An empty expected text would let a bare prefix pass the comparison below.
        QVERIFY(!message.isEmpty());
        QCOMPARE(formatWinError(code), prefix + message);
    }

    void testErrnoMapping()
    {
        QCOMPARE(Platform::SystemError::fromErrno(ENOENT), long(Platform::SystemError::FileNotFound));
        QCOMPARE(Platform::SystemError::fromErrno(EEXIST), long(Platform::SystemError::AlreadyExists));
        QCOMPARE(Platform::SystemError::fromErrno(EACCES), long(Platform::SystemError::AccessDenied));
        // A result ending in the separator would mean that the mapped code has no message text.
        QVERIFY(!formatWinError(Platform::SystemError::fromErrno(ENOENT)).endsWith(QLatin1String(": ")));
    }

    void testRegistryValues()
    {
        const QString key = QStringLiteral("Software\\Quillmoor\\Test");
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, key));
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Missing")).isValid());

        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Text"), REG_SZ, QStringLiteral("hello")));
        // The value must come back unexpanded, with %HOME% still in it.
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Expand"), REG_EXPAND_SZ, QStringLiteral("%HOME%\\x")));
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Number"), REG_DWORD, 7));
        // Any other type is stored as a number.
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Binary"), REG_BINARY, 9));
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, key));
        // Writing to a nested key creates its parents too, so Software exists although nothing was
        // stored in it directly.
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software")));

        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Text")), QVariant(QStringLiteral("hello")));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Expand")), QVariant(QStringLiteral("%HOME%\\x")));
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Number")), QVariant(7));
        Registry::Value stored;
        // Read through the lower layer because the QVariant from registryGetKeyValue would not
        // reveal which type was stored.
        QCOMPARE(Registry::readValue(Registry::CurrentUser, key, QStringLiteral("Binary"), &stored), Registry::Success);
        QCOMPARE(stored.type, Registry::DWord);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Binary")), QVariant(9));
        QVERIFY(!registryKeyExists(HKEY_LOCAL_MACHINE, key));
        QVERIFY(criticalMessages.isEmpty());
    }

    void testRegistryRawValues()
    {
        const QString key = QStringLiteral("Software\\Raw");
        // A string stored without its terminator keeps every character.
        Registry::Value unterminated;
        unterminated.type = Registry::String;
        // These four bytes are "ab" in little-endian UTF-16. The explicit length is needed because
        // the data contains zero bytes.
        unterminated.data = QByteArray("a\0b\0", 4);
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("NoZero"), unterminated), Registry::Success);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("NoZero")), QVariant(QStringLiteral("ab")));

        Registry::Value binary;
        binary.type = Registry::Binary;
        binary.data = QByteArray(16, '\0');
        // For binary data the result is the byte at offset 12 taken as signed: 0xfe reads as -2,
        // not 254.
        binary.data[12] = char(0xfe);
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Bin"), binary), Registry::Success);
        QCOMPARE(registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Bin")), QVariant(-2));

        // Five bytes do not reach offset 12, so the read must give an invalid variant, and without
        // raising a critical.
        binary.data = QByteArray(5, '\1');
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Short"), binary), Registry::Success);
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Short")).isValid());
        QVERIFY(criticalMessages.isEmpty());
    }

    void testRegistryDeleteAndWalk()
    {
        const QString key = QStringLiteral("Software\\Walk");
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key + QStringLiteral("\\A"), QStringLiteral("v"), REG_DWORD, 1));
        // Deep lies two levels below the walked key, so it must not show up among the walked
        // names, which are only A and B.
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key + QStringLiteral("\\B\\Deep"), QStringLiteral("v"), REG_DWORD, 2));
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("x"), REG_DWORD, 1));
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("y"), REG_DWORD, 2));

        QStringList seen;
        QVERIFY(registryWalkSubKeys(HKEY_CURRENT_USER, key, [&](HKEY parent, const QString &name) {
            seen.append(name);
            // The walked key serves as the root for its subkeys.
            if (name == QLatin1String("A")) {
                // On failure QCOMPARE returns from the lambda only; the walk goes on, but the test
                // is still marked as failed.
                QCOMPARE(registryGetKeyValue(parent, name, QStringLiteral("v")), QVariant(1));
            }
        }));
        seen.sort();
        QCOMPARE(seen, (QStringList { QStringLiteral("A"), QStringLiteral("B") }));

        QStringList values;
        QVERIFY(registryWalkValues(HKEY_CURRENT_USER, key, [&](const QString &name, bool *) { values.append(name); }));
        QCOMPARE(values.size(), 2);
        int calls = 0;
        // Setting stop ends the walk after the first of two values and makes it return false. That
        // is no error, so the check for criticals further down still expects none.
        QVERIFY(!registryWalkValues(HKEY_CURRENT_USER, key, [&](const QString &, bool *stop) {
            ++calls;
            *stop = true;
        }));
        QCOMPARE(calls, 1);

        QVERIFY(registryDeleteKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("x")));
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("x")).isValid());
        QVERIFY(criticalMessages.isEmpty());

        // The whole subtree goes, including the nested Deep key, while the parent Software stays.
        QVERIFY(registryDeleteKeyTree(HKEY_CURRENT_USER, key));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, key));
        QVERIFY(!registryKeyExists(HKEY_CURRENT_USER, key + QStringLiteral("\\B\\Deep")));
        QVERIFY(registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software")));
        QVERIFY(criticalMessages.isEmpty());
    }

    void testRegistryFailuresAreAsserted()
    {
        const QString missing = QStringLiteral("Software\\Missing");
        QVERIFY(!registryDeleteKeyTree(HKEY_CURRENT_USER, missing));
        QCOMPARE(criticalMessages.size(), 1);
        // The failed condition is quoted in the message, so rewording that expression in the code
        // under test breaks this check.
        QVERIFY(criticalMessages.first().contains(QLatin1String("\"result == 0L\"")));
        criticalMessages.clear();

        QVERIFY(!registryDeleteKeyValue(HKEY_CURRENT_USER, missing, QStringLiteral("v")));
        QVERIFY(!registryWalkSubKeys(HKEY_CURRENT_USER, missing, [](HKEY, const QString &) { }));
        QVERIFY(!registryWalkValues(HKEY_CURRENT_USER, missing, [](const QString &, bool *) { }));
        // Each of the three failing calls above must raise exactly one critical.
        QCOMPARE(criticalMessages.size(), 3);
        criticalMessages.clear();

        // A missing key or value is an ordinary outcome of a read.
        QVERIFY(!registryGetKeyValue(HKEY_CURRENT_USER, missing, QStringLiteral("v")).isValid());
        QVERIFY(criticalMessages.isEmpty());
    }

    void testDarkSystray()
    {
        const QString key = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        // With no value stored the tray counts as dark; only the 1 written below turns that off.
        QVERIFY(hasDarkSystray());
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("SystemUsesLightTheme"), REG_DWORD, 0));
        QVERIFY(hasDarkSystray());
        QVERIFY(registrySetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("SystemUsesLightTheme"), REG_DWORD, 1));
        QVERIFY(!hasDarkSystray());
    }

    void testCurrentUserName()
    {
        QVERIFY(!getCurrentUserName().isEmpty());
        // Switching to another user needs root, so the check is skipped otherwise. The callback
        // reports success as 0, like an exit status.
        if (Test::runsAsRoot()) {
            QCOMPARE(Test::runUnprivileged([] { return getCurrentUserName() == QLatin1String("nobody") ? 0 : 1; }), 0);
        }
        QVERIFY(getTaskbarDimensions().isNull());
    }

    void testCanCreateFileInPath()
    {
        QTemporaryDir dir;
        const QString writable = dir.filePath(QStringLiteral("writable"));
        const QString readOnly = dir.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(writable));
        QVERIFY(QDir().mkpath(readOnly));
        // Without the write bit an ordinary owner cannot create entries here. Root is not held
        // back by mode bits, which is why the read-only case is checked only through
        // runUnprivileged.
        QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(Test::giveToUnprivilegedUser(dir.path()));

        QVERIFY(canCreateFileInPath(writable));
        QVERIFY(canCreateFileInPath(writable + QLatin1Char('/')));
        QVERIFY(!canCreateFileInPath(dir.filePath(QStringLiteral("missing"))));
        // Both directories are judged in one run: 0 means the writable one was accepted and the
        // read-only one refused.
        QCOMPARE(Test::runUnprivileged([&] {
            return (canCreateFileInPath(writable) && !canCreateFileInPath(readOnly)) ? 0 : 1;
        }),
            0);
        // The test file goes away again.
        QCOMPARE(QDir(writable).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(readOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void testProcessesKeepingFileOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("held.txt"));
        QVERIFY(Test::writeFile(path, "x"));
        QVERIFY(queryProcessInfosKeepingFileOpen(path).isEmpty());
        QVERIFY(queryProcessInfosKeepingFileOpen(dir.filePath(QStringLiteral("missing"))).isEmpty());

        // A child process holds the file open until told to go.
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        // The child opens the file itself, then blocks on the pipe. It leaves through _exit so
        // that it does not run the parent's exit handlers or destroy the temporary directory.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeFds[1]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            char c;
            // Wait for the parent; it writes once it has looked.
            (void)!::read(pipeFds[0], &c, 1);
            ::close(fd);
            ::_exit(0);
        }
        ::close(pipeFds[0]);

        QList<ProcessInfosForOpenFile> infos;
        // The child opens the file at an unknown moment after the fork, so poll up to 200 times
        // with 10 ms pauses, about two seconds plus query time.
        for (int i = 0; i < 200 && infos.isEmpty(); ++i) {
            infos = queryProcessInfosKeepingFileOpen(path);
            if (infos.isEmpty()) {
                QThread::msleep(10);
            }
        }
        (void)!::write(pipeFds[1], "x", 1);
        ::close(pipeFds[1]);
        // The child is released and reaped before any comparison, because a failing QCOMPARE
        // returns at once and would leave it behind. Reaping also ensures that only this process
        // can hold the file in the last check.
        int status = 0;
        ::waitpid(child, &status, 0);

        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().processId, quint32(child));
        // The child was forked without exec, so it runs the same executable as the test.
        QCOMPARE(infos.first().processName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());

        // Own descriptors count too.
        QFile own(path);
        QVERIFY(own.open(QIODevice::ReadOnly));
        infos = queryProcessInfosKeepingFileOpen(path);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().processId, quint32(QCoreApplication::applicationPid()));
    }

    // Only descriptors whose link names the file are followed: a descriptor on
    // another path (here a second hard link of the same file, standing in for a
    // path on a hung mount) is never stat()ed, and a FIFO is never opened.
    void testOpenFileScanFollowsOnlyMatchingDescriptors()
    {
        QTemporaryDir dir;
        // Descriptors are matched by the path in their link, so the path is made canonical in case
        // the temporary directory is reached through a symlink.
        const QString path = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/held.txt");
        const QString otherName = QFileInfo(path).path() + QStringLiteral("/other-name.txt");
        const QString fifo = QFileInfo(path).path() + QStringLiteral("/pipe");
        QVERIFY(Test::writeFile(path, "x"));
        // Both names share one inode, so a scan comparing inodes would wrongly report process 101
        // for held.txt.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()), 0);
        // Opening a FIFO for reading blocks until a writer appears, so a scan that opened
        // descriptors would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        // A fake process table: 101 holds the file through another name and a
        // FIFO, 102 holds it by its own name.
        const QString proc = QFileInfo(path).path() + QStringLiteral("/proc");
        // Each row becomes a symlink named pid/fd/number under the fake root, pointing at target,
        // which is the layout of the real /proc.
        struct FakeDescriptor
        {
            int pid;
            QString fd;
            QString target;
        };
        const QList<FakeDescriptor> table {
            { 101, QStringLiteral("3"), otherName },
            { 101, QStringLiteral("4"), fifo },
            { 102, QStringLiteral("0"), fifo },
            { 102, QStringLiteral("7"), path },
        };
        for (const auto &entry : table) {
            const QString processDir = proc + QLatin1Char('/') + QString::number(entry.pid);
            QVERIFY(QDir().mkpath(processDir + QStringLiteral("/fd")));
            // The result is not checked because process 101 has two rows, and the second attempt
            // fails on the link that already exists.
            QFile::link(QStringLiteral("/usr/bin/cat"), processDir + QStringLiteral("/exe"));
            QVERIFY(QFile::link(entry.target, processDir + QStringLiteral("/fd/") + entry.fd));
        }
        Platform::OpenFiles::setProcRoot(proc);
        const auto processes = Platform::OpenFiles::processesKeepingFileOpen(path);
        const auto viaOtherName = Platform::OpenFiles::processesKeepingFileOpen(otherName);
        // Restored before the first comparison: a failing QCOMPARE returns early and would leave
        // later scans reading the fake tree.
        Platform::OpenFiles::setProcRoot(QStringLiteral("/proc"));

        QCOMPARE(processes.size(), 1);
        QCOMPARE(processes.first().processId, quint32(102));
        QCOMPARE(processes.first().executablePath, QStringLiteral("/usr/bin/cat"));
        // The reverse query shows the same rule: only 101 names other-name.txt, so 102 is left out
        // although it holds the same inode.
        QCOMPARE(viaOtherName.size(), 1);
        QCOMPARE(viaOtherName.first().processId, quint32(101));
    }

    void testNtfsPermissionLookupNests()
    {
        // The count is shared by all instances. Two nested objects must give 2, and leaving the
        // scope must bring it back to 0, so an inner object must not end the outer one's lookup.
        QCOMPARE(NtfsPermissionLookupRAII::activeCount(), 0);
        {
            NtfsPermissionLookupRAII outer;
            NtfsPermissionLookupRAII inner;
            QCOMPARE(NtfsPermissionLookupRAII::activeCount(), 2);
        }
        QCOMPARE(NtfsPermissionLookupRAII::activeCount(), 0);
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp file, and
// its generated code needs to see that definition.
QUILLMOOR_TEST_MAIN(TestUtilityWin)
#include "tst_utilitywin.moc"
