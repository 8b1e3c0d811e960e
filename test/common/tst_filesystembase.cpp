/*
 * Runs the path, existence, permission, lock and open functions of FileSystem on a POSIX system
 * and checks that they answer as expected for Windows-style paths, shortcuts and share modes. The
 * string rules are tested as data tables, the rest mostly on real files. For the lock tests a
 * Holder takes a real lock while the probes ask about the file, and its destruction releases the
 * lock. Warnings are collected between init and cleanup, and files made in _dir stay there for
 * later tests.
 */
#include "filesystembase.h"
#include "platform/fileattributes.h"
#include "platform/nativefile.h"
#include "platform/volumeinfo.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;
namespace fs = std::filesystem;

namespace {

// Another holder of a file: a descriptor of this process (a separate open
// file description) or a child process that keeps its lock until released.
class Holder
{
public:
    // flock locks and fcntl locks do not see each other on a local Linux file system, so a probe
    // has to ask for both. The two Ofd kinds lock a byte range, ProcessRecordLock the whole file.
    enum Kind {
        FlockExclusive,
        FlockShared,
        OfdWrite,
        OfdRead,
        ProcessRecordLock,
    };

    // Failure is not reported from here: on each failing step _valid stays false, so the caller
    // has to check valid() before relying on the lock.
    Holder(const QString &path, Kind kind)
    {
        const QByteArray file = QFile::encodeName(path);
        const bool write = kind == OfdWrite || kind == ProcessRecordLock;
        if (kind == ProcessRecordLock) {
            int ready[2];
            if (::pipe(ready) != 0 || ::pipe(_release) != 0) {
                return;
            }
            // A record lock belongs to its process and is lost as soon as that process closes any
            // descriptor of the file, as a probe that opens and closes it would do. So another
            // process has to hold it.
            _child = ::fork();
            if (_child == 0) {
                const int fd = ::open(file.constData(), O_RDWR);
                // The zeroed l_start and l_len cover the whole file, since a length of 0 reaches
                // to the end however far the file grows.
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                // F_SETLK fails at once instead of waiting, so the child can answer '0' and does
                // not keep the parent hanging.
                const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
                (void)!::write(ready[1], &ok, 1);
                // Blocks until the destructor sends a byte. The child has its own copy of the
                // write end, so closing the pipe in the parent would not wake it. It then leaves
                // by _exit, which skips the exit handlers and unflushed buffers copied from the
                // parent.
                char c;
                (void)!::read(_release[0], &c, 1);
                ::_exit(0);
            }
            // Waiting for the answer means the lock is already held when the constructor returns.
            // The preset '0' counts as failure if the read brings nothing.
            char ok = '0';
            (void)!::read(ready[0], &ok, 1);
            ::close(ready[0]);
            ::close(ready[1]);
            _valid = ok == '1';
            return;
        }
        // flock and OFD locks belong to the open file description, so this one conflicts with a
        // probe's own even within one process. A write lock by fcntl needs a descriptor open for
        // writing; for flock O_RDONLY is enough.
        _fd = ::open(file.constData(), write ? O_RDWR : O_RDONLY);
        if (_fd < 0) {
            return;
        }
        if (kind == FlockExclusive || kind == FlockShared) {
            // Without LOCK_NB this waits for a conflicting holder to let go, so the caller makes
            // sure first that the file is free.
            _valid = ::flock(_fd, kind == FlockExclusive ? LOCK_EX : LOCK_SH) == 0;
        } else {
            // The zero initialisation matters: F_OFD_SETLK refuses a lock whose l_pid is not 0.
            // The range set below covers bytes 10 to 14.
            struct flock lock {};
            lock.l_type = kind == OfdWrite ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 10; // a range lock counts as much as a whole-file one
            lock.l_len = 5;
            _valid = ::fcntl(_fd, F_OFD_SETLK, &lock) == 0;
        }
    }
    // Closing the descriptor drops a flock or OFD lock, while a record lock ends with the child.
    // waitpid returns after that exit, so the file is free of this holder once the destructor is
    // done.
    ~Holder()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
        if (_child > 0) {
            (void)!::write(_release[1], "x", 1);
            int status = 0;
            ::waitpid(_child, &status, 0);
            ::close(_release[0]);
            ::close(_release[1]);
        }
    }
    bool valid() const { return _valid; }

private:
    int _fd = -1;
    pid_t _child = -1;
    // The child reads from the first end, the parent writes to the second.
    int _release[2] = { -1, -1 };
    bool _valid = false;
};

QStringList warnings;
QtMessageHandler previousHandler = nullptr;
// Keeps warnings only; infos and the other types go on to the saved handler.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        warnings.append(message);
        return;
    }
    previousHandler(type, context, message);
}

}

// addColumn and QFETCH need both types known to Qt's meta type system. The macro has to stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(Holder::Kind)
Q_DECLARE_METATYPE(FileSystem::LockMode)

class TestFileSystemBase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void init()
    {
        warnings.clear();
        previousHandler = qInstallMessageHandler(captureWarnings);
    }
    // Has to undo each init, or the next one would save captureWarnings as the handler to forward
    // to.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void testLongWinPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Two leading separators mark a network or already prefixed path, where at most the
        // slashes are turned. Other paths that are not empty get the prefix, and a single leading
        // separator merges with the last one of the prefix, so /a/b and a/b give the same result.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("drive") << "D:/a/b" << "\\\\?\\D:\\a\\b";
        QTest::newRow("network slashes") << "//server/share/x" << "\\\\server\\share\\x";
        QTest::newRow("network backslashes") << "\\\\server\\share" << "\\\\server\\share";
        QTest::newRow("already prefixed") << "\\\\?\\D:\\a" << "\\\\?\\D:\\a";
        QTest::newRow("rooted") << "\\a" << "\\\\?\\a";
        QTest::newRow("rooted slash") << "/a/b" << "\\\\?\\a\\b";
        QTest::newRow("relative") << "a/b" << "\\\\?\\a\\b";
    }
    void testLongWinPath()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FileSystem::pathtoUNC(input), expected);
        QCOMPARE(FileSystem::longWinPath(input), expected);
    }

    void testJoinPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        // Expected values are built with the separator of the platform, so the rows hold wherever
        // the test runs.
        const QString sep = QDir::separator();
        QTest::newRow("plain") << "D:/a" << "b" << QDir::toNativeSeparators("D:/a" + sep + "b") << false;
        QTest::newRow("trailing slash") << "D:/a/" << "b" << QDir::toNativeSeparators("D:/a/b") << false;
        // With one part empty the other comes back alone, without a separator added, and one
        // warning is logged.
        QTest::newRow("empty folder") << "" << "x/y" << QDir::toNativeSeparators("x/y") << true;
        QTest::newRow("empty file") << "/a/b" << "" << QDir::toNativeSeparators("/a/b") << true;
    }
    void testJoinPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        QCOMPARE(FileSystem::joinPath(folder, file), expected);
        QCOMPARE(warnings.size(), warns ? 1 : 0);
    }

    void testNameTests_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("exclude");
        QTest::addColumn<bool>("lnk");
        // The exclude test ignores case and compares the whole name after the last slash. A
        // backslash does not separate, so the fifth row is one long name that does not match. The
        // .lnk test does respect case.
        QTest::newRow("root exclude file") << ".sync-exclude.lst" << true << false;
        QTest::newRow("sub exclude upper") << "Sub/.SYNC-EXCLUDE.LST" << true << false;
        QTest::newRow("exclude.lst upper") << "EXCLUDE.LST" << true << false;
        QTest::newRow("prefixed name") << "myexclude.lst" << false << false;
        QTest::newRow("backslash") << "Sub\\exclude.lst" << false << false;
        QTest::newRow("link") << "a/Docs.lnk" << false << true;
        QTest::newRow("link upper") << "a/Docs.LNK" << false << false;
    }
    void testNameTests()
    {
        QFETCH(QString, input);
        // QTEST fetches the expected value from the named column itself, so these two columns need
        // no QFETCH.
        QTEST(FileSystem::isExcludeFile(input), "exclude");
        QTEST(FileSystem::isLnkFile(input), "lnk");
    }

    void testVolumeFileSystemName()
    {
        QVERIFY(FileSystem::volumeFileSystemName(QStringLiteral("relative/path")).isEmpty());
        QVERIFY(FileSystem::volumeFileSystemName(QStringLiteral("D:/x")).isEmpty());
        QVERIFY(FileSystem::volumeFileSystemName(QStringLiteral("//server/share")).isEmpty());
        // The folder's own file system; a path not yet created asks its parent.
        const QString real = FileSystem::volumeFileSystemName(_dir.path());
        QVERIFY(!real.isEmpty());
        QCOMPARE(FileSystem::volumeFileSystemName(path(QStringLiteral("not/yet/there"))), real);
        QCOMPARE(FileSystem::volumeFileSystemName(QStringLiteral("/proc/self")), QString());

        // An empty override switches the override off again. Both it and the variable below apply
        // to the whole process and have to be undone for the later tests. Lookups have already run
        // by now, so an answer cached from them would fail here.
        Platform::VolumeInfo::setFileSystemNameOverride(QStringLiteral("FAT32"));
        QCOMPARE(FileSystem::volumeFileSystemName(_dir.path()), QStringLiteral("FAT32"));
        Platform::VolumeInfo::setFileSystemNameOverride({});
        qputenv("QUILLMOOR_TEST_FILESYSTEM_NAME", "exFAT");
        QCOMPARE(FileSystem::volumeFileSystemName(_dir.path()), QStringLiteral("exFAT"));
        qunsetenv("QUILLMOOR_TEST_FILESYSTEM_NAME");
        QCOMPARE(FileSystem::volumeFileSystemName(_dir.path()), real);
    }

    void testExistenceAndType()
    {
        const QString file = path(QStringLiteral("file.txt"));
        const QString folderLnk = path(QStringLiteral("folder.lnk"));
        const QString fileLnk = path(QStringLiteral("file.lnk"));
        const QString missingLnk = path(QStringLiteral("missing.lnk"));
        const QString link = path(QStringLiteral("link.txt"));
        QVERIFY(Test::writeFile(file, "x"));
        QVERIFY(Test::writeFile(fileLnk, "x"));
        QVERIFY(QDir().mkpath(folderLnk));
        QVERIFY(QFile::link(file, link));

        QVERIFY(FileSystem::fileExists(file));
        QVERIFY(FileSystem::isFile(file));
        QVERIFY(!FileSystem::isDir(file));
        QVERIFY(FileSystem::isSymLink(link));
        QVERIFY(!FileSystem::isSymLink(file));

        QVERIFY(FileSystem::fileExists(fileLnk));
        QVERIFY(FileSystem::isFile(fileLnk));
        QVERIFY(FileSystem::isDir(folderLnk));
        QVERIFY(!FileSystem::isFile(folderLnk));
        // A shortcut path that names nothing counts as a file that does not exist.
        QVERIFY(!FileSystem::fileExists(missingLnk));
        // Being a file says nothing about existence for such a path: isFile, isReadable and
        // isWritable are true while fileExists is false.
        QVERIFY(FileSystem::isFile(missingLnk));
        QVERIFY(FileSystem::isReadable(missingLnk));
        QVERIFY(FileSystem::isWritable(missingLnk));

        // A file information is used only for exactly the same path.
        const QFileInfo stale(file);
        QVERIFY(stale.exists()); // fills its cache
        QVERIFY(QFile::remove(file));
        // The file is gone but stale still remembers it, so true can only come from the
        // information passed in and not from the disk.
        QVERIFY(FileSystem::fileExists(file, stale));
        QVERIFY(!FileSystem::fileExists(file, QFileInfo(file.toUpper())));
        QVERIFY(!FileSystem::fileExists(file, QFileInfo(link)));
        QVERIFY(!FileSystem::fileExists(file));
    }

    void testJunction()
    {
        QVERIFY(!FileSystem::isJunction(_dir.path()));
        QVERIFY(!FileSystem::isJunction(path(QStringLiteral("missing"))));
        const QString link = path(QStringLiteral("dirlink"));
        QVERIFY(QFile::link(_dir.path(), link));
        QVERIFY(!FileSystem::isJunction(link));
        // /proc is a mount point on Linux and counts as a junction, while the symbolic link to a
        // folder above does not. The check is left out where there is no /proc.
        if (QFileInfo(QStringLiteral("/proc/self")).exists()) {
            QVERIFY(FileSystem::isJunction(QStringLiteral("/proc")));
        }
    }

    void testHidden()
    {
        const QString plain = path(QStringLiteral("plain.txt"));
        const QString dotted = path(QStringLiteral(".dotted"));
        const QString lnk = path(QStringLiteral("hidden.lnk"));
        QVERIFY(Test::writeFile(plain, "x"));
        QVERIFY(Test::writeFile(dotted, "x"));
        QVERIFY(Test::writeFile(lnk, "x"));

        // Asked before any attribute is set, so the dotted file is hidden by its name alone and
        // the later answers for the other two come from the attribute.
        QVERIFY(!FileSystem::isFileHidden(plain));
        QVERIFY(FileSystem::isFileHidden(dotted));
        QVERIFY(!FileSystem::isFileHidden(lnk));
        QVERIFY(Platform::FileAttributes::set(plain, Platform::FileAttributes::Hidden));
        QVERIFY(Platform::FileAttributes::set(lnk, Platform::FileAttributes::Hidden));
        QVERIFY(FileSystem::isFileHidden(plain));
        QVERIFY(FileSystem::isFileHidden(lnk));
        QVERIFY(!FileSystem::isFileHidden(path(QStringLiteral("missing"))));
    }

    void testPermissions()
    {
        const QString file = path(QStringLiteral("perm.txt"));
        QVERIFY(Test::writeFile(file, "x"));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(FileSystem::filePermissionsWin(file), fs::perms(0644));
        // A missing file gives unknown, while testUnreadablePermissions expects none for a path
        // that may not be looked at.
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("missing"))), fs::perms::unknown);
        QCOMPARE(int(FileSystem::filePermissionsWin(path(QStringLiteral("missing")))), 0xFFFF);

        const QString link = path(QStringLiteral("perm-link"));
        QVERIFY(QFile::link(file, link));
        QCOMPARE(FileSystem::filePermissionsWin(link), fs::perms(0644));
        // The plain function follows the link to its target with 0644; this one reports the link
        // itself, whose mode is 0777 on Linux.
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(link), fs::perms(0777));
        QVERIFY(warnings.isEmpty());
    }

    void testUnreadablePermissions()
    {
        // A path below a folder the user may not enter: the status cannot be read.
        QTemporaryDir dir;
        const QString closed = dir.filePath(QStringLiteral("closed"));
        const QString inside = closed + QStringLiteral("/x.lnk");
        QVERIFY(QDir().mkpath(closed));
        QVERIFY(Test::writeFile(inside, "x"));
        QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Mode 0711 lets the other user pass through the outer folder, so access is refused at
        // closed, which has 0700.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther | QFileDevice::ExeGroup));
        if (!Test::runsAsRoot()) {
            QSKIP("needs root to hand the folder to another user");
        }
        const int result = Test::runUnprivileged([&] {
            if (FileSystem::filePermissionsWin(inside) != fs::perms::none) {
                return 1;
            }
            // A missing .lnk counts as readable and writable, but one whose status cannot be read
            // counts as neither.
            if (FileSystem::isReadable(inside) || FileSystem::isWritable(inside)) {
                return 2;
            }
            // The three calls above have to leave at least three warnings.
            return warnings.size() >= 3 && warnings.first().contains(QLatin1String("exception when checking permissions of symlink")) ? 0 : 3;
        });
        QCOMPARE(result, 0);
    }

    void testFileLocked_data()
    {
        QTest::addColumn<Holder::Kind>("holder");
        QTest::addColumn<FileSystem::LockMode>("mode");
        QTest::addColumn<bool>("locked");
        using M = FileSystem::LockMode;
        // A holder that only reads leaves SharedRead possible but stands in the way of Shared and
        // Exclusive. An exclusive or write lock counts as locked in each mode paired with it here.
        QTest::newRow("exclusive holder, shared read") << Holder::FlockExclusive << M::SharedRead << true;
        QTest::newRow("exclusive holder, shared") << Holder::FlockExclusive << M::Shared << true;
        QTest::newRow("read-sharing holder, shared read") << Holder::FlockShared << M::SharedRead << false;
        QTest::newRow("read-sharing holder, exclusive") << Holder::FlockShared << M::Exclusive << true;
        QTest::newRow("range write lock, shared read") << Holder::OfdWrite << M::SharedRead << true;
        QTest::newRow("range read lock, shared read") << Holder::OfdRead << M::SharedRead << false;
        QTest::newRow("range read lock, shared") << Holder::OfdRead << M::Shared << true;
        QTest::newRow("other process record lock") << Holder::ProcessRecordLock << M::SharedRead << true;
        QTest::newRow("range write lock, exclusive") << Holder::OfdWrite << M::Exclusive << true;
    }
    void testFileLocked()
    {
        QFETCH(Holder::Kind, holder);
        QFETCH(FileSystem::LockMode, mode);
        QFETCH(bool, locked);
        const QString file = path(QStringLiteral("locked.txt"));
        // The 100 bytes make sure that the range locked by the Ofd kinds, bytes 10 to 14, lies
        // inside the file.
        QVERIFY(Test::writeFile(file, QByteArray(100, 'x')));

        // The probe by name in an open directory, as discovery lists files,
        // gives the same answers.
        const int directory = ::open(QFile::encodeName(_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(directory >= 0);
        // The guard closes the directory also when a failing check returns early.
        const auto closeDirectory = qScopeGuard([directory] { ::close(directory); });
        const QByteArray name = "locked.txt";

        // Both probes have to say no before the holder exists, so a later yes is due to the
        // holder.
        QVERIFY(!FileSystem::isFileLocked(file, mode));
        QVERIFY(!FileSystem::isFileLockedAt(directory, name, mode));
        {
            // The inner block ends the holder's life before the checks for leftover locks.
            Holder h(file, holder);
            QVERIFY(h.valid());
            QCOMPARE(FileSystem::isFileLocked(file, mode), locked);
            QCOMPARE(FileSystem::isFileLockedAt(directory, name, mode), locked);
            // Asked twice: the first probe kept nothing that the second sees.
            QCOMPARE(FileSystem::isFileLockedAt(directory, name, mode), locked);
            // The kernel's lock table, where it answers, names every held
            // file: discovery probes only the files it names.
            std::vector<quint64> inodes;
            if (Platform::NativeFile::lockedInodes(directory, &inodes)) {
                struct stat st {};
                QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
                // binary_search needs ascending order, so lockedInodes has to deliver a sorted
                // list.
                QVERIFY(std::binary_search(inodes.cbegin(), inodes.cend(), quint64(st.st_ino)));
            }
        }
        // The probes leave no lock behind, and the holder's lock is gone.
        QVERIFY(!FileSystem::isFileLocked(file, FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isFileLockedAt(directory, name, FileSystem::LockMode::Exclusive));
        Holder again(file, Holder::FlockExclusive);
        QVERIFY(again.valid());
        QVERIFY(warnings.isEmpty());
    }

    void testFileLockedMissingAndDirectory()
    {
        QVERIFY(!FileSystem::isFileLocked(path(QStringLiteral("missing")), FileSystem::LockMode::SharedRead));
        // A missing file counts as not locked, but the failed probe is logged in two messages.
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings.at(0).startsWith(QLatin1String("lock file")));
        QVERIFY(warnings.at(0).contains(QLatin1String("SharedRead"))); // logged by name
        QVERIFY(warnings.at(1).contains(QLatin1String("WindowsError: 2:")));
        // Cleared so that the folder checks can show that they log nothing.
        warnings.clear();
        QVERIFY(!FileSystem::isFileLocked(_dir.path(), FileSystem::LockMode::SharedRead));
        QVERIFY(!FileSystem::isFileLocked(_dir.path(), FileSystem::LockMode::Exclusive));
        QVERIFY(warnings.isEmpty());
    }

    void testOpenAndSeekSharedRead()
    {
        const QString file = path(QStringLiteral("shared.txt"));
        QVERIFY(Test::writeFile(file, "0123456789"));

        // Another writer keeps it open.
        QFile writer(file);
        // An open descriptor without a lock must not keep the reader out.
        QVERIFY(writer.open(QIODevice::ReadWrite));

        QFile reader(file);
        // The preset text shows that success empties the error string.
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&reader, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(reader.openMode(), QIODevice::ReadOnly);
        // Position 4 skips the first four of the ten bytes, which leaves 456789.
        QCOMPARE(reader.pos(), 4);
        QCOMPARE(reader.readAll(), QByteArray("456789"));
        reader.close();

        QFile beyond(file);
        // A position behind the end is no error, the read just brings nothing. The error pointer
        // may be null.
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&beyond, nullptr, 100));
        QCOMPARE(beyond.readAll(), QByteArray());

        QFile missing(path(QStringLiteral("missing")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QCOMPARE(error, qt_error_string(ENOENT));
        QVERIFY(!missing.isOpen());
    }
};

QUILLMOOR_TEST_MAIN(TestFileSystemBase)
#include "tst_filesystembase.moc"
