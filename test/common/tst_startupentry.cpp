/*
 * Checks the traces left on a desktop by the startup and sync folder functions: login start
 * entries, folder icons and file manager bookmarks. Calls go through Utility, and the results are
 * mostly read back straight from the registry, the desktop entry, Desktop.ini or the bookmarks
 * file. Warnings count as results too, collected by a message handler in a list that is emptied
 * before every test. Registry values and the bookmarks file are not reset between tests, so a test
 * that compares whole lists depends on what ran before it or sets up the content itself.
 */
#include "platform/autostart.h"
#include "platform/fileattributes.h"
#include "platform/registry.h"
#include "testutils.h"
#include "utility.h"

#include <QtTest>
#include <QUrl>

using namespace VRN;
using Platform::FileAttributes;
using Platform::Registry;

namespace {
const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Kept at namespace scope because a Qt message handler is a plain function pointer and gets no
// object to store into.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
// Warnings are stored and not passed on, so they do not appear in the test output. Everything else
// goes to the handler that was active before init().
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        warnings.append(message);
        return;
    }
    previousHandler(type, context, message);
}

// Returns an empty string when the value cannot be read, which the caller cannot tell from a
// stored empty string.
QString runValue(Registry::Hive hive, const QString &name)
{
    Registry::Value value;
    if (Registry::readValue(hive, runKey, name, &value) != Registry::Success) {
        return {};
    }
    // The data is raw UTF-16 bytes, so its size is halved to get code units: "ab" with its
    // terminator is 6 bytes, giving 3 units.
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.data.constData()), value.data.size() / 2);
    // With an explicit length fromUtf16() keeps the terminator as a character, which would make
    // comparisons with plain text fail.
    if (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}
}

class TestStartupEntry : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static QString bookmarks() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/gtk-3.0/bookmarks"); }
    // Skipping empty parts drops the one that follows the final newline, so the list holds just
    // the entries.
    static QStringList bookmarkLines() { return QString::fromUtf8(Test::readFile(bookmarks())).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    QString makeFolder(const QString &name)
    {
        const QString path = _dir.filePath(name);
        // Leftovers of an earlier test with the same folder name would spoil checks on the
        // content. An empty string is returned if the folder cannot be made.
        QDir(path).removeRecursively();
        return QDir().mkpath(path) ? path : QString();
    }

private Q_SLOTS:
    void init()
    {
        warnings.clear();
        previousHandler = qInstallMessageHandler(captureWarnings);
    }
    // Has to run after each init(). Otherwise the next init() would save captureWarnings as the
    // previous handler, and the first message that is not a warning would call itself without end.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void testLaunchOnStartup()
    {
        const QString app = QStringLiteral("Quillmoor");
        QVERIFY(!Utility::hasLaunchOnStartup(app));

        Utility::setLaunchOnStartup(app, QStringLiteral("Quillmoor Desktop"), true);
        // The same entry is set twice on purpose: the value list below must still hold one name.
        Utility::setLaunchOnStartup(app, QStringLiteral("Quillmoor Desktop"), true);
        QVERIFY(Utility::hasLaunchOnStartup(app));
        const QString exe = QCoreApplication::applicationFilePath();
        QCOMPARE(runValue(Registry::CurrentUser, app), QLatin1Char('"') + exe + QLatin1Char('"'));
        QStringList names;
        QCOMPARE(Registry::valueNames(Registry::CurrentUser, runKey, &names), Registry::Success);
        // Compares the whole key, so no other test may leave a value in the current user's Run key
        // before this one.
        QCOMPARE(names, QStringList { app });

        const QString entry = Platform::Autostart::userFolder() + QStringLiteral("/Quillmoor.desktop");
        QCOMPARE(Platform::Autostart::userFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"));
        const QByteArray text = Test::readFile(entry);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The newlines on both sides make this match a complete line, not a part of a longer one.
        QVERIFY(text.contains("\nExec=\"" + exe.toUtf8() + "\"\n"));
        QVERIFY(text.contains("\nName=Quillmoor Desktop\n"));

        Utility::setLaunchOnStartup(app, QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        QVERIFY(runValue(Registry::CurrentUser, app).isEmpty());
        QVERIFY(!QFileInfo::exists(entry));
        // Removing an entry that is already gone must be silent, as the check for warnings below
        // shows.
        Utility::setLaunchOnStartup(app, QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        QVERIFY(warnings.isEmpty());
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
    }

    void testSystemLaunchOnStartup()
    {
        QTemporaryDir system;
        // The usable folder comes second, behind a relative path, so the lookup must get past the
        // first element to find it.
        qputenv("XDG_CONFIG_DIRS", (QStringLiteral("relative:") + system.path()).toLocal8Bit());
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Machine")));
        QVERIFY(Test::writeFile(system.filePath(QStringLiteral("autostart/Machine.desktop")), "[Desktop Entry]\n"));
        QVERIFY(Utility::hasSystemLaunchOnStartup(QStringLiteral("Machine")));

        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Other")));
        // "Other" has no desktop file, so the machine-wide Run value alone has to make the system
        // check succeed, while the user check must not see it.
        QCOMPARE(Registry::writeValue(Registry::LocalMachine, runKey, QStringLiteral("Other"), Registry::stringValue(QStringLiteral("x"))), Registry::Success);
        QVERIFY(Utility::hasSystemLaunchOnStartup(QStringLiteral("Other")));
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Other")));
        // The environment belongs to the whole process, so a value left here would reach the tests
        // that follow.
        qunsetenv("XDG_CONFIG_DIRS");
    }

    void testExecValue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/quillmoor/bin/quillmoor" << "\"/opt/quillmoor/bin/quillmoor\"";
        QTest::newRow("space") << "/opt/My Apps/quillmoor" << "\"/opt/My Apps/quillmoor\"";
        // The quoting backslash is itself escaped in the file: \\$ stands for $.
        QTest::newRow("specials") << "/a$b\"c`d" << "\"/a\\\\$b\\\\\"c\\\\`d\"";
        // One backslash becomes four: quoting doubles it, and escaping for the file doubles both
        // of those again.
        QTest::newRow("backslash") << "/a\\b" << "\"/a\\\\\\\\b\"";
        // A percent sign starts a field code in an Exec line, so a literal one is written twice.
        QTest::newRow("percent") << "/100%/q" << "\"/100%%/q\"";
    }
    void testExecValue()
    {
        QFETCH(QString, path);
        QTEST(Platform::Autostart::execValue(path), "exec");
    }

    void testDisplayName_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("digits kept") << "Brightmere2" << "Quillmoor2" << false;
        QTest::newRow("no digits") << "Brightmere" << "Quillmoor" << false;
        // Just the digits at the very end survive: "1-" is dropped from "1-22" and "22" is
        // appended to the new name.
        QTest::newRow("only trailing digits") << "Brightmere1-22" << "Quillmoor22" << false;
        // The old name must stand at the start. If it does not, the input comes back unchanged and
        // one warning is logged.
        QTest::newRow("elsewhere") << "My Brightmere" << "My Brightmere" << true;
        QTest::newRow("case") << "brightmere3" << "brightmere3" << true;
    }
    void testDisplayName()
    {
        QFETCH(QString, current);
        QFETCH(bool, warns);
        QTEST(Utility::syncFolderDisplayName(current, QStringLiteral("Quillmoor")), "expected");
        QCOMPARE(warnings.size(), warns ? 1 : 0);
    }

    void testDesktopIni()
    {
        const QString folder = makeFolder(QStringLiteral("IniFolder"));
        const QString ini = folder + QStringLiteral("/Desktop.ini");
        const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());

        Utility::setupDesktopIni(folder);
        QCOMPARE(Test::readFile(ini), "[.ShellClassInfo]\r\nIconResource=" + exe.toUtf8() + ",0\r\n");
        // Windows looks at Desktop.ini just for folders that carry the system or read-only
        // attribute, so the folder needs the flag too.
        QVERIFY(FileAttributes::get(folder) & FileAttributes::System);
        // ReadOnly is part of the mask to prove that it is not set on the file.
        QCOMPARE(FileAttributes::get(ini) & (FileAttributes::System | FileAttributes::Hidden | FileAttributes::ReadOnly),
            quint32(FileAttributes::System | FileAttributes::Hidden));

        // Without a name an existing file stays.
        QVERIFY(Test::writeFile(ini, "mine"));
        Utility::setupDesktopIni(folder);
        QCOMPARE(Test::readFile(ini), QByteArray("mine"));
        QCOMPARE(warnings.size(), 1);

        // With a name an 8-bit file is replaced and a UTF-16 one kept.
        Utility::setupDesktopIni(folder, QStringLiteral("Quillmoor2"));
        QCOMPARE(Test::readFile(ini), "[.ShellClassInfo]\r\nIconResource=" + exe.toUtf8() + ",0\r\nLocalizedResourceName=Quillmoor2\r\n");
        // The length is given because the text contains zero bytes. The six bytes are the byte
        // order mark and two UTF-16 characters.
        const QByteArray utf16("\xFF\xFE[\0.\0", 6);
        QVERIFY(Test::writeFile(ini, utf16));
        Utility::setupDesktopIni(folder, QStringLiteral("Other"));
        QCOMPARE(Test::readFile(ini), utf16);
    }

    // A sync folder's favourite link is a GTK bookmark; nothing is written
    // into the folder, and other bookmarks stay as they were.
    void testFavLinks()
    {
        QCOMPARE(Utility::systemPathToLinks(), bookmarks());
        const QString folder = makeFolder(QStringLiteral("My Docs"));
        QVERIFY(Test::writeFile(bookmarks(), "file:///elsewhere Elsewhere\nsftp://host/x\n"));

        // The trailing slash must not reach the entry: the label is still "My Docs" and the URL
        // has no slash at its end.
        Utility::setupFavLink(folder + QLatin1Char('/'));
        // An entry is the encoded URL, a space and the label. The space in the folder name becomes
        // %20 in the URL but stays as it is in the label.
        const QString entry = QString::fromUtf8(QUrl::fromLocalFile(folder).toEncoded()) + QStringLiteral(" My Docs");
        QCOMPARE(bookmarkLines(), (QStringList { QStringLiteral("file:///elsewhere Elsewhere"), QStringLiteral("sftp://host/x"), entry }));
        // Hidden and system files are included, as a Desktop.ini would otherwise go unnoticed.
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(!(FileAttributes::get(folder) & FileAttributes::System));
        // Made again, it is still one entry.
        Utility::setupFavLink(folder);
        QCOMPARE(bookmarkLines().count(entry), 1);

        Utility::removeFavLink(folder);
        QCOMPARE(bookmarkLines(), (QStringList { QStringLiteral("file:///elsewhere Elsewhere"), QStringLiteral("sftp://host/x") }));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void testMigrateAndRemoveFamilyLinks()
    {
        QFile::remove(bookmarks());
        const QString folder = makeFolder(QStringLiteral("Brightmere2"));
        const QString url = QString::fromUtf8(QUrl::fromLocalFile(folder).toEncoded());
        Utility::setupFavLink(folder);
        QCOMPARE(bookmarkLines(), QStringList { url + QStringLiteral(" Brightmere2") });

        Utility::migrateFavLink(folder);
        // Migration changes the label and keeps the URL, so the folder itself is not renamed. The
        // trailing 2 is carried over.
        QCOMPARE(bookmarkLines(), QStringList { url + QStringLiteral(" Quillmoor2") });
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Desktop.ini")));
        QVERIFY(warnings.isEmpty());

        // A second migration finds the new entry there already.
        Utility::setupFavLink(folder);
        Utility::migrateFavLink(folder);
        // The old entry is left beside the new one, and a warning reports the clash.
        QCOMPARE(bookmarkLines(), (QStringList { url + QStringLiteral(" Quillmoor2"), url + QStringLiteral(" Brightmere2") }));
        QVERIFY(warnings.last().startsWith(QLatin1String("New lnk file already exists")));

        // Removal goes by the migrated label, so the entry with the old name stays.
        Utility::removeFavLink(folder);
        QCOMPARE(bookmarkLines(), QStringList { url + QStringLiteral(" Brightmere2") });
    }

    void testRemoveFavLinkFailuresAreLogged()
    {
        const QString folder = makeFolder(QStringLiteral("Plain"));
        Utility::removeFavLink(folder);
        // Two warnings in a fixed order: the name has nothing to migrate, then there is no entry
        // to remove.
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings.at(0).startsWith(QLatin1String("Nothings needs to be rename for")));
        QVERIFY(warnings.at(1).startsWith(QLatin1String("Removing a favorite link from")));
    }
};

QUILLMOOR_TEST_MAIN(TestStartupEntry)
#include "tst_startupentry.moc"
