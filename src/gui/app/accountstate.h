#pragma once

#include "connectionvalidator.h"
#include "termsofservicechecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

class QSettings;

namespace VRN {

class AbstractCredentials;
class AccountApp;
class RemoteWipe;

// One app of the server's navigation menu.
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

// The connection state of one account: decides when to check the server,
// runs one connection validator at a time, follows the account's credential
// events, delays the return from maintenance and probes an unreachable
// server. Lives on the GUI thread.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_MOC_INCLUDE("account.h")
    Q_PROPERTY(VRN::AccountPtr account MEMBER _account)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService,
    };
    Q_ENUM(State)

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isConnected() const { return _state == Connected; }
    bool isSignedOut() const { return _state == SignedOut; }
    bool needsToSignTermsOfService() const { return _state == NeedToSignTermsOfService; }
    ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }
    ConnectionValidator::Status lastConnectionValidatorStatus() const { return _lastConnectionValidatorStatus; }
    static QString stateString(State state);

    virtual void setState(State state);
    void freshConnectionAttempt();
    void signIn();
    void trySignIn();
    void signOutByUi();
    void handleInvalidCredentials();

    // The account's settings group below "Accounts"; the caller owns it.
    std::unique_ptr<QSettings> settings();

    QList<AccountApp *> appList() const { return _apps; }
    AccountApp *findApp(const QString &appId) const;
    void fetchNavigationApps();

    QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value) { _navigationAppsEtagResponseHeader = value; }
    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    void tagLastSuccessfulEtagRequest(const QDateTime &tp) { _timeOfLastETagCheck = tp; }

    bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    void setDesktopNotificationsAllowed(bool isAllowed);

    int retryCount() const { return _retryCount; }
    void increaseRetryCount() { ++_retryCount; }
    void resetRetryCount() { _retryCount = 0; }

    // The validator that is checking now; null when none runs.
    ConnectionValidator *runningValidator() const { return _connectionValidator; }
    // The remote-wipe handler; it outlives the state until its requests end.
    QObject *remoteWipe() const;
    int maintenanceToConnectedDelay() const { return _maintenanceToConnectedDelay; }
    // Tests shorten the periods of the two timers and of the back-off unit.
    void setCheckIntervalForTest(int msec);
    // While off, new states start no check by themselves (tests of accounts
    // on servers that must not be contacted); checkConnectivity() still works.
    static void setAutomaticChecksEnabled(bool enabled);

public slots:
    virtual void checkConnectivity();

protected slots:
    void slotConnectionValidatorResult(VRN::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(VRN::AbstractCredentials *creds);
    void slotCredentialsAsked(VRN::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private slots:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();
    void slotServiceUnavailable();

signals:
    void stateChanged(VRN::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(VRN::AccountPtr account, VRN::AccountState::State state);

private:
    void startConnectionValidator();
    void countFailure();
    void handleUserMismatch();
    void clearApps();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    // The server answered for another user: the account waits for the user
    // to log in again, and only the back-off starts further checks.
    bool _userMismatch = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    QElapsedTimer _timeSinceMaintenanceOver;
    int _maintenanceToConnectedDelay;
    // Lives past the state: the wipe's success notice goes out while the
    // account is being removed. Deleted once the account is gone.
    QPointer<RemoteWipe> _remoteWipe;
    QList<AccountApp *> _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    int _checkInterval = 62000;
    QTimer _checkConnectionTimer;
    QElapsedTimer _lastCheckConnectionTimer;
    // When a 503 answer last started a check; a burst of them starts one.
    QElapsedTimer _lastServiceUnavailableCheck;
    QTimer _checkServerAvailibilityTimer;
};

using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

}

Q_DECLARE_METATYPE(VRN::AccountState *)
Q_DECLARE_METATYPE(VRN::AccountStatePtr)
