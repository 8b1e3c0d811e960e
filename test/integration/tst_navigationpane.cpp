// The file manager's navigation-pane entries of the sync folders in the
// user's registry store: written for every folder while the setting is on,
// removed when no folder claims them any more, and nobody else's touched.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "integration/navigationpanehelper.h"
#include "platform/registry.h"
#include "registryutility.h"

#include <QTest>

using namespace VRN;
using namespace VRN::Utility;

namespace {
// Relative to HKEY_CURRENT_USER. Each entry is a subkey named by its id in braces.
const auto namespaceRoot = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
// Here an entry is a value named by its braced id, not a subkey, so it has to be looked up and
// removed separately from the keys.
const auto desktopIcons = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");

// With wow set the path gains one segment, Software\Classes\Wow6432Node\CLSID\{id}; without it
// that segment is empty. An entry has a class key in both places.
QString classKey(const QUuid &id, bool wow = false)
{
    return QStringLiteral("Software\\Classes\\%1CLSID\\").arg(wow ? QStringLiteral("Wow6432Node\\") : QString()) + id.toString(QUuid::WithBraces);
}

QString namespaceKey(const QUuid &id)
{
    return namespaceRoot + QLatin1Char('\\') + id.toString(QUuid::WithBraces);
}

// An empty name reads the key's default value. entryExists() takes an invalid result to mean that
// the value is absent.
QVariant value(const QString &key, const QString &name = {})
{
    return registryGetKeyValue(HKEY_CURRENT_USER, key, name);
}

// An entry as another installation (or another program) left it.
QUuid foreignEntry(const QVariant &applicationName)
{
    // A fresh id cannot match a folder's, so no folder claims the entry. It leaves a trace in four
    // places: two class keys, the namespace key and the desktop icon value.
    const auto id = QUuid::createUuid();
    registrySetKeyValue(HKEY_CURRENT_USER, classKey(id), {}, REG_SZ, QStringLiteral("old"));
    registrySetKeyValue(HKEY_CURRENT_USER, classKey(id, true), {}, REG_SZ, QStringLiteral("old"));
    registrySetKeyValue(HKEY_CURRENT_USER, namespaceKey(id), {}, REG_SZ, QStringLiteral("old"));
    // An invalid variant leaves the name out altogether, which is a different case from a name
    // that doesn't match.
    if (applicationName.isValid()) {
        registrySetKeyValue(HKEY_CURRENT_USER, namespaceKey(id), QStringLiteral("ApplicationName"), REG_SZ, applicationName);
    }
    registrySetKeyValue(HKEY_CURRENT_USER, desktopIcons, id.toString(QUuid::WithBraces), REG_DWORD, 1);
    return id;
}

// One remaining trace is enough for true. A false result therefore proves that all four are gone,
// while a true one does not prove the entry complete.
bool entryExists(const QUuid &id)
{
    return registryKeyExists(HKEY_CURRENT_USER, namespaceKey(id)) || registryKeyExists(HKEY_CURRENT_USER, classKey(id))
        || registryKeyExists(HKEY_CURRENT_USER, classKey(id, true)) || value(desktopIcons, id.toString(QUuid::WithBraces)).isValid();
}
}

// The tests share one helper and one registry store, and entries left by one are still there in
// the next. Each test therefore switches the setting on itself instead of relying on the order.
class TestNavigationPane : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    // In the order of initTestCase(), so first() is the "Documents" folder. The pointers are dead
    // once cleanupTestCase() has had the folders deleted.
    QList<Folder *> _folders;

    static NavigationPaneHelper &helper() { return FolderMan::instance()->navigationPaneHelper(); }

    // The update runs later, not inside the call, so this waits with the event loop running. False
    // means it was still pending after ten seconds.
    static bool runUpdate()
    {
        helper().scheduleRegistryUpdate();
        return QTest::qWaitFor([] { return !helper().isRegistryUpdatePending(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        // The configuration folder and the registry file are redirected before the first
        // FolderMan::instance(), so that what it sets up works on temporary files and not on the
        // user's own.
        ConfigFile::setConfDir(_config.path());
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _config.filePath(QStringLiteral("user.ini")));
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        // Starting from off makes the first switch to on a real change; setting the same value
        // again schedules nothing.
        helper().setShowInExplorerNavigationPane(false);
        // Two accounts: every name carries its account.
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        auto bob = Test::offlineAccount(QStringLiteral("bob"));
        for (const auto &[state, name, remote] : { std::tuple { alice, "Documents", "/Documents" }, std::tuple { bob, "Root", "/" } }) {
            const auto path = _local.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            auto folder = Test::addFolder(state, path, QString::fromLatin1(remote));
            QVERIFY(folder);
            // The accounts are offline and only the registry entries matter here, so no sync
            // should start.
            folder->setSyncPaused(true);
            _folders.append(folder);
        }
        // Works off whatever adding the folders scheduled, so that a pending update seen later
        // comes from the setting.
        QVERIFY(runUpdate());
    }

    void cleanupTestCase()
    {
        // Folders go before the accounts they were added with.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // Switched on, every folder gets an entry whose values the shell reads.
    void testEntriesOfTheFolders()
    {
        helper().setShowInExplorerNavigationPane(true);
        // The setter schedules the update by itself; runUpdate() then only has to see it through.
        QVERIFY(helper().isRegistryUpdatePending());
        QVERIFY(runUpdate());
        for (auto folder : std::as_const(_folders)) {
            const auto id = folder->navigationPaneClsid();
            QVERIFY(!id.isNull());
            const auto title = value(classKey(id)).toString();
            QCOMPARE(title, folder->sidebarDisplayName());
            QVERIFY(title.contains(QLatin1String(" - ")));
            for (const bool wow : { false, true }) {
                const auto key = classKey(id, wow);
                QCOMPARE(value(key), QVariant(title));
                QCOMPARE(value(key + QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("TargetFolderPath")).toString(),
                    QDir::toNativeSeparators(folder->cleanPath()));
                QCOMPARE(value(key, QStringLiteral("System.IsPinnedToNameSpaceTree")).toInt(), 1);
                QCOMPARE(value(key, QStringLiteral("SortOrderIndex")).toInt(), 0x41);
                QCOMPARE(value(key + QStringLiteral("\\InProcServer32")).toString(), QStringLiteral("%systemroot%\\system32\\shell32.dll"));
                // The value has its top bit set: 0xF080004D is 4034920525 unsigned but -260046771
                // as an int. Casting back to quint32 compares the same 32 bits.
                QCOMPARE(quint32(value(key + QStringLiteral("\\ShellFolder"), QStringLiteral("Attributes")).toInt()), 0xF080004Du);
                QCOMPARE(value(key + QStringLiteral("\\ShellFolder"), QStringLiteral("FolderValueFlags")).toInt(), 0x28);
                QCOMPARE(value(key + QStringLiteral("\\Instance"), QStringLiteral("CLSID")).toString(),
                    QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
                QCOMPARE(value(key + QStringLiteral("\\DefaultIcon")).toString(), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
            }
            QCOMPARE(value(namespaceKey(id)), QVariant(title));
            QCOMPARE(value(namespaceKey(id), QStringLiteral("ApplicationName")).toString(), QStringLiteral("Quillmoor"));
            QCOMPARE(value(desktopIcons, id.toString(QUuid::WithBraces)).toInt(), 1);
        }
        // value() yields the text but not its registry type. The type matters because the shell
        // expands %systemroot% only in an expandable string.
        Platform::Registry::Value raw;
        QCOMPARE(Platform::Registry::readValue(Platform::Registry::CurrentUser, classKey(_folders.first()->navigationPaneClsid()) + QStringLiteral("\\InProcServer32"), {}, &raw),
            Platform::Registry::Success);
        QCOMPARE(raw.type, Platform::Registry::ExpandString);
    }

    // Our entries that no folder claims go, with their class keys and icon
    // value; entries of other programs, or spelled otherwise, stay.
    void testStaleEntries()
    {
        helper().setShowInExplorerNavigationPane(true);
        QVERIFY(runUpdate());
        // The first two names both count as ours and lose their entries. The next four must
        // survive: the match is case-sensitive, and a number or a missing name is no match.
        const auto ours = foreignEntry(QStringLiteral("Quillmoor"));
        const auto former = foreignEntry(QStringLiteral("Brightmere"));
        const auto otherCase = foreignEntry(QStringLiteral("quillmoor"));
        const auto otherProgram = foreignEntry(QStringLiteral("Elsewhere"));
        const auto numeric = foreignEntry(7);
        const auto unnamed = foreignEntry(QVariant());
        // A current folder's entry under an upper-case key is still its own.
        const auto current = _folders.first()->navigationPaneClsid();
        // toString() gives lower-case digits, so this spelling differs from the folder's id as
        // text. Ids have to be compared as ids, or the cleanup would take a claimed entry for a
        // stale one.
        registrySetKeyValue(HKEY_CURRENT_USER, namespaceRoot + QLatin1Char('\\') + current.toString(QUuid::WithBraces).toUpper(),
            QStringLiteral("ApplicationName"), REG_SZ, QStringLiteral("Quillmoor"));
        QVERIFY(runUpdate());
        QVERIFY(!entryExists(ours));
        QVERIFY(!entryExists(former));
        for (const auto &kept : { otherCase, otherProgram, numeric, unnamed }) {
            // Checked one by one, since entryExists() would be satisfied with a single surviving
            // trace.
            QVERIFY(registryKeyExists(HKEY_CURRENT_USER, classKey(kept)));
            QVERIFY(registryKeyExists(HKEY_CURRENT_USER, namespaceKey(kept)));
            QVERIFY(value(desktopIcons, kept.toString(QUuid::WithBraces)).isValid());
        }
        for (auto folder : std::as_const(_folders)) {
            QCOMPARE(value(namespaceKey(folder->navigationPaneClsid()), QStringLiteral("ApplicationName")).toString(), QStringLiteral("Quillmoor"));
        }
    }

    // Switching again gives new ids; only the entries of the current ones
    // remain. The same value switches nothing.
    void testSwitching()
    {
        helper().setShowInExplorerNavigationPane(true);
        QVERIFY(runUpdate());
        const auto first = _folders.first()->navigationPaneClsid();
        helper().setShowInExplorerNavigationPane(true);
        QVERIFY(!helper().isRegistryUpdatePending());
        QCOMPARE(_folders.first()->navigationPaneClsid(), first);

        // Off and on again with no update in between: the ids change at once, while the registry
        // still holds the first entry. The single update below must both remove that one and write
        // the second.
        helper().setShowInExplorerNavigationPane(false);
        QVERIFY(_folders.first()->navigationPaneClsid().isNull());
        helper().setShowInExplorerNavigationPane(true);
        const auto second = _folders.first()->navigationPaneClsid();
        QVERIFY(!second.isNull() && second != first);
        QVERIFY(runUpdate());
        QVERIFY(!entryExists(first));
        QVERIFY(entryExists(second));

        helper().setShowInExplorerNavigationPane(false);
        QVERIFY(runUpdate());
        QVERIFY(!entryExists(second));
        QStringList left;
        // The callback gets the open parent key and a subkey's name, so the read is relative to
        // that key. Looking for the name, not for an empty root, finds leftovers under ids unknown
        // to this test and passes over the foreign entries that testStaleEntries() leaves behind.
        registryWalkSubKeys(HKEY_CURRENT_USER, namespaceRoot, [&left](HKEY key, const QString &name) {
            if (registryGetKeyValue(key, name, QStringLiteral("ApplicationName")).toString() == QLatin1String("Quillmoor")) {
                left.append(name);
            }
        });
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestNavigationPane)
#include "tst_navigationpane.moc"
