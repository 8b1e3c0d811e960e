/*
 * Keeps the connection state of one account and decides when to check it. Timers, credential
 * signals, 503 answers and push notifications lead to checkConnectivity() or
 * startConnectionValidator(); the validator's answer comes back to
 * slotConnectionValidatorResult(), which maps it to a state and calls setState(). setState() emits
 * the signals and may itself start the next check. _waitingForNewCredentials holds checks back
 * while a login is pending, and the retry count with its timer spaces the periodic ones. Once
 * connected, the account's navigation apps are fetched as well.
 */
#include "accountstate.h"

#include "account.h"
#include "abstractcredentials.h"
#include "configfile.h"
#include "ocsnavigationappsjob.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "simplenetworkjob.h"
#include "userstatusconnector.h"
#include "utility.h"
#include "guiconstants.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator64>
#include <QSettings>


namespace VRN {

Q_LOGGING_CATEGORY(lcAccountState, "brightmere.gui.account.state", QtInfoMsg)

namespace {
    bool automaticChecks = true;
    // The shortest time between two checks started by 503 answers.
    constexpr qint64 serviceUnavailableCheckSpacingMsec = 10000;
}

// Applies to the whole process and is read when an AccountState is constructed, so it has to be
// called before the accounts are created; timers already running are not stopped. The check after
// a 503 answer reads it each time.
void AccountState::setAutomaticChecksEnabled(bool enabled)
{
    automaticChecks = enabled;
}

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

// Connects the account's signals and, unless automatic checks are off, starts both timers and the
// first check. The delay after a maintenance is drawn once per object, from 60000 up to 299999 ms,
// so that many clients do not all return to the server at the same moment.
AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
    , _termsOfServiceChecker(_account)
    , _maintenanceToConnectedDelay(60000 + static_cast<int>(static_cast<quint32>(QRandomGenerator64::global()->generate()) % 240000))
    , _remoteWipe(new RemoteWipe(_account))
{
    // Registered so that the pointer type can travel through queued connections.
    qRegisterMetaType<AccountState *>("AccountState*");

    connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(_account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(_account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(_account.data(), &Account::termsOfServiceNeedToBeChecked, this, [this] { _termsOfServiceChecker.start(); });
    connect(_account.data(), &Account::serviceUnavailable, this, &AccountState::slotServiceUnavailable);

    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        // Only a missing signature is fed into the state here; that nothing needs signing does not
        // prove a working connection.
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        }
    });
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected()) {
            fetchNavigationApps();
        }
    }, Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    // The signals above stay connected even so: without timers the object still reacts to what the
    // account reports.
    if (!automaticChecks) {
        return;
    }
    _checkConnectionTimer.start(_checkInterval);
    _checkServerAvailibilityTimer.start(_checkInterval);

    // Delayed to the next turn of the event loop, so that the creator can finish its own set-up
    // and connect to the signals before the first check.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    if (_remoteWipe) {
        // The object is told to release itself rather than deleted here, so it may live on after
        // this state.
        _remoteWipe->releaseWhenIdle();
    }
}

QObject *AccountState::remoteWipe() const
{
    return _remoteWipe.data();
}

void AccountState::setCheckIntervalForTest(int msec)
{
    // Stored as well as passed to the timers, because slotCheckConnection() computes its back-off
    // from _checkInterval.
    _checkInterval = msec;
    _checkConnectionTimer.start(msec);
    _checkServerAvailibilityTimer.start(msec);
}

QString AccountState::stateString(State state)
{
    // No default case, so that a compiler can warn when a new state has no text here.
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

// Central place for state changes. It can call itself through the checks it starts, so a caller
// must not assume that the state is still the one it passed. _state is set before any of these
// calls, because checkConnectivity() looks at it.
void AccountState::setState(State state)
{
    // The signal goes out even without a change, since listeners may show details such as the
    // connection errors that differ while the state stays the same.
    if (_state == state) {
        emit stateChanged(_state);
        return;
    }
    qCInfo(lcAccountState).noquote() << "AccountState state change: " + stateString(_state) + "->" + stateString(state);
    const auto oldState = _state;
    _state = state;

    if (_state == SignedOut) {
        _connectionStatus = ConnectionValidator::Undefined;
        if (oldState == Disconnected) {
            qCInfo(lcAccountState) << "Invalid credentials for" << _account->url() << "login needed";
            // The nested call emits the signals of the final state.
            setState(AskingCredentials);
            return;
        }
    } else if (_state == Disconnected && oldState == SignedOut) {
        // Leaving the signed-out state means that a login is wanted, so the check starts now
        // instead of at the next timer tick.
        checkConnectivity();
    } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
        // The validator that brought this result is finished, but the pointer would still make
        // checkConnectivity() believe that a check is running. The second check can tell a
        // maintenance from a plain outage. If it reports the same state again, the early return
        // above ends the round.
        _connectionValidator.clear();
        checkConnectivity();
    }

    if (oldState == Connected || _state == Connected) {
        // Goes out on both gaining and losing the connection, and before stateChanged.
        emit isConnectedChanged();
        if (_state == Connected) {
            _retryCount = 0;
        }
    }
    emit stateChanged(_state);
}

// Starts over after a change of settings. A connected account is first moved to Disconnected:
// otherwise a recent ETag answer could skip the check, and the validator would take its short way
// without resetting the network access manager.
void AccountState::freshConnectionAttempt()
{
    if (isConnected()) {
        setState(Disconnected);
    }
    // A check still running started with the old settings (a proxy changed
    // meanwhile) and would put them back on the connection: a fresh one replaces it.
    if (_connectionValidator) {
        disconnect(_connectionValidator, nullptr, this, nullptr);
        _connectionValidator->deleteLater();
        _connectionValidator.clear();
    }
    checkConnectivity();
}

void AccountState::signIn()
{
    if (_state == SignedOut) {
        // Cleared before the state changes, as setState() goes straight into checkConnectivity(),
        // which would return at once while the flag is set.
        _waitingForNewCredentials = false;
        setState(Disconnected);
    }
}

void AccountState::trySignIn()
{
    if (_state == SignedOut && _account) {
        // Must come before signIn(), which starts connecting immediately.
        _account->resetRejectedCertificates();
        signIn();
    }
}

// Secrets and cookies go before the state changes, so listeners to the signal find the account
// already without them. The cookies matter too: a session cookie left behind could still log the
// account in.
void AccountState::signOutByUi()
{
    if (auto creds = _account->credentials()) {
        creds->forgetSensitiveData();
    }
    _account->clearCookieJar();
    setState(SignedOut);
}

std::unique_ptr<QSettings> AccountState::settings()
{
    // The result is already inside the group of this account's id, so callers use plain key names.
    // They own the object.
    auto s = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    s->beginGroup(_account->id());
    return s;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    _isDesktopNotificationsAllowed = isAllowed;
    emit desktopNotificationsAllowedChanged();
}

// Starts a check unless one of four things speaks against it: the account is signed out or waits
// for a login, a check is running, the credentials are not loaded yet, or a recent ETag answer
// already proves the connection. It returns before the result is known.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }
    auto creds = _account->credentials();
    // The keychain answers later. The flag keeps further calls from fetching again, and
    // slotCredentialsFetched() clears it and comes back here.
    if (creds && !creds->wasFetched()) {
        _waitingForNewCredentials = true;
        ConfigFile cfg;
        const bool tryUnbranded = cfg.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryUnbranded;
        qCDebug(lcAccountState) << "migrationPhase?" << cfg.migrationPhase();
        creds->fetchFromKeychain(tryUnbranded ? QString::fromLatin1(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    // The interval is brought to whole seconds: 30000 becomes 30. An ETag answer 30 seconds old
    // still spares the check, one of 31 seconds does not.
    const auto pollSeconds = ConfigFile().remotePollInterval().count() / 1000;
    if (isConnected() && _timeOfLastETagCheck.isValid()) {
        const auto elapsed = _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc());
        if (elapsed <= pollSeconds) {
            qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                    << pollSeconds << "s (" << elapsed << "s). No connection check needed!";
            return;
        }
    }

    startConnectionValidator();
}

// Starts a check without the tests of checkConnectivity(), so a caller has to make sure itself
// that none is running.
void AccountState::startConnectionValidator()
{
    // The errors of the last check are handed over before the list is cleared for the new result.
    auto validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // With a working connection, or with just the terms unsigned, the login alone is tested and
    // the open connections are kept. Otherwise network access and SSL settings start afresh and
    // the server itself is checked first.
    if (isConnected() || _state == NeedToSignTermsOfService) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

// Raises the back-off that slotCheckConnection() applies and restarts the time it is measured
// from.
void AccountState::countFailure()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckConnectionTimer.start();
}

// Turns a validator's answer into a state. The order matters: the delay after a maintenance is
// handled first and may drop the answer, then status and errors are stored, then setState() runs,
// whose listeners and follow-up checks read them. The terms-of-service checker calls it directly
// too.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    // An answer may arrive after the user has signed out; taking it would bring the account back
    // against that wish.
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }
    const auto previous = _lastConnectionValidatorStatus;
    _lastConnectionValidatorStatus = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // First good answer after a maintenance, redirect or outage: the wait begins and the old
        // state stays. With a delay of 90000 ms the next check is started after 90100 ms; the
        // extra 100 ms make sure that the delay has passed by then. Good answers in between are
        // dropped.
        if (!_timeSinceMaintenanceOver.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay << "ms";
            _timeSinceMaintenanceOver.start();
            QTimer::singleShot(_maintenanceToConnectedDelay + 100, this, &AccountState::checkConnectivity);
            return;
        }
        if (_timeSinceMaintenanceOver.elapsed() < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << _timeSinceMaintenanceOver.elapsed() << "ms have passed";
            return;
        }
    }

    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        // This signal still carries the old state; it tells listeners that the status behind it
        // has changed.
        emit stateChanged(_state);
    }
    // Stored before setState(), which may start the next check and hand these errors to it.
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countFailure();
        break;
    case ConnectionValidator::Connected:
        _userMismatch = false;
        // Done only on the way into Connected, so repeated good checks do not fetch the apps or
        // set up push again.
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            _retryCount = 0;
            _lastCheckConnectionTimer.start();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        // On a direct call the sender is no validator and the cast gives null; such a result is
        // treated as plain wrong credentials.
        if (const auto validator = qobject_cast<ConnectionValidator *>(sender()); validator && validator->userMismatch()) {
            handleUserMismatch();
        } else {
            handleInvalidCredentials();
        }
        break;
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countFailure();
        break;
    case ConnectionValidator::StatusRedirect:
        // The server is out again, so a wait that had begun is void; the next good answer starts
        // the full delay anew.
        _timeSinceMaintenanceOver.invalidate();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _timeSinceMaintenanceOver.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _timeSinceMaintenanceOver.invalidate();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    const auto tos = ConnectionValidator::NeedToSignTermsOfService;
    // Reports the moment the terms become due and the direct change from due to connected.
    // Repeated answers that they are unsigned stay silent, as previous and status are then equal.
    if ((previous == tos && status == ConnectionValidator::Connected) || (status == tos && previous != tos)) {
        emit termsOfServiceChanged(_account, status == tos ? NeedToSignTermsOfService : Connected);
    }
}

// Periodic check with back-off. Besides the timer, the availability probe and the credential slots
// come here, so they are held to the same limits.
void AccountState::slotCheckConnection()
{
    if (_lastCheckConnectionTimer.isValid()) {
        // The wait grows with the failures but stays between one and eight intervals: a count of 0
        // or 1 gives one interval, 3 gives three, and from 8 on it stays at eight.
        const qint64 interval = qBound<qint64>(_checkInterval, qint64(_retryCount) * _checkInterval, 8 * qint64(_checkInterval));
        if (_lastCheckConnectionTimer.elapsed() < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << _lastCheckConnectionTimer.elapsed() << interval;
            return;
        }
    }
    const auto state = this->state();
    const auto push = _account->pushNotifications();
    // A ready push channel stands in for the check of a connected account
    // only: it stays open through a maintenance, whose end only a check sees.
    const bool pushProvesConnection = state == Connected && push && push->isReady();
    if (state != SignedOut) {
        // AskingCredentials normally waits for the user. After a login as the wrong user it is
        // checked nonetheless, as the next answer may be for the right one.
        if (state != ConfigurationError && (state != AskingCredentials || _userMismatch) && !pushProvesConnection) {
            checkConnectivity();
        }
        return;
    }
    // A sign-out caused by an SSL error is retried by the timer; after another cause the account
    // stays signed out until somebody signs in.
    if (_lastConnectionValidatorStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

// A light probe for accounts that are offline: it asks for an address that answers 204 without
// content, and a success cuts the back-off short so that the real check need not wait for it.
void AccountState::slotCheckServerAvailibility()
{
    const auto state = this->state();
    // Nothing to gain in these states: the account is connected already, waits for the user, or is
    // in maintenance, where the periodic check decides.
    if (state == SignedOut || state == Connected || state == MaintenanceMode || state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser() << "with state" << state;
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    const auto url = Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204"));
    auto job = _account->sendRequest(QByteArrayLiteral("GET"), url);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // A login page or a proxy's own answer may come with 200, so nothing but the exact 204
        // counts.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204) {
            return;
        }
        qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
        // An invalid timer makes slotCheckConnection() skip its waiting time, so the queued call
        // below can check right away.
        _lastCheckConnectionTimer.invalidate();
        _retryCount = 0;
        QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
    });
}

// The server answered a request of the account with 503 while the account
// counts as connected. Neither the push channel nor a recent ETag answer
// proves otherwise, so the check runs at once: it moves the state to
// service unavailable or maintenance when the server is in that state.
void AccountState::slotServiceUnavailable()
{
    if (!automaticChecks || _state != Connected || _connectionValidator) {
        return;
    }
    if (_lastServiceUnavailableCheck.isValid() && _lastServiceUnavailableCheck.elapsed() < serviceUnavailableCheckSpacingMsec) {
        return;
    }
    qCInfo(lcAccountState) << "The server answered 503 for" << _account->displayName() << "- checking the connection";
    // Started before the check, so that a burst of 503 answers leads to one check.
    _lastServiceUnavailableCheck.start();
    startConnectionValidator();
}

// Asks the user for a new login after the server refused the old one. Further refusals return
// early while the flag is set, so requests failing together bring up one question.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url() << "asking user";
    // Set before setState(), so that a check started by a listener to the signal returns at once.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    auto creds = _account->credentials();
    if (!creds) {
        return;
    }
    if (creds->ready()) {
        creds->invalidateToken();
    }
    // Asked once the connections of the refused login are dropped: a login
    // request sent before would be dropped with them and never answered.
    QTimer::singleShot(0, this, [this] {
        // Looked at again because the flag may have been cleared in the meantime, by a sign-in or
        // by credentials that arrived; asking would then be out of place.
        if (auto creds = _account->credentials(); creds && _waitingForNewCredentials) {
            creds->askFromUser();
        }
    });
}

void AccountState::handleUserMismatch()
{
    // Whoever noticed it has asked the credentials for a new login already;
    // asking again, or checking at once, would only repeat the answer.
    qCWarning(lcAccountState) << "The server answered for another user than" << _account->prettyName() << "- waiting for a new login";
    _userMismatch = true;
    // Starts the back-off before the state changes, so that checks for the new login are spaced as
    // after a failure.
    countFailure();
    setState(AskingCredentials);
}

// End of a login question. Credentials that are not ready mean that no login came of it, and the
// account is signed out. Otherwise a check follows, through the back-off in the cases below or at
// once.
void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url() << "are they ready?" << (creds && creds->ready());
    // Kept before the flag is cleared: it tells an answer this state was waiting for from one it
    // did not ask for.
    const bool wasWaiting = _waitingForNewCredentials;
    _waitingForNewCredentials = false;
    if (!creds || !creds->ready()) {
        setState(SignedOut);
        return;
    }
    if (_userMismatch || (!wasWaiting && _connectionValidator)) {
        // An answer after a login as the wrong user, or one that the running
        // check will use anyway: the back-off decides when to check again.
        slotCheckConnection();
        return;
    }
    // That check began with the old credentials. Left in place, it would make checkConnectivity()
    // ignore the new ones.
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator.clear();
    }
    checkConnectivity();
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url() << "attempting to connect";
    // Must be cleared first, or checkConnectivity() would return without doing anything.
    _waitingForNewCredentials = false;
    ConfigFile cfg;
    if (cfg.isMigrationInProgress()) {
        cfg.setMigrationPhase(ConfigFile::MigrationPhaseDone);
    }
    if (_userMismatch) {
        slotCheckConnection();
        return;
    }
    checkConnectivity();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // Signed out first, so the refused credentials are forgotten and later validator answers are
    // ignored.
    signOutByUi();
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url() << "checking for remote wipe request";
}

void AccountState::slotPushNotificationsReady()
{
    // Push only proves the socket; a state with a known problem (terms,
    // credentials, maintenance, configuration) stays until a check clears it.
    if (_state == Connected) {
        return;
    }
    if (_state == Disconnected || _state == NetworkError || _state == ServiceUnavailable || _state == RedirectDetected) {
        // If the last check was good, the push channel is enough to return to Connected; otherwise
        // a new check has to decide.
        if (_connectionStatus == ConnectionValidator::Connected) {
            setState(Connected);
        } else {
            checkConnectivity();
        }
    }
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    // Notifications are held back only when the user's status is "do not disturb"; an account
    // without a status connector allows them.
    setDesktopNotificationsAllowed(!connector || connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

void AccountState::clearApps()
{
    for (auto app : std::as_const(_apps)) {
        app->deleteLater();
    }
    _apps.clear();
}

void AccountState::fetchNavigationApps()
{
    auto job = new OcsNavigationAppsJob(_account, this);
    // Sends the ETag of the list last received, so that a server with nothing new can answer 304
    // instead of sending the list again.
    job->addRawHeader(QByteArrayLiteral("If-None-Match"), _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsNavigationAppsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsNavigationAppsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // The ETag is replaced only with a full answer, so it keeps describing the list that was last
    // delivered.
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        _navigationAppsEtagResponseHeader = value;
    }
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    // The present entries stay as they are and no signal is sent, since nothing has changed for
    // the readers.
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    // The old entries go at the next turn of the event loop: readers that
    // were handed them react to hasFetchedNavigationApps() first.
    clearApps();
    if (!reply.isEmpty()) {
        // The server may give its addresses as paths ("/index.php/apps/files/"):
        // they lie on the account's server.
        auto base = _account->url();
        // Resolving replaces what follows the last slash. For a server at "/cloud", the address
        // "apps/x.svg" would become "/apps/x.svg"; with the slash added it becomes
        // "/cloud/apps/x.svg". An address that starts with a slash replaces the whole path either
        // way.
        if (!base.path().endsWith(QLatin1Char('/'))) {
            base.setPath(base.path() + QLatin1Char('/'));
        }
        // An empty address stays empty, because resolving it would give the address of the server
        // itself.
        const auto onServer = [&base](const QString &address) { return address.isEmpty() ? QUrl() : base.resolved(QUrl(address)); };
        const auto apps = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const auto &value : apps) {
            const auto app = value.toObject();
            _apps.append(new AccountApp(app.value(QStringLiteral("name")).toString(), onServer(app.value(QStringLiteral("href")).toString()),
                app.value(QStringLiteral("id")).toString(), onServer(app.value(QStringLiteral("icon")).toString()), this));
        }
    }
    // Also sent after an empty reply, as the list has been cleared then and readers have to drop
    // their old entries.
    emit hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// Null for an empty or unknown id. The entry belongs to this object and is deleted when the list
// is next replaced, so callers should not keep the pointer.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return nullptr;
    }
    for (auto app : _apps) {
        if (app->id() == appId) {
            return app;
        }
    }
    return nullptr;
}

}
