/*
 * Exercises the file system helpers on real files: permissions, times, sizes, comparison,
 * replacing by rename and recursive removal. Each test function or data row works in a numbered
 * folder of its own below one temporary directory, and clean-up makes that folder's contents
 * writable again. Being read-only has two sides here, the deny entries of an access control list
 * and the write bits of the mode. The folder permission tests check both, because the setter has
 * to move them together.
 */
#include "filesystem.h"
#include "platform/accesscontrol.h"
#include "testutils.h"

#include <QtTest>

#include <sys/stat.h>

using namespace VRN;
using namespace VRN::FileSystem;

namespace {

// One write bit for user, group or others is enough: mode 0444 gives false, 0644 gives true. A
// path that cannot be examined also gives false, so a false result alone does not prove that the
// path exists.
bool hasWriteBits(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool readOnly(const QString &path)
{
    return isFolderReadOnly(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

} // namespace

class TestSyncFileSystem : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Counts up before each test function and data row, giving t1, t2 and so on, so files from an
    // earlier round cannot affect a later one.
    int _round = 0;
    QString _base;

    QString makePath(const QString &relative) const { return _base + QLatin1Char('/') + relative; }

private Q_SLOTS:
    void init()
    {
        _base = _dir.filePath(QStringLiteral("t%1").arg(++_round));
        QVERIFY(QDir().mkpath(_base));
    }

    void cleanup()
    {
        // Leave nothing read-only behind for the temporary folder's clean-up.
        QDirIterator it(_base, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        setFolderPermissions(_base, FolderPermissions::ReadWrite);
        while (it.hasNext()) {
            setFolderPermissions(it.next(), FolderPermissions::ReadWrite);
        }
    }

    void testReadOnlyTestFollowsDenyEntries()
    {
        const QString folder = makePath(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!readOnly(folder));

        // Any deny entry counts, whoever it names.
        Platform::AccessControlList acl;
        acl.entries.append({ Platform::AccessControlList::AccessAllowed, 0, 0x1f01ff, QStringLiteral("S-1-5-32-545") });
        QVERIFY(Platform::AccessControlList::write(folder, acl));
        QVERIFY(!readOnly(folder));
        // The second write holds the same allow entry plus this one, so the deny entry is the sole
        // difference between the two answers.
        acl.entries.append({ Platform::AccessControlList::AccessDenied, 0x10, 0x1, QStringLiteral("S-1-5-21-1-2-3-1001") });
        QVERIFY(Platform::AccessControlList::write(folder, acl));
        QVERIFY(readOnly(folder));

        // A missing folder counts as not read-only, so callers cannot use this answer to tell
        // whether it exists.
        QVERIFY(!readOnly(makePath(QStringLiteral("missing"))));
    }

    void testSetFolderPermissions()
    {
        const QString folder = makePath(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(folder));
        // The flag starts out opposite to the expected result, here and again before the failing
        // call, so the checks prove that the function writes it. On failure it has to be reset to
        // false, not left as it was.
        bool changed = false;
        QVERIFY(setFolderPermissions(folder, FolderPermissions::ReadOnly, &changed));
        QVERIFY(changed);
        QVERIFY(readOnly(folder));
        QVERIFY(!hasWriteBits(folder));
        QVERIFY(setFolderPermissions(folder, FolderPermissions::ReadWrite, &changed));
        QVERIFY(!readOnly(folder));
        QVERIFY(hasWriteBits(folder));

        // A failure is reported as one.
        changed = true;
        QVERIFY(!setFolderPermissions(makePath(QStringLiteral("missing")), FolderPermissions::ReadOnly, &changed));
        QVERIFY(!changed);
    }

    // The guard opens the folder when it is constructed and puts the former state back when its
    // block ends. The inner braces are therefore part of the test: the checks after them run once
    // the destructor has finished.
    void testPermissionGuard()
    {
        const QString folder = makePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setFolderPermissions(folder, FolderPermissions::ReadOnly));
        {
            FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
            QVERIFY(!readOnly(folder));
            QVERIFY(hasWriteBits(folder));
            // The operation in between fails; the folder still goes back.
            QVERIFY(!QFile::rename(makePath(QStringLiteral("nothing")), folder + QStringLiteral("/x")));
        }
        QVERIFY(readOnly(folder));
        QVERIFY(!hasWriteBits(folder));

        const QString writable = makePath(QStringLiteral("rw"));
        QVERIFY(QDir().mkpath(writable));
        {
            // The folder is writable already, so the guard must leave it that way; going back to
            // read-only regardless of the earlier state would fail the checks below.
            FilePermissionsRestore guard(writable, FolderPermissions::ReadWrite);
        }
        QVERIFY(!readOnly(writable));
        QVERIFY(hasWriteBits(writable));
    }

    void testTimesSizesAndInodes()
    {
        const QString file = makePath(QStringLiteral("a.txt"));
        QVERIFY(Test::writeFile(file, "12345"));
        QVERIFY(setModTime(file, 1700000000));
        QCOMPARE(getModTime(file), qint64(1700000000));
        QCOMPARE(getSize(file), qint64(5));

        // Also on a read-only file, which stays read-only.
        setFileReadOnly(file, true);
        QVERIFY(setModTime(file, 1600000000));
        QCOMPARE(getModTime(file), qint64(1600000000));
        QVERIFY(!hasWriteBits(file));
        setFileReadOnly(file, false);

        quint64 inode = 0;
        QVERIFY(getInode(file, &inode));
        QVERIFY(inode != 0);
        // The value 42 shows that a failed lookup leaves the caller's variable alone.
        quint64 untouched = 42;
        QVERIFY(!getInode(makePath(QStringLiteral("missing")), &untouched));
        QCOMPARE(untouched, quint64(42));

        // The ".lnk" name gets no special treatment: the size is that of the file itself, 13 bytes
        // for "shortcut data". A missing file gives 0, the same as an empty one.
        const QString shortcut = makePath(QStringLiteral("link.lnk"));
        QVERIFY(Test::writeFile(shortcut, "shortcut data"));
        QCOMPARE(getSize(shortcut), qint64(13));
        QCOMPARE(getSize(makePath(QStringLiteral("missing.lnk"))), qint64(0));
        QCOMPARE(getSize(makePath(QStringLiteral("missing"))), qint64(0));
        QVERIFY(!setModTime(makePath(QStringLiteral("missing")), 1));
    }

    void testChangeTests_data()
    {
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("unchanged");

        // The file has 5 bytes and the time 1700000000.
        QTest::newRow("same") << qint64(5) << qint64(1700000000) << false << true;
        QTest::newRow("other time") << qint64(5) << qint64(1700000001) << true << false;
        QTest::newRow("other size") << qint64(6) << qint64(1700000000) << true << false;
        // The two functions are not opposites. Against a stored time of 0 or -5 the real time
        // differs, so fileChanged() says true, yet verifyFileUnchanged() also says true as the
        // size still matches. That is why each row lists both results.
        QTest::newRow("no previous time") << qint64(5) << qint64(0) << true << true;
        QTest::newRow("negative previous time") << qint64(5) << qint64(-5) << true << true;
    }

    void testChangeTests()
    {
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, changed);
        QFETCH(bool, unchanged);
        const QString file = makePath(QStringLiteral("a.txt"));
        QVERIFY(Test::writeFile(file, "12345"));
        // The time is set after writing, because writing the contents would replace it with the
        // current one.
        QVERIFY(setModTime(file, 1700000000));
        QCOMPARE(fileChanged(file, previousSize, previousMtime), changed);
        QCOMPARE(verifyFileUnchanged(file, previousSize, previousMtime), unchanged);
    }

    void testFileEquals_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("equal");

        // Two blocks of 16384 bytes and a rest of 5 make 32773 bytes, so the changed last byte,
        // index 32772, lies in the short rest. The other pair is exactly two blocks long and
        // differs at index 16383, the last byte of the first block; a comparison that looked at
        // the final block alone would miss it.
        const QByteArray big(2 * 16384 + 5, 'x');
        QByteArray lastDiffers = big;
        lastDiffers[lastDiffers.size() - 1] = 'y';
        const QByteArray twoBlocks(2 * 16384, 'z');
        QByteArray blockEndDiffers = twoBlocks;
        blockEndDiffers[16383] = 'q';

        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("same big") << big << big << true;
        QTest::newRow("last byte") << big << lastDiffers << false;
        QTest::newRow("end of first block") << twoBlocks << blockEndDiffers << false;
        QTest::newRow("sizes differ") << QByteArray("abc") << QByteArray("abcd") << false;
    }

    void testFileEquals()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, equal);
        QVERIFY(Test::writeFile(makePath(QStringLiteral("1")), first));
        QVERIFY(Test::writeFile(makePath(QStringLiteral("2")), second));
        QCOMPARE(fileEquals(makePath(QStringLiteral("1")), makePath(QStringLiteral("2"))), equal);
        // Runs for each row, including the one with empty files, so a missing file is not taken
        // for an empty one.
        QVERIFY(!fileEquals(makePath(QStringLiteral("1")), makePath(QStringLiteral("missing"))));
    }

    void testRenameReplace()
    {
        const QString origin = makePath(QStringLiteral("tmp.part"));
        const QString destination = makePath(QStringLiteral("final.txt"));
        QVERIFY(Test::writeFile(origin, "new"));
        QVERIFY(Test::writeFile(destination, "old"));
        // The destination exists and is read-only, and neither may stop the replacement.
        setFileReadOnly(destination, true);
        QString error;
        QVERIFY(uncheckedRenameReplace(origin, destination, &error));
        QCOMPARE(Test::readFile(destination), QByteArray("new"));
        QVERIFY(!QFile::exists(origin));

        // The first call has moved the origin away, so this one fails for want of a source. It
        // must leave the destination's contents as they are and fill in the error text.
        QVERIFY(!uncheckedRenameReplace(origin, destination, &error));
        QVERIFY(error.startsWith(QLatin1String("WindowsError: ")));
        QCOMPARE(Test::readFile(destination), QByteArray("new"));
    }

    // A plain rename cannot move a file between file systems, so the contents have to be copied
    // and the origin removed. On Linux /dev/shm is usually a memory file system separate from the
    // temporary directory; where no folder can be made there, the test is skipped.
    void testRenameReplaceAcrossVolumes()
    {
        QTemporaryDir other(QStringLiteral("/dev/shm/quillmoor-test-XXXXXX"));
        if (!other.isValid()) {
            QSKIP("no second file system to move across");
        }
        const QString origin = other.filePath(QStringLiteral("tmp.part"));
        const QString destination = makePath(QStringLiteral("final.txt"));
        QVERIFY(Test::writeFile(origin, QByteArray(100000, 'd')));
        QVERIFY(Test::writeFile(destination, "old"));
        QString error;
        QVERIFY2(uncheckedRenameReplace(origin, destination, &error), qPrintable(error));
        QCOMPARE(Test::readFile(destination), QByteArray(100000, 'd'));
        QVERIFY(!QFile::exists(origin));
    }

    // The folder itself is reported as deleted, once and with the folder flag set, even though it
    // had no entries.
    void testRemoveRecursivelyEmptyFolder()
    {
        const QString folder = makePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(folder));
        QList<QPair<QString, bool>> deleted;
        QVERIFY(removeRecursively(folder, [&](const QString &path, bool isDir) { deleted.append({ path, isDir }); }));
        QCOMPARE(deleted, (QList<QPair<QString, bool>> { { folder, true } }));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void testRemoveRecursivelyKeepsWhatFails()
    {
        const QString root = makePath(QStringLiteral("root"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/a.txt"), "a"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/.hidden"), "h"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/sub/stuck.txt"), "s"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/sub/b.txt"), "b"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/other/c.txt"), "c"));
        // Entries cannot normally be deleted from a folder without write permission, so the
        // removal has to open the root for the work and close it again afterwards.
        QVERIFY(setFolderPermissions(root, FolderPermissions::ReadOnly));

        QStringList deleted;
        QStringList failed;
        QStringList errors;
        const bool ok = removeRecursively(
            root, [&](const QString &path, bool) { deleted.append(path); }, &errors,
            [&](const QString &path, bool isDir) { failed.append(path + (isDir ? "/" : "")); },
            [](const QString &path, QString *error) {
                // Stands in for the real file removal and makes one file fail in a predictable
                // way; its text must turn up in the error list after the quoted path.
                if (path.endsWith(QLatin1String("stuck.txt"))) {
                    *error = QStringLiteral("in use");
                    return false;
                }
                return QFile::remove(path);
            });
        QVERIFY(!ok);
        // Just the file is reported as failed. The folders sub and root stay because of it, but
        // they are not listed as failures themselves, and the siblings of the stuck file are still
        // removed.
        QCOMPARE(failed, QStringList { root + QStringLiteral("/sub/stuck.txt") });
        QCOMPARE(errors, QStringList { QStringLiteral("Error removing \"%1/sub/stuck.txt\": in use").arg(root) });
        QVERIFY(deleted.contains(root + QStringLiteral("/other")));
        QVERIFY(deleted.contains(root + QStringLiteral("/.hidden")));
        QVERIFY(!deleted.contains(root));
        QVERIFY(QFile::exists(root + QStringLiteral("/sub/stuck.txt")));
        QVERIFY(!QFile::exists(root + QStringLiteral("/sub/b.txt")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/other")));
        // The read-only folder is read-only again.
        QVERIFY(readOnly(root));
        QVERIFY(!hasWriteBits(root));
    }

    // A link to a folder is removed as if it were a file: the callback gets the link's own path
    // with the folder flag unset, and the contents of the target stay.
    void testRemoveRecursivelyDoesNotFollowLinks()
    {
        const QString target = makePath(QStringLiteral("target"));
        QVERIFY(Test::writeFile(target + QStringLiteral("/precious.txt"), "p"));
        const QString root = makePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::link(target, root + QStringLiteral("/link")));
        QStringList files;
        QVERIFY(removeRecursively(root, [&](const QString &path, bool isDir) {
            if (!isDir) {
                files.append(path);
            }
        }));
        QCOMPARE(files, QStringList { root + QStringLiteral("/link") });
        QVERIFY(QFile::exists(target + QStringLiteral("/precious.txt")));
    }

    // A folder that disappears during the removal counts as success, since the goal is reached.
    // The remover deletes the file first because rmdir() works on empty folders alone. Passing
    // nullptr for both callbacks is allowed.
    void testRemoveRecursivelyVanishedFolder()
    {
        const QString root = makePath(QStringLiteral("root"));
        QVERIFY(Test::writeFile(root + QStringLiteral("/only.txt"), "o"));
        QStringList errors;
        const bool ok = removeRecursively(root, nullptr, &errors, nullptr, [&root](const QString &path, QString *) {
            // Somebody else takes the folder away meanwhile.
            return QFile::remove(path) && QDir().rmdir(root);
        });
        QVERIFY(ok);
        QVERIFY(errors.isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestSyncFileSystem)
#include "tst_syncfilesystem.moc"
