/*
 * Exercises renaming, removing and trashing on real files, checking the result on disk, the error
 * text and the log. A message handler installed around every test collects warnings and infos, so
 * a test can require silence or one particular message. Rename and remove are also tried under
 * harder conditions: long paths, a second file system, and a user without special rights. Trash
 * tests look into the folder named by XDG_DATA_HOME, which has to be set before they run.
 */
#include "filesystembase.h"
#include "platform/systemerror.h"
#include "testutils.h"
#include "unprivileged.h"
#include "utilitywin.h"

#include <QtTest>

#include <sys/stat.h>

using namespace VRN;
using Platform::SystemError::Code;

namespace {

// Texts collected since the start of the current test or data row, in order of arrival.
QStringList messages;
// Valid only between init() and cleanup(). The handler forwards to it, so it is set by the same
// call that installs the handler.
QtMessageHandler previousHandler = nullptr;
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Captured messages are not passed on. Debug, critical and fatal ones still reach the earlier
    // handler and thus the test output.
    if (type == QtWarningMsg || type == QtInfoMsg) {
        messages.append(message);
        return;
    }
    previousHandler(type, context, message);
}

// Identifies the file system a path lies on. A failed stat gives dev_t(-1).
dev_t deviceOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

}

class TestFileOperations : public QObject
{
    Q_OBJECT

    QString trashFolder() const { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

private Q_SLOTS:
    // QtTest calls this before each test function and each data row, so message counts start at
    // zero every time.
    void init()
    {
        messages.clear();
        previousHandler = qInstallMessageHandler(captureMessages);
    }
    // Runs after a failed test too, so the capturing handler never outlives its test.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void testRename()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.txt"));
        const QString b = dir.filePath(QStringLiteral("b.txt"));
        QVERIFY(Test::writeFile(a, "A"));

        QString error = QStringLiteral("untouched");
        QVERIFY(FileSystem::rename(a, b, &error));
        // A successful rename must leave the caller's error text alone rather than clear it.
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(Test::readFile(b), QByteArray("A"));
        QVERIFY(!QFileInfo::exists(a));

        // Letter case alone.
        const QString upper = dir.filePath(QStringLiteral("B.txt"));
        QVERIFY(FileSystem::rename(b, upper));
        QCOMPARE(Test::readFile(upper), QByteArray("A"));

        // Folders move too.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub/inner"))));
        QVERIFY(FileSystem::rename(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("moved"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("moved/inner"))).isDir());
        // Covers all renames above: success is not logged.
        QVERIFY(messages.isEmpty());
    }

    void testRenameFailures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<long>("code");
        // The plain POSIX rename would silently replace the destination; here it has to be
        // refused.
        QTest::newRow("existing destination") << "a.txt" << "b.txt" << long(Platform::SystemError::AlreadyExists);
        QTest::newRow("missing source") << "missing.txt" << "c.txt" << long(Platform::SystemError::FileNotFound);
        // A missing folder on the destination side has its own code, distinct from the missing
        // source above.
        QTest::newRow("missing destination folder") << "a.txt" << "nowhere/c.txt" << long(Platform::SystemError::PathNotFound);
        QTest::newRow("onto existing folder") << "a.txt" << "folder" << long(Platform::SystemError::AlreadyExists);
    }
    void testRenameFailures()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(long, code);
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("a.txt")), "A"));
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("b.txt")), "B"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));

        QString error;
        QVERIFY(!FileSystem::rename(dir.filePath(source), dir.filePath(destination), &error));
        QCOMPARE(error, Utility::formatWinError(code));
        // Must be checked before the last line of this test, which renames again and would log a
        // second message.
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().startsWith(QLatin1String("Error renaming file")));
        // Neither file may have been touched, whichever of the two paths caused the failure.
        QCOMPARE(Test::readFile(dir.filePath(QStringLiteral("a.txt"))), QByteArray("A"));
        QCOMPARE(Test::readFile(dir.filePath(QStringLiteral("b.txt"))), QByteArray("B"));
        // Repeats the failure without an error pointer, which is optional.
        QVERIFY(FileSystem::rename(dir.filePath(source), dir.filePath(destination)) == false);
    }

    void testRenameLongPaths()
    {
        QTemporaryDir dir;
        QString folder = dir.path();
        // Four components of 80 characters plus slashes add 324 characters. The whole path exceeds
        // 260 while each name stays within the usual 255 bytes.
        for (int i = 0; i < 4; ++i) {
            folder += QLatin1Char('/') + QString(80, QLatin1Char('a' + i));
        }
        QVERIFY(QDir().mkpath(folder));
        const QString from = folder + QStringLiteral("/from.txt");
        const QString to = folder + QStringLiteral("/to.txt");
        QVERIFY(from.size() > 260);
        QVERIFY(Test::writeFile(from, "x"));
        QVERIFY(FileSystem::rename(from, to));
        QVERIFY(QFileInfo::exists(to));
    }

    void testRenameAcrossFileSystems()
    {
        QTemporaryDir dir;
        const QString other = QStringLiteral("/dev/shm");
        // On one and the same file system a rename would simply succeed and never reach the
        // copying case.
        if (!QFileInfo(other).isWritable() || deviceOf(other) == deviceOf(dir.path())) {
            QSKIP("no second writable file system");
        }
        QTemporaryDir otherDir(other + QStringLiteral("/quillmoor-test-XXXXXX"));
        const QString from = dir.filePath(QStringLiteral("data.bin"));
        const QString to = otherDir.filePath(QStringLiteral("data.bin"));
        // 3145745 bytes: the odd 17 leave an incomplete last block if the copy works in
        // power-of-two blocks.
        const QByteArray data(3 * 1024 * 1024 + 17, 'q');
        QVERIFY(Test::writeFile(from, data));
        QVERIFY(QFile::setPermissions(from, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Three days back, so a destination stamped with the time of copying cannot pass for a
        // preserved one.
        const QDateTime modified = QDateTime::currentDateTimeUtc().addDays(-3);
        {
            QFile f(from);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Setting the time needs an open file. ReadWrite does not truncate it, and the scope
            // closes it before the move.
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }

        QVERIFY(FileSystem::rename(from, to));
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(Test::readFile(to), data);
        QCOMPARE(QFileInfo(to).lastModified().toUTC(), modified);
        // The mask drops the 0x0700 bits, which describe the current user and so depend on who
        // runs the test. Owner, group and others must be exactly 0x6000.
        QCOMPARE(QFile::permissions(to) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // Never onto an existing file, and no folders.
        QVERIFY(Test::writeFile(from, "new"));
        QString error;
        // The source was written anew because the move had removed it. The refusal must also leave
        // the earlier copy intact.
        QVERIFY(!FileSystem::rename(from, to, &error));
        QCOMPARE(error, Utility::formatWinError(Platform::SystemError::AlreadyExists));
        QCOMPARE(Test::readFile(to), data);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
        // Across file systems only files are moved; a folder is refused with the device error,
        // replacing the text left in error.
        QVERIFY(!FileSystem::rename(dir.filePath(QStringLiteral("folder")), otherDir.filePath(QStringLiteral("folder")), &error));
        QCOMPARE(error, Utility::formatWinError(Platform::SystemError::NotSameDevice));
    }

    void testRemove()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        // A missing file counts as removed, since the wanted state is reached, but it leaves a
        // message.
        QVERIFY(FileSystem::remove(missing));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().endsWith(QLatin1String("has been already deleted")));

        const QString readOnly = dir.filePath(QStringLiteral("ro.txt"));
        QVERIFY(Test::writeFile(readOnly, "x"));
        FileSystem::setFileReadOnly(readOnly, true);
        QVERIFY(FileSystem::remove(readOnly));
        QVERIFY(!QFileInfo::exists(readOnly));

        const QString dangling = dir.filePath(QStringLiteral("dangling"));
        QVERIFY(QFile::link(missing, dangling));
        QVERIFY(FileSystem::remove(dangling));
        // Asks for the link itself: exists() follows it to the missing target and would be false
        // even if the link were still there.
        QVERIFY(!QFileInfo(dangling).isSymLink());
    }

    // Needs ordinary rights because root ignores permission bits, and the refused removal would
    // then succeed.
    void testRemoveUnprivileged()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        const QString readOnlyFile = folder + QStringLiteral("/ro.txt");
        const QString locked = dir.filePath(QStringLiteral("locked"));
        const QString kept = locked + QStringLiteral("/kept.txt");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(Test::writeFile(readOnlyFile, "x"));
        QVERIFY(Test::writeFile(kept, "x"));
        QVERIFY(Test::giveToUnprivilegedUser(dir.path()));
        // Deleting an entry needs write permission on its folder, not on the file. Without it
        // kept.txt cannot be removed, though it is writable itself.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        // The returned number tells which step failed: 1 for the read-only file, 2 for the locked
        // folder.
        QCOMPARE(Test::runUnprivileged([&] {
            FileSystem::setFileReadOnly(readOnlyFile, true);
            if (!FileSystem::remove(readOnlyFile) || QFileInfo::exists(readOnlyFile)) {
                return 1;
            }
            QString error;
            // The removal has to fail, explain itself and leave the file in place, all three.
            if (FileSystem::remove(kept, &error) || error.isEmpty() || !QFileInfo::exists(kept)) {
                return 2;
            }
            return 0;
        }),
            0);
    }

    void testMoveToTrash()
    {
        QTemporaryDir dir;
        // The space and percent sign show the two spellings: the trashed file keeps its name as it
        // is, while the info file has "doc%201%25.txt" in its path.
        const QString file = dir.filePath(QStringLiteral("doc 1%.txt"));
        QVERIFY(Test::writeFile(file, "first"));
        QVERIFY(FileSystem::moveToTrash(file));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(Test::readFile(trashFolder() + QStringLiteral("/files/doc 1%.txt")), QByteArray("first"));
        const QByteArray info = Test::readFile(trashFolder() + QStringLiteral("/info/doc 1%.txt.trashinfo"));
        QVERIFY(info.startsWith("[Trash Info]\nPath="));
        // Slashes are exempt from the encoding, so the original path stays readable as a path.
        QVERIFY(info.contains("Path=" + QUrl::toPercentEncoding(file, "/") + '\n'));
        QVERIFY(info.contains("\nDeletionDate=" + QDate::currentDate().toString(Qt::ISODate).toLatin1()));

        // The same name again goes beside it.
        QVERIFY(Test::writeFile(file, "second"));
        QVERIFY(FileSystem::moveToTrash(file));
        // The number follows the whole name, extension included, and the first file is kept. The
        // info file gets the same number before its own suffix.
        QCOMPARE(Test::readFile(trashFolder() + QStringLiteral("/files/doc 1%.txt.2")), QByteArray("second"));
        QVERIFY(QFileInfo::exists(trashFolder() + QStringLiteral("/info/doc 1%.txt.2.trashinfo")));

        const QString folder = dir.filePath(QStringLiteral("folder"));
        // The folder is not made separately; writeFile() has to create it on the way.
        QVERIFY(Test::writeFile(folder + QStringLiteral("/inner.txt"), "x"));
        QVERIFY(FileSystem::moveToTrash(folder));
        QVERIFY(QFileInfo::exists(trashFolder() + QStringLiteral("/files/folder/inner.txt")));

        QString error;
        QVERIFY(!FileSystem::moveToTrash(dir.filePath(QStringLiteral("missing")), &error));
        // The text is the system's own for the errno value, not the formatWinError() text that
        // rename gives.
        QCOMPARE(error, qt_error_string(ENOENT));
        // Unlike rename, a failed move to the trash is reported only through the error text and
        // not logged.
        QVERIFY(messages.isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
