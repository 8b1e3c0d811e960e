/*
 * Runs a server check as a chain of asynchronous steps: a step starts a job or lookup, and the
 * signal that answers it enters the next slot. Messages gather in _errors until reportResult()
 * sends them out once and schedules the validator's deletion. A single-shot timer, restarted along
 * the way, ends a stage that stays silent. checkServerAndAuth() begins the whole chain, while
 * checkAuthentication() called by itself ends after the PROPFIND. Callers connect to
 * connectionResult() first, since some results are emitted before these calls return.
 */
#include "connectionvalidator.h"

#include "account.h"
#include "accountstate.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "jsonapijob.h"
#include "localnetworkpermission.h"
#include "propfindjob.h"
#include "theme.h"
#include "userinfo.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcConnectionValidator, "brightmere.sync.connectionvalidator", QtInfoMsg)

namespace {
    // Shared by all validators in the process, so a changed value also applies to the later
    // requests of a check that is already running.
    qint64 requestTimeoutMsec = ConnectionValidator::timeoutToUse;

    QString localNetworkDisabledMessage()
    {
        return LocalNetworkPermission::disabledMessage();
    }

    // Said instead of the network job's text, which knows no more than that
    // no HTTP status came back.
    QString refusedMessage(const QNetworkReply *reply)
    {
        const auto url = reply->url();
        // QUrl::port() gives -1 when the URL names no port, and then the host stands alone; an
        // explicit 8443 is shown as "host:8443".
        const auto server = url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
        return ConnectionValidator::tr("The server %1 refused the connection.").arg(server);
    }
}

// _account is read from the member _accountState because the parameter has been moved from by
// then. This depends on the declaration order in the class: _accountState, _account,
// _termsOfServiceChecker. A null account state leaves _account null, which the two public entry
// points turn into NotConfigured.
ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
    , _requestLocalNetworkAccess(&LocalNetworkPermission::requestAccess)
{
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
    _watchdog = new QTimer(this);
    _watchdog->setSingleShot(true);
    connect(_watchdog, &QTimer::timeout, this, [this] {
        qCWarning(lcConnectionValidator) << "No answer within" << _watchdog->interval() << "ms, giving up";
        _errors << tr("Timeout");
        reportResult(Timeout);
    });
}

// Starting a running timer restarts it, so each call gives the new stage its full time. With the
// default of 57000 ms the limit is 57000 + 5000 = 62000 ms; with a test value of 100 ms it is 100
// + 100 = 200 ms.
void ConnectionValidator::armWatchdog()
{
    // The request's own time-out fires first; the margin covers the
    // steps that have none (proxy lookup, encryption set-up).
    _watchdog->start(std::chrono::milliseconds(requestTimeoutMsec + qMin<qint64>(5000, requestTimeoutMsec)));
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::setTimeoutForTest(qint64 msec)
{
    requestTimeoutMsec = msec;
}

qint64 ConnectionValidator::requestTimeout()
{
    return requestTimeoutMsec;
}

void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No %1 account configured").arg(Theme::instance()->appNameGUI());
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess() go on to the capabilities instead of stopping at Connected.
    _isCheckingServerAndAuth = true;
    armWatchdog();

    const auto accountProxyType = _account->proxyType();
    if (accountProxyType == QNetworkProxy::HttpProxy || accountProxyType == QNetworkProxy::Socks5Proxy) {
        // A proxy given for this account wins over the client-wide one;
        // replacing it here would leave the account's setting without effect.
        if (auto nam = _account->networkAccessManager()) {
            nam->setProxy(QNetworkProxy(accountProxyType, _account->proxyHostName(), static_cast<quint16>(_account->proxyPort()),
                _account->proxyUser(), _account->proxyPassword()));
        }
        // Queued, so the first request starts from the event loop after this method has returned.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    } else if (ClientProxy::isUsingSystemDefault() || accountProxyType == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        // The slot is named by a string, which the compiler does not check: renaming
        // systemProxyLookupDone() or changing its parameter means changing this text too.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        if (auto nam = _account->networkAccessManager()) {
            // DefaultProxy makes Qt use the application-wide proxy, so a proxy left on this
            // manager earlier no longer applies.
            nam->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        }
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    } else {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    }
    // NoProxy is set as well, which replaces whatever proxy the manager had before.
    if (auto nam = _account->networkAccessManager()) {
        nam->setProxy(proxy);
    }
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    armWatchdog();
    auto job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(requestTimeoutMsec);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    // A 302 ends the check here with StatusRedirect, while a 200 goes on to the status document.
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    armWatchdog();
    auto job = new CheckServerJob(_account, this);
    job->setTimeout(requestTimeoutMsec);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const auto version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Brightmere found: " << url << " with version "
                                  << CheckServerJob::versionString(info) << "(" << version << ")";
    // The new address is stored before any further step, so that the following requests go to the
    // place that really answered, and it is saved for later runs.
    if (url != _account->url()) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
        _account->setUrl(url);
        emit _account->wantsAccountSaved(_account);
    }
    if (!version.isEmpty() && !setAndCheckServerVersion(version)) {
        return;
    }
    // Going through QVariant also accepts a number or a string such as "true", where
    // QJsonValue::toBool() would give false for anything but a JSON boolean. A missing key counts
    // as no maintenance.
    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    // Lets the status job finish delivering its signal before the next request is created.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

// The order of the tests decides the message: a failed TLS handshake is reported at once, and a
// refused connection is named as such before the credentials are looked at. The other cases first
// ask about local network access, because a denied permission explains the failure better than the
// network error does.
void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto job = qobject_cast<CheckServerJob *>(sender());
    // peek() leaves the body in the reply for later readers.
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString())
                                     << reply->peek(1024);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        if (!hsts.isEmpty()) {
            _errors << hsts;
        }
        reportResult(SslError);
        return;
    }
    QString message;
    if (reply->error() == QNetworkReply::ConnectionRefusedError) {
        message = refusedMessage(reply);
    } else if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        message = tr("Authentication error: Either username or password are wrong.");
    } else {
        message = job ? job->errorString() : reply->errorString();
    }
    // The message is worked out beforehand and captured by value, since the reply and the job may
    // be gone when the answer comes. The watchdog keeps running meanwhile; whichever reports first
    // decides the result.
    _requestLocalNetworkAccess(_account->url(), this, [this, message](bool denied) {
        _errors << (denied ? localNetworkDisabledMessage() : message);
        reportResult(StatusNotFound);
    });
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    _requestLocalNetworkAccess(url, this, [this](bool denied) {
        _errors << (denied ? localNetworkDisabledMessage() : tr("Timeout"));
        reportResult(Timeout);
    });
}

// Also the entry point for a check of the credentials alone. Public share links skip the PROPFIND
// and count as authenticated, and credentials that are missing or not ready end the check without
// a request.
void ConnectionValidator::checkAuthentication()
{
    if (!_account) {
        _errors << tr("No %1 account configured").arg(Theme::instance()->appNameGUI());
        reportResult(NotConfigured);
        return;
    }
    if (_account->isPublicShareLink()) {
        slotAuthSuccess();
        return;
    }
    auto creds = _account->credentials();
    if (!creds || !creds->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    armWatchdog();
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(requestTimeoutMsec);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto job = qobject_cast<PropfindJob *>(sender());
    // The result for every failure not singled out below: a refused connection or an HTTP 500 is
    // reported as Timeout, with its own message in _errors.
    auto status = Timeout;
    auto creds = _account->credentials();
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (job) {
            _errors << job->errorStringParsingBody();
        }
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError || (creds && !creds->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error()
                                         << (job ? job->errorString() : reply->errorString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() == QNetworkReply::ConnectionRefusedError) {
        _errors << refusedMessage(reply);
    } else if (reply->error() != QNetworkReply::NoError) {
        // Filled while the message is parsed and used again below to find the exception name.
        QByteArray body;
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 503) {
            // The text just added is dropped, so ServiceUnavailable goes out with an empty error
            // list.
            _errors.clear();
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job
            && job->errorStringParsingBodyException(body) == QLatin1String("HFA\\TermsOfService\\TermsNotSignedException")) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

// Only jsonReceived is connected here, so a request that never delivers it is ended by the
// watchdog.
void ConnectionValidator::checkServerCapabilities()
{
    armWatchdog();
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(requestTimeoutMsec);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // A missing level gives an empty object, so an answer of another shape yields empty
    // capabilities instead of failing.
    const auto caps = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
        .value(QStringLiteral("capabilities")).toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const auto version = caps.value(QStringLiteral("core")).toObject().value(QStringLiteral("status")).toObject()
        .value(QStringLiteral("version")).toString();
    if (!version.isEmpty() && !setAndCheckServerVersion(version)) {
        return;
    }
    const auto directEditing = caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
        directEditing.value(QStringLiteral("etag")).toString());

    armWatchdog();
    _termsOfServiceChecker.start();
    // No user is fetched for a public share, so the chain goes on at once while the terms check is
    // still running. The _reported test covers a terms check that ends inside start().
    if (_account->isPublicShareLink() && !_reported) {
        slotUserFetched(nullptr);
    }
}

// For a public share this only matters when the terms need signing; otherwise
// slotCapabilitiesRecieved() has already taken the chain further. The call can still arrive after
// the result, because deletion is deferred.
void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_reported) {
        return;
    }
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    if (!_account->isPublicShareLink()) {
        fetchUser();
    }
}

void ConnectionValidator::fetchUser()
{
    armWatchdog();
    auto userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    // The server answered for somebody else: end the check instead of
    // waiting for a reply that will not come.
    connect(userInfo, &UserInfo::wrongUser, this, &ConnectionValidator::slotUserInfoFailed);
    // Activated after both connects, so that no answer can be missed.
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserInfoFailed()
{
    if (auto userInfo = qobject_cast<UserInfo *>(sender())) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    _errors << tr("The server authenticated another user than the one of this account");
    // Set before the report, so that a receiver of connectionResult() can already ask
    // userMismatch().
    _userMismatch = true;
    reportResult(CredentialsWrong);
}

// A null userInfo comes from the public share branch. An account without an encryption object is
// connected at this point.
void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    auto e2e = _account->e2e();
    if (!e2e) {
        reportConnected();
        return;
    }
    armWatchdog();
    // The connection is made before initialize(), which may finish at once, and being unique it
    // does not add a second call if this slot runs again.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected,
        Qt::UniqueConnection);
    e2e->initialize(nullptr);
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

void ConnectionValidator::reportResult(Status status)
{
    // The public-share branch runs the terms check and the encryption set-up
    // side by side; only the first of them reports.
    if (_reported) {
        return;
    }
    // Set before the signal goes out, so a receiver that causes another report finds it already
    // blocked.
    _reported = true;
    _watchdog->stop();
    emit connectionResult(status, _errors);
    // Previous errors affect only the log: a problem that repeats unchanged is still emitted but
    // not logged again here.
    if (!_errors.isEmpty() && _errors != _previousErrors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    // Deferred because this often runs inside a signal from a job or timer that the validator
    // owns.
    deleteLater();
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);
    // sender() is the job whose signal is being handled, so this works only when called directly
    // from the slot connected to it. From elsewhere the HTTP/2 flag stays as it was.
    if (auto job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (auto reply = job->reply()) {
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        }
    }
    return true;
}

}
