/*
 * Checks ConfigFile: where the settings live, what each reader answers for an empty and for a
 * filled file, and how the file, system defaults and policies from the registry rank. Tables of
 * KeyCase entries pair a reader with its expected value, and countMismatches() runs a table
 * against a fresh ConfigFile. The choice of folder and the migration phase are kept in static
 * state, so tests of these run in forked children and report through the exit code. The two folder
 * tests have to come first, before init() picks a folder for good. The other tests get a new
 * folder and new registry files each.
 */
#include "configfile.h"
#include "excludedfiles.h"
#include "guitestmain.h"
#include "platform/registry.h"
#include "theme.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;
using namespace std::chrono_literals;
using Platform::Registry;

namespace {

// Values below this key override the settings file.
const QString policyKey = QStringLiteral("Software\\Policies\\Quill&Moor\\Quillmoor");
// System defaults, which mostly fill what the file lacks; testUpdateCheckChain() shows a case
// where one beats a value in the file.
const QString defaultsKey = QStringLiteral("Software\\Quill&Moor\\Quillmoor");

// Strings are stored as strings and everything else as a DWORD by way of toInt(), so a boolean has
// to be passed as 0 or 1.
void setRegistryValue(Registry::Hive hive, const QString &key, const QString &name, const QVariant &value)
{
    const auto data = value.typeId() == QMetaType::QString ? Registry::stringValue(value.toString())
                                                           : Registry::dwordValue(static_cast<quint32>(value.toInt()));
    QCOMPARE(Registry::writeValue(hive, key, name, data), Registry::Success);
}

// Runs `check` in a child process with its own copy of the static state;
// the child's exit code is the number of failed checks.
int inChild(const std::function<int()> &check)
{
    // The child starts with a copy of the parent's memory. Changes to variables and environment
    // stay in the child, while files it writes are seen by the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit() skips exit handlers and static destructors, so the child neither goes on with
        // the test run nor tears down objects that the parent still uses. An exit code holds eight
        // bits, so the count has to stay below 256.
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed, by a crash for example, has no exit code of its own. 100 makes it
    // count as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// One expected answer of ConfigFile: how to read it and what it should be.
struct KeyCase
{
    // Used for the warning in countMismatches(), not to look the key up;
    // "newBigFolderSizeLimit.enabled", for example, stands for one half of a pair.
    const char *name;
    // Calls the accessor and wraps its result, so that accessors of different types fit into one
    // list.
    std::function<QVariant(ConfigFile &)> read;
    QVariant expected;
};

// Every reading accessor with its built-in default.
QList<KeyCase> defaultCases(const ConfigFile &cfg)
{
    // Durations are compared as a count of milliseconds: 7200000 is two hours and 36000000 is ten.
    const auto ms = [](std::chrono::milliseconds value) { return QVariant(qint64(value.count())); };
    // The log folder is the one default that depends on the folder in use, hence the cfg
    // parameter. configPath() already ends in a slash and the strings are compared literally, so
    // the expected path has two slashes before "logs".
    return {
        { "remotePollInterval", [ms](ConfigFile &c) { return ms(c.remotePollInterval()); }, qint64(30000) },
        { "forceSyncInterval", [ms](ConfigFile &c) { return ms(c.forceSyncInterval()); }, qint64(7200000) },
        { "fullLocalDiscoveryInterval", [ms](ConfigFile &c) { return ms(c.fullLocalDiscoveryInterval()); }, qint64(3600000) },
        { "notificationRefreshInterval", [ms](ConfigFile &c) { return ms(c.notificationRefreshInterval()); }, qint64(60000) },
        { "updateCheckInterval", [ms](ConfigFile &c) { return ms(c.updateCheckInterval()); }, qint64(36000000) },
        { "autoUpdateCheck", [](ConfigFile &c) { return QVariant(c.autoUpdateCheck()); }, true },
        { "skipUpdateCheck", [](ConfigFile &c) { return QVariant(c.skipUpdateCheck()); }, false },
        { "confirmExternalStorage", [](ConfigFile &c) { return QVariant(c.confirmExternalStorage()); }, true },
        { "newBigFolderSizeLimit.enabled", [](ConfigFile &c) { return QVariant(c.newBigFolderSizeLimit().first); }, true },
        { "newBigFolderSizeLimit.size", [](ConfigFile &c) { return QVariant(c.newBigFolderSizeLimit().second); }, qint64(500) },
        { "useNewBigFolderSizeLimit", [](ConfigFile &c) { return QVariant(c.useNewBigFolderSizeLimit()); }, true },
        { "notifyExistingFoldersOverLimit", [](ConfigFile &c) { return QVariant(c.notifyExistingFoldersOverLimit()); }, false },
        { "stopSyncingExistingFoldersOverLimit", [](ConfigFile &c) { return QVariant(c.stopSyncingExistingFoldersOverLimit()); }, false },
        { "moveToTrash", [](ConfigFile &c) { return QVariant(c.moveToTrash()); }, false },
        { "showConfigBackupWarning", [](ConfigFile &c) { return QVariant(c.showConfigBackupWarning()); }, false },
        { "showMainDialogAsNormalWindow", [](ConfigFile &c) { return QVariant(c.showMainDialogAsNormalWindow()); }, false },
        { "Proxy/type", [](ConfigFile &c) { return QVariant(c.proxyType()); }, 0 },
        { "Proxy/host", [](ConfigFile &c) { return QVariant(c.proxyHostName()); }, QString() },
        { "Proxy/port", [](ConfigFile &c) { return QVariant(c.proxyPort()); }, 0 },
        { "Proxy/needsAuth", [](ConfigFile &c) { return QVariant(c.proxyNeedsAuth()); }, false },
        { "Proxy/user", [](ConfigFile &c) { return QVariant(c.proxyUser()); }, QString() },
        { "BWLimit/useUploadLimit", [](ConfigFile &c) { return QVariant(c.useUploadLimit()); }, 0 },
        { "BWLimit/useDownloadLimit", [](ConfigFile &c) { return QVariant(c.useDownloadLimit()); }, 0 },
        { "BWLimit/uploadLimit", [](ConfigFile &c) { return QVariant(c.uploadLimit()); }, 10 },
        { "BWLimit/downloadLimit", [](ConfigFile &c) { return QVariant(c.downloadLimit()); }, 80 },
        { "chunkSize", [](ConfigFile &c) { return QVariant(c.chunkSize()); }, qint64(104857600) },
        { "minChunkSize", [](ConfigFile &c) { return QVariant(c.minChunkSize()); }, qint64(5242880) },
        { "maxChunkSize", [](ConfigFile &c) { return QVariant(c.maxChunkSize()); }, qint64(104857600) },
        { "targetChunkUploadDuration", [ms](ConfigFile &c) { return ms(c.targetChunkUploadDuration()); }, qint64(60000) },
        { "timeout", [](ConfigFile &c) { return QVariant(c.timeout()); }, 300 },
        { "deleteFilesThreshold", [](ConfigFile &c) { return QVariant(c.deleteFilesThreshold()); }, 100 },
        { "promptDeleteAllFiles", [](ConfigFile &c) { return QVariant(c.promptDeleteFiles()); }, false },
        { "clientVersion", [](ConfigFile &c) { return QVariant(c.clientVersionString()); }, QString() },
        { "clientPreviousVersion", [](ConfigFile &c) { return QVariant(c.clientPreviousVersionString()); }, QString() },
        { "logDir", [](ConfigFile &c) { return QVariant(c.logDir()); }, cfg.configPath() + QStringLiteral("/logs") },
        { "logToTemporaryLogDir", [](ConfigFile &c) { return QVariant(c.automaticLogDir()); }, false },
        { "logDebug", [](ConfigFile &c) { return QVariant(c.logDebug()); }, false },
        { "logExpire", [](ConfigFile &c) { return QVariant(c.logExpire()); }, 24 },
        { "logFlush", [](ConfigFile &c) { return QVariant(c.logFlush()); }, false },
        { "isVfsEnabled", [](ConfigFile &c) { return QVariant(c.isVfsEnabled()); }, false },
        { "launchOnSystemStartup", [](ConfigFile &c) { return QVariant(c.launchOnSystemStartup()); }, true },
        { "monoIcons", [](ConfigFile &c) { return QVariant(c.monoIcons()); }, false },
        { "optionalServerNotifications", [](ConfigFile &c) { return QVariant(c.optionalServerNotifications()); }, true },
        { "showCallNotifications", [](ConfigFile &c) { return QVariant(c.showCallNotifications()); }, true },
        { "showChatNotifications", [](ConfigFile &c) { return QVariant(c.showChatNotifications()); }, true },
        { "showQuotaWarningNotifications", [](ConfigFile &c) { return QVariant(c.showQuotaWarningNotifications()); }, true },
        // No file manager navigation pane outside Windows 10 and later.
        { "showInExplorerNavigationPane", [](ConfigFile &c) { return QVariant(c.showInExplorerNavigationPane()); }, false },
        { "showExperimentalOptions", [](ConfigFile &c) { return QVariant(c.showExperimentalOptions()); }, false },
        { "language", [](ConfigFile &c) { return QVariant(c.language()); }, QString() },
        { "lastSelectedAccount", [](ConfigFile &c) { return QVariant(c.lastSelectedAccount()); }, 0u },
        { "overrideServerUrl", [](ConfigFile &c) { return QVariant(c.overrideServerUrl()); }, QString() },
        { "overrideLocalDir", [](ConfigFile &c) { return QVariant(c.overrideLocalDir()); }, QString() },
        { "macFileProviderModeEnabled", [](ConfigFile &c) { return QVariant(c.macFileProviderModeEnabled()); }, false },
        { "macFileProviderModeEnabledIsSet", [](ConfigFile &c) { return QVariant(c.macFileProviderModeEnabledIsSet()); }, false },
        { "fileProviderDomainsAppSandboxMigrationCompleted",
            [](ConfigFile &c) { return QVariant(c.fileProviderDomainsAppSandboxMigrationCompleted()); }, false },
        { "certificatePath", [](ConfigFile &c) { return QVariant(c.certificatePath()); }, QString() },
        { "serverHasValidSubscription", [](ConfigFile &c) { return QVariant(c.serverHasValidSubscription()); }, false },
        { "desktopEnterpriseChannel", [](ConfigFile &c) { return QVariant(c.desktopEnterpriseChannel()); }, QStringLiteral("stable") },
        { "hasDesktopEnterpriseChannel", [](ConfigFile &c) { return QVariant(c.hasDesktopEnterpriseChannel()); }, false },
        { "currentUpdateChannel", [](ConfigFile &c) { return QVariant(c.currentUpdateChannel()); }, QStringLiteral("stable") },
    };
}

// Writes a value other than the default for every key that has a setter.
void writeAllKeys(ConfigFile &cfg)
{
    // 45 seconds lies above the smallest interval the setter accepts. A value below five seconds
    // would be dropped and the default would be read back.
    cfg.setRemotePollInterval(45s);
    cfg.setAutoUpdateCheck(false);
    cfg.setSkipUpdateCheck(true);
    cfg.setConfirmExternalStorage(false);
    cfg.setNewBigFolderSizeLimit(false, 1234);
    cfg.setNotifyExistingFoldersOverLimit(true);
    // Unset, this option follows the one above, which has just become true. Writing false
    // therefore shows that a value of its own wins.
    cfg.setStopSyncingExistingFoldersOverLimit(false);
    cfg.setMoveToTrash(true);
    cfg.setProxyType(0); // no host, port or password written
    cfg.setUseUploadLimit(1);
    // The limit switches are numbers, not booleans, and a negative value has to survive as well.
    cfg.setUseDownloadLimit(-1);
    cfg.setUploadLimit(11);
    cfg.setDownloadLimit(81);
    cfg.setDeleteFilesThreshold(7);
    cfg.setPromptDeleteFiles(true);
    cfg.setClientVersionString(QStringLiteral("34.0.4 (build 1)"));
    cfg.setClientPreviousVersionString(QStringLiteral("34.0.3"));
    cfg.setLogDir(QStringLiteral("/var/log/x"));
    cfg.setAutomaticLogDir(true);
    cfg.setLogDebug(true);
    cfg.setLogExpire(5);
    cfg.setLogFlush(true);
    cfg.setVfsEnabled(true);
    cfg.setLaunchOnSystemStartup(false);
    cfg.setMonoIcons(true);
    cfg.setOptionalServerNotifications(false);
    cfg.setShowCallNotifications(false);
    cfg.setShowChatNotifications(false);
    cfg.setShowQuotaWarningNotifications(false);
    cfg.setShowInExplorerNavigationPane(true);
    cfg.setLanguage(QStringLiteral("de"));
    cfg.setLastSelectedAccount(3);
    cfg.setOverrideServerUrl(QStringLiteral("https://o.example"));
    cfg.setOverrideLocalDir(QStringLiteral("/data/sync"));
    cfg.setMacFileProviderModeEnabled(true);
    cfg.setFileProviderDomainsAppSandboxMigrationCompleted(true);
    cfg.setCertificatePath(QStringLiteral("/etc/client.p12"));
    cfg.setServerHasValidSubscription(true);
    cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
    cfg.setUpdateChannel(QStringLiteral("beta")); // refused: branded builds know only the default
}

// What each reader answers after writeAllKeys().
QList<KeyCase> writtenKeyCases()
{
    // This table mirrors writeAllKeys(), so a value changed there must be changed here too. The
    // empty proxy host and the channel "stable" stand for writes that were left out or refused.
    const auto ms = [](std::chrono::milliseconds value) { return QVariant(qint64(value.count())); };
    return {
        { "remotePollInterval", [ms](ConfigFile &c) { return ms(c.remotePollInterval()); }, qint64(45000) },
        { "autoUpdateCheck", [](ConfigFile &c) { return QVariant(c.autoUpdateCheck()); }, false },
        { "skipUpdateCheck", [](ConfigFile &c) { return QVariant(c.skipUpdateCheck()); }, true },
        { "confirmExternalStorage", [](ConfigFile &c) { return QVariant(c.confirmExternalStorage()); }, false },
        { "newBigFolderSizeLimit.enabled", [](ConfigFile &c) { return QVariant(c.newBigFolderSizeLimit().first); }, false },
        { "newBigFolderSizeLimit.size", [](ConfigFile &c) { return QVariant(c.newBigFolderSizeLimit().second); }, qint64(1234) },
        { "notifyExistingFoldersOverLimit", [](ConfigFile &c) { return QVariant(c.notifyExistingFoldersOverLimit()); }, true },
        { "stopSyncingExistingFoldersOverLimit", [](ConfigFile &c) { return QVariant(c.stopSyncingExistingFoldersOverLimit()); }, false },
        { "moveToTrash", [](ConfigFile &c) { return QVariant(c.moveToTrash()); }, true },
        { "Proxy/host", [](ConfigFile &c) { return QVariant(c.proxyHostName()); }, QString() },
        { "BWLimit/useUploadLimit", [](ConfigFile &c) { return QVariant(c.useUploadLimit()); }, 1 },
        { "BWLimit/useDownloadLimit", [](ConfigFile &c) { return QVariant(c.useDownloadLimit()); }, -1 },
        { "BWLimit/uploadLimit", [](ConfigFile &c) { return QVariant(c.uploadLimit()); }, 11 },
        { "BWLimit/downloadLimit", [](ConfigFile &c) { return QVariant(c.downloadLimit()); }, 81 },
        { "deleteFilesThreshold", [](ConfigFile &c) { return QVariant(c.deleteFilesThreshold()); }, 7 },
        { "promptDeleteAllFiles", [](ConfigFile &c) { return QVariant(c.promptDeleteFiles()); }, true },
        { "clientVersion", [](ConfigFile &c) { return QVariant(c.clientVersionString()); }, QStringLiteral("34.0.4 (build 1)") },
        { "clientPreviousVersion", [](ConfigFile &c) { return QVariant(c.clientPreviousVersionString()); }, QStringLiteral("34.0.3") },
        { "logDir", [](ConfigFile &c) { return QVariant(c.logDir()); }, QStringLiteral("/var/log/x") },
        { "logToTemporaryLogDir", [](ConfigFile &c) { return QVariant(c.automaticLogDir()); }, true },
        { "logDebug", [](ConfigFile &c) { return QVariant(c.logDebug()); }, true },
        { "logExpire", [](ConfigFile &c) { return QVariant(c.logExpire()); }, 5 },
        { "logFlush", [](ConfigFile &c) { return QVariant(c.logFlush()); }, true },
        { "isVfsEnabled", [](ConfigFile &c) { return QVariant(c.isVfsEnabled()); }, true },
        { "launchOnSystemStartup", [](ConfigFile &c) { return QVariant(c.launchOnSystemStartup()); }, false },
        { "monoIcons", [](ConfigFile &c) { return QVariant(c.monoIcons()); }, true },
        { "optionalServerNotifications", [](ConfigFile &c) { return QVariant(c.optionalServerNotifications()); }, false },
        { "showCallNotifications", [](ConfigFile &c) { return QVariant(c.showCallNotifications()); }, false },
        { "showChatNotifications", [](ConfigFile &c) { return QVariant(c.showChatNotifications()); }, false },
        { "showQuotaWarningNotifications", [](ConfigFile &c) { return QVariant(c.showQuotaWarningNotifications()); }, false },
        { "showInExplorerNavigationPane", [](ConfigFile &c) { return QVariant(c.showInExplorerNavigationPane()); }, true },
        { "language", [](ConfigFile &c) { return QVariant(c.language()); }, QStringLiteral("de") },
        { "lastSelectedAccount", [](ConfigFile &c) { return QVariant(c.lastSelectedAccount()); }, 3u },
        { "overrideServerUrl", [](ConfigFile &c) { return QVariant(c.overrideServerUrl()); }, QStringLiteral("https://o.example") },
        { "overrideLocalDir", [](ConfigFile &c) { return QVariant(c.overrideLocalDir()); }, QStringLiteral("/data/sync") },
        { "macFileProviderModeEnabled", [](ConfigFile &c) { return QVariant(c.macFileProviderModeEnabled()); }, true },
        { "macFileProviderModeEnabledIsSet", [](ConfigFile &c) { return QVariant(c.macFileProviderModeEnabledIsSet()); }, true },
        { "fileProviderDomainsAppSandboxMigrationCompleted",
            [](ConfigFile &c) { return QVariant(c.fileProviderDomainsAppSandboxMigrationCompleted()); }, true },
        { "certificatePath", [](ConfigFile &c) { return QVariant(c.certificatePath()); }, QStringLiteral("/etc/client.p12") },
        { "serverHasValidSubscription", [](ConfigFile &c) { return QVariant(c.serverHasValidSubscription()); }, true },
        { "desktopEnterpriseChannel", [](ConfigFile &c) { return QVariant(c.desktopEnterpriseChannel()); }, QStringLiteral("enterprise") },
        { "currentUpdateChannel", [](ConfigFile &c) { return QVariant(c.currentUpdateChannel()); }, QStringLiteral("stable") },
    };
}

// Returns the number of wrong answers and not just a verdict, because children pass it on as their
// exit code.
int countMismatches(const QList<KeyCase> &cases)
{
    int failures = 0;
    // A new object does the reading, so the values have to come from storage and not from members
    // of the object that wrote them.
    ConfigFile cfg;
    for (const auto &keyCase : cases) {
        const QVariant actual = keyCase.read(cfg);
        if (actual != keyCase.expected) {
            // Names the entry, since the caller sees just a number.
            qWarning() << "key" << keyCase.name << "reads" << actual << "expected" << keyCase.expected;
            ++failures;
        }
    }
    return failures;
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Raised by init(), so that no two tests share a settings folder or registry file.
    int _round = 0;
    // Stays empty during the first two tests, for which init() returns early.
    QString _confDir;

    // The path is spelled out here instead of being asked from ConfigFile, so the tests also hold
    // the file name in place.
    QString settingsPath() const { return _confDir + QStringLiteral("/quillmoor.cfg"); }

private Q_SLOTS:
    // Runs in children before anything chooses the configuration folder here.
    void testConfigFolderChoice_data()
    {
        // The case of a new folder without an old one is not listed; the rows cover whether the
        // old folder is taken over.
        QTest::addColumn<bool>("oldExists");
        QTest::addColumn<bool>("newExists");
        QTest::newRow("nothing yet") << false << false;
        QTest::newRow("only the old folder") << true << false;
        QTest::newRow("both") << true << true;
    }

    void testConfigFolderChoice()
    {
        QFETCH(bool, oldExists);
        QFETCH(bool, newExists);
        // Each row works below a folder of its own, "choice-1-0" for example, so nothing is left
        // over from the row before.
        const QString base = _dir.filePath(QStringLiteral("choice-%1-%2").arg(oldExists).arg(newExists));

        const int failures = inChild([&]() {
            // Must be set before the first ConfigFile is made, since the folder is chosen from
            // these variables. The parent's environment is not touched.
            qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
            qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
            const QString oldFolder = base + QStringLiteral("/data/Quillmoor");
            const QString newFolder = base + QStringLiteral("/config/Quillmoor");
            if (oldExists) {
                // The language tells later whether the settings were taken over, and the nested
                // file tells whether the copy includes subfolders.
                Test::writeFile(oldFolder + QStringLiteral("/quillmoor.cfg"), "[General]\nlanguage=fr\n");
                Test::writeFile(oldFolder + QStringLiteral("/sub/deeper/x.db"), "db");
            }
            if (newExists) {
                // The new folder is left empty: its mere existence has to stop the copy.
                QDir().mkpath(newFolder);
            }
            // Each check that fails adds one. QVERIFY would report inside the child, where the
            // parent does not see it, so plain counting is used.
            int bad = 0;
            ConfigFile cfg;
            bad += cfg.configPath() != newFolder + QLatin1Char('/');
            bad += cfg.configFile() != newFolder + QStringLiteral("/quillmoor.cfg");
            // Of the three rows this holds only for "only the old folder". With both folders
            // present the new one wins and the language stays unset.
            const bool copied = oldExists && !newExists;
            // In the row "nothing yet", asking for the paths must not create the folder.
            bad += QFileInfo::exists(newFolder) != (oldExists || newExists);
            bad += QFile::exists(newFolder + QStringLiteral("/sub/deeper/x.db")) != copied;
            bad += (cfg.language() == QStringLiteral("fr")) != copied;
            bad += QFile::exists(oldFolder + QStringLiteral("/quillmoor.cfg")) != oldExists; // left alone
            return bad;
        });
        QCOMPARE(failures, 0);
    }

    void testSettingsKeepKeysThroughFolderMigration()
    {
        // Settings written in the old folder and read after the move keep
        // every value, and an empty file reads the defaults.
        const QString base = _dir.filePath(QStringLiteral("migrate"));
        // Set in the parent, so both children inherit the same data folder. It is put back at the
        // end of the test.
        qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
        const int written = inChild([&]() {
            // Here the old folder is the configuration folder.
            qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/data")).toUtf8());
            // With both variables pointing to the same place, the folder written here is the one
            // that the second child sees as the old folder.
            ConfigFile writer;
            if (writer.configPath() != base + QStringLiteral("/data/Quillmoor/")) {
                // A marker for a wrong folder. The table has 42 entries, so a count of mismatches
                // cannot be mistaken for it; the same goes for 60 below.
                return 50;
            }
            writeAllKeys(writer);
            return countMismatches(writtenKeyCases());
        });
        // Has to hold before the second half means anything: the values are right in the old
        // folder before they are moved.
        QCOMPARE(written, 0);
        QVERIFY(QFile::exists(base + QStringLiteral("/data/Quillmoor/quillmoor.cfg")));

        // A fresh start finds only the old folder and moves in.
        const int read = inChild([&]() {
            // The new configuration folder does not exist yet, so the first use of ConfigFile
            // takes the old one over, as in testConfigFolderChoice().
            qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
            ConfigFile reader;
            if (reader.configPath() != base + QStringLiteral("/config/Quillmoor/")) {
                return 60;
            }
            // The same table passes before and after the move, so no key is lost or renamed on the
            // way.
            return countMismatches(writtenKeyCases());
        });
        QCOMPARE(read, 0);
        // The parent's own variable was changed above, and the tests that follow expect the
        // isolated home again.
        qputenv("XDG_DATA_HOME", (Test::isolatedHome() + QStringLiteral("/.local/share")).toUtf8());
    }

    void init()
    {
        // The first tests choose the configuration folder themselves.
        if (QByteArray(QTest::currentTestFunction()).startsWith("testConfigFolder")
            || QByteArray(QTest::currentTestFunction()).startsWith("testSettingsKeep")) {
            // Calling setConfDir() here would fix the folder in the static state that the children
            // inherit, and they could no longer choose one themselves. A further test of this kind
            // needs a matching name and a place among the first slots.
            return;
        }
        _confDir = _dir.filePath(QStringLiteral("conf%1").arg(++_round));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        // New hive files keep policies and defaults set by one test away from the next.
        Registry::setHiveFile(Registry::CurrentUser, _dir.filePath(QStringLiteral("user%1.ini").arg(_round)));
        Registry::setHiveFile(Registry::LocalMachine, _dir.filePath(QStringLiteral("machine%1.ini").arg(_round)));
    }

    void testSetConfDir()
    {
        // An empty path is refused instead of falling back to some default.
        QVERIFY(!ConfigFile::setConfDir(QString()));
        const QString fresh = _dir.filePath(QStringLiteral("fresh/nested"));
        // The folder is two levels deep and neither level exists, so setConfDir() has to create
        // the whole path.
        QVERIFY(ConfigFile::setConfDir(fresh));
        QVERIFY(QFileInfo(fresh).isDir());
        QCOMPARE(ConfigFile().configPath(), fresh + QLatin1Char('/'));
        QVERIFY(Test::writeFile(_dir.filePath(QStringLiteral("plainfile")), "x"));
        // A plain file cannot serve as the folder. The call fails and the folder set before stays
        // in use, as the next check shows.
        QVERIFY(!ConfigFile::setConfDir(_dir.filePath(QStringLiteral("plainfile"))));
        QCOMPARE(ConfigFile().configPath(), fresh + QLatin1Char('/'));
        // exists() is about the settings file, not the folder: it turns true with the first value
        // written.
        QVERIFY(!ConfigFile().exists());
        ConfigFile().setLanguage(QStringLiteral("x"));
        QVERIFY(ConfigFile().exists());
    }

    void testDefaultsOfEmptyFile()
    {
        ConfigFile cfg;
        // The folder comes from init() and holds no settings yet, so each answer has to be the
        // built-in default.
        QCOMPARE(countMismatches(defaultCases(cfg)), 0);
    }

    void testWrittenKeysReadBack()
    {
        ConfigFile cfg;
        writeAllKeys(cfg);
        QCOMPARE(countMismatches(writtenKeyCases()), 0);
        // The layout other tools and older versions read.
        QSettings raw(settingsPath(), QSettings::IniFormat);
        // Reads past ConfigFile to pin the layout. Some keys sit in the group "Quillmoor", others
        // in groups like "BWLimit" or at the top level, as newBigFolderSizeLimit does below.
        QCOMPARE(raw.value(QStringLiteral("Quillmoor/remotePollInterval")).toLongLong(), qint64(45000));
        QCOMPARE(raw.value(QStringLiteral("Quillmoor/autoUpdateCheck")).toBool(), false);
        QCOMPARE(raw.value(QStringLiteral("BWLimit/uploadLimit")).toInt(), 11);
        QCOMPARE(raw.value(QStringLiteral("Proxy/type")).toInt(), 0);
        // Proxy type 0 writes the type alone. An empty host key would otherwise be left in the
        // file.
        QVERIFY(!raw.contains(QStringLiteral("Proxy/host")));
        // The refused channel must leave no trace, not even the default value.
        QVERIFY(!raw.contains(QStringLiteral("updateChannel")));
        QCOMPARE(raw.value(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), qint64(1234));
    }

    void testIntervalBounds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("read");

        // The bounds do not all work alike. A poll interval below 5000 ms gives the default of
        // 30000, not the bound itself, while the other readers raise the value to their smallest
        // allowed one.
        QTest::newRow("poll below 5 s") << "remotePollInterval" << qint64(4999) << qint64(30000);
        QTest::newRow("poll at 5 s") << "remotePollInterval" << qint64(5000) << qint64(5000);
        // The lower bound here is the poll interval, which has its default of 30000: a stored
        // 20000 is raised to it and 30000 passes.
        QTest::newRow("force sync below poll") << "forceSyncInterval" << qint64(20000) << qint64(30000);
        QTest::newRow("force sync equal to poll") << "forceSyncInterval" << qint64(30000) << qint64(30000);
        QTest::newRow("notifications below a minute") << "notificationRefreshInterval" << qint64(59999) << qint64(60000);
        QTest::newRow("notifications at a minute") << "notificationRefreshInterval" << qint64(60000) << qint64(60000);
        // Five minutes are 300000 ms, so 299999 is the largest value that still gets raised.
        QTest::newRow("update check below 5 min") << "updateCheckInterval" << qint64(299999) << qint64(300000);
        QTest::newRow("update check above") << "updateCheckInterval" << qint64(400000) << qint64(400000);
    }

    void testIntervalBounds()
    {
        QFETCH(QString, key);
        QFETCH(qint64, stored);
        QFETCH(qint64, read);

        {
            // Stored directly, since a setter could refuse the value. The block ends the object
            // and so writes the file before ConfigFile reads it.
            QSettings raw(settingsPath(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("Quillmoor/") + key, stored);
        }
        ConfigFile cfg;
        std::chrono::milliseconds value {};
        // The key picks the reader, and any other name ends up at updateCheckInterval(). A row
        // with a further key needs a branch of its own.
        if (key == QLatin1String("remotePollInterval")) {
            value = cfg.remotePollInterval();
        } else if (key == QLatin1String("forceSyncInterval")) {
            value = cfg.forceSyncInterval();
        } else if (key == QLatin1String("notificationRefreshInterval")) {
            value = cfg.notificationRefreshInterval();
        } else {
            value = cfg.updateCheckInterval();
        }
        QCOMPARE(qint64(value.count()), read);
        // The replacement is not written back.
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("Quillmoor/") + key).toLongLong(), stored);
    }

    void testPollIntervalWritesAndConnections()
    {
        ConfigFile cfg;
        cfg.setRemotePollInterval(10s, QStringLiteral("other"));
        // Too short an interval is not written at all, so the ten seconds from the line before
        // remain.
        cfg.setRemotePollInterval(4999ms, QStringLiteral("other"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("other")), 10s);
        // Intervals are kept per connection: the one set for "other" does not change the default
        // connection.
        QCOMPARE(cfg.remotePollInterval(), 30s);
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("other/remotePollInterval")).toLongLong(), qint64(10000));
    }

    void testUpdateCheckChain()
    {
        ConfigFile cfg;
        // This goes into the group "Quillmoor". The key written to the top level below has the
        // same name but is another entry.
        cfg.setAutoUpdateCheck(true);
        QVERIFY(cfg.autoUpdateCheck());
        {
            QSettings raw(settingsPath(), QSettings::IniFormat);
            // A value at the top level beats the one in the connection group, so the answer
            // changes from true to false.
            raw.setValue(QStringLiteral("autoUpdateCheck"), false);
        }
        QVERIFY(!cfg.autoUpdateCheck());
        // The policy in turn beats the top level. The same cfg object sees the change, so answers
        // are not kept from an earlier read.
        setRegistryValue(Registry::CurrentUser, policyKey, QStringLiteral("autoUpdateCheck"), 1);
        QVERIFY(cfg.autoUpdateCheck());

        // A system default at the top level beats the connection group's file value.
        cfg.setSkipUpdateCheck(false);
        QVERIFY(!cfg.skipUpdateCheck());
        setRegistryValue(Registry::LocalMachine, defaultsKey, QStringLiteral("skipUpdateCheck"), 1);
        QVERIFY(cfg.skipUpdateCheck());
    }

    void testRegistryPrecedence()
    {
        ConfigFile cfg;
        // System defaults fill what the file lacks, sub-keys included.
        setRegistryValue(Registry::LocalMachine, defaultsKey, QStringLiteral("moveToTrash"), 1);
        // Grouped settings map to sub-keys of the registry key: "Proxy/host" is the value "host"
        // below "\Proxy".
        setRegistryValue(Registry::LocalMachine, defaultsKey + QStringLiteral("\\Proxy"), QStringLiteral("host"), QStringLiteral("proxy.example"));
        setRegistryValue(Registry::LocalMachine, defaultsKey + QStringLiteral("\\BWLimit"), QStringLiteral("downloadLimit"), 5);
        QVERIFY(cfg.moveToTrash());
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.downloadLimit(), 5);
        // The file wins over a system default.
        cfg.setMoveToTrash(false);
        QVERIFY(!cfg.moveToTrash());
        // Plain keys ignore the registry.
        setRegistryValue(Registry::LocalMachine, defaultsKey, QStringLiteral("timeout"), 5);
        // 300 is the built-in default, so the 5 in the registry was not looked at. New accessors
        // have to settle which of the two kinds they belong to.
        QCOMPARE(cfg.timeout(), 300);

        // Policies beat the file; the user's beats the machine's.
        cfg.setConfirmExternalStorage(true);
        setRegistryValue(Registry::LocalMachine, defaultsKey, QStringLiteral("confirmExternalStorage"), 1);
        QVERIFY(cfg.confirmExternalStorage());
        // Each policy flips the answer: the machine's 0 overrules the true in the file, and the
        // user's 1 then overrules the machine.
        setRegistryValue(Registry::LocalMachine, policyKey, QStringLiteral("confirmExternalStorage"), 0);
        QVERIFY(!cfg.confirmExternalStorage());
        setRegistryValue(Registry::CurrentUser, policyKey, QStringLiteral("confirmExternalStorage"), 1);
        QVERIFY(cfg.confirmExternalStorage());
    }

    void testBigFolderLimit()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(500)));
        // A negative size switches the limit off, although true is passed, and reads back as 0.
        cfg.setNewBigFolderSizeLimit(true, -1);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(0)));
        cfg.setNewBigFolderSizeLimit(true, 42);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(42)));
        setRegistryValue(Registry::LocalMachine, policyKey, QStringLiteral("newBigFolderSizeLimit"), 2000);
        setRegistryValue(Registry::LocalMachine, policyKey, QStringLiteral("useNewBigFolderSizeLimit"), 0);
        // Both halves come from policies here, in place of the stored true and 42. The size is
        // still reported when the limit is off.
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(2000)));
        QVERIFY(!cfg.useNewBigFolderSizeLimit());

        // Stopping follows notifying unless set itself.
        QVERIFY(!cfg.stopSyncingExistingFoldersOverLimit());
        setRegistryValue(Registry::CurrentUser, policyKey, QStringLiteral("notifyExistingFoldersOverLimit"), 1);
        QVERIFY(cfg.notifyExistingFoldersOverLimit());
        // No value was written for stopping, yet it turns true along with notifying.
        QVERIFY(cfg.stopSyncingExistingFoldersOverLimit());
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        // A stored value ends the dependence: notifying is still on, but stopping now reads false.
        QVERIFY(!cfg.stopSyncingExistingFoldersOverLimit());
    }

    void testUpdateSegment()
    {
        ConfigFile cfg;
        const int segment = cfg.updateSegment();
        // A newly chosen segment lies between 0 and 98. The second call has to return the same
        // number, so the first one must have stored it.
        QVERIFY(segment >= 0 && segment <= 98);
        QCOMPARE(cfg.updateSegment(), segment);
        // The temporary object writes the file when the statement ends. 150 lies outside the range
        // and is replaced by a new choice.
        QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("updateSegment"), 150);
        const int replaced = cfg.updateSegment();
        QVERIFY(replaced >= 0 && replaced <= 98);
        QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("updateSegment"), 99);
        // 99 is not chosen by itself, but when it is stored it stays, unlike 150 above.
        QCOMPARE(cfg.updateSegment(), 99);
    }

    void testGeometry()
    {
        ConfigFile cfg;
        QWidget widget;
        // The object name is the group under which the geometry is stored, so a widget without a
        // name of its own would have no proper place for it.
        widget.setObjectName(QStringLiteral("SettingsDialog"));
        widget.setGeometry(10, 20, 333, 222);
        cfg.saveGeometry(&widget);
        QVERIFY(!QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("SettingsDialog/geometry")).toByteArray().isEmpty());

        QWidget other;
        // A different widget with the same name gets the stored geometry. Only the size is
        // compared, not the position.
        other.setObjectName(QStringLiteral("SettingsDialog"));
        cfg.restoreGeometry(&other);
        QCOMPARE(other.size(), QSize(333, 222));

        QTableWidget table(3, 4);
        table.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        // One column gets an unusual width, so the restored header cannot match by having its
        // default widths.
        table.horizontalHeader()->resizeSection(1, 77);
        cfg.saveGeometryHeader(table.horizontalHeader());
        QTableWidget table2(3, 4);
        table2.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        cfg.restoreGeometryHeader(table2.horizontalHeader());
        QCOMPARE(table2.horizontalHeader()->sectionSize(1), 77);
        // Both header calls have to put up with a null pointer and do nothing harmful.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);
    }

    void testVersionChecks()
    {
        ConfigFile cfg;
        // Without any stored version the start counts as a change and as an upgrade, so a new
        // installation also tries to migrate.
        QVERIFY(cfg.hasVersionChanged());
        QVERIFY(cfg.isUpgrade());
        QVERIFY(!cfg.isDowngrade());
        QVERIFY(cfg.shouldTryToMigrate());

        // The running version is 34.0.5 here. Only the stored client version is changed, so this
        // is the value that hasVersionChanged() goes by. These literals have to follow the
        // program's version.
        cfg.setClientVersionString(QStringLiteral("34.0.5 (build 1)"));
        QVERIFY(!cfg.hasVersionChanged());
        QVERIFY(!cfg.shouldTryToMigrate());

        cfg.setClientVersionString(QStringLiteral("35.1"));
        // The previous version decides between upgrade and downgrade: 35.1 is newer than the
        // running 34.0.5, so this is a downgrade.
        cfg.setClientPreviousVersionString(QStringLiteral("35.1"));
        QVERIFY(cfg.hasVersionChanged());
        QVERIFY(!cfg.isUpgrade());
        QVERIFY(cfg.isDowngrade());
        QVERIFY(cfg.shouldTryToMigrate());

        // A version that cannot be read counts as older than the running one, which makes it an
        // upgrade.
        cfg.setClientPreviousVersionString(QStringLiteral("garbage"));
        QVERIFY(cfg.isUpgrade());
    }

    void testBackupNames()
    {
        ConfigFile cfg;
        QVERIFY(Test::writeFile(settingsPath(), "[General]\nlanguage=x\n"));
        // Date and time follow the file name as eight and six digits. The end anchor matters: with
        // no stored client version there must be no suffix.
        const QRegularExpression plain(QStringLiteral("/quillmoor\\.cfg\\.backup_\\d{8}_\\d{6}$"));
        const QString first = cfg.backup(QStringLiteral("quillmoor.cfg"));
        QVERIFY2(plain.match(first).hasMatch(), qPrintable(first));
        QVERIFY(QFile::exists(first));

        cfg.setClientVersionString(QStringLiteral("34.0.5 (build 20261012)"));
        const QString second = cfg.backup(QStringLiteral("quillmoor.cfg"));
        // A stored client version is appended unchanged, including spaces and brackets.
        QVERIFY2(second.endsWith(QLatin1String("_34.0.5 (build 20261012)")), qPrintable(second));
        QVERIFY(QFile::exists(second));

        // A missing source still names the backup.
        const QString missing = cfg.backup(QStringLiteral("nothing.cfg"));
        QVERIFY(missing.contains(QLatin1String("nothing.cfg.backup_")));
        QVERIFY(!QFile::exists(missing));
    }

    void testExcludeFiles()
    {
        ConfigFile cfg;
        // With neither file present the answer is the new name, which is where a list would be
        // created.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserListScope), _confDir + QStringLiteral("/sync-exclude.lst"));
        QVERIFY(Test::writeFile(_confDir + QStringLiteral("/exclude.lst"), "old\n"));
        // The older file name counts as long as it is the only one; once both exist, the new name
        // wins again.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserListScope), _confDir + QStringLiteral("/exclude.lst"));
        QVERIFY(Test::writeFile(_confDir + QStringLiteral("/sync-exclude.lst"), "new\n"));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserListScope), _confDir + QStringLiteral("/sync-exclude.lst"));
        // The system list lies beside the program and not in the configuration folder, so it does
        // not move with setConfDir().
        QCOMPARE(cfg.excludeFile(ConfigFile::SystemListScope),
            QCoreApplication::applicationDirPath() + QStringLiteral("/sync-exclude.lst"));
        QCOMPARE(ConfigFile::excludeFileFromSystem(), cfg.excludeFile(ConfigFile::SystemListScope));
    }

    void testDefaultExcludeLists()
    {
        ConfigFile cfg;
        const QString systemList = ConfigFile::excludeFileFromSystem();
        const QString userList = cfg.excludeFile(ConfigFile::UserListScope);
        // Builds a new ExcludedFiles for each call, so that patterns from an earlier step cannot
        // make a later one pass.
        const auto addedPatterns = [] {
            ExcludedFiles excludes(QStringLiteral("/sync/"));
            ConfigFile::setupDefaultExcludeFilePaths(excludes);
            excludes.reloadExcludeFiles();
            return excludes.activeExcludePatterns();
        };

        // Neither list: the (missing) system list is registered.
        QFile::remove(systemList);
        QVERIFY(!addedPatterns().contains(QStringLiteral("userpattern")));
        QVERIFY(!QFile::exists(userList));

        // A user list of its own stays in use; the branded copy cannot replace it.
        QVERIFY(Test::writeFile(userList, "userpattern\n"));
        // The user list now exists, so the setup must take it as it is.
        QVERIFY(addedPatterns().contains(QStringLiteral("userpattern")));

        // Without a user list the system list is copied over and used.
        QFile::remove(userList);
        if (!Test::writeFile(systemList, "systempattern\n")) {
            // The program's folder may be read-only, in an installed build for example, and the
            // remaining checks need a list there.
            QSKIP("the program's folder takes no system list here");
        }
        // The call copies the system list, so its result is kept and the file is looked at
        // afterwards.
        const QStringList patterns = addedPatterns();
        // Removed before the checks, because a failing check leaves the function and the file
        // would stay beside the program.
        QFile::remove(systemList);
        QVERIFY(patterns.contains(QStringLiteral("systempattern")));
        QCOMPARE(Test::readFile(userList), QByteArray("systempattern\n"));
    }

    void testGroupAccessAndCleanUp()
    {
        // Makes inherited members callable from the test without changing ConfigFile itself.
        struct Access : ConfigFile
        {
            using ConfigFile::dataExists;
            using ConfigFile::removeData;
            using ConfigFile::retrieveData;
            using ConfigFile::storeData;
        } cfg;
        cfg.storeData(QString(), QStringLiteral("k"), 5);
        // An empty group name stands for the group "Quillmoor", the default connection.
        QVERIFY(cfg.dataExists(QStringLiteral("Quillmoor"), QStringLiteral("k")));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("k")).toInt(), 5);
        cfg.removeData(QString(), QStringLiteral("k"));
        // A missing key gives an invalid QVariant, which can be told apart from a stored 0 or an
        // empty string.
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("k")).isValid());

        const QString installer = _dir.filePath(QStringLiteral("installer.msi"));
        QVERIFY(Test::writeFile(installer, "msi"));
        QVERIFY(Test::writeFile(cfg.msiLogFilePath(), "log"));
        {
            QSettings raw(settingsPath(), QSettings::IniFormat);
            // The value names a real file. Cleaning up has to delete that file along with the key,
            // and the installer's log as well.
            raw.setValue(QStringLiteral("Updater/updateAvailable"), installer);
            raw.setValue(QStringLiteral("Updater/updateTargetVersion"), QStringLiteral("35"));
            raw.setValue(QStringLiteral("Updater/keepMe"), 1);
            raw.setValue(QStringLiteral("BWLimit/uploadLimit"), 1);
            raw.setValue(QStringLiteral("FileProviderDomainUuids"), 1);
        }
        // Three separate cleanups run here, for the updater, network and file provider keys. The
        // exact list of remaining keys then shows that together they remove their own keys and
        // spare "Updater/keepMe".
        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        cfg.removeFileProviderDomainMapping();
        QVERIFY(!QFile::exists(installer));
        QVERIFY(!QFile::exists(cfg.msiLogFilePath()));
        QSettings raw(settingsPath(), QSettings::IniFormat);
        QCOMPARE(raw.allKeys(), QStringList { QStringLiteral("Updater/keepMe") });

        // Settings of a group for the account and folder managers.
        auto accounts = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        // Keys are relative to the group: "0/url" ends up as "Accounts/0/url" in the common
        // settings file.
        accounts->setValue(QStringLiteral("0/url"), QStringLiteral("https://s.example"));
        // Writes the value out now, since the next check reads it through a separate QSettings
        // object.
        accounts->sync();
        QCOMPARE(accounts->fileName(), settingsPath());
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("Accounts/0/url")).toString(),
            QStringLiteral("https://s.example"));
    }

    void testMigrationPhases()
    {
        const QString dir = _confDir;
        const QString userHive = Registry::hiveFile(Registry::CurrentUser);
        // The phase is static and does not go back to none, as checked below. In the parent it
        // would stay set for the tests that follow.
        const int failures = inChild([&]() {
            int bad = 0;
            ConfigFile cfg;
            // Policies of the unbranded name apply only while a migration runs.
            setRegistryValue(Registry::CurrentUser, QStringLiteral("Software\\Policies\\Quill&Moor\\Brightmere"),
                QStringLiteral("moveToTrash"), 1);
            setRegistryValue(Registry::CurrentUser, QStringLiteral("Software\\Policies\\Quill&Moor\\Brightmere"),
                QStringLiteral("confirmExternalStorage"), 0);
            // The unbranded policy says 0, but no migration runs yet, so the default true has to
            // be read.
            bad += !cfg.confirmExternalStorage() ? 1 : 0;
            bad += cfg.isMigrationInProgress();
            cfg.setMigrationPhase(ConfigFile::MigrationPhaseConfig);
            bad += !cfg.isMigrationInProgress();
            bad += !cfg.isUnbrandedToBrandedMigrationInProgress();
            // The same policy now applies, and the answer turns to false.
            bad += cfg.confirmExternalStorage() ? 1 : 0;
            cfg.setMigrationPhase(ConfigFile::MigrationPhaseNone);
            // Going back to "none" is ignored, so the phase stays at "config".
            bad += cfg.migrationPhase() != ConfigFile::MigrationPhaseConfig;
            cfg.setMigrationPhase(ConfigFile::MigrationPhaseFolders);
            bad += cfg.shouldTryUnbrandedToBrandedMigration(); // no legacy folder yet
            ConfigFile::setDiscoveredLegacyConfigPath(dir);
            // Both conditions are needed: a phase in progress and a known legacy folder. The check
            // two lines up had just the first.
            bad += !cfg.shouldTryUnbrandedToBrandedMigration();
            bad += ConfigFile::discoveredLegacyConfigPath() != dir;
            // "Done" ends the migration for all the checks that follow. The unbranded policies
            // drop out again, so confirmExternalStorage() returns to true.
            cfg.setMigrationPhase(ConfigFile::MigrationPhaseDone);
            bad += cfg.isMigrationInProgress();
            bad += cfg.shouldTryUnbrandedToBrandedMigration();
            bad += !cfg.confirmExternalStorage() ? 1 : 0;
            return bad;
        });
        Q_UNUSED(userHive);
        QCOMPARE(failures, 0);
    }

    void testBrandedUpdateChannel()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        // Written past the setter, as it would be refused there. The readers then have to ignore
        // it.
        QSettings(settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));
        // The texts must match the log output exactly, including the quotes and the form in which
        // Qt prints the list.
        QTest::ignoreMessage(QtInfoMsg,
            "Default update channel is \"stable\" because branded clients only support the default channel.");
        QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));
        QTest::ignoreMessage(QtWarningMsg,
            "Received invalid update channel: \"beta\" can only accept QList(\"stable\") . Ignoring.");
        cfg.setUpdateChannel(QStringLiteral("beta"));
        // A refused channel leaves the old entry in the file alone; a valid one, as in the next
        // step, replaces it.
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("updateChannel")).toString(), QStringLiteral("daily"));
        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));

        cfg.setDesktopEnterpriseChannel(QStringLiteral("Enterprise"));
        // The comparison is case-sensitive: "enterprise" is accepted in writtenKeyCases(), while
        // the capital letter makes it "invalid". The key still counts as present.
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("invalid"));
        QVERIFY(cfg.hasDesktopEnterpriseChannel());
    }
};

// testGeometry() creates widgets, which need a GUI application, so the plain main macro would not
// do here.
QUILLMOOR_GUI_TEST_MAIN(TestConfigFile)
#include "tst_configfile.moc"
