#pragma once

#include "quillmoorsynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QPaintDevice;

namespace VRN {

class DarkModeSource;

// Answers every product-specific question: names, file names, addresses,
// switches, colours, palettes and version texts of this build.
class QUILLMOORSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    enum CustomMediaType {
        hFSetupTop = 0,
        hFSetupSide = 1,
        hFSetupBottom = 2,
        hFSetupResultTop = 3,
    };
    Q_ENUM(CustomMediaType)

    // The kind of user identifier the account wizard asks for.
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail = 1,
        UserIDCustom = 2,
    };
    Q_ENUM(UserIDType)

    // Start of every image resource path of the theme.
    static const char *const themePrefix;

    static Theme *instance();
    ~Theme() override;

    // Names, files and folders.
    QString appName() const;
    QString appNameGUI() const;
    QString configFileName() const;
    QString defaultClientFolder() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    bool isBranded() const;
    QString customUserID() const;
    QString userIDHint() const;
    UserIDType userIDType() const;
    QString forceConfigAuthType() const;
    QString enforcedLocale() const;
    virtual QString wizardUrlHint() const;

    // Addresses.
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;

    // Feature switches.
    bool multiAccount() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool singleSyncFolder() const;
    bool displayLegacyImportDialog() const;
    bool disableVirtualFilesSyncFolder() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool showVirtualFilesOption() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool forbidBadSSL() const;
    bool enableStaplingOCSP() const;
    bool forceSystemNetworkProxy() const;
    static bool doNotUseProxy();
    // In megabytes.
    qint64 newBigFolderSizeLimit() const;

    // Colours.
    static QColor defaultColor();
    QColor wizardHeaderBackgroundColor() const;
    QColor wizardHeaderTitleColor() const;
    QColor destructiveActionTextColor() const;

    // Headline of a sync state; takes the values of VRN::SyncResult::Status.
    QString statusHeaderText(int status) const;

    // Run-time state.
    QString overrideServerUrl() const;
    bool forceOverrideServerUrl() const;
    bool multipleOverrideServers() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    bool systrayUseMonoIcons() const;
    void setSystrayUseMonoIcons(bool mono);

    // Icons and images (resources below themePrefix). Status arguments take
    // the values of VRN::SyncResult::Status.
    // "colored", or for a monochrome tray "white" on a dark and "black" on a
    // light tray.
    QString systrayIconFlavor(bool mono) const;
    QIcon applicationIcon() const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QIcon folderStateIcon(int status) const;
    QIcon syncStateIcon(int status, bool sysTray = false) const;
    QUrl ok() const;
    QUrl sync() const;
    QUrl pause() const;
    QUrl warning() const;
    QUrl error() const;
    QUrl offline() const;
    QUrl folderOffline() const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    // The monochrome icon `iconName` (a file name with extension) for a dark
    // or a light background.
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    // The "@2x" variant of `fileName` on a high-density device, when it exists.
    static QString hidpiFileName(const QString &fileName, QPaintDevice *dev = nullptr);
    // The monochrome icon `iconName` for the background colour, high-density
    // variant included.
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev = nullptr);
    // The device's (or the primary screen's) pixel ratio is above 1.
    static bool isHidpi(QPaintDevice *dev = nullptr);
    // An SVG icon drawn as it is or inverted, to stand out on the palette.
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);
    // The build carries monochrome tray icons for the tray's darkness.
    bool monoIconsAvailable() const;
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;
    // The optional wizard image of the slot: empty when the build has none.
    QVariant customMedia(CustomMediaType type) const;

    // Dark mode, palette and colours.
    bool darkMode() const;
    QVariantMap systemPalette();
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QColor settingsPanelColor(const QPalette &palette);
    // The built-in dark palette.
    QPalette darkPalette() const { return _darkPalette; }
    // Replaces where dark mode comes from; the theme takes ownership.
    void setDarkModeSource(std::unique_ptr<DarkModeSource> source);

    // Version and about texts.
    QString version() const;
    QString versionSuffix() const;
    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;

signals:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

public slots:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

protected:
    Theme();

    // The icon `name` of the coloured or, for the tray, the tray's flavour;
    // built once per name and flavour.
    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    // Resource path of the image `name`, of `size` pixels when above 0.
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;

private:
    void updateMultipleOverrideServers();
    void connectToPaletteSignal() const;
    bool usesBuiltInDarkPalette() const;
    void fillDarkPalette();
    QString developerStringInfo() const;

    QPalette _darkPalette;
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Icons by "<name>,<flavour>"; entries are never removed.
    mutable QHash<QString, QIcon> _iconCache;
    std::unique_ptr<DarkModeSource> _darkModeSource;

    static Theme *_instance;
};

} // namespace VRN
