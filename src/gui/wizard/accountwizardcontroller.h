/*
 * Declares one QObject whose state lies in private members and reaches QML through properties. A
 * call from the window or a network reply leads to a private setter, which assigns the member and
 * emits the notify signal, and QML reads the getter again. The account pointer ties the steps
 * together: the server check fills it, the login gives it credentials, and the set-up hands it on.
 * The steps run in this order, since later ones use what earlier ones left there. Properties
 * marked CONSTANT have no signal, so QML does not learn of later changes.
 */
#pragma once

#include "syncfwd.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <type_traits>

class QJsonDocument;
class QJsonObject;
class QNetworkReply;

namespace VRN {

class AccountState;
class Flow2Auth;
class SelectiveSyncDialog;

// The back end of the QML account wizard: the window only reads these
// properties, writes the writable ones and calls the invokables. It takes
// the user from the server address through the login to the first sync
// folder and then hands the account to the account manager. GUI thread only.
class AccountWizardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    Q_PROPERTY(bool serverUrlEditable READ serverUrlEditable NOTIFY serverUrlEditableChanged)
    Q_PROPERTY(bool overrideServerSelectionRequired READ overrideServerSelectionRequired NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically CONSTANT)
    Q_PROPERTY(QStringList overrideServerNames READ overrideServerNames NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(int overrideServerIndex READ overrideServerIndex WRITE setOverrideServerIndex NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
    Q_PROPERTY(QString authStatusText READ authStatusText NOTIFY authStatusTextChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString serverDisplayName READ serverDisplayName NOTIFY serverDisplayNameChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QString syncEverythingDescription READ syncEverythingDescription NOTIFY syncEverythingDescriptionChanged)
    Q_PROPERTY(QString localSyncFolder READ localSyncFolder NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderDisplay READ localSyncFolderDisplay NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderError READ localSyncFolderError NOTIFY localSyncFolderErrorChanged)
    Q_PROPERTY(QString localSyncFolderFreeSpace READ localSyncFolderFreeSpace NOTIFY localSyncFolderFreeSpaceChanged)
    Q_PROPERTY(bool localSyncFolderRequired READ localSyncFolderRequired NOTIFY localSyncFolderRequiredChanged)
    Q_PROPERTY(SyncMode syncMode READ syncMode NOTIFY syncModeChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY canFinishChanged)
    Q_PROPERTY(bool canUseVirtualFiles READ canUseVirtualFiles CONSTANT)
    Q_PROPERTY(bool isUsingFileProvider READ isUsingFileProvider CONSTANT)
    Q_PROPERTY(bool canUseClassicMode READ canUseClassicMode CONSTANT)
    Q_PROPERTY(bool needsSyncOptions READ needsSyncOptions NOTIFY needsSyncOptionsChanged)
    Q_PROPERTY(bool canSkipFolderConfiguration READ canSkipFolderConfiguration CONSTANT)
    Q_PROPERTY(bool hasAdvancedOptions READ hasAdvancedOptions CONSTANT)
    Q_PROPERTY(bool showLargeFolderConfirmation READ showLargeFolderConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeLargeFolders READ askBeforeLargeFolders NOTIFY askBeforeLargeFoldersChanged)
    Q_PROPERTY(int largeFolderThresholdMb READ largeFolderThresholdMb NOTIFY largeFolderThresholdMbChanged)
    Q_PROPERTY(bool showExternalStorageConfirmation READ showExternalStorageConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeExternalStorage READ askBeforeExternalStorage NOTIFY askBeforeExternalStorageChanged)
    Q_PROPERTY(bool proxySettingsAvailable READ proxySettingsAvailable CONSTANT)
    Q_PROPERTY(int proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxySettingsChanged)
    Q_PROPERTY(int manualProxyType READ manualProxyType WRITE setManualProxyType NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxySettingsChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxyAuthenticationRequired READ proxyAuthenticationRequired WRITE setProxyAuthenticationRequired NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxySettingsValid READ proxySettingsValid NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool showProxyLocalhostWarning READ showProxyLocalhostWarning NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString basicAuthUser READ basicAuthUser WRITE setBasicAuthUser NOTIFY basicAuthChanged)
    Q_PROPERTY(QString basicAuthPassword READ basicAuthPassword WRITE setBasicAuthPassword NOTIFY basicAuthChanged)
    Q_PROPERTY(bool basicAuthValid READ basicAuthValid NOTIFY basicAuthChanged)
    Q_PROPERTY(bool publicShareSetup READ publicShareSetup NOTIFY publicShareSetupChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString serverUrlPlaceholder READ serverUrlPlaceholder CONSTANT)
    Q_PROPERTY(QString clientCertificatePath READ clientCertificatePath NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificatePassword READ clientCertificatePassword WRITE setClientCertificatePassword NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificateError READ clientCertificateError NOTIFY clientCertificateChanged)
    Q_PROPERTY(bool clientCertificateValid READ clientCertificateValid NOTIFY clientCertificateChanged)

public:
    // The pages in the order a user meets them; the browser and the basic login are alternatives,
    // so a normal run shows one of the two.
    enum Step {
        ServerStep = 0,
        BrowserAuthStep = 1,
        BasicAuthStep = 2,
        SyncOptionsStep = 3,
        CompletedStep = 4,
    };
    // Makes the names known to the meta-object system, so that QML can compare currentStep by
    // name.
    Q_ENUM(Step)

    enum SyncMode {
        // setSyncMode() takes the mode as int, so these numbers are part of the interface to the
        // window.
        SyncEverything = 0,
        SelectiveSync = 1,
        VirtualFiles = 2,
    };
    Q_ENUM(SyncMode)

    // Whether the server at a URL can be reached; the continuation gets true
    // when access is blocked.
    using LocalNetworkCheck = std::function<void(const QUrl &url, QObject *context, std::function<void(bool blocked)> continuation)>;

    // Create it once the theme and the settings are ready, and let one wizard end before the next
    // starts: with a command-line server it changes the shared Theme and restores it only when
    // destroyed.
    explicit AccountWizardController(QObject *parent = nullptr);
    ~AccountWizardController() override;

    Step currentStep() const { return _currentStep; }
    QString serverUrl() const { return _serverUrl; }
    // Takes the text as it is, without looking at the override servers, unlike the QUrl overload.
    void setServerUrl(const QString &url);
    // For a login link: false when override servers are configured and none
    // matches the URL.
    bool setServerUrl(const QUrl &url);
    bool serverUrlEditable() const { return _serverUrlEditable; }
    // True as soon as a list was loaded, even though the first entry is already selected.
    bool overrideServerSelectionRequired() const { return !_overrideServerUrls.isEmpty(); }
    bool startLoginFlowAutomatically() const;
    QStringList overrideServerNames() const { return _overrideServerNames; }
    int overrideServerIndex() const { return _overrideServerIndex; }
    void setOverrideServerIndex(int index);
    bool busy() const { return _busy; }
    // Set while the wizard waits for the user to log in in the browser; busy is off then, so the
    // window stays usable.
    bool authPolling() const { return _authPolling; }
    QString errorText() const { return _errorText; }
    // Follows the link of the running browser login, as read at its status changes.
    QUrl loginUrl() const { return _loginUrl; }
    QString authStatusText() const { return _authStatusText; }
    QString userDisplayName() const { return _userDisplayName; }
    QString serverDisplayName() const { return _serverDisplayName; }
    QString avatarUrl() const { return _avatarUrl; }
    QString syncEverythingDescription() const;
    QString localSyncFolder() const { return _localSyncFolder; }
    // The same path with the platform's separators, for display only; logic must use
    // localSyncFolder().
    QString localSyncFolderDisplay() const;
    QString localSyncFolderError() const { return _localSyncFolderError; }
    QString localSyncFolderFreeSpace() const { return _localSyncFolderFreeSpace; }
    // Fixed to true, which makes canFinish() depend on the folder check alone.
    bool localSyncFolderRequired() const { return true; }
    SyncMode syncMode() const { return _syncMode; }
    bool canFinish() const { return !localSyncFolderRequired() || _localSyncFolderValid; }
    bool canUseVirtualFiles() const;
    bool isUsingFileProvider() const { return false; }
    bool canUseClassicMode() const;
    bool needsSyncOptions() const { return _needsSyncOptions; }
    bool canSkipFolderConfiguration() const { return true; }
    // With both options hidden by the theme there is nothing to show, and openAdvancedOptions()
    // does nothing.
    bool hasAdvancedOptions() const { return showLargeFolderConfirmation() || showExternalStorageConfirmation(); }
    bool showLargeFolderConfirmation() const;
    bool askBeforeLargeFolders() const { return _askBeforeLargeFolders; }
    int largeFolderThresholdMb() const { return _largeFolderThresholdMb; }
    bool showExternalStorageConfirmation() const;
    bool askBeforeExternalStorage() const { return _askBeforeExternalStorage; }
    bool proxySettingsAvailable() const { return true; }
    int proxyMode() const;
    void setProxyMode(int mode);
    // 0 for HTTP, 1 for SOCKS5; also 0 when no manual proxy is set, so read it together with
    // proxyMode().
    int manualProxyType() const;
    void setManualProxyType(int type);
    QString proxyHost() const { return _proxyHost; }
    void setProxyHost(const QString &host);
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    // Turns the inverted member back round; a new wizard starts with no proxy login required.
    bool proxyAuthenticationRequired() const { return !_proxyAuthNotRequired; }
    void setProxyAuthenticationRequired(bool required);
    QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    // Only tells the window whether the input is complete; whether the proxy works is not tested.
    bool proxySettingsValid() const;
    bool showProxyLocalhostWarning() const;
    QString basicAuthUser() const { return _basicAuthUser; }
    void setBasicAuthUser(const QString &user);
    QString basicAuthPassword() const { return _basicAuthPassword; }
    void setBasicAuthPassword(const QString &password);
    // An empty password is accepted, only the user name must be there.
    bool basicAuthValid() const { return !_basicAuthUser.isEmpty(); }
    bool publicShareSetup() const { return _publicShareSetup; }
    QString appName() const;
    QString serverUrlPlaceholder() const;
    QString clientCertificatePath() const { return _clientCertificatePath; }
    QString clientCertificatePassword() const { return _clientCertificatePassword; }
    void setClientCertificatePassword(const QString &password);
    QString clientCertificateError() const { return _clientCertificateError; }
    bool clientCertificateValid() const { return !_clientCertificatePath.isEmpty(); }

    // The account the wizard works on; null before the first server check.
    AccountPtr account() const { return _account; }
    // Replaces the local-network permission check (tests).
    void setLocalNetworkCheck(LocalNetworkCheck check) { _localNetworkCheck = std::move(check); }
    // Replaces the directory and file dialogs (tests): each returns the
    // chosen path, or an empty text when the user cancelled.
    void setFolderChooser(std::function<QString()> chooser) { _folderChooser = std::move(chooser); }
    void setCertificateChooser(std::function<QString()> chooser) { _certificateChooser = std::move(chooser); }
    // The last selective-sync dialog opened, while it is open (tests).
    SelectiveSyncDialog *selectiveSyncDialog() const;

    // These helpers are static: they have no access to a wizard's state and can be called without
    // a controller.
    static QString normalizeServerAddress(const QString &address, const QString &davSuffix);
    static QUrl normalizedUrl(const QUrl &url);
    // Whether a failed https reply may be retried over plain http.
    static bool canRetryWithoutTls(QNetworkReply *reply);
    static bool isNonEmptyFolder(const QString &path);

    Q_INVOKABLE void submitServerUrl();
    // Returns before the login is checked; the outcome shows later in currentStep or errorText.
    Q_INVOKABLE void submitBasicAuth();
    // Does nothing when no browser login has been started, and the same holds for copyLoginLink()
    // and pollNow().
    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void openSignup();
    Q_INVOKABLE void openSelfHostedServerGuide();
    Q_INVOKABLE void openProxySettings();
    Q_INVOKABLE void cancel();
    // Leaves the account and the address field as they are, so the user can correct the text and
    // send it again.
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skipFolderConfiguration();
    Q_INVOKABLE void setSyncMode(int syncMode);
    Q_INVOKABLE void chooseLocalSyncFolder();
    Q_INVOKABLE void openSelectiveSync();
    Q_INVOKABLE void openAdvancedOptions();
    // These three options have no WRITE accessor: QML changes them by calling the methods, not by
    // assigning the property.
    Q_INVOKABLE void setAskBeforeLargeFolders(bool ask);
    Q_INVOKABLE void setLargeFolderThresholdMb(int thresholdMb);
    Q_INVOKABLE void setAskBeforeExternalStorage(bool ask);
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void chooseClientCertificate();
    Q_INVOKABLE bool submitClientCertificate();
    Q_INVOKABLE void clearClientCertificateInput();
    Q_INVOKABLE void retrySecureConnectionWithoutTls();
    Q_INVOKABLE void useClientCertificateForSecureConnection();

signals:
    void currentStepChanged();
    void serverUrlChanged();
    void serverUrlEditableChanged();
    void overrideServerSelectionChanged();
    void busyChanged();
    void authPollingChanged();
    void errorTextChanged();
    void loginUrlChanged();
    void authStatusTextChanged();
    void userDisplayNameChanged();
    void serverDisplayNameChanged();
    void avatarUrlChanged();
    void syncEverythingDescriptionChanged();
    void localSyncFolderChanged();
    void localSyncFolderErrorChanged();
    void localSyncFolderFreeSpaceChanged();
    void localSyncFolderRequiredChanged();
    void syncModeChanged();
    void canFinishChanged();
    void needsSyncOptionsChanged();
    void askBeforeLargeFoldersChanged();
    void largeFolderThresholdMbChanged();
    void askBeforeExternalStorageChanged();
    // Shared by the proxy properties, since validity and mode are derived from the stored values;
    // one change makes QML read them all again.
    void proxySettingsChanged();
    // Also notifies basicAuthValid, which is derived from the user name.
    void basicAuthChanged();
    void publicShareSetupChanged();
    void clientCertificateChanged();

    // 1 when an account was handed to the account manager, 0 otherwise.
    void finished(int result);
    // This signal and the next ask the window to open a dialog; the controller creates no QML
    // itself.
    void advancedOptionsRequested();
    void proxySettingsRequested();
    void clientCertificateDialogRequested();
    void secureConnectionFailed(const QString &host, bool retryHttpOnly);

private slots:
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    // Expects to be called by the signal of a PropfindJob: it reads the server's error text from
    // sender().
    void slotAuthError(QNetworkReply *reply);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);

private:
    // Assigns and emits the notify signal only on change.
    template <typename T>
    bool assignAndNotifyValue(T &member, const std::type_identity_t<T> &value, void (AccountWizardController::*signal)())
    {
        // The type comes from the member alone, as std::type_identity_t keeps the value out of the
        // deduction; a value of another type is converted to it before this comparison.
        if (member == value) {
            return false;
        }
        // Assigned before the signal, because QML reads the getter again while the signal is being
        // handled.
        member = value;
        emit(this->*signal)();
        return true;
    }

    // Wizard state setters: assign and notify on change only.
    void setCurrentStep(Step step);
    // There is no counter behind it: the first setBusy(false) ends the busy state, even if another
    // request is still running.
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    // An empty text takes the error away, which is how new attempts begin.
    void setErrorText(const QString &text);
    void setAuthStatusText(const QString &text);
    void setLoginUrl(const QUrl &url);
    void setUserDisplayName(const QString &name);
    void setServerDisplayName(const QString &name);
    void setAvatarUrl(const QString &url);
    void setSyncEverythingDescription(const QString &text);
    void setPublicShareSetup(bool publicShare);
    void setNeedsSyncOptions(bool needs);
    void setServerUrlText(const QString &url);
    void loadOverrideServers();

    // The server step.
    void ensureAccount();
    void startServerCheck(const QUrl &url);
    void startCheckServerJob(bool lastAttempt);
    void handleFailedServerConnection(const QUrl &url, bool retryHttpOnly);
    void handleSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly);

    // Authentication.
    void startBrowserAuth();
    // Must run before a new Flow2Auth is stored, or the old one would live on, still connected,
    // with no pointer to it.
    void discardFlow2Auth();
    void slotFlow2AuthResult(int result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotFlow2StatusChanged(int status, int secondsLeft);
    // The login steps from here on use _account without a null check, so a server check must have
    // set it before.
    void connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword);
    // adoptServerUrl is true only for the browser login; then serverUrl replaces the text in the
    // address field. The basic login passes false and an empty text.
    void fetchUserInfo(bool adoptServerUrl, const QString &serverUrl);
    void testAccountAccess();
    void completeAuthentication();
    void fetchUserAvatar();

    // Sync options and the set-up.
    void initializeLocalSyncFolder();
    void setLocalSyncFolder(const QString &path, bool explicitChoice);
    QString chooseFolder() const;
    void validateLocalSyncFolder();
    qint64 availableLocalSpace() const;
    qint64 requiredLocalSpace() const;
    QUrl serverUrlWithUser() const;
    void fetchRemoteFolderSize();
    bool ensureLocalSyncFolder();
    QString remoteFolderDavPath() const;
    void startRemoteFolderCheck();
    void createRemoteFolder();
    AccountState *registerAccount();
    bool createSyncFolder(AccountState *accountState);
    void completeSetup();
    static void clearOverrides();
    // False while the keychain has not taken the credentials of the login
    // (with the error shown when it refused them); `next` then runs once it
    // has.
    bool credentialsStored(void (AccountWizardController::*next)());

    // Replies to the user and avatar requests are matched against this pointer, so those for an
    // account the wizard has left do not reach its properties.
    AccountPtr _account;
    // Set from startBrowserAuth() until discardFlow2Auth(), so also after the login has ended;
    // null otherwise.
    Flow2Auth *_flow2Auth = nullptr;
    // The dialog can be closed and deleted by itself; QPointer then turns null, so the destructor
    // does not delete it twice.
    QPointer<SelectiveSyncDialog> _selectiveSyncDialog;
    // Set in the constructor to a check that lets everything through; setLocalNetworkCheck() can
    // put in another.
    LocalNetworkCheck _localNetworkCheck;
    std::function<QString()> _folderChooser;
    std::function<QString()> _certificateChooser;

    Step _currentStep = ServerStep;
    bool _busy = false;
    bool _authPolling = false;
    QString _errorText;
    QString _authStatusText;
    bool _publicShareSetup = false;
    bool _needsSyncOptions = false;

    // The text in the address field, not the account's address: a redirected access test moves the
    // account but not this text.
    QString _serverUrl;
    bool _serverUrlEditable = true;
    QStringList _overrideServerNames;
    // Runs parallel to _overrideServerNames: the same index means the same server.
    QStringList _overrideServerUrls;
    // -1 means no override list; otherwise it is a valid index into both lists.
    int _overrideServerIndex = -1;
    QUrl _loginUrl;

    QString _userDisplayName;
    QString _serverDisplayName;
    QString _avatarUrl;

    QString _remoteFolder;
    QString _localSyncFolder;
    QString _localSyncFolderError;
    QString _localSyncFolderFreeSpace;
    bool _localSyncFolderValid = false;
    bool _localSyncFolderExplicit = false;
    bool _localSyncFolderFromOverride = false;
    SyncMode _syncMode = SyncEverything;
    QString _syncEverythingDescription;
    // -1 is no possible size, so 0 can stand for an empty folder.
    qint64 _remoteFolderSize = -1;
    qint64 _selectiveSyncSize = -1;
    QStringList _selectiveSyncBlackList;
    // Overwritten from the settings in the constructor, like the two below.
    bool _askBeforeLargeFolders = true;
    int _largeFolderThresholdMb = 500;
    bool _askBeforeExternalStorage = true;

    QString _proxyUser;
    QString _proxyPassword;
    QString _proxyHost;
    // quint16 holds no more than 65535, and setProxyPort() keeps it at 1 or above.
    quint16 _proxyPort = 8080;
    int _proxyAuthNotRequired = 1;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;

    QString _basicAuthUser;
    QString _basicAuthPassword;
    // Why the keychain did not take the login's credentials; empty when it did.
    QString _credentialsNotStored;
    // True from the start of a keychain write for the browser login until its answer; the basic
    // login sets it to false and does not wait.
    bool _credentialsPersistPending = false;
    // At most one step waits; a later credentialsStored() call replaces the earlier one.
    void (AccountWizardController::*_afterCredentialsStored)() = nullptr;
    // Moves of the account after redirected account checks of this login.
    static constexpr int maxAuthRedirects = 5;
    // Set to 0 at each login, not at each access test, or a redirect loop would never reach the
    // limit.
    int _authRedirects = 0;

    QString _clientCertificatePath;
    QString _clientCertificatePassword;
    QString _clientCertificateError;
    // Bundle and password as raw bytes go into the basic login's credentials; the browser login
    // gets the certificate, key and CA list further down.
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslCertificate _clientCertificate;
    QSslKey _clientKey;
    QList<QSslCertificate> _clientCaCertificates;
    QUrl _failedSecureUrl;
    // Plain http is offered only after a connection error, never after a
    // refused certificate or a server that demands TLS.
    bool _failedSecureRetryHttpOnly = false;

    // The branding values that command-line overrides replaced for this
    // wizard run; put back when the wizard goes.
    struct ReplacedBranding
    {
        // The constructor fills these by position, so their order counts: swapping two of the
        // bools would compile and restore the wrong values.
        QString overrideServerUrl;
        bool forceOverrideServerUrl = false;
        bool vfsEnabled = false;
        bool startLoginFlowAutomatically = false;
    };
    // Empty when no command-line server was given; the destructor then leaves the theme alone. The
    // old values cannot show this themselves, as they may well be empty or false.
    std::optional<ReplacedBranding> _replacedBranding;
};

}
