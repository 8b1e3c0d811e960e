/*
 * Holds the wizard's properties and the choices it starts with: server address, proxy, login
 * fields, steps and sync options. The constructor takes the defaults from the theme and the
 * settings, and the destructor undoes what a command-line server changed in the shared theme. The
 * simple setters go through assignAndNotifyValue(), so the window hears only of real changes; the
 * server address has its own setter because two signals depend on it. goBack() returns to the
 * server step, while cancel() ends the wizard.
 */
#include "accountwizardcontroller.h"

#include "account.h"
#include "accountwizardlogging.h"
#include "configfile.h"
#include "guiutility.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "theme.h"
#include "app/urischemehandler.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VRN {

// Info messages and above are shown by default; debug output has to be switched on.
Q_LOGGING_CATEGORY(lcAccountWizardController, "brightmere.gui.accountwizardcontroller", QtInfoMsg)

namespace {
    // On this platform nothing blocks access to the local network.
    void allowLocalNetwork(const QUrl &, QObject *context, std::function<void(bool)> continuation)
    {
        // False means not blocked. If there is no context, the continuation must not run, as it
        // may belong to that object.
        if (context) {
            continuation(false);
        }
    }
}

AccountWizardController::AccountWizardController(QObject *parent)
    : QObject(parent)
    , _localNetworkCheck(allowLocalNetwork)
{
    auto theme = Theme::instance();
    ConfigFile cfg;

    // A server given on the command line holds for this wizard run.
    const auto commandLineServer = cfg.overrideServerUrl();
    if (!commandLineServer.isEmpty()) {
        // Saved before the first change below; a copy made later would keep the command-line
        // values for good.
        _replacedBranding = ReplacedBranding { theme->overrideServerUrl(), theme->forceOverrideServerUrl(), theme->isVfsEnabled(),
            theme->startLoginFlowAutomatically() };
        theme->setOverrideServerUrl(commandLineServer);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }

    // Read after the command-line server has gone into the theme, as the list comes from that same
    // theme value.
    loadOverrideServers();

    // An address the branding does not impose is only an example: the field
    // starts empty and shows the hint instead of text the user must erase.
    QString initialUrl;
    if (!_overrideServerUrls.isEmpty()) {
        initialUrl = _overrideServerUrls.value(_overrideServerIndex);
    } else if (!theme->multipleOverrideServers() && theme->forceOverrideServerUrl()) {
        initialUrl = theme->overrideServerUrl();
    }

    _remoteFolder = theme->defaultServerFolder();
    setServerUrlText(initialUrl);

    // The field is locked by a list to choose from or by one forced, non-empty address. If the
    // forced list yields no usable entry, it stays open, so the user can still type a server.
    _serverUrlEditable = _overrideServerUrls.isEmpty()
        && (!theme->forceOverrideServerUrl() || initialUrl.isEmpty() || theme->multipleOverrideServers());

    const auto [askLarge, thresholdMb] = cfg.newBigFolderSizeLimit();
    _askBeforeLargeFolders = askLarge;
    _largeFolderThresholdMb = static_cast<int>(thresholdMb);
    _askBeforeExternalStorage = cfg.confirmExternalStorage();

    // Virtual files are the first choice where they can be used; otherwise SyncEverything stays.
    if (canUseVirtualFiles()) {
        _syncMode = VirtualFiles;
    }
}

AccountWizardController::~AccountWizardController()
{
    // The selective-sync dialog has no parent: it goes with the wizard.
    delete _selectiveSyncDialog.data();
    // The command-line server held for this run only; a later wizard reads
    // the settings again.
    if (_replacedBranding) {
        auto theme = Theme::instance();
        theme->setOverrideServerUrl(_replacedBranding->overrideServerUrl);
        theme->setForceOverrideServerUrl(_replacedBranding->forceOverrideServerUrl);
        theme->setVfsEnabled(_replacedBranding->vfsEnabled);
        theme->setStartLoginFlowAutomatically(_replacedBranding->startLoginFlowAutomatically);
    }
}

// Reads a JSON array of objects with name and url from the theme's server address. It fills the
// lists only if the branding both forces the address and allows several servers; otherwise they
// stay empty, which the other methods take as a single or free address.
void AccountWizardController::loadOverrideServers()
{
    auto theme = Theme::instance();
    if (!theme->forceOverrideServerUrl() || !theme->multipleOverrideServers()) {
        return;
    }
    const auto document = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8());
    // Invalid JSON gives a null document, which is no array either, so a parse error ends here
    // too.
    if (!document.isArray()) {
        qCWarning(lcAccountWizardController) << "The list of override servers is no JSON array";
        return;
    }
    for (const auto &entry : document.array()) {
        const auto object = entry.toObject();
        const auto name = object.value(QStringLiteral("name")).toString();
        const auto url = object.value(QStringLiteral("url")).toString();
        // Names and URLs stay aligned: an incomplete entry goes as a whole.
        if (name.isEmpty() || url.isEmpty()) {
            continue;
        }
        _overrideServerNames.append(name);
        _overrideServerUrls.append(url);
    }
    // The first server is preselected; with no usable entry the index stays -1.
    if (!_overrideServerUrls.isEmpty()) {
        _overrideServerIndex = 0;
    }
}

bool AccountWizardController::startLoginFlowAutomatically() const
{
    const auto theme = Theme::instance();
    // The login may start by itself only if the address is certain: one forced server, already in
    // the field, and no list to pick from.
    return theme->startLoginFlowAutomatically() && theme->forceOverrideServerUrl() && !_serverUrl.isEmpty()
        && !theme->multipleOverrideServers() && _overrideServerUrls.isEmpty();
}

void AccountWizardController::setServerUrlText(const QString &url)
{
    if (_serverUrl == url) {
        return;
    }
    _serverUrl = url;
    emit serverUrlChanged();
    // showProxyLocalhostWarning depends on the address but is notified by this signal; without it
    // the window would keep an outdated warning.
    emit proxySettingsChanged();
}

void AccountWizardController::setServerUrl(const QString &url)
{
    setServerUrlText(url);
}

bool AccountWizardController::setServerUrl(const QUrl &url)
{
    if (_overrideServerUrls.isEmpty()) {
        setServerUrlText(url.toString());
        return true;
    }
    // Both sides are normalized, so spellings that normalizedUrl() makes equal count as the same
    // server.
    const auto wanted = normalizedUrl(url);
    for (int i = 0; i < _overrideServerUrls.size(); ++i) {
        if (normalizedUrl(QUrl(_overrideServerUrls.at(i))) == wanted) {
            setOverrideServerIndex(i);
            // Needed as well: setOverrideServerIndex() returns early for the index already
            // selected and would leave other text in the field.
            setServerUrlText(_overrideServerUrls.at(i));
            return true;
        }
    }
    return false;
}

void AccountWizardController::setOverrideServerIndex(int index)
{
    // An index outside the list, such as -1 from a cleared selection, is ignored, so a selected
    // server stays selected.
    if (index < 0 || index >= _overrideServerUrls.size() || index == _overrideServerIndex) {
        return;
    }
    _overrideServerIndex = index;
    setServerUrlText(_overrideServerUrls.at(index));
    emit overrideServerSelectionChanged();
}

QString AccountWizardController::syncEverythingDescription() const
{
    if (_syncEverythingDescription.isEmpty()) {
        return tr("Will require local storage");
    }
    return _syncEverythingDescription;
}

QString AccountWizardController::localSyncFolderDisplay() const
{
    return QDir::toNativeSeparators(_localSyncFolder);
}

bool AccountWizardController::showLargeFolderConfirmation() const
{
    return !Theme::instance()->wizardHideFolderSizeLimitCheckbox();
}

bool AccountWizardController::showExternalStorageConfirmation() const
{
    return !Theme::instance()->wizardHideExternalStorageConfirmationCheckbox();
}

QString AccountWizardController::appName() const
{
    return Theme::instance()->appNameGUI();
}

QString AccountWizardController::serverUrlPlaceholder() const
{
    return Theme::instance()->wizardUrlHint();
}

// Proxy mode and manual type are two views of the one stored proxy type.
int AccountWizardController::proxyMode() const
{
    // The window's numbers: 1 is DefaultProxy, 2 is a manual SOCKS5 or HTTP proxy, and 0 stands
    // for NoProxy and whatever else.
    switch (_proxyType) {
    case QNetworkProxy::DefaultProxy:
        return 1;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        return 2;
    default:
        return 0;
    }
}

void AccountWizardController::setProxyMode(int mode)
{
    auto type = QNetworkProxy::NoProxy;
    if (mode == 1) {
        type = QNetworkProxy::DefaultProxy;
    } else if (mode == 2) {
        // A manual type already chosen is kept, otherwise HTTP is taken. Going from SOCKS5 to mode
        // 0 and back to 2 therefore ends at HTTP, since only one type is stored.
        type = (_proxyType == QNetworkProxy::Socks5Proxy || _proxyType == QNetworkProxy::HttpProxy) ? _proxyType : QNetworkProxy::HttpProxy;
    }
    assignAndNotifyValue(_proxyType, type, &AccountWizardController::proxySettingsChanged);
}

int AccountWizardController::manualProxyType() const
{
    return _proxyType == QNetworkProxy::Socks5Proxy ? 1 : 0;
}

void AccountWizardController::setManualProxyType(int type)
{
    // Outside manual mode the call must do nothing, or picking a type would switch a proxy on.
    if (_proxyType != QNetworkProxy::Socks5Proxy && _proxyType != QNetworkProxy::HttpProxy) {
        return;
    }
    const auto wanted = type == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    assignAndNotifyValue(_proxyType, wanted, &AccountWizardController::proxySettingsChanged);
}

void AccountWizardController::setProxyHost(const QString &host)
{
    assignAndNotifyValue(_proxyHost, host, &AccountWizardController::proxySettingsChanged);
}

void AccountWizardController::setProxyPort(int port)
{
    // Clamped before the cast: 70000 becomes 65535, where a bare cast to quint16 would wrap to
    // 4464; 0 becomes 1.
    const auto clamped = static_cast<quint16>(qBound(1, port, 65535));
    assignAndNotifyValue(_proxyPort, clamped, &AccountWizardController::proxySettingsChanged);
}

void AccountWizardController::setProxyAuthenticationRequired(bool required)
{
    // Stored the other way round: required is 0, not required is 1.
    assignAndNotifyValue(_proxyAuthNotRequired, required ? 0 : 1, &AccountWizardController::proxySettingsChanged);
}

void AccountWizardController::setProxyUser(const QString &user)
{
    assignAndNotifyValue(_proxyUser, user, &AccountWizardController::proxySettingsChanged);
}

void AccountWizardController::setProxyPassword(const QString &password)
{
    assignAndNotifyValue(_proxyPassword, password, &AccountWizardController::proxySettingsChanged);
}

bool AccountWizardController::proxySettingsValid() const
{
    // Host and login matter only for a manual proxy; the other modes have nothing to fill in.
    if (proxyMode() != 2) {
        return true;
    }
    if (_proxyHost.isEmpty()) {
        return false;
    }
    // With authentication on, both user and password must be there; a user alone is not enough.
    return !proxyAuthenticationRequired() || (!_proxyUser.isEmpty() && !_proxyPassword.isEmpty());
}

bool AccountWizardController::showProxyLocalhostWarning() const
{
    if (proxyMode() != 2) {
        return false;
    }
    // fromUserInput() adds a missing scheme, so localhost/cloud gives the host localhost; IPv6
    // hosts come without brackets, which is why ::1 is compared bare.
    const auto host = QUrl::fromUserInput(_serverUrl).host(QUrl::FullyDecoded);
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

void AccountWizardController::setBasicAuthUser(const QString &user)
{
    assignAndNotifyValue(_basicAuthUser, user, &AccountWizardController::basicAuthChanged);
}

void AccountWizardController::setBasicAuthPassword(const QString &password)
{
    assignAndNotifyValue(_basicAuthPassword, password, &AccountWizardController::basicAuthChanged);
}

void AccountWizardController::setClientCertificatePassword(const QString &password)
{
    assignAndNotifyValue(_clientCertificatePassword, password, &AccountWizardController::clientCertificateChanged);
}

void AccountWizardController::setCurrentStep(Step step)
{
    assignAndNotifyValue(_currentStep, step, &AccountWizardController::currentStepChanged);
}

void AccountWizardController::setBusy(bool busy)
{
    assignAndNotifyValue(_busy, busy, &AccountWizardController::busyChanged);
}

void AccountWizardController::setAuthPolling(bool polling)
{
    assignAndNotifyValue(_authPolling, polling, &AccountWizardController::authPollingChanged);
}

void AccountWizardController::setErrorText(const QString &text)
{
    assignAndNotifyValue(_errorText, text, &AccountWizardController::errorTextChanged);
}

void AccountWizardController::setAuthStatusText(const QString &text)
{
    assignAndNotifyValue(_authStatusText, text, &AccountWizardController::authStatusTextChanged);
}

void AccountWizardController::setLoginUrl(const QUrl &url)
{
    assignAndNotifyValue(_loginUrl, url, &AccountWizardController::loginUrlChanged);
}

void AccountWizardController::setUserDisplayName(const QString &name)
{
    assignAndNotifyValue(_userDisplayName, name, &AccountWizardController::userDisplayNameChanged);
}

void AccountWizardController::setServerDisplayName(const QString &name)
{
    assignAndNotifyValue(_serverDisplayName, name, &AccountWizardController::serverDisplayNameChanged);
}

void AccountWizardController::setAvatarUrl(const QString &url)
{
    assignAndNotifyValue(_avatarUrl, url, &AccountWizardController::avatarUrlChanged);
}

void AccountWizardController::setSyncEverythingDescription(const QString &text)
{
    assignAndNotifyValue(_syncEverythingDescription, text, &AccountWizardController::syncEverythingDescriptionChanged);
}

void AccountWizardController::setPublicShareSetup(bool publicShare)
{
    assignAndNotifyValue(_publicShareSetup, publicShare, &AccountWizardController::publicShareSetupChanged);
}

void AccountWizardController::setNeedsSyncOptions(bool needs)
{
    assignAndNotifyValue(_needsSyncOptions, needs, &AccountWizardController::needsSyncOptionsChanged);
}

void AccountWizardController::setAskBeforeLargeFolders(bool ask)
{
    assignAndNotifyValue(_askBeforeLargeFolders, ask, &AccountWizardController::askBeforeLargeFoldersChanged);
}

void AccountWizardController::setLargeFolderThresholdMb(int thresholdMb)
{
    // A negative limit counts as 0, so -5 after 0 is no change and emits nothing.
    assignAndNotifyValue(_largeFolderThresholdMb, qMax(0, thresholdMb), &AccountWizardController::largeFolderThresholdMbChanged);
}

void AccountWizardController::setAskBeforeExternalStorage(bool ask)
{
    assignAndNotifyValue(_askBeforeExternalStorage, ask, &AccountWizardController::askBeforeExternalStorageChanged);
}

void AccountWizardController::openSignup()
{
    Utility::openBrowser(QUrl(QStringLiteral("https://brightmere.org/sign-up/?flow=V3")));
}

void AccountWizardController::openSelfHostedServerGuide()
{
    Utility::openBrowser(QUrl(QStringLiteral("https://docs.brightmere.org/server/latest/admin_manual/installation/#installation")));
}

void AccountWizardController::openProxySettings()
{
    // Only asks the window to open its dialog; no setting is changed here.
    if (proxySettingsAvailable()) {
        emit proxySettingsRequested();
    }
}

void AccountWizardController::openAdvancedOptions()
{
    if (hasAdvancedOptions()) {
        emit advancedOptionsRequested();
    }
}

void AccountWizardController::cancel()
{
    emit finished(0);
}

void AccountWizardController::goBack()
{
    setErrorText(QString());
    // From the server step or the completed step there is no way back; the call then only clears
    // the error.
    if (_currentStep != BrowserAuthStep && _currentStep != BasicAuthStep && _currentStep != SyncOptionsStep) {
        return;
    }
    // The browser login is dropped before the step changes, so that it does not go on reporting
    // while the server page is shown.
    discardFlow2Auth();
    setPublicShareSetup(false);
    setCurrentStep(ServerStep);
    setBusy(false);
    setAuthStatusText(QString());
}

}
