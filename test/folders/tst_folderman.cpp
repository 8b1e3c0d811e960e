// The folder manager and the folder without a server: definitions and
// their settings, aliases, restore and migrations, path checks, the
// scheduling rules and the overall status.

#include "folderfixture.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "progressdispatcher.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfspluginloader.h"

using namespace VRN;

// The cases work on the process-wide folder and account managers, so init() wipes both before each
// case and each data row. Folders are added through add() or restored from an INI text written by
// writeSettings(), and results are checked on the objects as well as in the settings file through
// setting(). Private slots are reached by name with invokeMethod. No server takes part: its
// answers and the end of runs are simulated by signals and direct calls.
class TestFolderMan : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    // Not reset by init(), so directory names do not repeat between cases and no case finds the
    // journal of an earlier one.
    int _dirCount = 0;

    QString configFile() const { return ConfigFile().configFile(); }

    // The account counts as connected although nothing answers at its address, so rules that look
    // at the connection state can be tested.
    AccountState *account(const QString &user = QStringLiteral("alice")) { return Test::offlineAccount(user); }

    // The counter is raised before use, so the directories are d1, d2 and so on.
    QString newDir()
    {
        const auto path = _local.path() + QStringLiteral("/d%1").arg(++_dirCount);
        QDir().mkpath(path);
        return path;
    }

    // An empty local path means a fresh directory, and an empty alias leaves the choice of one to
    // the manager. The result is whatever the manager returns, so callers that expect a refusal
    // must check for null.
    Folder *add(AccountState *state, const QString &alias, const QString &localPath = QString())
    {
        return Test::addFolder(state, localPath.isEmpty() ? newDir() : localPath, QStringLiteral("/"), alias);
    }

    // Reads through a new QSettings object each time. A missing key gives an invalid QVariant,
    // which is why callers test isValid() where a key should be gone.
    QVariant setting(const QString &key) const { return QSettings(configFile(), QSettings::IniFormat).value(key); }

    // Replaces the whole file with raw INI text, in which a backslash separates groups: under
    // [Accounts], the key id\Folders\x\localPath is read as Accounts/id/Folders/x/localPath.
    // QVERIFY leaves only this helper on failure, not the calling case.
    void writeSettings(const QString &ini)
    {
        QFile file(configFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini.toUtf8());
    }

private slots:
    // The configuration directory is set before the manager is first created, so that the manager
    // does not meet the settings of the user running the test.
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        // Short waits let delayed enqueues arrive within a test; testSchedulingDelays changes the
        // first value for its exact numbers and sets it back to 10.
        FolderMan::setSchedulingTimingsForTest(10, 3600000);
        // No watcher threads are needed here, and none may report.
        FolderMan::instance();
    }

    // Folders go before the accounts they belong to. The settings file is removed after both, so
    // that anything written while they shut down disappears too.
    void init()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        QFile::remove(configFile());
        // An empty factory takes back the one from testRestoreWithoutVfsPlugin, and the next line
        // undoes the setSyncEnabled(false) of the queue and lock cases. Doing it here also covers
        // a case that failed halfway.
        FolderMan::setVfsFactoryForTest({});
        FolderMan::instance()->setSyncEnabled(true);
    }

    void testAliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("group");
        // Kept apart from the alias because escaping is not always reversible: a__STAR__b has
        // nothing to escape and is stored as it is, but reads back as a*b.
        QTest::addColumn<QString>("back");
        QTest::newRow("specials") << "X/Y:Z[1]" << "X__SLASH__Y__COLON__Z__PAR_OPEN__1__PAR_CLOSE__" << "X/Y:Z[1]";
        QTest::newRow("plain") << "Documents" << "Documents" << "Documents";
        // The PAR tokens stand for square brackets; round ones are left alone.
        QTest::newRow("parentheses stay") << "a(b)" << "a(b)" << "a(b)";
        QTest::newRow("token in alias") << "a__STAR__b" << "a__STAR__b" << "a*b";
        // Neighbouring tokens meet with four underscores in a row, and unescaping still has to
        // split them correctly.
        QTest::newRow("all") << "/\\?%*:|\"<>[]" << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE____LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__" << "/\\?%*:|\"<>[]";
    }

    void testAliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, group);
        QFETCH(QString, back);
        QCOMPARE(FolderMan::escapeAlias(alias), group);
        QCOMPARE(FolderMan::unescapeAlias(group), back);
    }

    // The settings group stays open for the whole case, so load and save work on the same keys and
    // each step sees what the steps before it wrote.
    void testDefinitionKeys()
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("legacy"));
        settings.setValue(QStringLiteral("localPath"), QStringLiteral("/tmp/sync"));
        // The stored paths are normalized on loading: the local path gains a trailing slash, while
        // Photos/ loses its trailing slash and gains a leading one.
        settings.setValue(QStringLiteral("targetPath"), QStringLiteral("Photos/"));
        // The older boolean key. Without a virtualFilesMode key it gives WithSuffix and sets
        // upgradeVfsMode.
        settings.setValue(QStringLiteral("usePlaceholders"), true);
        FolderDefinition definition;
        // The name passed in is the escaped group name; load turns it back into the alias a/b.
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("a__SLASH__b"), &definition));
        QCOMPARE(definition.alias, QStringLiteral("a/b"));
        QCOMPARE(definition.localPath, QStringLiteral("/tmp/sync/"));
        QCOMPARE(definition.targetPath, QStringLiteral("/Photos"));
        QVERIFY(definition.ignoreHiddenFiles);
        QCOMPARE(definition.virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(definition.upgradeVfsMode);

        // The text has to match exactly: suffix gives WithSuffix, while Suffix with a capital
        // gives Off.
        const QList<std::pair<QString, Vfs::Mode>> modes = { { QStringLiteral("off"), Vfs::Off }, { QStringLiteral("xattr"), Vfs::Off },
            { QStringLiteral("Suffix"), Vfs::Off }, { QStringLiteral("suffix"), Vfs::WithSuffix } };
        for (const auto &[text, mode] : modes) {
            settings.setValue(QStringLiteral("virtualFilesMode"), text);
            FolderDefinition other;
            FolderDefinition::load(settings, QStringLiteral("x"), &other);
            QCOMPARE(other.virtualFilesMode, mode);
            // usePlaceholders is still true in the group, but once virtualFilesMode is present it
            // no longer decides, so there is nothing to upgrade.
            QVERIFY(!other.upgradeVfsMode);
        }

        definition.virtualFilesMode = Vfs::WindowsCfApi;
        definition.navigationPaneClsid = QUuid::createUuid();
        FolderDefinition::save(settings, definition);
        // The written version depends on the mode: 3 for WindowsCfApi, 2 for XAttr below.
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 3);
        QVERIFY(settings.contains(QStringLiteral("navigationPaneClsid")));
        definition.virtualFilesMode = Vfs::XAttr;
        // A null id must remove the key that the previous save wrote into this same group, not
        // leave the old value behind.
        definition.navigationPaneClsid = QUuid();
        FolderDefinition::save(settings, definition);
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 2);
        QCOMPARE(settings.value(QStringLiteral("virtualFilesMode")).toString(), QStringLiteral("xattr"));
        QVERIFY(!settings.contains(QStringLiteral("navigationPaneClsid")));

        QCOMPARE(FolderDefinition::prepareTargetPath(QString()), QStringLiteral("/"));
        QCOMPARE(FolderDefinition::prepareTargetPath(QStringLiteral("/")), QStringLiteral("/"));
        // Just one trailing slash is dropped, so a// becomes /a/.
        QCOMPARE(FolderDefinition::prepareTargetPath(QStringLiteral("a//")), QStringLiteral("/a/"));
        // An empty local path turns into the root directory. That is why restoring has to refuse
        // such an entry, see testRestoreRefusesEmptyLocalPath.
        QCOMPARE(FolderDefinition::prepareLocalPath(QString()), QStringLiteral("/"));
        definition.localPath = QStringLiteral("/x/Sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        // A relative journal name is appended to the local path, which already ends in a slash; an
        // absolute one below is used as it stands.
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/x/Sync/.sync_0123456789ab.db"));
        definition.journalPath = QStringLiteral("/elsewhere/j.db");
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/elsewhere/j.db"));
    }

    // Aliases stay unique, never take a blocked one, and the group a folder
    // is saved in depends on who else syncs its directory.
    void testAddFolderAliasesAndGroups()
    {
        auto alice = account();
        auto folderMan = FolderMan::instance();
        // The calls depend on each other, since each alias taken here changes what the next one
        // gets.
        QCOMPARE(add(alice, QStringLiteral("3"))->alias(), QStringLiteral("3"));
        // A taken number counts upwards from itself, so the second 3 becomes 4 although 1 and 2
        // are free.
        QCOMPARE(add(alice, QStringLiteral("3"))->alias(), QStringLiteral("4"));
        QCOMPARE(add(alice, QStringLiteral("Documents"))->alias(), QStringLiteral("Documents"));
        // A taken name that is not a number starts at 1, and the third Documents gets 2.
        QCOMPARE(add(alice, QStringLiteral("Documents"))->alias(), QStringLiteral("1"));
        QCOMPARE(add(alice, QStringLiteral("Documents"))->alias(), QStringLiteral("2"));
        // With 1 to 4 in use by now, an empty alias gets 5. The empty string itself does not name
        // a folder, as the next line checks.
        QCOMPARE(add(alice, QString())->alias(), QStringLiteral("5"));
        QVERIFY(!folderMan->folder(QString()));

        const auto shared = newDir();
        auto first = add(alice, QStringLiteral("shared-a"), shared);
        auto bob = account(QStringLiteral("bob"));
        // Bob's folder comes second on a directory that alice already syncs, so it is saved under
        // Multifolders while hers stays under Folders.
        auto second = add(bob, QStringLiteral("shared-b"), shared);
        const auto aliceGroup = QStringLiteral("Accounts/%1/").arg(alice->account()->id());
        const auto bobGroup = QStringLiteral("Accounts/%1/").arg(bob->account()->id());
        QVERIFY(setting(aliceGroup + QStringLiteral("Folders/shared-a/localPath")).isValid());
        QVERIFY(setting(bobGroup + QStringLiteral("Multifolders/shared-b/localPath")).isValid());
        // Saving moves the folder between groups, never leaving a copy.
        first->setSaveBackwardsCompatible(false);
        first->saveToSettings();
        QVERIFY(setting(aliceGroup + QStringLiteral("Multifolders/shared-a/localPath")).isValid());
        QVERIFY(!setting(aliceGroup + QStringLiteral("Folders/shared-a/localPath")).isValid());
        Q_UNUSED(second)

        QCOMPARE(folderMan->folderForPath(shared + QStringLiteral("/sub/file")), first);
        // Letter case counts where the file system tells names apart by it:
        // a sibling differing only in case is another folder on Linux.
        QCOMPARE(folderMan->folderForPath(shared.toUpper() + QStringLiteral("/file")), Utility::fsCasePreserving() ? first : nullptr);
        // A shared beginning is not enough: if the directory is d7, then d72/file lies beside it,
        // not inside.
        QVERIFY(!folderMan->folderForPath(shared + QStringLiteral("2/file")));
    }

    // Restore: groups and folders of newer versions are left alone and
    // their aliases blocked; old journal places and names migrate.
    void testRestoreVersionsAndMigrations()
    {
        auto alice = account();
        const auto id = alice->account()->id();
        // Its folder is marked version 13 below and is still read; version 14 is the first that is
        // skipped here.
        const auto read13 = newDir();
        const auto skipped = newDir();
        const auto relocated = newDir();
        const auto oldJournalDir = newDir();
        // Opening the temporary QFile creates an empty file, which is closed again at the end of
        // the statement.
        QVERIFY(QFile(oldJournalDir + QStringLiteral("/old.db")).open(QIODevice::WriteOnly));
        QVERIFY(QFile(oldJournalDir + QStringLiteral("/old.db-wal")).open(QIODevice::WriteOnly));
        // The Folders group carries version 2 itself, so all of it is skipped, gone included. In
        // Multifolders each folder is judged by its own version: new with 13 is read, 7 with 14 is
        // skipped, and moved has no version and is read. The account had to be added first because
        // its id is part of the keys.
        writeSettings(QStringLiteral("[Accounts]\n"
                                     "%1\\Folders\\version=2\n"
                                     "%1\\Folders\\gone\\localPath=%2\n"
                                     "%1\\Multifolders\\new\\localPath=%3\n"
                                     "%1\\Multifolders\\new\\version=13\n"
                                     "%1\\Multifolders\\new\\targetPath=/\n"
                                     "%1\\Multifolders\\7\\localPath=%4\n"
                                     "%1\\Multifolders\\7\\version=14\n"
                                     "%1\\Multifolders\\moved\\localPath=%5\n"
                                     "%1\\Multifolders\\moved\\journalPath=%6\n")
                          .arg(id, skipped, read13, skipped, relocated, oldJournalDir + QStringLiteral("/old.db")));
        QStringList keys;
        // Both output lists are the same object, so one comparison covers them: the skipped group
        // as a whole, then the single skipped folder.
        FolderMan::backwardMigrationSettingsKeys(&keys, &keys);
        QCOMPARE(keys,
            QStringList({ QStringLiteral("Accounts/%1/Folders").arg(id), QStringLiteral("Accounts/%1/Multifolders/7").arg(id) }));

        auto folderMan = FolderMan::instance();
        // The two are new and moved.
        QCOMPARE(folderMan->setupFolders(), 2);
        QVERIFY(folderMan->folder(QStringLiteral("new")));
        QVERIFY(!folderMan->folder(QStringLiteral("gone")));
        QVERIFY(!folderMan->folder(QStringLiteral("7")));
        auto moved = folderMan->folder(QStringLiteral("moved"));
        QVERIFY(moved);
        // The journal now has a relative name, which places it in the folder's own directory
        // instead of oldJournalDir.
        QVERIFY(moved->definition().journalPath.startsWith(QStringLiteral(".sync_")));
        QVERIFY(QFile::exists(moved->journalDb()->databaseFilePath()));
        // SQLite keeps recent changes in the -wal file until they are merged into the database, so
        // it has to move together with the journal.
        QVERIFY(QFile::exists(moved->journalDb()->databaseFilePath() + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(oldJournalDir + QStringLiteral("/old.db")));
        // The version-14 folder keeps its settings and its alias.
        QCOMPARE(setting(QStringLiteral("Accounts/%1/Multifolders/7/version").arg(id)).toInt(), 14);
        QCOMPARE(add(alice, QStringLiteral("6"))->alias(), QStringLiteral("6"));
        // 7 belongs to the skipped folder and is blocked although no such folder is loaded, so the
        // count goes from 6 to 8. Handing out 7 would mix the new folder with the stored one.
        QCOMPARE(add(alice, QStringLiteral("6"))->alias(), QStringLiteral("8"));
    }

    // A folder whose virtual-file plug-in cannot be loaded comes back unable
    // to sync, says so in its state, and keeps its stored mode through a
    // pause and a resume; a new one is refused.
    void testRestoreWithoutVfsPlugin()
    {
        auto alice = account();
        const auto id = alice->account()->id();
        writeSettings(QStringLiteral("[Accounts]\n%1\\FoldersWithPlaceholders\\cf\\localPath=%2\n"
                                     "%1\\FoldersWithPlaceholders\\cf\\virtualFilesMode=wincfapi\n")
                          .arg(id, newDir()));
        // Off still gets its real plug-in; for other modes the factory returns null, as if the
        // plug-in were not installed.
        FolderMan::setVfsFactoryForTest([](Vfs::Mode mode) { return mode == Vfs::Off ? createVfsFromPlugin(Vfs::Off) : nullptr; });
        auto folderMan = FolderMan::instance();
        QCOMPARE(folderMan->setupFolders(), 1);
        auto folder = folderMan->folder(QStringLiteral("cf"));
        QVERIFY(folder);
        // Reads the file at each call, so it shows what was really saved and not what the folder
        // holds in memory.
        const auto storedMode = [&] {
            return setting(QStringLiteral("Accounts/%1/FoldersWithPlaceholders/cf/virtualFilesMode").arg(id)).toString();
        };
        // All four must hold together: the folder cannot sync, its status is SetupError, there is
        // a message to show, and it does not wait in the queue.
        const auto unableToSync = [&] {
            return !folder->canSync() && folder->syncResult().status() == SyncResult::SetupError
                && !folder->syncResult().errorStrings().isEmpty() && !folderMan->scheduleQueue().contains(folder);
        };
        QVERIFY(unableToSync());
        QCOMPARE(storedMode(), QStringLiteral("wincfapi"));

        // Pausing and resuming must neither clear the setup error nor save another mode over the
        // stored one. Scheduling and starting directly are then both tried, and neither may begin
        // a run.
        folder->setSyncPaused(true);
        folder->setSyncPaused(false);
        folderMan->scheduleFolder(folder);
        folder->startSync();
        QVERIFY(unableToSync());
        QVERIFY(!folder->isSyncRunning());
        QCOMPARE(storedMode(), QStringLiteral("wincfapi"));

        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(newDir());
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        // Nothing is stored yet that would need keeping, so here the manager returns null instead
        // of a folder in an error state.
        QVERIFY(!folderMan->addFolder(alice, definition));
    }

    // A folder without a local path would sync the whole disk: it is left
    // in the settings but not restored.
    void testRestoreRefusesEmptyLocalPath()
    {
        auto alice = account();
        const auto id = alice->account()->id();
        const auto good = newDir();
        // Two ways of lacking a path: empty has the key without a value, missing has no localPath
        // key at all. The good entry shows that a refused neighbour does not stop the restore.
        writeSettings(QStringLiteral("[Accounts]\n"
                                     "%1\\Folders\\empty\\localPath=\n"
                                     "%1\\Folders\\empty\\targetPath=/\n"
                                     "%1\\Folders\\missing\\targetPath=/Photos\n"
                                     "%1\\Folders\\good\\localPath=%2\n")
                          .arg(id, good));
        auto folderMan = FolderMan::instance();
        QCOMPARE(folderMan->setupFolders(), 1);
        QVERIFY(folderMan->folder(QStringLiteral("good")));
        QVERIFY(!folderMan->folder(QStringLiteral("empty")));
        QVERIFY(!folderMan->folder(QStringLiteral("missing")));
        // A folder restored at the root directory would claim this path, as it would any other.
        QVERIFY(!folderMan->folderForPath(QStringLiteral("/tmp")));
        // Refused entries keep their keys, so the user's settings are not lost.
        QCOMPARE(setting(QStringLiteral("Accounts/%1/Folders/missing/targetPath").arg(id)).toString(), QStringLiteral("/Photos"));
        QVERIFY(setting(QStringLiteral("Accounts/%1/Folders/empty/targetPath").arg(id)).isValid());
    }

    void testPathValidity()
    {
        auto alice = account();
        auto folderMan = FolderMan::instance();
        const auto syncDir = newDir();
        add(alice, QStringLiteral("sync"), syncDir);
        // Carries the same user and address as the offline account.
        const QUrl aliceUrl(QStringLiteral("http://alice@127.0.0.1:9"));

        QCOMPARE(folderMan->checkPathValidityForNewFolder(QString()).first, FolderMan::PathNotUsable);
        // The parent is _local, which holds the sync directory and those of the other cases.
        QCOMPARE(folderMan->checkPathValidityForNewFolder(QFileInfo(syncDir).path()).first, FolderMan::PathContainsSyncFolder);
        QVERIFY(QDir().mkpath(syncDir + QStringLiteral("/Sub")));
        QCOMPARE(folderMan->checkPathValidityForNewFolder(syncDir + QStringLiteral("/Sub")).first, FolderMan::PathInsideSyncFolder);
        // The folder's own directory holds its journal.
        QCOMPARE(folderMan->checkPathValidityForNewFolder(syncDir).first, FolderMan::PathNotUsable);
        const auto fresh = newDir();
        // The path need not exist yet; two missing levels below an existing directory are fine.
        QCOMPARE(folderMan->checkPathValidityForNewFolder(fresh + QStringLiteral("/not/yet")).first, FolderMan::PathOk);
        QVERIFY(QFile(fresh + QStringLiteral("/.sync_0123456789ab.db")).open(QIODevice::WriteOnly));
        QVERIFY(folderMan->unsupportedConfiguration(fresh));
        QVERIFY(QFile(fresh + QStringLiteral("/._sync_0123456789ab.db")).open(QIODevice::WriteOnly));
        // Adding the second journal-like file changes the answer from true to false.
        QVERIFY(!folderMan->unsupportedConfiguration(fresh));
        QCOMPARE(folderMan->checkPathValidityForNewFolder(fresh).first, FolderMan::PathNotUsable);

        const auto base = _local.path() + QStringLiteral("/proposal");
        // The proposal does not exist on disk yet, so it is returned unchanged. Once it has been
        // created, the next call appends 2, the first number tried.
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(base, aliceUrl), base);
        QDir().mkpath(base);
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(base, aliceUrl), base + QStringLiteral("2"));
        // With 1 as the last argument an existing directory is accepted as it is.
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(base, aliceUrl, 1), base);
        // A number at the end would not lead out of the enclosing sync folder, so the proposal
        // comes back unchanged.
        QCOMPARE(folderMan->findGoodPathForNewSyncFolder(syncDir + QStringLiteral("/inner"), aliceUrl), syncDir + QStringLiteral("/inner"));

        QVERIFY(QDir().mkpath(syncDir + QStringLiteral("/Photos")));
        const auto expected = QStringList { QDir::cleanPath(syncDir) + QStringLiteral("/Photos") };
        // The search works with and without an account and with and without a leading slash, and
        // gives the same cleaned absolute path.
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("Photos"), {}), expected);
        QCOMPARE(folderMan->findFileInLocalFolders(QStringLiteral("/Photos"), alice->account()), expected);
    }

    void testSchedulingDelays()
    {
        // The values below are checked at this setting; the waits used in the other cases are
        // shorter.
        FolderMan::setSchedulingTimingsForTest(1000, 3600000);
        // Pairs of failures in a row and the delay in milliseconds. Two failures are still free,
        // then the delay rises at 3, 5 and 7 and stays at 60000 from there on.
        const QList<std::pair<int, int>> backoff = { { 0, 0 }, { 2, 0 }, { 3, 10000 }, { 4, 10000 }, { 5, 30000 }, { 6, 30000 },
            { 7, 60000 }, { 20, 60000 } };
        for (const auto &[failures, delay] : backoff) {
            QCOMPARE(FolderMan::backoffDelayMs(failures), delay);
        }
        // The expected values fit 50 times the square root of the first argument, kept between 100
        // and 60000, minus the second argument, and at least 1. So 10 gives 158, 10000 gives 5000
        // and after 3000 leaves 2000, and 3600000 would give about 94868 and is cut to 60000.
        QCOMPARE(FolderMan::nextSyncDelayMs(0, 0), 100);
        QCOMPARE(FolderMan::nextSyncDelayMs(10, 0), 158);
        QCOMPARE(FolderMan::nextSyncDelayMs(10000, 3000), 2000);
        QCOMPARE(FolderMan::nextSyncDelayMs(10000, 10000), 1);
        QCOMPARE(FolderMan::nextSyncDelayMs(3600000, 0), 60000);
        // Puts the short waits back. At the longer setting three failures mean 10000 ms, more than
        // the five seconds QTRY_VERIFY waits by default in testQueueAndStaleFolders.
        FolderMan::setSchedulingTimingsForTest(10, 3600000);
    }

    // The queue holds a folder once; a delayed enqueue and the paused list
    // never touch a folder that is gone.
    void testQueueAndStaleFolders()
    {
        auto alice = account();
        auto folderMan = FolderMan::instance();
        // With syncing off nothing is taken out of the queue, so its contents can be compared
        // exactly.
        folderMan->setSyncEnabled(false);
        auto folder = add(alice, QStringLiteral("q"));
        folderMan->scheduleFolder(folder);
        folderMan->scheduleFolder(folder);
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>({ folder }));

        // A run of a paused folder counts as failed: three make a back-off.
        const auto failThreeTimes = [&](const QString &alias) {
            auto failing = add(alice, alias);
            failing->setSyncPaused(true);
            for (int i = 0; i < 3; ++i) {
                // The argument false reports an unsuccessful run. The slot is called directly, so
                // no real run takes place.
                QMetaObject::invokeMethod(failing, "slotSyncFinished", Q_ARG(bool, false));
            }
            return failing;
        };
        auto failing = failThreeTimes(QStringLiteral("failing"));
        auto removed = failThreeTimes(QStringLiteral("removed"));
        auto marker = failThreeTimes(QStringLiteral("marker"));
        QCOMPARE(failing->consecutiveFailingSyncs(), 3);
        QVERIFY(folderMan->isFolderPaused(failing));

        // Unpausing schedules after the back-off; a second request meanwhile
        // makes a second delayed enqueue, which must find it queued.
        failing->setSyncPaused(false);
        QVERIFY(!folderMan->isFolderPaused(failing));
        folderMan->scheduleFolder(failing);
        // Removed before its delayed enqueue is due: it never comes back.
        removed->setSyncPaused(false);
        // QPointer turns null once the object is destroyed, which shows that removeFolder deletes
        // the folder at once, while its delayed enqueue is still pending.
        QPointer<Folder> guard(removed);
        folderMan->removeFolder(removed);
        QVERIFY(!guard);
        // Still only the first folder: the delayed enqueues need the event loop, which has not run
        // since they were started.
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>({ folder }));
        // The marker's delayed enqueue was started last, so it comes last.
        marker->setSyncPaused(false);
        // Runs the event loop until the marker arrives. The delays are equal, so the earlier
        // enqueues have been handled by then and the queue can be compared as a whole.
        QTRY_VERIFY(folderMan->scheduleQueue().contains(marker));
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>({ folder, failing, marker }));

        auto later = add(alice, QStringLiteral("later"));
        // A new folder may be given the memory address of the removed one, and must not be taken
        // for paused because of that.
        QVERIFY(!folderMan->isFolderPaused(later));
    }

    void testOverallStatus_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("conflictAt"); // the folder with a conflict, -1 for none
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QList<int>() << -1 << int(SyncResult::Undefined) << "Undefined state.";
        // A lone folder with a problem but no conflict and no failed file still shows as success;
        // testOverallStatusOfLeftFiles covers the failed ones.
        QTest::newRow("one problem") << QList<int> { SyncResult::Problem } << -1 << int(SyncResult::Success) << "Last sync was successful.";
        // An undefined folder counts as an error, which has no text of its own, whereas no folders
        // at all give Undefined.
        QTest::newRow("one undefined") << QList<int> { SyncResult::Undefined } << -1 << int(SyncResult::Error) << "";
        QTest::newRow("running and success") << QList<int> { SyncResult::SyncRunning, SyncResult::Success } << -1
                                             << int(SyncResult::SyncRunning) << "Sync is running.";
        QTest::newRow("paused and running") << QList<int> { SyncResult::Paused, SyncResult::SyncRunning } << -1 << int(SyncResult::Paused)
                                            << "Sync is paused.";
        QTest::newRow("both not started") << QList<int> { SyncResult::NotYetStarted, SyncResult::NotYetStarted } << -1
                                          << int(SyncResult::NotYetStarted) << "Waiting to start syncing.";
        QTest::newRow("error wins") << QList<int> { SyncResult::Success, SyncResult::SetupError } << -1 << int(SyncResult::Error) << "";
        // A conflict is a problem, in the status as in the icon.
        QTest::newRow("one with a conflict") << QList<int> { SyncResult::Success } << 0 << int(SyncResult::Problem)
                                             << "Sync finished with unresolved conflicts.";
        QTest::newRow("conflict in the second") << QList<int> { SyncResult::Success, SyncResult::Problem } << 1 << int(SyncResult::Problem)
                                                << "Sync finished with unresolved conflicts.";
        QTest::newRow("one running, its progress") << QList<int> { SyncResult::SyncRunning } << -1 << int(SyncResult::SyncRunning)
                                                   << "Syncing 1 of 2 (A few seconds left)";
    }

    // The tray's status, conflict flag and text of a set of folders; one
    // folder alone shows its own run's progress.
    void testOverallStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, conflictAt);
        QFETCH(int, expected);
        QFETCH(QString, text);
        auto alice = account();
        QList<Folder *> folders;
        for (int status : std::as_const(statuses)) {
            auto folder = add(alice, QString());
            // Pausing goes through the folder's own switch, since paused is a setting of the
            // folder and not just the result of a run.
            if (status == SyncResult::Paused) {
                folder->setSyncPaused(true);
            } else {
                folder->setSyncResultStatus(static_cast<SyncResult::Status>(status));
            }
            folders.append(folder);
        }
        if (conflictAt >= 0) {
            // The conflict is reported as a run would report it, by alias through the dispatcher,
            // so the folder itself has to pick it up.
            emit ProgressDispatcher::instance()->folderConflicts(folders.at(conflictAt)->alias(),
                { QStringLiteral("a (conflicted copy 2024-01-01 101010).txt") });
        }
        if (folders.size() == 1 && statuses.first() == SyncResult::SyncRunning) {
            // Two items to remove, the first under way.
            auto progress = folders.first()->syncEngine().progressInfo();
            progress->_runStatus = ProgressInfo::Propagating;
            for (const auto name : { "a.txt", "b.txt" }) {
                SyncFileItem item;
                item._file = QString::fromLatin1(name);
                item._instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
                item._type = DorvEnums::ItemTypeFile;
                // Both files go into the total, but only a.txt becomes the current item, with
                // nothing of it done yet. That gives the "1 of 2" in the expected text.
                progress->adjustTotalsForFile(item);
                if (item._file == QLatin1String("a.txt")) {
                    progress->setProgressItem(item, 0);
                }
            }
        }
        // The outputs start with values that no row expects: SetupError does not appear in the
        // expected column, and conflicts starts as the opposite of the right answer. An output
        // left untouched therefore fails the case.
        SyncResult::Status status = SyncResult::SetupError;
        bool conflicts = conflictAt < 0;
        ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
        QCOMPARE(int(status), expected);
        QCOMPARE(conflicts, conflictAt >= 0);
        QCOMPARE(FolderMan::trayTooltipStatusString(status, conflicts, false, progress), text);
    }

    // A run that left a failed or blacklisted file is an error in the tray,
    // alone or beside a good folder, while a merely ignored file is not.
    void testOverallStatusOfLeftFiles()
    {
        auto alice = account();
        const auto runWith = [&](SyncFileItem::Status itemStatus) {
            auto folder = add(alice, QString());
            // The helper ends both runs with the status Problem, so the tray can tell them apart
            // only by the status of the item left behind.
            Test::finishRunLeavingFile(folder, itemStatus);
            return folder;
        };
        const auto ignored = runWith(SyncFileItem::FileIgnored);
        const auto blacklisted = runWith(SyncFileItem::BlacklistedError);
        const auto good = add(alice, QString());
        good->setSyncResultStatus(SyncResult::Success);
        // Each kind is tried alone and beside a good folder, because one folder and several could
        // be summed up in different ways.
        const QList<QPair<QList<Folder *>, SyncResult::Status>> cases {
            { { ignored }, SyncResult::Success },
            { { blacklisted }, SyncResult::Error },
            { { good, ignored }, SyncResult::Success },
            { { good, blacklisted }, SyncResult::Error },
        };
        for (const auto &[folders, expected] : cases) {
            auto status = SyncResult::Undefined;
            // Starts as true so that the call has to clear it: a file left behind is not a
            // conflict.
            bool conflicts = true;
            ProgressInfo *progress = nullptr;
            FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
            QCOMPARE(status, expected);
            QVERIFY(!conflicts);
        }
    }

    void testTooltip()
    {
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Undefined, false, false, nullptr), QStringLiteral("Undefined state."));
        // An error has no tooltip text of its own here, so the result is empty.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Error, false, false, nullptr), QString());
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::SyncRunning, false, false, nullptr), QStringLiteral("Sync is running."));
        // The conflict replaces the success text, and the paused flag adds its note in parentheses
        // instead of replacing the status.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Success, true, true, nullptr),
            QStringLiteral("Sync finished with unresolved conflicts. (Sync is paused)"));
    }

    // A remote wipe removes the account's folders with their files and
    // settings, keeps the other account's, and reports after the list.
    void testWipeAccount()
    {
        auto alice = account();
        // A successful wipe deletes the account: keep its state for the checks below.
        const AccountStatePtr keepAlice(alice);
        auto bob = account(QStringLiteral("bob"));
        auto folderMan = FolderMan::instance();
        auto first = add(alice, QStringLiteral("w1"));
        auto second = add(alice, QStringLiteral("w2"));
        auto kept = add(bob, QStringLiteral("kept"));
        // Copied before the wipe, because the folder objects are gone afterwards and must not be
        // asked for their paths.
        const QStringList wiped { first->path(), second->path() };
        // A file below a subdirectory makes sure that the whole tree has to be removed, not just
        // an empty directory.
        QVERIFY(Test::FolderFixture::writeLocal(first->path() + QStringLiteral("sub/file.txt"), "data"));

        QStringList order;
        // The two connections write into one list, which shows the order between the signals; a
        // spy on each would only count them.
        connect(folderMan, &FolderMan::folderListChanged, this, [&] { order << QStringLiteral("list"); });
        QSignalSpy done(folderMan, &FolderMan::wipeDone);
        connect(folderMan, &FolderMan::wipeDone, this, [&] { order << QStringLiteral("done"); });
        folderMan->slotWipeFolderForAccount(alice);
        QCOMPARE(order, QStringList({ QStringLiteral("list"), QStringLiteral("done") }));
        QCOMPARE(done.count(), 1);
        // The second argument of wipeDone tells whether the wipe succeeded.
        QCOMPARE(done.first().at(1).toBool(), true);
        QCOMPARE(folderMan->map().values(), QList<Folder *>({ kept }));
        for (const auto &path : wiped) {
            QVERIFY(!QFileInfo::exists(path));
        }
        QVERIFY(QFileInfo::exists(kept->path()));
        QVERIFY(!setting(QStringLiteral("Accounts/%1/Folders/w1/localPath").arg(alice->account()->id())).isValid());

        // Nothing left to wipe reports false.
        folderMan->slotWipeFolderForAccount(alice);
        // The signal comes even when there was nothing to do, so whoever waits for an answer gets
        // one.
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.last().at(1).toBool(), false);
        // The lambdas write into the local list order, while this test object lives on. Left
        // connected, they would touch a dead variable when a later case changes the folder list.
        disconnect(folderMan, nullptr, this, nullptr);
    }

    // A lock request's success asks for a run of the folder that made it,
    // and only of that folder, only for that file, through the queue: no
    // run starts beside another, and a paused folder stays paused.
    // A wipe removes only trees that no remaining folder uses: not the
    // directory another account syncs too, nor one around or inside a
    // folder of another account; it reports that data stayed.
    void testWipeKeepsTreesOfOtherFolders()
    {
        auto alice = account();
        const AccountStatePtr keepAlice(alice);
        auto bob = account(QStringLiteral("bob"));
        auto folderMan = FolderMan::instance();
        // Two kinds of overlap: shared is synced by both accounts, while outer belongs to alice
        // and has one of bob's folders inside it.
        const auto shared = newDir();
        const auto outer = newDir();
        auto aliceShared = add(alice, QStringLiteral("a-shared"), shared);
        auto aliceOuter = add(alice, QStringLiteral("a-outer"), outer);
        auto bobShared = add(bob, QStringLiteral("b-shared"), shared);
        QVERIFY(QDir().mkpath(outer + QStringLiteral("/inner")));
        auto bobInner = add(bob, QStringLiteral("b-inner"), outer + QStringLiteral("/inner"));
        QVERIFY(aliceShared && aliceOuter && bobShared && bobInner);
        QVERIFY(Test::FolderFixture::writeLocal(shared + QStringLiteral("/bob.txt"), "bob's"));
        QVERIFY(Test::FolderFixture::writeLocal(outer + QStringLiteral("/inner/bob.txt"), "bob's"));

        QSignalSpy done(folderMan, &FolderMan::wipeDone);
        folderMan->slotWipeFolderForAccount(alice);
        QCOMPARE(done.count(), 1);
        // Data stayed on disk, so the wipe is not reported as complete, although alice's folders
        // are gone from the manager.
        QCOMPARE(done.first().at(1).toBool(), false);
        QCOMPARE(folderMan->map().values(), QList<Folder *>({ bobInner, bobShared }));
        QCOMPARE(Test::FolderFixture::readLocal(shared + QStringLiteral("/bob.txt")), QByteArray("bob's"));
        QCOMPARE(Test::FolderFixture::readLocal(outer + QStringLiteral("/inner/bob.txt")), QByteArray("bob's"));
    }

    // Answers to lock requests are emitted by hand on the account, which both folders share. What
    // counts is which folder asked, for which file, and whether the reported state is the one it
    // asked for.
    void testLockOutcomePerRequest()
    {
        auto alice = account();
        auto folderMan = FolderMan::instance();
        // Runs wait in the queue, where the requests show.
        folderMan->setSyncEnabled(false);
        auto folder = add(alice, QStringLiteral("locks"));
        auto paused = add(alice, QStringLiteral("paused"));
        // Both folders hold a record for the same relative path, so the path alone cannot tell
        // whose request was answered.
        for (auto f : { folder, paused }) {
            SyncJournalFileRecord record;
            record._path = "doc.odt";
            record._type = DorvEnums::ItemTypeFile;
            record._etag = "e1";
            record._fileId = "100";
            record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
            QVERIFY(f->journalDb()->setFileRecord(record));
        }
        paused->setSyncPaused(true);

        // Takes absolute paths, whereas the answers below name the file relative to the remote
        // root, as in /doc.odt.
        folder->slotLockedFilesFound({ folder->path() + QStringLiteral("doc.odt") });
        const auto account = alice->account();
        // Neither answer fits: the first names another file, the second the right file but as
        // unlocked. The request stays open after both.
        emit account->lockFileRequestFinished(QStringLiteral("/other.odt"), SyncFileItemEnums::LockStatus::LockedItem, true, QString());
        emit account->lockFileRequestFinished(QStringLiteral("/doc.odt"), SyncFileItemEnums::LockStatus::UnlockedItem, true, QString());
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        emit account->lockFileRequestFinished(QStringLiteral("/doc.odt"), SyncFileItemEnums::LockStatus::LockedItem, true, QString());
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>({ folder }));
        // Queued, not started: the status shows a folder waiting for its turn.
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
        QVERIFY(!folder->isSyncRunning());

        // The request was answered: a second answer finds nobody listening.
        {
            // The queue cannot show a second reaction, since it already holds the folder and takes
            // it only once. The log would show the attempt, and the extra scope limits the capture
            // to this one signal.
            Test::LogCapture log;
            emit account->lockFileRequestFinished(QStringLiteral("/doc.odt"), SyncFileItemEnums::LockStatus::LockedItem, true, QString());
            QVERIFY(!log.contains(QtInfoMsg, { QStringLiteral("Schedule folder"), folder->alias() }));
        }

        paused->slotLockedFilesFound({ paused->path() + QStringLiteral("doc.odt") });
        // This time the paused folder made the request, so it is the one that hears the answer; it
        // must neither resume nor enter the queue.
        emit account->lockFileRequestFinished(QStringLiteral("/doc.odt"), SyncFileItemEnums::LockStatus::LockedItem, true, QString());
        QVERIFY(paused->syncPaused());
        QCOMPARE(paused->syncResult().status(), SyncResult::Paused);
        QVERIFY(!paused->isSyncRunning());
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>({ folder }));
    }
};

// The .moc include has to stay below the class, since the meta-object code it brings in needs the
// full definition.
QUILLMOOR_GUI_TEST_MAIN(TestFolderMan)
#include "tst_folderman.moc"
