/*
 * Keeps the client's settings in an INI file and decides where that file lives, which defaults
 * apply and how far a migration has got. Methods open a short-lived QSettings on configFile(),
 * whose folder configPath() settles on first use. That folder, the legacy path and the migration
 * phase are static, so all ConfigFile objects in the process share them, and a custom folder
 * belongs before the first read. Passwords found in the file are moved to the keychain, and the
 * file is looked at first. During a migration to a branded client, registry lookups switch to the
 * unbranded name.
 */
#include "configfile.h"

#include "excludedfiles.h"
#include "keychainchunk.h"
#include "registrysettings.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QVersionNumber>

namespace VRN {

Q_LOGGING_CATEGORY(lcConfigFile, "brightmere.sync.configfile", QtInfoMsg)

namespace {
    // Vendor part of the registry paths of policies and system defaults.
    constexpr char vendorName[] = "Quill&Moor";

    // The two password keys are only read or removed in this code; new passwords go to the
    // keychain.
    const QString proxyPassC = QStringLiteral("Proxy/pass");
    const QString certPathC = QStringLiteral("http_certificatePath");
    const QString certPasswdC = QStringLiteral("http_certificatePasswd");

    // Copies files first and then descends into folders, giving up at the first failure. The
    // target folder must exist already. QFile::copy does not overwrite, so a file already present
    // in the target counts as a failure too.
    bool copyDirectoryTree(const QString &source, const QString &target)
    {
        const QDir sourceDir(source);
        for (const auto &file : sourceDir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!QFile::copy(sourceDir.filePath(file), QDir(target).filePath(file))) {
                return false;
            }
        }
        for (const auto &folder : sourceDir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString targetFolder = QDir(target).filePath(folder);
            if (!QDir().mkpath(targetFolder) || !copyDirectoryTree(sourceDir.filePath(folder), targetFolder)) {
                return false;
            }
        }
        return true;
    }
}

const char ConfigFile::unbrandedAppName[] = "Brightmere";
const char ConfigFile::legacyAppName[] = "Harrowfield";

// These names are the keys in users' existing files; changing one makes the stored value
// unreachable.
const char ConfigFile::autoUpdateCheckC[] = "autoUpdateCheck";
const char ConfigFile::confirmExternalStorageC[] = "confirmExternalStorage";
const char ConfigFile::newBigFolderSizeLimitC[] = "newBigFolderSizeLimit";
const char ConfigFile::useNewBigFolderSizeLimitC[] = "useNewBigFolderSizeLimit";
const char ConfigFile::notifyExistingFoldersOverLimitC[] = "notifyExistingFoldersOverLimit";
const char ConfigFile::stopSyncingExistingFoldersOverLimitC[] = "stopSyncingExistingFoldersOverLimit";
const char ConfigFile::moveToTrashC[] = "moveToTrash";
// QSettings takes the slash as a group separator, so the four limits sit in a BWLimit section and
// are used without beginGroup().
const char ConfigFile::useUploadLimitC[] = "BWLimit/useUploadLimit";
const char ConfigFile::useDownloadLimitC[] = "BWLimit/useDownloadLimit";
const char ConfigFile::uploadLimitC[] = "BWLimit/uploadLimit";
const char ConfigFile::downloadLimitC[] = "BWLimit/downloadLimit";
const char ConfigFile::promptDeleteC[] = "promptDeleteAllFiles";
const char ConfigFile::clientVersionC[] = "clientVersion";
const char ConfigFile::isVfsEnabledC[] = "isVfsEnabled";
const char ConfigFile::launchOnSystemStartupC[] = "launchOnSystemStartup";
const char ConfigFile::monoIconsC[] = "monoIcons";
const char ConfigFile::optionalServerNotificationsC[] = "optionalServerNotifications";
const char ConfigFile::showCallNotificationsC[] = "showCallNotifications";
const char ConfigFile::showChatNotificationsC[] = "showChatNotifications";
const char ConfigFile::showQuotaWarningNotificationsC[] = "showQuotaWarningNotifications";
const char ConfigFile::showInExplorerNavigationPaneC[] = "showInExplorerNavigationPane";
const char ConfigFile::updateChannelC[] = "updateChannel";

// Empty means that no folder has been chosen yet; setConfDir() or the first configPath() call
// fills it.
QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::MigrationPhaseNone;

ConfigFile::ConfigFile()
{
    // The application name decides Qt's standard folders used below.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    // Process-wide, and it affects QSettings objects created without a format; the ones in this
    // code name IniFormat themselves.
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// --- Location --------------------------------------------------------------

bool ConfigFile::setConfDir(const QString &value)
{
    // An empty path, or one that is not a folder and cannot be made into one, returns false and
    // leaves the current folder in force.
    if (value.isEmpty()) {
        return false;
    }
    QFileInfo fi(value);
    if (!fi.exists()) {
        QDir().mkpath(value);
        // QFileInfo caches what it saw, so without the refresh the folder just made would still
        // count as missing.
        fi.refresh();
    }
    if (fi.exists() && fi.isDir()) {
        _confDir = fi.absoluteFilePath();
        qCInfo(lcConfigFile) << "Using custom config dir " << _confDir;
        return true;
    }
    return false;
}

QString ConfigFile::configPath() const
{
    // Runs once per process at most, and not at all after setConfDir() succeeded. The old folder
    // is copied only while the new one does not exist, so later starts do not bring old files
    // back.
    if (_confDir.isEmpty()) {
        const QString newLocation = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        const QString oldLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!QFileInfo(newLocation).isDir() && QFileInfo(oldLocation).isDir()) {
            // A partial copy stays; the old folder is left as it is.
            QDir().mkpath(newLocation);
            copyDirectoryTree(oldLocation, newLocation);
        }
        _confDir = newLocation;
    }
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::configFile() const
{
    // Asking for the file name can set off the folder copy in configPath().
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // The path is kept from the first call on, so a setConfDir() made later does not reach the
    // settings returned here.
    static QString configFilePath;
    if (configFilePath.isEmpty()) {
        configFilePath = ConfigFile().configFile();
    }
    // The returned pointer owns the object even when a parent is given, so it must be released or
    // destroyed before that parent is, or the object would be deleted twice.
    auto settings = std::make_unique<QSettings>(configFilePath, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

// --- Lookups ---------------------------------------------------------------

QString ConfigFile::registryAppName() const
{
    // While settings are being carried over from the unbranded client, policies and system
    // defaults are looked up under its name as well as stored there, not under the branded one.
    return isUnbrandedToBrandedMigrationInProgress() ? QString::fromLatin1(unbrandedAppName) : Theme::instance()->appNameGUI();
}

QVariant ConfigFile::getPolicySetting(const QString &policy, const QVariant &defaultValue) const
{
    const QString key = QStringLiteral("Software\\Policies\\%1\\%2").arg(QString::fromUtf8(vendorName), registryAppName());
    const RegistrySettings userPolicy(Platform::Registry::CurrentUser, key);
    // Testing contains() instead of the value lets a policy that is set to false or 0 still win.
    // The user's policy goes before the machine's, and the default counts only when neither has
    // the entry.
    if (userPolicy.contains(policy)) {
        return userPolicy.value(policy);
    }
    const RegistrySettings machinePolicy(Platform::Registry::LocalMachine, key);
    if (machinePolicy.contains(policy)) {
        return machinePolicy.value(policy);
    }
    return defaultValue;
}

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    RegistrySettings systemSettings(Platform::Registry::LocalMachine,
        QStringLiteral("Software\\%1\\%2").arg(QString::fromUtf8(vendorName), registryAppName()));
    if (!group.isEmpty()) {
        systemSettings.beginGroup(group);
    }
    // Each layer serves as the default of the next, so the file wins over the machine's registry
    // and the registry over defaultValue. With nothing in the file, 5 in the registry and a
    // default of 0, the result is 5. Policies are not consulted here.
    const QVariant systemSetting = systemSettings.value(param, defaultValue);

    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(param, systemSetting);
}

void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Written outside any group, unlike storeData(); the change is saved at the latest when
    // settings is destroyed.
    settings.setValue(key, value);
}

QString ConfigFile::connectionGroup(const QString &connection) const
{
    // An empty name stands for the default connection, so storing, reading and removing without a
    // name meet in the same group.
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.setValue(key, value);
    // Writes the change out at once, so that other QSettings users of the file can see it.
    settings.sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    // A missing key gives an invalid QVariant; dataExists() tells that apart from a stored value.
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    // QSettings also removes everything below the key, and an empty key would clear the
    // connection's whole group.
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.contains(key);
}

// --- Backups and exclude lists -----------------------------------------------

QString ConfigFile::backup(const QString &fileName) const
{
    const QString baseFilePath = configPath() + fileName;
    auto versionString = clientVersionString();
    if (!versionString.isEmpty()) {
        versionString.prepend(QLatin1Char('_'));
    }
    // The name is the original one followed by .backup_, date and time to the second, and the
    // version if there is one. The C locale keeps the digits the same whatever language the user
    // has set.
    const QString backupFile = QStringLiteral("%1.backup_%2%3")
                                   .arg(baseFilePath,
                                       QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmmss")),
                                       versionString);
    // The copy does not overwrite, so a second backup within the same second fails. The path is
    // returned even after a failure, so a caller that depends on the backup must check that the
    // file exists.
    if (!QFile::copy(baseFilePath, backupFile)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << baseFilePath;
    }
    return backupFile;
}

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemListScope) {
        return excludeFileFromSystem();
    }
    // The legacy scope differs from the user scope only in the folder searched.
    const QString dir = scope == LegacyListScope ? _discoveredLegacyConfigPath : configPath();
    QFileInfo fi;
    fi.setFile(dir, QStringLiteral("sync-exclude.lst"));
    if (!fi.isReadable()) {
        fi.setFile(dir, QStringLiteral("exclude.lst"));
    }
    // Neither name is readable, so the preferred one is returned as the place where a list can be
    // created. The result may therefore name a file that does not exist.
    if (!fi.isReadable()) {
        fi.setFile(dir, QStringLiteral("sync-exclude.lst"));
    }
    return fi.absoluteFilePath();
}

QString ConfigFile::excludeFileFromSystem()
{
    // The system list lies beside the executable, not in the configuration folder.
    return QFileInfo(QDir(QCoreApplication::applicationDirPath()), QStringLiteral("sync-exclude.lst")).absoluteFilePath();
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles, const QString &systemList)
{
    ConfigFile cfg;
    // These are only paths so far; either file may be missing.
    const QString userList = cfg.excludeFile(UserListScope);
    const QString legacyList = cfg.excludeFile(LegacyListScope);

    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
        return;
    }

    // A missing user list is filled from the legacy list if that can be copied, and otherwise from
    // the system list, so a user's earlier exclusions go before the defaults.
    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Checked again because the copies above may have failed; the system list is then used
    // directly. Just one list is added on each path through this method.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to dorv:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to dorv:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// --- Keychain-held secrets -----------------------------------------------------

QString ConfigFile::keychainProxyPasswordKey() const
{
    return QStringLiteral("proxy-password");
}

QString ConfigFile::keychainCertificatePasswordKey() const
{
    return QStringLiteral("client-certificate-password");
}

QString ConfigFile::proxyPassword() const
{
    // The file holds the password as Base64, whereas the keychain entry is its plain UTF-8 text.
    const QByteArray pass = QByteArray::fromBase64(getValue(proxyPassC).toByteArray());
    const QString password = QString::fromUtf8(pass);
    const QString key = keychainProxyPasswordKey();

    // With nothing in the file, the keychain is the source; a failed read looks the same to the
    // caller as no password.
    if (password.isEmpty()) {
        auto job = new KeychainChunk::ReadJob(key);
        job->setEntryNotFoundExpected(true);
        if (job->exec()) {
            return job->textData();
        }
        return QString();
    }

    // An older configuration kept it in the file: move it to the keychain and
    // drop the file's copy only once the keychain holds it.
    auto job = new KeychainChunk::WriteJob(key, password.toUtf8());
    // If the write fails, the file's copy stays and the password is still returned, so the next
    // call tries the move again.
    if (job->exec()) {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.remove(proxyPassC);
        qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
    }
    return password;
}

void ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Proxy/type"), proxyType);

    // For other proxy types only the type is written. Host, port, user and password stay as they
    // were, so they are still there when the user switches back.
    if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
        settings.setValue(QStringLiteral("Proxy/host"), host);
        settings.setValue(QStringLiteral("Proxy/port"), port);
        settings.setValue(QStringLiteral("Proxy/needsAuth"), needsAuth);
        settings.setValue(QStringLiteral("Proxy/user"), user);

        const QString key = keychainProxyPasswordKey();
        // An empty password means forgetting it, so both the file's copy and the keychain entry
        // go.
        if (pass.isEmpty()) {
            settings.remove(proxyPassC);
            (new KeychainChunk::DeleteJob(key))->exec();
        } else {
            auto job = new KeychainChunk::WriteJob(key, pass.toUtf8());
            if (job->exec()) {
                // proxyPassword() looks in the file first, so a copy left there would win over the
                // entry just written.
                settings.remove(proxyPassC);
            }
        }
    }
    settings.sync();
}

QString ConfigFile::certificatePath() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // An entry outside the groups wins even when it is empty, because its presence is tested and
    // not its text. Only without it is the default connection's group read.
    if (settings.contains(certPathC)) {
        return settings.value(certPathC).toString();
    }
    settings.beginGroup(defaultConnectionGroupName());
    return settings.value(certPathC).toString();
}

void ConfigFile::setCertificatePath(const QString &cPath)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Stored outside the groups, where certificatePath() looks first, so a path in the
    // connection's group no longer has an effect.
    settings.setValue(certPathC, cPath);
    settings.sync();
}

QString ConfigFile::certificatePasswd() const
{
    // The password may sit outside the groups or in the default connection's group, and both
    // places have to be cleared, or the next call would find the other copy.
    const auto removeFileCopies = [this] {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.remove(certPasswdC);
        settings.beginGroup(defaultConnectionGroupName());
        settings.remove(certPasswdC);
        settings.endGroup();
        settings.sync();
    };

    QString filePassword;
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        filePassword = settings.value(certPasswdC).toString();
        // An empty entry counts as missing here, unlike in certificatePath(), so the group is
        // still tried. The text is taken as it stands, without the Base64 step of the proxy
        // password.
        if (filePassword.isEmpty()) {
            settings.beginGroup(defaultConnectionGroupName());
            filePassword = settings.value(certPasswdC).toString();
        }
    }

    const QString key = keychainCertificatePasswordKey();
    if (filePassword.isEmpty()) {
        auto job = new KeychainChunk::ReadJob(key);
        job->setEntryNotFoundExpected(true);
        return job->exec() ? job->textData() : QString();
    }

    auto job = new KeychainChunk::WriteJob(key, filePassword.toUtf8());
    // The file's copies go only once the keychain has the password; until then each call returns
    // the file's one and tries again.
    if (job->exec()) {
        removeFileCopies();
        qCInfo(lcConfigFile) << "Migrated client certificate password to keychain";
    }
    return filePassword;
}

bool ConfigFile::setCertificatePasswd(const QString &cPasswd)
{
    const QString key = keychainCertificatePasswordKey();
    // Stays true for an empty password, whatever the deletion returns, so false means that a given
    // password could not be written.
    bool stored = true;
    if (cPasswd.isEmpty()) {
        (new KeychainChunk::DeleteJob(key))->exec();
    } else {
        stored = (new KeychainChunk::WriteJob(key, cPasswd.toUtf8()))->exec();
        if (!stored) {
            qCWarning(lcConfigFile) << "Could not store the client certificate password in the keychain";
        }
    }
    // certificatePasswd() prefers the file, so a leftover there would be returned in place of the
    // new password and then written over it in the keychain. After a failed write the file is left
    // alone.
    if (stored) {
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.remove(certPasswdC);
        settings.beginGroup(defaultConnectionGroupName());
        settings.remove(certPasswdC);
        settings.endGroup();
        settings.sync();
    }
    return stored;
}

// --- Versions and migration ------------------------------------------------

namespace {
    QVersionNumber leadingVersion(const QString &text)
    {
        // Reads the leading numbers and ignores the rest, so 3.2.1rc2 and 3.2.1 compare as equal.
        // Text without a leading number gives a null version, which sorts below real ones.
        return QVersionNumber::fromString(text);
    }
}

bool ConfigFile::hasVersionChanged() const
{
    // Compares with clientVersionString(), while isUpgrade() and isDowngrade() use
    // clientPreviousVersionString(); the two can differ.
    return leadingVersion(Theme::instance()->version()) != leadingVersion(clientVersionString());
}

bool ConfigFile::isUpgrade() const
{
    // The comparison is by number, so 3.10 is above 3.9. An empty previous version sorts lowest
    // and makes this true.
    return leadingVersion(Theme::instance()->version()) > leadingVersion(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return leadingVersion(clientPreviousVersionString()) > leadingVersion(Theme::instance()->version());
}

bool ConfigFile::shouldTryToMigrate() const
{
    // Both stored versions must differ from the running one. Running 4.0 with a client version of
    // 4.0 gives false, even if the previous version is 3.9.
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    // The phase only moves forward; a lower or equal one is ignored, so a late caller cannot
    // reopen a finished stage.
    if (phase > _migrationPhase) {
        _migrationPhase = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    // True when the phase has a bit outside MigrationPhaseDone, so the done phase itself gives
    // false. A new phase needs a value with such a bit to count as in progress.
    return (_migrationPhase & ~MigrationPhaseDone) != 0;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    // A client that carries the unbranded name itself has nothing to switch to, so it keeps its
    // own registry name in registryAppName().
    return isMigrationInProgress() && Theme::instance()->appName() != QLatin1String(unbrandedAppName);
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    // Narrower than the check above: it holds in the folders phase alone, and only once a legacy
    // configuration has been found.
    return _migrationPhase == MigrationPhaseFolders && Theme::instance()->appName() != QLatin1String(unbrandedAppName)
        && !_discoveredLegacyConfigPath.isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath)
{
    if (_discoveredLegacyConfigPath == discoveredLegacyConfigPath) {
        return;
    }
    _discoveredLegacyConfigPath = discoveredLegacyConfigPath;
}

// --- Clean-up ----------------------------------------------------------------

void removeUpdaterArtifact(const QString &path)
{
    // The path comes from a setting that may be absent and then reads as empty, which is not worth
    // a warning.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    if (QFile::remove(path)) {
        qCInfo(lcConfigFile) << "Removed leftover updater file:" << path;
    } else {
        // A file that cannot be removed is only logged, and the clean-up goes on.
        qCWarning(lcConfigFile) << "Failed to remove leftover updater file:" << path;
    }
}

QString ConfigFile::msiLogFilePath() const
{
    return configPath() + QStringLiteral("msi.log");
}

void ConfigFile::cleanUpdaterConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Updater"));
    // The file's path is known only from this setting, so the file is removed before the entry is
    // dropped below.
    removeUpdaterArtifact(settings.value(QStringLiteral("updateAvailable")).toString());
    removeUpdaterArtifact(msiLogFilePath());
    // Keys are removed one by one, so other entries in the Updater group survive.
    settings.remove(QStringLiteral("autoUpdateAttempted"));
    settings.remove(QStringLiteral("updateTargetVersion"));
    settings.remove(QStringLiteral("updateTargetVersionString"));
    settings.remove(QStringLiteral("updateAvailable"));
    settings.sync();
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Removing a key that is absent does nothing, so this can run again without harm to other
    // settings.
    settings.remove(QString::fromLatin1(useUploadLimitC));
    settings.remove(QString::fromLatin1(useDownloadLimitC));
    settings.remove(QString::fromLatin1(uploadLimitC));
    settings.remove(QString::fromLatin1(downloadLimitC));
    settings.sync();
}

void ConfigFile::removeFileProviderDomainMapping()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // remove() takes the name as a key and as a group, so the entries stored beneath it go as
    // well.
    settings.remove(QStringLiteral("FileProviderDomainUuids"));
    settings.remove(QStringLiteral("FileProviderAccountIds"));
    settings.sync();
}

} // namespace VRN
