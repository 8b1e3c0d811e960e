/*
 * Declares the single object through which the client and its QML read product settings.
 * Properties marked CONSTANT have no change signal, so QML bindings do not refresh them; the rest
 * name the signal that tells a binding to read again. The writable properties go through public
 * slots that store the value before emitting. Dark mode comes from a replaceable source owned by
 * the theme, while the built-in dark palette is held as a member. Code gets the object from
 * instance(), since the constructor is protected.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace VRN {

// A forward declaration is enough for the unique_ptr member as long as the destructor is defined
// where the type is complete.
class DarkModeSource;

// Answers every product-specific question: names, file names, addresses,
// switches, colours, palettes and version texts of this build.
class QUILLMOORSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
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

    // Creates the theme on the first call and returns the same pointer afterwards; callers do not
    // own it.
    static Theme *instance();
    // Defined in theme.cpp, which includes darkmodesource.h: destroying the unique_ptr member
    // needs the full type, so an inline default here would not compile in files that lack it.
    ~Theme() override;

    // Names, files and folders.
    QString appName() const;
    QString appNameGUI() const;
    QString configFileName() const;
    QString defaultClientFolder() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    // Derived from appNameGUI() rather than stored.
    bool isBranded() const;
    QString customUserID() const;
    QString userIDHint() const;
    UserIDType userIDType() const;
    QString forceConfigAuthType() const;
    QString enforcedLocale() const;
    // The only getter declared virtual. Redefining another one in a subclass would have no effect
    // on calls made through a Theme pointer, such as the one instance() returns.
    virtual QString wizardUrlHint() const;

    // Addresses.
    QString helpUrl() const;
    // Built from helpUrl() and empty when that is empty.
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
    // Reads the configuration and the available virtual-file mode on each call, so the answer can
    // change while the program runs. It does not depend on isVfsEnabled().
    bool showVirtualFilesOption() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool forbidBadSSL() const;
    bool enableStaplingOCSP() const;
    bool forceSystemNetworkProxy() const;
    // Static, so it can be asked without creating the theme.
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
    // True when the override address is a non-empty JSON array; the entries themselves are not
    // checked.
    bool multipleOverrideServers() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    bool systrayUseMonoIcons() const;
    // Emits its signal even when the value stays the same, so a listener must not take it as proof
    // of a change.
    void setSystrayUseMonoIcons(bool mono);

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
    // Notifies the systemPalette property, but carries a QPalette, whereas the property reads as a
    // QVariantMap.
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    // Emitted after multipleOverrideServers() has been brought up to date, so a listener may read
    // both. That flag has no signal of its own.
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

public slots:
    // Strips one surrounding quote from each end before storing, so the getter may return a
    // different string from the one passed in.
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

protected:
    // Protected, so that outside code goes through instance(), which builds the concrete subclass.
    Theme();

private:
    // Has to run after every change of _overrideServerUrl, or the cached flag describes the
    // previous address.
    void updateMultipleOverrideServers();
    void connectToPaletteSignal() const;
    bool usesBuiltInDarkPalette() const;
    void fillDarkPalette();
    QString developerStringInfo() const;

    QPalette _darkPalette;
    bool _mono = false;
    // Starts empty, so the default address set in the constructor counts as a change and passes
    // through the whole setter.
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    // Cached result of parsing _overrideServerUrl, which saves parsing the JSON on every query.
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    QHash<QString, QIcon> _iconCache;
    std::unique_ptr<DarkModeSource> _darkModeSource;

    // Null until the first call of instance().
    static Theme *_instance;
};

} // namespace VRN
