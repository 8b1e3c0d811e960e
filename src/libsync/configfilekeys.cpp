// Typed accessors of the settings file.

#include "configfile.h"

#include "theme.h"
#include "utility.h"

#include <QHeaderView>
#include <QLoggingCategory>
#include <QOperatingSystemVersion>
#include <QWidget>

#include "asserts.h"

namespace VRN {

// Reads and writes the client's settings as typed values, supplying a default where a key is
// missing. Getters come in three tiers: some let an administrative policy override what getValue
// finds, some stop at getValue, and the rest read the INI file alone, through fileValue or a
// QSettings of their own. Setters write to the file, so a policy still outranks what they store.
// Nothing is cached in members here: the state the methods share is the file that configFile()
// names, opened anew for each access. Chrono values are stored as millisecond counts.
Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {
    // These keys are visible in this source file only. Those declared in ConfigFile are public
    // char arrays and go through QString::fromLatin1 before use.
    const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    const QString geometryC = QStringLiteral("geometry");

    // Serves twice: as the value for a missing key and as the replacement for a stored interval
    // below the minimum.
    constexpr milliseconds defaultRemotePollInterval = 30s;
    constexpr milliseconds minimumRemotePollInterval = 5s;
}

// --- Per-connection keys ---------------------------------------------------

milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    // The qint64 cast gives QVariant a type it can hold, whatever integer type count() has on the
    // platform. Text that is not a number converts to 0 and is then caught by the minimum check.
    auto interval = milliseconds(settings.value(remotePollIntervalC, qint64(defaultRemotePollInterval.count())).toLongLong());
    // Falls back to the default, not to the minimum: a stored 4000 gives 30000, while 5000 is
    // kept. The file is left as it is, so the warning comes back on the next call.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << defaultRemotePollInterval.count();
        interval = defaultRemotePollInterval;
    }
    return interval;
}

// Refuses an interval under five seconds and keeps the stored one, so 4999 ms changes nothing and
// only the log tells of it. The bound is the one remotePollInterval checks, so an accepted value
// is never replaced on reading.
void ConfigFile::setRemotePollInterval(milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(remotePollIntervalC, qint64(interval.count()));
    // Writes the change out before returning instead of leaving the moment to QSettings.
    settings.sync();
}

// The result is never shorter than the poll interval of the same connection, taken after
// remotePollInterval has corrected it.
milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    auto interval = milliseconds(settings.value(forceSyncIntervalC, qint64(milliseconds(2h).count())).toLongLong());
    // With a poll interval of 3 h and no forceSyncInterval key, the 2 h default is too short and 3
    // h is returned. A stored 10000 against a 30 s poll interval gives 30000.
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to" << pollInterval.count();
        interval = pollInterval;
    }
    return interval;
}

// Takes no connection name and reads the default group. No lower bound applies here, so a stored 0
// comes back as 0 ms.
milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
    return milliseconds(settings.value(fullLocalDiscoveryIntervalC, qint64(milliseconds(1h).count())).toLongLong());
}

milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    auto interval = milliseconds(settings.value(notificationRefreshIntervalC, qint64(milliseconds(1min).count())).toLongLong());
    // Minimum and default are both one minute here, so a stored 30000 becomes 60000 either way.
    if (interval < 1min) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        interval = 1min;
    }
    return interval;
}

milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    auto interval = milliseconds(settings.value(updateCheckIntervalC, qint64(milliseconds(10h).count())).toLongLong());
    // Raised to the minimum, not to the ten-hour default: a stored 60000 gives 300000.
    if (interval < 5min) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        interval = 5min;
    }
    return interval;
}

// Resolves a key from the weakest layer to the strongest, handing each result on as the default of
// the next: connection group, top level, policy. With false in the group and nothing above it the
// result is false; a top-level true turns that into true, and a policy beats both.
bool ConfigFile::updateCheckChain(const QString &key, const QString &connection, bool defaultValue) const
{
    // A top-level value, in the file or the registry, beats the connection group.
    const auto connectionValue = getValue(key, connectionGroup(connection), defaultValue);
    const auto topLevelValue = getValue(key, QString(), connectionValue);
    return getPolicySetting(key, topLevelValue).toBool();
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return updateCheckChain(QString::fromLatin1(autoUpdateCheckC), connection, true);
}

// Writes to the connection group, the weakest layer that updateCheckChain reads, so a top-level
// value or a policy still decides what autoUpdateCheck returns.
void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(QString::fromLatin1(autoUpdateCheckC), autoCheck);
    settings.sync();
}

// Independent of autoUpdateCheck: neither method looks at the other's key, so a caller interested
// in both has to ask both.
bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return updateCheckChain(skipUpdateCheckC, connection, false);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(skipUpdateCheckC, skip);
    settings.sync();
}

// --- System default and policy -----------------------------------------------

bool ConfigFile::confirmExternalStorage() const
{
    // The stored or default value is worked out first and then serves as the policy lookup's
    // default, so it counts only where no policy is set. The other policy getters follow the same
    // pattern.
    const auto fallback = getValue(QString::fromLatin1(confirmExternalStorageC), QString(), true);
    return getPolicySetting(QString::fromLatin1(confirmExternalStorageC), fallback).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm)
{
    setValue(QString::fromLatin1(confirmExternalStorageC), confirm);
}

// Combines two settings, the size and its on/off flag, each resolved through its own policy. The
// default size comes from the theme.
QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const qint64 defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const auto fallback = getValue(QString::fromLatin1(newBigFolderSizeLimitC), QString(), defaultValue).toLongLong();
    const auto value = getPolicySetting(QString::fromLatin1(newBigFolderSizeLimitC), fallback).toLongLong();
    // A negative size switches the limit off even when the flag is on, and the pair then carries
    // 0: -1 gives (false, 0). A size of 500 with the flag off gives (false, 500), so the number is
    // still there for the caller.
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    return qMakePair(use, qMax<qint64>(0, value));
}

// The size is stored even when the limit is unchecked, so switching it on again later finds the
// old number.
void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setValue(QString::fromLatin1(newBigFolderSizeLimitC), mbytes);
    setValue(QString::fromLatin1(useNewBigFolderSizeLimitC), isChecked);
}

// The bare flag. Only newBigFolderSizeLimit also takes a negative size into account, so use its
// first value to learn whether a limit applies.
bool ConfigFile::useNewBigFolderSizeLimit() const
{
    const auto fallback = getValue(QString::fromLatin1(useNewBigFolderSizeLimitC), QString(), true);
    return getPolicySetting(QString::fromLatin1(useNewBigFolderSizeLimitC), fallback).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    const auto fallback = getValue(QString::fromLatin1(notifyExistingFoldersOverLimitC), QString(), false);
    return getPolicySetting(QString::fromLatin1(notifyExistingFoldersOverLimitC), fallback).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setValue(QString::fromLatin1(notifyExistingFoldersOverLimitC), notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    // The default is the effective value of the notify setting, policy included. With notifying on
    // and this key set nowhere, the result is true; an explicit false in the file breaks that
    // link.
    const bool defaultValue = notifyExistingFoldersOverLimit();
    const auto fallback = getValue(QString::fromLatin1(stopSyncingExistingFoldersOverLimitC), QString(), defaultValue);
    return getPolicySetting(QString::fromLatin1(stopSyncingExistingFoldersOverLimitC), fallback).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(QString::fromLatin1(stopSyncingExistingFoldersOverLimitC), stopSyncing);
}

// --- System default, no policy -------------------------------------------------

bool ConfigFile::moveToTrash() const
{
    return getValue(QString::fromLatin1(moveToTrashC), QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    setValue(QString::fromLatin1(moveToTrashC), enable);
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), QString(), false).toBool();
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), QString(), false).toBool();
}

int ConfigFile::proxyType() const
{
    // A theme that forces the system proxy hides the stored type but not the rest: host, port and
    // user getters still return what is stored. Check the type before using them.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(QStringLiteral("Proxy/type"), QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    // No default is given, so an unset host comes back as an empty string.
    return getValue(QStringLiteral("Proxy/host")).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(QStringLiteral("Proxy/port"), QString(), 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QStringLiteral("Proxy/needsAuth"), QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(QStringLiteral("Proxy/user")).toString();
}

int ConfigFile::useUploadLimit() const
{
    // An int and not a bool, so values other than 0 and 1 survive a round trip through the file.
    return getValue(QString::fromLatin1(useUploadLimitC), QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int value)
{
    setValue(QString::fromLatin1(useUploadLimitC), value);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QString::fromLatin1(useDownloadLimitC), QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int value)
{
    setValue(QString::fromLatin1(useDownloadLimitC), value);
}

// Returned whatever useUploadLimit says, so a caller must look at that setting first. The same
// holds for downloadLimit and useDownloadLimit.
int ConfigFile::uploadLimit() const
{
    return getValue(QString::fromLatin1(uploadLimitC), QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QString::fromLatin1(uploadLimitC), kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(QString::fromLatin1(downloadLimitC), QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QString::fromLatin1(downloadLimitC), kbytes);
}

// --- Settings file only ------------------------------------------------------

namespace {
    // Reads a top-level key from the file without asking the registry or a policy. The default
    // stands in for a missing key only: a stored empty string comes back empty. INI values are
    // text, so callers convert the result to their own type.
    QVariant fileValue(const ConfigFile &config, const QString &key, const QVariant &defaultValue)
    {
        QSettings settings(config.configFile(), QSettings::IniFormat);
        return settings.value(key, defaultValue);
    }

    // Other QSettings objects on the same file in this process see the change at once. Passing
    // flush also writes it to disk before returning; otherwise QSettings picks the moment.
    void writeFileValue(const ConfigFile &config, const QString &key, const QVariant &value, bool flush = false)
    {
        QSettings settings(config.configFile(), QSettings::IniFormat);
        settings.setValue(key, value);
        if (flush) {
            settings.sync();
        }
    }
}

// The default is 104857600 bytes, the same as for maxChunkSize. The three sizes are read
// independently and not clamped against each other here, so a caller has to apply the bounds.
qint64 ConfigFile::chunkSize() const
{
    return fileValue(*this, QStringLiteral("chunkSize"), qint64(100 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    // The product is computed as int before it is widened. 5242880 fits, but a default of 2 GiB or
    // more would need a qint64 as its first factor.
    return fileValue(*this, QStringLiteral("minChunkSize"), qint64(5 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return fileValue(*this, QStringLiteral("maxChunkSize"), qint64(100 * 1024 * 1024)).toLongLong();
}

milliseconds ConfigFile::targetChunkUploadDuration() const
{
    // Stored as a millisecond count, so the default of one minute is 60000 in the file.
    return milliseconds(fileValue(*this, QStringLiteral("targetChunkUploadDuration"), qint64(milliseconds(1min).count())).toLongLong());
}

int ConfigFile::timeout() const
{
    return fileValue(*this, QStringLiteral("timeout"), 300).toInt();
}

int ConfigFile::deleteFilesThreshold() const
{
    return fileValue(*this, QStringLiteral("deleteFilesThreshold"), 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    writeFileValue(*this, QStringLiteral("deleteFilesThreshold"), thresholdFileCount);
}

bool ConfigFile::promptDeleteFiles() const
{
    return fileValue(*this, QString::fromLatin1(promptDeleteC), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    writeFileValue(*this, QString::fromLatin1(promptDeleteC), promptDeleteFiles);
}

// Empty when the file holds no version.
QString ConfigFile::clientVersionString() const
{
    return fileValue(*this, QString::fromLatin1(clientVersionC), QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    writeFileValue(*this, QString::fromLatin1(clientVersionC), version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return fileValue(*this, QStringLiteral("clientPreviousVersion"), QString()).toString();
}

// A key of its own: setClientVersionString does not move the old version here. A caller that wants
// to keep it must store it before overwriting the current one.
void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    writeFileValue(*this, QStringLiteral("clientPreviousVersion"), version);
}

QString ConfigFile::logDir() const
{
    // configPath() ends in "/" already; the doubled separator is harmless.
    const QString defaultLogDir = configPath() + QStringLiteral("/logs");
    // The default is computed on each call and not written back, so it follows the configuration
    // folder. Once a directory has been stored, it stays fixed.
    return fileValue(*this, QStringLiteral("logDir"), defaultLogDir).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    writeFileValue(*this, QStringLiteral("logDir"), dir);
}

bool ConfigFile::automaticLogDir() const
{
    // The key is named differently from the method. Keep it as it is, or values in existing files
    // are no longer found.
    return fileValue(*this, QStringLiteral("logToTemporaryLogDir"), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    writeFileValue(*this, QStringLiteral("logToTemporaryLogDir"), enabled);
}

bool ConfigFile::logDebug() const
{
    return fileValue(*this, QStringLiteral("logDebug"), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    writeFileValue(*this, QStringLiteral("logDebug"), enabled);
}

int ConfigFile::logExpire() const
{
    // The count is in hours, as the setter's parameter shows, so the default is one day.
    return fileValue(*this, QStringLiteral("logExpire"), 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    writeFileValue(*this, QStringLiteral("logExpire"), hours);
}

bool ConfigFile::logFlush() const
{
    return fileValue(*this, QStringLiteral("logFlush"), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    writeFileValue(*this, QStringLiteral("logFlush"), enabled);
}

bool ConfigFile::isVfsEnabled() const
{
    return fileValue(*this, QString::fromLatin1(isVfsEnabledC), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    writeFileValue(*this, QString::fromLatin1(isVfsEnabledC), enabled);
}

bool ConfigFile::launchOnSystemStartup() const
{
    return fileValue(*this, QString::fromLatin1(launchOnSystemStartupC), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    writeFileValue(*this, QString::fromLatin1(launchOnSystemStartupC), autostart);
}

bool ConfigFile::monoIcons() const
{
    return fileValue(*this, QString::fromLatin1(monoIconsC), false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    writeFileValue(*this, QString::fromLatin1(monoIconsC), useMonoIcons);
}

bool ConfigFile::optionalServerNotifications() const
{
    return fileValue(*this, QString::fromLatin1(optionalServerNotificationsC), true).toBool();
}

// Flushed to disk before returning, as are the call, chat and quota notification setters below.
void ConfigFile::setOptionalServerNotifications(bool show)
{
    writeFileValue(*this, QString::fromLatin1(optionalServerNotificationsC), show, true);
}

bool ConfigFile::showCallNotifications() const
{
    return fileValue(*this, QString::fromLatin1(showCallNotificationsC), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    writeFileValue(*this, QString::fromLatin1(showCallNotificationsC), show, true);
}

bool ConfigFile::showChatNotifications() const
{
    return fileValue(*this, QString::fromLatin1(showChatNotificationsC), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    writeFileValue(*this, QString::fromLatin1(showChatNotificationsC), show, true);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return fileValue(*this, QString::fromLatin1(showQuotaWarningNotificationsC), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    writeFileValue(*this, QString::fromLatin1(showQuotaWarningNotificationsC), show, true);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    // Versions of different operating systems never compare as greater or equal, so the default is
    // true on Windows 10 and later and false on Linux and macOS.
    const bool defaultValue = QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10;
    return fileValue(*this, QString::fromLatin1(showInExplorerNavigationPaneC), defaultValue).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    writeFileValue(*this, QString::fromLatin1(showInExplorerNavigationPaneC), show, true);
}

bool ConfigFile::showExperimentalOptions() const
{
    return fileValue(*this, QStringLiteral("showExperimentalOptions"), false).toBool();
}

QString ConfigFile::language() const
{
    return fileValue(*this, QStringLiteral("language"), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    writeFileValue(*this, QStringLiteral("language"), language);
}

uint ConfigFile::lastSelectedAccount() const
{
    // An unset key gives 0, which cannot be told apart from a stored index of 0.
    return fileValue(*this, QStringLiteral("lastSelectedAccount"), 0u).toUInt();
}

void ConfigFile::setLastSelectedAccount(uint accountIndex)
{
    writeFileValue(*this, QStringLiteral("lastSelectedAccount"), accountIndex);
}

QString ConfigFile::overrideServerUrl() const
{
    return fileValue(*this, QStringLiteral("overrideServerUrl"), QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    writeFileValue(*this, QStringLiteral("overrideServerUrl"), url);
}

QString ConfigFile::encryptionHardwareTokenDriverPath() const
{
    // The placeholder stands in for a missing key only; a stored empty path is returned as empty.
    return fileValue(*this, QStringLiteral("encryptionHardwareTokenDriverPath"), QStringLiteral("{}")).toString();
}

void ConfigFile::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    writeFileValue(*this, QStringLiteral("encryptionHardwareTokenDriverPath"), path);
}

QString ConfigFile::overrideLocalDir() const
{
    return fileValue(*this, QStringLiteral("overrideLocalDir"), QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    writeFileValue(*this, QStringLiteral("overrideLocalDir"), localDir);
}

// Despite being const, this may write to the file: the first call draws a segment and later calls
// return the stored one.
int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // The -1 default sends a missing key down the same path as a stored value that is out of
    // range.
    int segment = settings.value(QStringLiteral("updateSegment"), -1).toInt();
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        // Without this write each call would draw a new number, and the installation would keep
        // changing segment.
        settings.setValue(QStringLiteral("updateSegment"), segment);
    }
    return segment;
}

bool ConfigFile::macFileProviderModeEnabled() const
{
    return fileValue(*this, QStringLiteral("macFileProviderModeEnabled"), false).toBool();
}

// Tells an explicit false from a key that was never set, which macFileProviderModeEnabled reports
// alike.
bool ConfigFile::macFileProviderModeEnabledIsSet() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.contains(QStringLiteral("macFileProviderModeEnabled"));
}

void ConfigFile::setMacFileProviderModeEnabled(bool enabled)
{
    writeFileValue(*this, QStringLiteral("macFileProviderModeEnabled"), enabled, true);
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return fileValue(*this, QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    writeFileValue(*this, QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

// --- Window geometry ---------------------------------------------------------

void ConfigFile::saveGeometry(QWidget *w)
{
    // The object name becomes the settings group, so it has to be unique and stable: two widgets
    // sharing a name overwrite each other's geometry, and renaming one loses what was saved. The
    // widget itself must not be null.
    ASSERT(!w->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(w->objectName());
    settings.setValue(geometryC, w->saveGeometry());
    settings.sync();
}

void ConfigFile::restoreGeometry(QWidget *w)
{
    // Goes through getValue, unlike the header variant, which reads the file directly. With
    // nothing saved the byte array is empty, and Qt then leaves the widget as it is.
    w->restoreGeometry(getValue(geometryC, w->objectName()).toByteArray());
}

// A null header is ignored here and in restoreGeometryHeader. Both must see the same object name,
// since it selects the group.
void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    ASSERT(!header->objectName().isEmpty());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    // Uses the same key as saveGeometry but holds the header's state, which only restoreState can
    // read. A header and a window must therefore not share an object name.
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    // With no saved state the array is empty; restoreState rejects it and the header keeps its
    // current layout.
    header->restoreState(settings.value(geometryC).toByteArray());
}

} // namespace VRN
