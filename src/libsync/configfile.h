#pragma once

#include "quillmoorsynclib.h"

#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

class QHeaderView;
class QWidget;
class ExcludedFiles;

namespace VRN {

// The user's settings file, an INI file in the configuration folder. Each
// accessor opens the file, reads or writes and closes it again. About twenty
// keys take a system default from the registry when the file lacks them, and
// seven follow administrative policies (the user's before the machine's):
//   user policy      HKEY_CURRENT_USER\Software\Policies\<vendor>\<application>
//   machine policy   HKEY_LOCAL_MACHINE\Software\Policies\<vendor>\<application>
//   system defaults  HKEY_LOCAL_MACHINE\Software\<vendor>\<application>
// On Linux the configuration folder is the per-user application configuration
// folder (~/.config/Quillmoor); a configuration left in the per-user
// application data folder (~/.local/share/Quillmoor) is copied over once.
// Secrets (the proxy password, the client-certificate password) live only in
// the keychain.
class QUILLMOORSYNC_EXPORT ConfigFile
{
public:
    ConfigFile();
    ConfigFile(const ConfigFile &) = default;
    ConfigFile &operator=(const ConfigFile &) { return *this; }
    ConfigFile &operator=(ConfigFile &&) { return *this; }

    enum Scope {
        UserListScope = 0,
        SystemListScope = 1,
        LegacyListScope = 2,
    };

    enum MigrationPhase {
        MigrationPhaseNone = 0,
        MigrationPhaseConfig = 1,
        MigrationPhaseAccounts = 2,
        MigrationPhaseFolders = 3,
        MigrationPhaseDone = 4,
    };

    static const char unbrandedAppName[];
    static const char legacyAppName[];

    // Key names.
    static const char autoUpdateCheckC[];
    static const char confirmExternalStorageC[];
    static const char newBigFolderSizeLimitC[];
    static const char useNewBigFolderSizeLimitC[];
    static const char notifyExistingFoldersOverLimitC[];
    static const char stopSyncingExistingFoldersOverLimitC[];
    static const char moveToTrashC[];
    static const char useUploadLimitC[];
    static const char useDownloadLimitC[];
    static const char uploadLimitC[];
    static const char downloadLimitC[];
    static const char promptDeleteC[];
    static const char clientVersionC[];
    static const char isVfsEnabledC[];
    static const char launchOnSystemStartupC[];
    static const char monoIconsC[];
    static const char optionalServerNotificationsC[];
    static const char showCallNotificationsC[];
    static const char showChatNotificationsC[];
    static const char showQuotaWarningNotificationsC[];
    static const char showInExplorerNavigationPaneC[];
    static const char updateChannelC[];

    // Location.
    static bool setConfDir(const QString &value);
    QString configPath() const;
    QString configFile() const;
    bool exists();
    QString defaultConnectionGroupName() const;
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Backups, exclude lists.
    QString backup(const QString &fileName) const;
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // The user's list, or `systemList` (default: the list beside the
    // program) where the user has none; the user's starts as a copy of it.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles, const QString &systemList = excludeFileFromSystem());

    // Per-connection keys; an empty connection name means the default one.
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());

    // System default and policy.
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm);
    // (enabled, size in megabytes)
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);

    // System default, no policy.
    bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    bool showConfigBackupWarning() const;
    bool showMainDialogAsNormalWindow() const;
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    int useUploadLimit() const;
    void setUseUploadLimit(int value);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int value);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

    // Settings file only.
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    int timeout() const;
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    QString logDir() const;
    void setLogDir(const QString &dir);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool showExperimentalOptions() const;
    QString language() const;
    void setLanguage(const QString &language);
    uint lastSelectedAccount() const;
    void setLastSelectedAccount(uint accountIndex);
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    // File name of the PKCS#11 module of the hardware token that holds the
    // end-to-end encryption keys; "{}" (no module) by default.
    QString encryptionHardwareTokenDriverPath() const;
    void setEncryptionHardwareTokenDriverPath(const QString &path);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);
    int updateSegment() const;
    bool macFileProviderModeEnabled() const;
    bool macFileProviderModeEnabledIsSet() const;
    void setMacFileProviderModeEnabled(bool enabled);
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);

    // Client certificate; its password lives only in the keychain.
    QString certificatePath() const;
    void setCertificatePath(const QString &cPath);
    QString certificatePasswd() const;
    // False when the keychain did not take the password; it is then not stored.
    bool setCertificatePasswd(const QString &cPasswd);

    // Update channel.
    QString currentUpdateChannel() const;
    QString defaultUpdateChannel() const;
    QStringList validUpdateChannels() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    bool hasDesktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);

    // Window geometry.
    void saveGeometry(QWidget *w);
    void restoreGeometry(QWidget *w);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Versions and migration.
    bool hasVersionChanged() const;
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool shouldTryToMigrate() const;
    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    bool shouldTryUnbrandedToBrandedMigration() const;
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath);

    // Clean-up.
    QString msiLogFilePath() const;
    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();
    void removeFileProviderDomainMapping();

protected:
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

private:
    QVariant getValue(const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    QString keychainProxyPasswordKey() const;
    QString keychainCertificatePasswordKey() const;
    QString registryAppName() const;
    QString connectionGroup(const QString &connection) const;
    bool updateCheckChain(const QString &key, const QString &connection, bool defaultValue) const;

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

// Removes a file the updater left behind; nothing happens for an empty path
// or a missing file.
QUILLMOORSYNC_EXPORT void removeUpdaterArtifact(const QString &path);

} // namespace VRN
