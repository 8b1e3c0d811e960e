/*
 * Supplies the fixed product answers of this build and manages the few theme values that can
 * change at run time. instance() creates the one shared object on first use, and the constructor
 * prepares the dark palette and sends the default server address through the normal setter. Most
 * getters return constants; a few are derived from other getters, the configuration or the
 * available virtual-file mode. The server address setter cleans its input, stores it, recomputes
 * whether it is a list and only then announces the change, so listeners see matching values.
 */
#include "theme.h"

#include "brightmeretheme.h"
#include "configfile.h"
#include "darkmodesource.h"
#include "utility.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace VRN {

namespace {
    // Addresses of this build.
    constexpr char defaultServerUrl[] = "https://cloud.quillmoor.example";
    constexpr char helpAddress[] = "https://docs.quillmoor.example/desktop";
    constexpr char updateCheckAddress[] = "https://updates.quillmoor.example/client/";
}

const char *const Theme::themePrefix = ":/client/theme/";
Theme *Theme::_instance = nullptr;

Theme *Theme::instance()
{
    if (!_instance) {
        // The constructor is protected, so the shared object has to be a subclass. The later _mono
        // assignment bypasses the setter and emits no signal.
        _instance = new BrightmereTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
{
    fillDarkPalette();
    connectToPaletteSignal();
    // Going through the setter also computes _multipleOverrideServers; the default is a plain
    // address, so the flag stays false.
    setOverrideServerUrl(QString::fromUtf8(defaultServerUrl));
}

Theme::~Theme() = default;

QString Theme::appName() const
{
    return QStringLiteral("Quillmoor");
}

QString Theme::appNameGUI() const
{
    return QStringLiteral("Quillmoor");
}

QString Theme::configFileName() const
{
    return QStringLiteral("quillmoor.cfg");
}

QString Theme::defaultClientFolder() const
{
    // Follows the application name, so renaming the product also changes the default local folder.
    return appName();
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

bool Theme::isBranded() const
{
    // With the current GUI name "Quillmoor" this is true; it turns false only if appNameGUI()
    // returns exactly "Brightmere".
    return appNameGUI() != QStringLiteral("Brightmere");
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

QString Theme::enforcedLocale() const
{
    return QString();
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

QString Theme::helpUrl() const
{
    return QString::fromLatin1(helpAddress);
}

QString Theme::conflictHelpUrl() const
{
    const auto baseUrl = helpUrl();
    // Without a help address there is no base to append to, so the result stays empty instead of
    // becoming a bare page name.
    if (baseUrl.isEmpty()) {
        return QString();
    }
    return Utility::trailingSlashPath(baseUrl) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return QString::fromLatin1(updateCheckAddress);
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    const auto vfsMode = bestAvailableVfsMode();
    // The option appears without the experimental setting only when the best available mode is the
    // Windows Cloud Files API.
    return ConfigFile().showExperimentalOptions() || vfsMode == Vfs::WindowsCfApi;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::doNotUseProxy()
{
    return false;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0082c9"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#0082c9"));
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

QColor Theme::destructiveActionTextColor() const
{
    // Pale red stays readable on dark backgrounds and deep red on light ones. The choice is made
    // on each call, so callers must ask again after darkMode() changes.
    return darkMode() ? QColor(0xff, 0xda, 0xd6) : QColor(0xba, 0x1a, 0x1a);
}

QString Theme::statusHeaderText(int status) const
{
    // The numbers are the positions in SyncResult::Status, from Undefined = 0 to Paused = 9.
    // Inserting or reordering an enumerator there would shift these texts without a compile error.
    switch (status) {
    case 0:
        return QCoreApplication::translate("theme", "Sync status is unknown");
    case 1:
        return QCoreApplication::translate("theme", "Waiting to start syncing");
    case 2:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case 3:
        return QCoreApplication::translate("theme", "Sync is running");
    case 4:
        return QCoreApplication::translate("theme", "Stopping sync");
    case 5:
        return QCoreApplication::translate("theme", "Sync was successful");
    case 6:
        return QCoreApplication::translate("theme", "Sync was successful but some files were ignored");
    case 7:
        return QCoreApplication::translate("theme", "Error occurred during sync");
    case 8:
        return QCoreApplication::translate("theme", "Error occurred during setup");
    case 9:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    // Values outside 0 to 9 get an empty headline.
    return QString();
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    auto url = overrideServerUrl;
    // At most one quote is removed from each end, independently of the other, so a value with a
    // quote on one side only is also accepted. A lone quote becomes the empty string, and the
    // second test then finds nothing.
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    // Compared after the quotes are gone, so a quoted form of the current address counts as no
    // change and emits nothing.
    if (url == _overrideServerUrl) {
        return;
    }
    // The value must be stored first, because updateMultipleOverrideServers() reads it back
    // through overrideServerUrl().
    _overrideServerUrl = url;
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

void Theme::updateMultipleOverrideServers()
{
    // Only a list is JSON: an empty value or a single address is no error.
    if (!overrideServerUrl().trimmed().startsWith(QLatin1Char('['))) {
        _multipleOverrideServers = false;
        return;
    }
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(overrideServerUrl().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error << error.errorString();
    }
    // A failed parse leaves a null document, for which isArray() is false. An empty list "[]" also
    // gives false, while a list with a single entry already gives true.
    _multipleOverrideServers = doc.isArray() && !doc.array().isEmpty();
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    // Returning on an equal value keeps property bindings from being notified without a change.
    if (_forceOverrideServerUrl == forceOverride) {
        return;
    }
    _forceOverrideServerUrl = forceOverride;
    emit forceOverrideServerUrlChanged();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled == enabled) {
        return;
    }
    _isVfsEnabled = enabled;
    emit vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto) {
        return;
    }
    _startLoginFlowAutomatically = startLoginFlowAuto;
    emit startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    // There is no equality test here, unlike in the other setters, so the signal goes out on every
    // call.
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

} // namespace VRN
