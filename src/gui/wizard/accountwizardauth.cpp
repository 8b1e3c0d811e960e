// The wizard's login: browser login flow or basic credentials, who the user
// is, and an authenticated request that proves the account works.

#include "accountwizardcontroller.h"

#include "account.h"
#include "accountwizardlogging.h"
#include "avatarjob.h"
#include "configfile.h"
#include "creds/credentialsfactory.h"
#include "creds/flow2auth.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "determineauthtypejob.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "theme.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

namespace VRN {

namespace {
    constexpr QChar authEllipsis(0x2026);
}

// Asks the server how users log in and moves the wizard to the matching step once the authType
// signal brings the answer.
void AccountWizardController::slotDetermineAuthType()
{
    auto job = new DetermineAuthTypeJob(_account, this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        switch (type) {
        case DetermineAuthTypeJob::NoAuthType:
        case DetermineAuthTypeJob::Basic:
            setBusy(false);
            setAuthStatusText(QString());
            setErrorText(QString());
            setCurrentStep(BasicAuthStep);
            break;
        case DetermineAuthTypeJob::LoginFlowV2:
            startBrowserAuth();
            break;
        }
    });
    job->start();
}

void AccountWizardController::startBrowserAuth()
{
    // These credentials stay only until connectToAuthenticatedAccount() puts in those with the
    // user name and app password.
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    discardFlow2Auth();
    _flow2Auth = new Flow2Auth(_account.data(), this);
    // The queued connection runs the handler from the event loop, after Flow2Auth has left the
    // code that emitted the result.
    connect(_flow2Auth, &Flow2Auth::result, this,
        [this](Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword) {
            slotFlow2AuthResult(result, errorString, user, appPassword);
        },
        Qt::QueuedConnection);
    connect(_flow2Auth, &Flow2Auth::statusChanged, this,
        [this](Flow2Auth::PollStatus status, int secondsLeft) { slotFlow2StatusChanged(status, secondsLeft); });
    setBusy(false);
    setErrorText(QString());
    setCurrentStep(BrowserAuthStep);
    _flow2Auth->start();
}

void AccountWizardController::discardFlow2Auth()
{
    if (_flow2Auth) {
        // Disconnected first, because the object lives on until the event loop deletes it and
        // could still emit into the wizard.
        _flow2Auth->disconnect(this);
        _flow2Auth->setParent(nullptr);
        // Deferred, so that a call made while one of its signals is being handled does not destroy
        // the sender.
        _flow2Auth->deleteLater();
        _flow2Auth = nullptr;
    }
    setAuthPolling(false);
}

// Turns the poll status into what the window shows: authPolling while the user has to act in the
// browser, busy while the wizard waits for the server.
void AccountWizardController::slotFlow2StatusChanged(int status, int)
{
    if (_flow2Auth) {
        setLoginUrl(_flow2Auth->loginLink());
    }
    switch (status) {
    case Flow2Auth::CountingDown:
    case Flow2Auth::Polling:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Waiting for authorization") + authEllipsis);
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        setAuthStatusText(tr("Starting authorization") + authEllipsis);
        break;
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        setAuthStatusText(tr("Link copied to clipboard."));
        break;
    default:
        break;
    }
}

// Ends a browser login or tells why it cannot go on. Status and result come as int because the
// header only declares Flow2Auth and so cannot name its enums.
void AccountWizardController::slotFlow2AuthResult(int result, const QString &errorString, const QString &user, const QString &appPassword)
{
    switch (result) {
    // Polling is left on here, since the user may still open the copied link and finish the login.
    case Flow2Auth::NotSupported:
        setErrorText(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        connectToAuthenticatedAccount(_account->url().toString(), user, appPassword);
        break;
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    default:
        break;
    }
}

void AccountWizardController::openBrowserLogin()
{
    if (_flow2Auth) {
        setErrorText(QString());
        _flow2Auth->openBrowser();
    }
}

void AccountWizardController::copyLoginLink()
{
    if (_flow2Auth) {
        setErrorText(QString());
        _flow2Auth->copyLinkToClipboard();
    }
}

void AccountWizardController::pollNow()
{
    if (_flow2Auth) {
        _flow2Auth->slotPollNow();
    }
}

// Takes over the result of the browser login. The keychain write and the user lookup run side by
// side and may end in either order, which is why later steps ask credentialsStored().
void AccountWizardController::connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword)
{
    setBusy(true);
    setErrorText(QString());
    setAuthStatusText(tr("Checking account access") + authEllipsis);
    auto credentials = new WebFlowCredentials(user, appPassword, _clientCertificate, _clientKey, _clientCaCertificates);
    _account->setCredentials(credentials);
    _credentialsNotStored.clear();
    _authRedirects = 0;
    // An account whose app password is not in the keychain would ask for a
    // login at the next start: it is not handed over until the write worked.
    _credentialsPersistPending = true;
    // The connection outlives the first answer, so the second persist() in credentialsStored()
    // reports here too. It is made before persist() so that no answer is missed.
    connect(credentials, &AbstractCredentials::credentialsPersisted, this, [this, credentials] {
        // A later login may have put other credentials in the account; an answer for the old ones
        // must not change the state of the new.
        if (!_account || _account->credentials() != credentials) {
            return;
        }
        _credentialsPersistPending = false;
        const auto error = credentials->persistError();
        _credentialsNotStored = error.isEmpty() ? QString() : tr("The app password could not be stored in the keychain: %1").arg(error);
        // Taken out and cleared in one step, so it runs at most once. After an error it is
        // dropped, and the user's next attempt sets it again.
        const auto next = std::exchange(_afterCredentialsStored, nullptr);
        if (!error.isEmpty()) {
            qCWarning(lcAccountWizardController) << "Credentials not stored:" << error;
            setErrorText(_credentialsNotStored);
        } else if (next) {
            (this->*next)();
        }
    });
    credentials->persist();
    fetchUserInfo(true, serverUrl);
}

bool AccountWizardController::credentialsStored(void (AccountWizardController::*next)())
{
    // Both are needed: during a retry the old error text is still there while the write is
    // pending, and after a failed write only the text tells.
    if (!_credentialsPersistPending && _credentialsNotStored.isEmpty()) {
        return true;
    }
    // Goes on by itself once the keychain has taken them.
    _afterCredentialsStored = next;
    if (!_credentialsPersistPending) {
        setErrorText(_credentialsNotStored);
        // The keychain may work again now; the next attempt tells.
        _credentialsPersistPending = true;
        _account->credentials()->persist();
    }
    return false;
}

void AccountWizardController::submitBasicAuth()
{
    if (_busy || !_account) {
        return;
    }
    if (!basicAuthValid()) {
        setErrorText(tr("Username must not be empty."));
        return;
    }
    setBusy(true);
    setErrorText(QString());
    setAuthStatusText(tr("Checking account access") + authEllipsis);
    auto credentials = new HttpCredentialsGui(_basicAuthUser, _basicAuthPassword, _clientCertBundle, _clientCertPassword);
    _account->setCredentials(credentials);
    _credentialsNotStored.clear();
    _credentialsPersistPending = false;
    _afterCredentialsStored = nullptr;
    _authRedirects = 0;
    credentials->persist();
    _account->clearCookieJar();

    // A public share has no user to look up: the typed name becomes the DAV user, and the access
    // test follows at once.
    if (_account->isPublicShareLink()) {
        _account->setDavUser(_basicAuthUser);
        _account->setDavDisplayName(_basicAuthUser);
        setUserDisplayName(_account->prettyName());
        setServerDisplayName(_account->url().host(QUrl::FullyDecoded));
        testAccountAccess();
        return;
    }
    fetchUserInfo(false, QString());
}

// Looks up who has logged in, since the login name need not be the id used for DAV. The reply
// leads on to testAccountAccess() whatever its status code; that request decides whether the login
// works.
void AccountWizardController::fetchUserInfo(bool adoptServerUrl, const QString &serverUrl)
{
    auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    // Kept to compare later: the wizard may have a different account by the time the reply comes,
    // and that one must not get this user.
    const auto account = _account;
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, account, adoptServerUrl, serverUrl](const QJsonDocument &json, int statusCode) {
        if (statusCode != 100) {
            qCWarning(lcAccountWizardController) << "Could not fetch username.";
        }
        job->deleteLater();
        if (_account != account) {
            return;
        }
        // A missing level gives an empty object, so an incomplete reply ends in empty texts. For
        // {"ocs":{"data":{"id":"anna"}}} the id is anna, the display name is empty and the wizard
        // shows anna.
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        const auto id = data.value(QStringLiteral("id")).toString();
        const auto displayName = data.value(QStringLiteral("display-name")).toString();
        _account->setDavUser(id);
        _account->setDavDisplayName(displayName);
        setUserDisplayName(displayName.isEmpty() ? id : displayName);
        if (adoptServerUrl) {
            setServerUrlText(serverUrl);
        }
        setAvatarUrl(QString());
        fetchUserAvatar();
        testAccountAccess();
    });
    job->start();
}

// Sends an authenticated PROPFIND for the user's top folder. Success leads to
// completeAuthentication(), failure to slotAuthError(), which may call this again for a new
// address.
void AccountWizardController::testAccountAccess()
{
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect has to come back as an error, because slotAuthError() corrects the account's
    // address from its target.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &AccountWizardController::completeAuthentication);
    connect(job, &PropfindJob::finishedWithError, this, &AccountWizardController::slotAuthError);
    job->start();
}

// Sorts out why the access test failed. A redirect to the same DAV path elsewhere moves the
// account there and tests again; other failures end with a message.
void AccountWizardController::slotAuthError(QNetworkReply *reply)
{
    if (!reply) {
        setBusy(false);
        setErrorText(tr("There was an invalid response to an authenticated WebDAV request"));
        return;
    }
    QString message;
    const auto redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Never from https to plain http: the password would travel in clear.
    if (!redirect.isEmpty() && AbstractNetworkJob::isDowngrade(reply->url(), reply->url().resolved(redirect))) {
        message = tr("The server redirected the secure connection to the insecure address \"%1\". The account is not set up there.")
                      .arg(Utility::escape(reply->url().resolved(redirect).toString()));
    } else if (!redirect.isEmpty()) {
        const auto target = reply->url().resolved(redirect);
        // The DAV path begins with its own slash.
        const auto ending = _account->davPath();
        auto path = target.path(QUrl::FullyDecoded);
        // Never from https to plain http: the app password would follow in clear.
        const bool downgrade = reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
        // A server that keeps sending the request on is not followed forever.
        if (path.endsWith(ending) && AbstractNetworkJob::isHttpUrl(target) && !downgrade && _authRedirects < maxAuthRedirects) {
            // The limit is tested before the count goes up: five moves are followed and the sixth
            // redirect gets the message.
            ++_authRedirects;
            // What is left in front of the DAV path is the server's base. With /dav/anna/ as DAV
            // path and /cloud/dav/anna/ as target, ten characters go and /cloud stays.
            path.chop(ending.size());
            auto base = target;
            base.setPath(path);
            qCInfo(lcAccountWizardController) << "Authenticated request was redirected, the server is at" << base;
            _account->setUrl(base);
            testAccountAccess();
            return;
        }
        message = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                      .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // No files of this user at this address: an account made here would
        // point at the wrong place.
        message = tr("The server has no files for this user at %1. Please check the server address.")
                      .arg(Utility::escape(_account->davUrl().toString()));
    } else if (reply->error() != QNetworkReply::NoError) {
        auto job = qobject_cast<PropfindJob *>(sender());
        if (_account->credentials()->stillValid(reply)) {
            message = job ? Utility::escape(job->errorStringParsingBody()) : QString();
        } else {
            message = tr("Access forbidden by server. To verify that you have proper access, open the service in your browser.");
        }
    } else {
        message = tr("There was an invalid response to an authenticated WebDAV request");
    }
    setBusy(false);
    // A basic login stays on its form for correction; any other login goes back to the browser
    // step.
    if (_currentStep != BasicAuthStep) {
        setCurrentStep(BrowserAuthStep);
    }
    setErrorText(message);
}

void AccountWizardController::completeAuthentication()
{
    setBusy(false);
    setAuthStatusText(tr("Account connected."));
    initializeLocalSyncFolder();
    fetchRemoteFolderSize();
    setNeedsSyncOptions(true);

    // With a forced server and a given local folder there is nothing to choose, so the wizard
    // finishes without showing the options.
    if (Theme::instance()->forceOverrideServerUrl() && !ConfigFile().overrideLocalDir().isEmpty()) {
        // Goes through the event loop, so that finish() starts only after this handler has
        // returned.
        QTimer::singleShot(0, this, &AccountWizardController::finish);
        return;
    }
    setCurrentStep(SyncOptionsStep);
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing() && canUseClassicMode()) {
        // A black list of just the root leaves everything out; the dialog opened next lets the
        // user pick what to sync.
        _selectiveSyncBlackList = QStringList { QStringLiteral("/") };
        QTimer::singleShot(0, this, &AccountWizardController::openSelectiveSync);
    }
}

void AccountWizardController::fetchUserAvatar()
{
    if (!_account || _account->davUser().isEmpty() || _account->isPublicShareLink()) {
        return;
    }
    auto job = new AvatarJob(_account, _account->davUser(), Theme::isHidpi() ? 160 : 80, this);
    job->setTimeout(20000);
    const auto account = _account;
    connect(job, &AvatarJob::avatarPixmap, this, [this, account](const QImage &image) {
        if (image.isNull() || !account) {
            return;
        }
        account->setAvatar(image);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        AvatarJob::makeCircularAvatar(image).save(&buffer, "PNG");
        // The account keeps its picture in any case; the window shows it only if the wizard still
        // works on that account.
        if (_account == account) {
            setAvatarUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        }
    });
    job->start();
}

}
