/*
 * Sets read-only, hidden and permission states on real files through FileSystem and reads them
 * back by other routes: the mode bits from lstat, the stored access list and the attribute flags.
 * Tests keep their files in temporary folders, mostly made by makeFile. init and cleanup put a
 * message handler around each test, so messages holds just what that test logged and silence can
 * be checked too.
 */
#include "filesystembase.h"
#include "platform/accesscontrol.h"
#include "platform/fileattributes.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QtTest>

#include <sys/stat.h>

using namespace VRN;
using Platform::AccessControlList;
using Platform::FileAttributes;
namespace fs = std::filesystem;

namespace {

QStringList messages;
QtMessageHandler previousHandler = nullptr;
// Takes warnings and infos out of the log for the tests to count. Other types go on to the handler
// saved by init, so install this through init alone.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtInfoMsg) {
        messages.append(message);
        return;
    }
    previousHandler(type, context, message);
}

// Uses lstat, so a symbolic link reports its own mode. The mask drops the file type: 0100644
// becomes 0644. The failure value mode_t(-1) has bits above 07777 and so cannot equal a real
// result.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

AccessControlList aclOf(const QString &path)
{
    AccessControlList acl;
    AccessControlList::read(path, &acl);
    return acl;
}

AccessControlList::Entry entry(quint8 type, quint8 flags, quint32 mask, const char *sid)
{
    AccessControlList::Entry e;
    e.type = type;
    e.flags = flags;
    e.mask = mask;
    e.sid = QLatin1String(sid);
    return e;
}

// The expected entry, written out by value instead of taken from the tested code.
// setFileReadOnly(file, true) has to put it in front of the entries already there.
const AccessControlList::Entry ourDeny = entry(AccessControlList::AccessDenied, 0x4, 0x00010056, "S-1-5-32-545");

}

class TestFilePermissions : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns the full path, or an empty string if writing or chmod fails. An older file goes
    // first: the rows of testFilePermissionsWin share perms.txt, and the 0444 row leaves one that
    // an ordinary user could not open for writing.
    QString makeFile(const QString &name, mode_t mode = 0644)
    {
        const QString path = _dir.filePath(name);
        QFile::remove(path);
        // The mode is set by chmod because the umask trims the mode of a new file: with 022, a
        // wanted 0664 would come out as 0644.
        if (!Test::writeFile(path, "data") || !setMode(path, mode)) {
            return {};
        }
        return path;
    }

private Q_SLOTS:
    void init()
    {
        messages.clear();
        previousHandler = qInstallMessageHandler(captureMessages);
    }
    // QtTest calls this after each test and data row. Without it the next init would save
    // captureMessages as its own predecessor, and a debug message would make it call itself
    // without end.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void testReadOnlyRoundTrip()
    {
        // The mode is 0664 because the default could not show a lost group bit: giving write back
        // to the owner alone turns 0444 into 0644.
        const QString file = makeFile(QStringLiteral("ro.txt"), 0664);
        QVERIFY(!file.isEmpty());

        FileSystem::setFileReadOnly(file, true);
        QCOMPARE(modeOf(file), mode_t(0444));
        QCOMPARE(FileSystem::filePermissionsWin(file), fs::perms(0444));
        QVERIFY(FileAttributes::get(file) & FileAttributes::ReadOnly);
        AccessControlList acl = aclOf(file);
        QVERIFY(acl.isProtected);
        QCOMPARE(acl.entries, QList<AccessControlList::Entry> { ourDeny });

        // Twice leaves one entry.
        FileSystem::setFileReadOnly(file, true);
        QCOMPARE(aclOf(file).entries, QList<AccessControlList::Entry> { ourDeny });

        FileSystem::setFileReadOnly(file, false);
        QCOMPARE(modeOf(file), mode_t(0664)); // the group keeps its write permission
        QVERIFY(!(FileAttributes::get(file) & FileAttributes::ReadOnly));
        acl = aclOf(file);
        QVERIFY(acl.entries.isEmpty());
        // Clearing takes back the entry but not the protection, so the list differs from that of a
        // new file, where testWeakReadOnly finds isProtected false.
        QVERIFY(acl.isProtected);
        QVERIFY(messages.isEmpty());
    }

    void testOtherEntriesStay()
    {
        const QString file = makeFile(QStringLiteral("others.txt"));
        // The second entry is also of type AccessDenied but has another mask and SID, so removal
        // by type alone would lose it. The order of the four has to survive as well.
        const QList<AccessControlList::Entry> others {
            entry(AccessControlList::AccessAllowed, 0, 0x1f01ff, "S-1-5-18"),
            entry(AccessControlList::AccessDenied, 0, 0x00010000, "S-1-5-21-1-2-3-1001"),
            entry(AccessControlList::AccessAllowedObject, 0x2, 0x120089, "S-1-5-11"),
            entry(AccessControlList::AccessAllowedCallback, 0, 0x120089, "S-1-5-11"),
        };
        AccessControlList initial;
        initial.entries = others;
        QVERIFY(AccessControlList::write(file, initial));

        FileSystem::setFileReadOnly(file, true);
        QCOMPARE(aclOf(file).entries, QList<AccessControlList::Entry> { ourDeny } + others);
        FileSystem::setFileReadOnly(file, false);
        QCOMPARE(aclOf(file).entries, others);
        QCOMPARE(modeOf(file), mode_t(0644));
    }

    // Works as another user because root is not held back by mode bits. The lambda returns the
    // number of the step that failed, or 0.
    void testReadOnlyIsEnforced()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        const QString file = folder + QStringLiteral("/file.txt");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Test::writeFile(file, "data"));
        QVERIFY(Test::giveToUnprivilegedUser(dir.path()));

        QCOMPARE(Test::runUnprivileged([&] {
            FileSystem::setFileReadOnly(file, true);
            if (!FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly)) {
                return 1;
            }
            QFile writer(file);
            // Append keeps QFile from truncating the file, which WriteOnly alone would do.
            if (writer.open(QIODevice::WriteOnly | QIODevice::Append)) {
                return 2;
            }
            // Creating and removing names depends on the write permission of the folder, not of
            // the file, so this step tests setAclPermission.
            if (Test::writeFile(folder + QStringLiteral("/new.txt"), "x") || QFile::remove(file)) {
                return 3;
            }
            // The owner may still hide a read-only file.
            FileSystem::setFileHidden(file, true);
            if (!FileSystem::isFileHidden(file)) {
                return 4;
            }
            if (!FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite)) {
                return 5;
            }
            FileSystem::setFileReadOnly(file, false);
            // The open and the new file refused above now work, so the refusals came from the
            // read-only state and not from a user without access.
            if (!writer.open(QIODevice::WriteOnly | QIODevice::Append) || !Test::writeFile(folder + QStringLiteral("/new.txt"), "x")) {
                return 6;
            }
            return 0;
        }),
            0);
    }

    void testWeakReadOnly()
    {
        const QString file = makeFile(QStringLiteral("weak.txt"));
        // Clearing a file that is already writable returns false, while setting a read-only file
        // again returns true below.
        QVERIFY(!FileSystem::setFileReadOnlyWeak(file, false));
        QVERIFY(aclOf(file).entries.isEmpty());
        QVERIFY(!aclOf(file).isProtected);
        QCOMPARE(modeOf(file), mode_t(0644));

        QVERIFY(FileSystem::setFileReadOnlyWeak(file, true));
        QCOMPARE(modeOf(file), mode_t(0444));
        QVERIFY(FileSystem::setFileReadOnlyWeak(file, true));
        QVERIFY(FileSystem::setFileReadOnlyWeak(file, false));
        QCOMPARE(modeOf(file), mode_t(0644));

        const QString lnk = makeFile(QStringLiteral("weak.lnk"));
        QVERIFY(!FileSystem::setFileReadOnlyWeak(lnk, false));
        QVERIFY(FileSystem::setFileReadOnlyWeak(lnk, true));
        QCOMPARE(modeOf(lnk), mode_t(0444));
    }

    void testMissingPathsDoNothing()
    {
        const QString missing = _dir.filePath(QStringLiteral("missing"));
        FileSystem::setFileReadOnly(missing, true);
        FileSystem::setFilePermissionsWin(missing, fs::perms(0444));
        FileSystem::setFileHidden(missing, true);
        FileSystem::setFileHidden(QString(), true);
        FileSystem::setFolderMinimumPermissions(missing);
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(messages.isEmpty());

        QVERIFY(!FileSystem::setAclPermission(missing, FileSystem::FolderPermissions::ReadOnly));
        // The count starts from the empty list checked above, so the one message belongs to
        // setAclPermission.
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().startsWith(QLatin1String("CreateFileW failed, path=")));
    }

    void testHiddenAttribute()
    {
        const QString file = makeFile(QStringLiteral("visible.txt"));
        FileSystem::setFileHidden(file, true);
        QVERIFY(FileSystem::isFileHidden(file));
        QVERIFY(FileAttributes::get(file) & FileAttributes::Hidden);
        FileSystem::setFileHidden(file, false);
        QVERIFY(!FileSystem::isFileHidden(file));

        // Hiding keeps the other attributes.
        QVERIFY(FileAttributes::set(file, FileAttributes::System));
        FileSystem::setFileHidden(file, true);
        QCOMPARE(FileAttributes::get(file) & (FileAttributes::System | FileAttributes::Hidden), quint32(FileAttributes::System | FileAttributes::Hidden));

        const QString folder = _dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        FileSystem::setFileHidden(folder, true);
        QVERIFY(FileSystem::isFileHidden(folder));
    }

    void testFilePermissionsWin_data()
    {
        QTest::addColumn<int>("perms");
        QTest::addColumn<bool>("readOnly");
        // readOnly follows the write bits: 0444 & 0222 is 0, while 0644 & 0222 gives 0200.
        QTest::newRow("0444") << 0444 << true;
        QTest::newRow("0644") << 0644 << false;
        QTest::newRow("0600") << 0600 << false;
    }
    void testFilePermissionsWin()
    {
        QFETCH(int, perms);
        QFETCH(bool, readOnly);
        // Starts from 0666, which no row asks for, so each row has to change the mode.
        const QString file = makeFile(QStringLiteral("perms.txt"), 0666);
        FileSystem::setFilePermissionsWin(file, fs::perms(perms));
        QCOMPARE(int(modeOf(file)), perms);
        QCOMPARE(bool(FileAttributes::get(file) & FileAttributes::ReadOnly), readOnly);
    }
};

QUILLMOOR_TEST_MAIN(TestFilePermissions)
#include "tst_filepermissions.moc"
