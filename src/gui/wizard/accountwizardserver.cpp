// The wizard's server step: from what the user typed to a found server,
// with proxy, redirects, TLS client certificates and failed secure
// connections.

#include "accountwizardcontroller.h"

#include "account.h"
#include "app/accountmanager.h"
#include "accountwizardlogging.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "creds/credentialsfactory.h"
#include "simplenetworkjob.h"
#include "theme.h"
#include "app/urischemehandler.h"
#include "utility.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

namespace VRN {

namespace {
    constexpr QChar wizardEllipsis(0x2026);
}

QString AccountWizardController::normalizeServerAddress(const QString &address, const QString &davSuffix)
{
    auto result = address.simplified();
    if (!result.isEmpty() && !result.contains(QLatin1String("://"))) {
        result.prepend(QLatin1String("https://"));
    }
    // 9 is the length of "index.php". The slash before it stays.
    if (result.endsWith(QLatin1String("index.php"))) {
        result.chop(9);
    }
    if (!davSuffix.isEmpty() && result.endsWith(davSuffix)) {
        result.chop(davSuffix.size());
    }
    // The second pass drops the suffix's closing slash, to catch addresses typed without it.
    auto shortSuffix = davSuffix;
    if (shortSuffix.endsWith(QLatin1Char('/'))) {
        shortSuffix.chop(1);
    }
    if (!shortSuffix.isEmpty() && result.endsWith(shortSuffix)) {
        result.chop(shortSuffix.size());
    }
    return result;
}

QUrl AccountWizardController::normalizedUrl(const QUrl &url)
{
    return UriSchemeHandler::normalizedServerUrl(url);
}

// Creates the account on first need and leaves an existing one alone, so repeated submits work on
// the same object. The placeholder credentials stay until a login step supplies others.
void AccountWizardController::ensureAccount()
{
    if (_account) {
        return;
    }
    _account = AccountManager::createAccount();
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

// Entry point for the typed address. It checks the input before creating an account, then
// normalizes a second time, because the DAV path to cut off is known only from the account. Wrong
// input leaves an error text and no server check.
void AccountWizardController::submitServerUrl()
{
    if (_busy) {
        return;
    }
    if (!proxySettingsValid()) {
        setErrorText(tr("Proxy settings are incomplete."));
        return;
    }
    // Strict parsing rejects malformed input instead of repairing it. The host test is separate
    // because a URL can be valid and still have no host.
    const QUrl candidate(normalizeServerAddress(_serverUrl, QString()), QUrl::StrictMode);
    if (!candidate.isValid() || candidate.host().isEmpty()) {
        setErrorText(tr("Server address does not seem to be valid"));
        return;
    }
    ensureAccount();
    // Clears what an earlier attempt with a public share link may have left in the login fields.
    setPublicShareSetup(false);
    setBasicAuthUser(QString());
    setBasicAuthPassword(QString());

    const QUrl url(normalizeServerAddress(_serverUrl, _account->davPath()), QUrl::StrictMode);
    setServerUrlText(url.toString());
    startServerCheck(url);
}

// Prepares the account from scratch for one attempt: address, credentials, proxy and TLS setup,
// then the search for the server. First submits, retries over plain http and retries with a client
// certificate all come through here, so whatever an attempt depends on must be set here. Requires
// an existing account.
void AccountWizardController::startServerCheck(const QUrl &url)
{
    _account->setUrl(url);
    // Back to placeholder credentials, so the check does not run with those of an earlier attempt.
    _account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    _account->setProxyType(_proxyType);
    const bool manualProxy = _proxyType == QNetworkProxy::Socks5Proxy || _proxyType == QNetworkProxy::HttpProxy;
    if (manualProxy) {
        _account->setProxyHostName(_proxyHost);
        _account->setProxyPort(_proxyPort);
        _account->setProxyNeedsAuth(proxyAuthenticationRequired());
        if (_account->proxyNeedsAuth()) {
            _account->setProxyUser(_proxyUser);
            _account->setProxyPassword(_proxyPassword);
        }
        _account->networkAccessManager()->setProxy(QNetworkProxy(_proxyType, _proxyHost, _proxyPort,
            _account->proxyNeedsAuth() ? _proxyUser : QString(), _account->proxyNeedsAuth() ? _proxyPassword : QString()));
    } else {
        // Without a manual proxy the manager starts with none. The code below replaces this with
        // the looked-up proxy or the application's proxy before the search begins.
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Starting from the default configuration drops a client certificate set by an earlier
    // attempt. The current one, if loaded, is put back below.
    _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    auto sslConfiguration = _account->getOrCreateSslConfig();
    if (!_clientCertBundle.isEmpty()) {
        sslConfiguration.setLocalCertificate(_clientCertificate);
        sslConfiguration.setPrivateKey(_clientKey);
        // setCaCertificates replaces the whole list, so the system's authorities must be passed
        // along with those from the bundle. With the bundle's alone, servers certified by a public
        // authority would fail.
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + _clientCaCertificates);
    }
    _account->setSslConfiguration(sslConfiguration);
    // Drops cached logins and open connections. A reused connection would still run with the
    // previous proxy and TLS settings.
    _account->networkAccessManager()->clearAccessCache();

    setErrorText(QString());
    setBusy(true);
    setAuthStatusText(tr("Checking server address") + wizardEllipsis);

    // The lookup path continues in slotSystemProxyLookupDone, which starts the search itself;
    // hence the early return, without which the search would start twice.
    if (ClientProxy::isUsingSystemDefault() || _account->proxyType() == QNetworkProxy::DefaultProxy) {
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
        return;
    }
    // A manual proxy stays on the account's access manager; only "no proxy"
    // hands the choice to the application's proxy.
    if (!manualProxy) {
        _account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    }
    // Queued, so the search starts from the event loop after this call has returned to its caller.
    QMetaObject::invokeMethod(this, &AccountWizardController::slotFindServer, Qt::QueuedConnection);
}

void AccountWizardController::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        return;
    }
    // The lookup answers for the system; a manual proxy the user typed wins.
    const bool manualProxy = _account->proxyType() == QNetworkProxy::Socks5Proxy || _account->proxyType() == QNetworkProxy::HttpProxy;
    if (!manualProxy) {
        _account->networkAccessManager()->setProxy(proxy);
    }
    slotFindServer();
}

// Starts one probe for a server at the account's URL. The first attempt sends "not found" to the
// redirect search, the last one to the error handling. This flag is what keeps the two from
// calling each other without end.
void AccountWizardController::startCheckServerJob(bool lastAttempt)
{
    auto job = new CheckServerJob(_account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &AccountWizardController::slotFoundServer);
    if (lastAttempt) {
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotNoServerFound);
    } else {
        connect(job, &CheckServerJob::instanceNotFound, this, &AccountWizardController::slotFindServerBehindRedirect);
    }
    connect(job, &CheckServerJob::timeout, this, &AccountWizardController::slotNoServerFoundTimeout);
    // Milliseconds: 30 seconds for https, 10 seconds for other schemes.
    job->setTimeout(_account->url().scheme() == QLatin1String("https") ? 30000 : 10000);
    job->start();
}

void AccountWizardController::slotFindServer()
{
    if (_account) {
        startCheckServerJob(false);
    }
}

// Second chance after a failed probe: a plain GET follows the server's redirects, moves the
// account's URL where they are permanent, and then starts the last probe. That probe runs even
// when no redirect was seen.
void AccountWizardController::slotFindServerBehindRedirect()
{
    auto job = _account->sendRequest("GET", _account->url());
    // Caps the wait at 2 seconds; a job with a shorter timeout keeps its own.
    job->setTimeout(qMin<qint64>(2000, job->timeoutMsec()));

    // Only an unbroken chain of permanent redirects moves the account.
    auto permanentRedirects = std::make_shared<int>(0);
    const auto account = _account;
    connect(job, &AbstractNetworkJob::redirected, this, [account, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The counter must match the redirect's index. With 301 at index 0 and 308 at index 1 the
        // account moves twice. With 302 at index 0 the counter becomes -1, which index 1 cannot
        // match, so a later 301 changes nothing.
        if (redirectCount != *permanentRedirects || (status != 301 && status != 308)) {
            *permanentRedirects = -1;
            return;
        }
        qCInfo(lcAccountWizardController) << account->url() << "was redirected to" << targetUrl;
        account->setUrl(targetUrl);
        ++*permanentRedirects;
    });
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, account] {
        // The wizard may have switched to another account while the request ran; its result then
        // no longer matters.
        if (_account == account) {
            startCheckServerJob(true);
        }
    });
}

// Takes over the address the probe ended at, which may differ from the one entered, and picks the
// login path. Share links go straight to the basic auth step; other servers go on to
// slotDetermineAuthType with the busy state still set.
void AccountWizardController::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    _account->setServerVersion(CheckServerJob::version(info));
    if (url != _account->url()) {
        _account->setUrl(url);
        setServerUrlText(url.toString());
    }
    setServerDisplayName(url.host(QUrl::FullyDecoded));
    setAuthStatusText(tr("Preparing browser login") + wizardEllipsis);

    if (_account->isPublicShareLink()) {
        setPublicShareSetup(true);
        setBasicAuthUser(_account->davUser());
        setBasicAuthPassword(QString());
        setBusy(false);
        setAuthStatusText(QString());
        setCurrentStep(BasicAuthStep);
        // Deferred to the next event loop pass, so the step change and this slot finish before the
        // login is submitted. The share is first tried with an empty password.
        QTimer::singleShot(0, this, &AccountWizardController::submitBasicAuth);
        return;
    }
    slotDetermineAuthType();
}

// Ends the attempt after the last probe failed: releases the busy state, shows the error, then
// looks for a way to continue. It must run as a slot of the job, since sender() supplies the error
// string; called directly, that part would stay empty.
void AccountWizardController::slotNoServerFound(QNetworkReply *reply)
{
    QString message;
    if (_account->url().isValid()) {
        // Passing the three parts in one arg() call replaces them in a single pass, so a "%1"
        // inside the URL or the error string is left as text.
        const auto job = qobject_cast<CheckServerJob *>(sender());
        // Shown as styled text: every part is escaped.
        message = tr("Failed to connect to %1 at %2:\n%3")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_account->url().toString()),
                          job ? Utility::escape(job->errorString()) : QString());
    } else {
        message = tr("Invalid URL");
    }
    setBusy(false);
    setErrorText(message);
    _account->resetRejectedCertificates();
    handleFailedServerConnection(_account->url(), canRetryWithoutTls(reply));
}

void AccountWizardController::slotNoServerFoundTimeout(const QUrl &url)
{
    setBusy(false);
    setErrorText(tr("Timeout while trying to connect to %1 at %2.")
                     .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url.toString())));
    // A timeout does not offer the retry without TLS.
    handleFailedServerConnection(url, false);
}

// Decides whether plain http may be offered after a failed https attempt. Cases where TLS was not
// the obstacle, such as an unknown host, a 404 or a login request, give no reason to offer it. A
// server that sent Strict-Transport-Security has asked for https, so it is refused there too.
bool AccountWizardController::canRetryWithoutTls(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https")) {
        return false;
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    // A certificate the user or the system refused is no reason to drop
    // encryption: plain http would only hide the attacker.
    case QNetworkReply::SslHandshakeFailedError:
        return false;
    default:
        break;
    }
    return !reply->hasRawHeader("Strict-Transport-Security");
}

// Asks first whether local network access is blocked, as that would explain the failure better
// than TLS. The answer can come later, so the callback checks that the wizard still exists and
// that the account still has the URL that failed.
void AccountWizardController::handleFailedServerConnection(const QUrl &url, bool retryHttpOnly)
{
    const QPointer<AccountWizardController> guard = this;
    _localNetworkCheck(url, this, [guard, url, retryHttpOnly](bool blocked) {
        if (!guard) {
            return;
        }
        // The answer belongs to an older attempt.
        if (guard->_account && guard->_account->url() != url) {
            return;
        }
        if (blocked) {
            guard->setErrorText(QCoreApplication::translate("LocalNetworkPermission",
                "Local Network access is disabled. Enable it to connect to the server."));
            return;
        }
        guard->handleSecureConnectionFailure(nullptr, retryHttpOnly);
    });
}

// Remembers the failed https URL and whether http is allowed, then reports both.
// retrySecureConnectionWithoutTls reads these two fields when the user decides, so they must be
// set before the signal. Failures on other schemes end here with just the error text.
void AccountWizardController::handleSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly)
{
    QUrl url;
    if (_account) {
        url = _account->url();
    } else if (reply) {
        url = reply->url();
    }
    if (url.scheme() != QLatin1String("https") || !_account) {
        return;
    }
    _failedSecureUrl = url;
    _failedSecureRetryHttpOnly = retryHttpOnly;
    emit secureConnectionFailed(url.host(QUrl::FullyDecoded), retryHttpOnly);
}

// Acts only on a remembered https failure for which http was allowed. Other parts of the URL stay:
// an explicit port such as 8443 is used for http as well.
void AccountWizardController::retrySecureConnectionWithoutTls()
{
    if (!_account || _failedSecureUrl.scheme() != QLatin1String("https") || !_failedSecureRetryHttpOnly) {
        return;
    }
    auto url = _failedSecureUrl;
    url.setScheme(QStringLiteral("http"));
    // Clearing it makes a second call do nothing, because an empty URL has no https scheme.
    _failedSecureUrl.clear();
    qCWarning(lcAccountWizardController) << "Connecting without TLS to" << url;
    setServerUrlText(url.toString());
    startServerCheck(url);
}

void AccountWizardController::useClientCertificateForSecureConnection()
{
    if (!_account) {
        return;
    }
    // The user chose the certificate path, so the pending http retry is withdrawn.
    _failedSecureUrl.clear();
    emit clientCertificateDialogRequested();
}

// An installed _certificateChooser takes the place of the file dialog. Cancelling, seen as an
// empty path, keeps the earlier selection and its error text.
void AccountWizardController::chooseClientCertificate()
{
    QString path;
    if (_certificateChooser) {
        path = _certificateChooser();
    } else {
        path = QFileDialog::getOpenFileName(nullptr, tr("Select a certificate"), QString(), tr("Certificate files (*.p12 *.pfx)"));
    }
    if (path.isEmpty()) {
        return;
    }
    _clientCertificatePath = QUrl::fromLocalFile(path).toLocalFile();
    _clientCertificateError.clear();
    emit clientCertificateChanged();
}

// Empties the input fields only. A certificate already imported stays in use for later server
// checks.
void AccountWizardController::clearClientCertificateInput()
{
    _clientCertificatePath.clear();
    _clientCertificatePassword.clear();
    _clientCertificateError.clear();
    emit clientCertificateChanged();
}

// Loads the PKCS#12 file and repeats the server check with it. True means that the import worked
// and a check was started, not that the server accepted the certificate.
bool AccountWizardController::submitClientCertificate()
{
    if (!_account) {
        return false;
    }
    QFile file(_clientCertificatePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAccountWizardController) << "Failed to open certificate file:" << _clientCertificatePath;
        _clientCertificateError = tr("Could not access the selected certificate file.");
        emit clientCertificateChanged();
        return false;
    }
    const auto bundle = file.readAll();
    const auto password = _clientCertificatePassword.toLocal8Bit();
    QByteArray copy = bundle;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Imported into locals first, so a wrong password leaves a certificate loaded earlier
    // untouched.
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, password)) {
        _clientCertificateError = tr("Could not load certificate. Maybe wrong password?");
        emit clientCertificateChanged();
        return false;
    }
    _clientKey = key;
    _clientCertificate = certificate;
    _clientCaCertificates = caCertificates;
    // A non-empty bundle is what makes startServerCheck attach the certificate, so it must be
    // stored before that call.
    _clientCertBundle = bundle;
    _clientCertPassword = password;
    clearClientCertificateInput();
    startServerCheck(_account->url());
    return true;
}

}
