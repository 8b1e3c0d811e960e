/*
 * Attaches a user name, an app password and an optional client certificate to an account's
 * requests, and moves those secrets to and from the keychain. Requests pass through the access
 * manager, which reads the current values from the credentials each time, so a new login takes
 * effect on the next request. Reading and writing are chains of asynchronous jobs in a fixed
 * order: certificate, key, CA certificates, password. Each finished slot starts the next step, and
 * a step with nothing to do is passed by calling its slot with a null job. The _ready flag guards
 * the chains: persist() writes nothing until a password was supplied or read.
 */
#include "webflowcredentials.h"

#include "account.h"
#include "browserreauthwindow.h"
#include "httplogger.h"
#include "keychainchunk.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "brightmere.sync.credentials.webflow", QtInfoMsg)

namespace {
    // These suffixes are appended to the user name to form the keychain entry names, and the CA
    // suffix also gets a slot number: user "ann" has "ann_clientKeyPEM" and
    // "ann_clientCaCertificatePEM0". Changing one would make entries that are already stored
    // impossible to find.
    const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
    const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
    const QString clientCaCertificatePEMC = QStringLiteral("_clientCaCertificatePEM");
}

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // The header is sent up front instead of waiting for a challenge. User "ann" with password "x"
    // gives "ann:x", sent as "Basic YW5uOng=". The pointer is a QPointer, so it turns null if the
    // credentials are destroyed before this manager.
    if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool() && _credentials
        && !_credentials->password().isEmpty()) {
        const auto credentials = (_credentials->user() + QLatin1Char(':') + _credentials->password()).toUtf8();
        req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    // This does not depend on the attribute tested above: a request sent without a password still
    // presents the client certificate. Both halves are required, because a certificate cannot be
    // used in the handshake without its private key.
    if (_credentials && !_credentials->clientKey().isNull() && !_credentials->clientCertificate().isNull()) {
        auto ssl = req.sslConfiguration();
        ssl.setLocalCertificate(_credentials->clientCertificate());
        ssl.setPrivateKey(_credentials->clientKey());
        // The call replaces the whole CA list, so the system certificates are put in again; with
        // only the extra ones, servers with publicly issued certificates would fail verification.
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + _credentials->clientCaCertificates());
        req.setSslConfiguration(ssl);
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

WebFlowCredentials::WebFlowCredentials() = default;

// Credentials built from known values count as ready at once, so fetchFromKeychain() skips the
// keychain and persist() is allowed to write.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientKey(key)
    , _clientCertificate(certificate)
    , _clientCaCertificates(caCertificates)
    , _ready(true)
    , _mayAnswerChallenge(true)
{
}

// The base class goes first because fetchUser() reads _account. A user name given to the
// constructor is kept and takes precedence over the one in the settings.
void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

// Overwrites _user even when there is no account or no stored setting, leaving it empty then. The
// keychain entry names are built from this value, so it has to be loaded before a read or a
// delete.
QString WebFlowCredentials::fetchUser()
{
    _user = _account ? _account->credentialSetting(QStringLiteral("user")).toString() : QString();
    return _user;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto manager = new WebFlowCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(manager, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return manager;
}

// Answers one challenge and then stays silent until a request succeeds or a new password arrives.
// Without that limit, a rejected password would be offered again for each new challenge. Leaving
// the authenticator untouched lets the request end with an authentication error, which
// stillValid() recognises.
void WebFlowCredentials::slotAuthentication(QNetworkReply *, QAuthenticator *authenticator)
{
    if (!_ready || !_mayAnswerChallenge) {
        return;
    }
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    _mayAnswerChallenge = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished" << HttpLogger::loggableUrl(reply->request(), reply->request().url())
                                 << "with request id" << reply->request().rawHeader("X-Request-ID");
    if (reply->error() == QNetworkReply::NoError) {
        _mayAnswerChallenge = true;
        if (_account) {
            _account->writeAppPasswordOnce(_password);
        }
    }
}

// Only an authentication error makes the credentials invalid. A timeout or an unknown host is
// logged but still returns true, so a network problem does not count as a rejected password.
bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << HttpLogger::redactedText(reply->errorString());
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

BrowserReAuthWindow *WebFlowCredentials::reauthWindow() const
{
    return _reauthWindow;
}

void WebFlowCredentials::askFromUser()
{
    // A second call while a login is open shows the existing window again, so one asked() answers
    // both calls.
    if (_reauthWindow) {
        _reauthWindow->show();
        return;
    }
    if (!_account) {
        // Emitted from the event loop, so that the caller has returned, and can have connected to
        // asked(), before the signal arrives.
        QTimer::singleShot(0, this, [this] { emit asked(); });
        return;
    }
    _reauthWindow = new BrowserReAuthWindow(_account, this);
    _reauthWindow->setInfoText(tr("You have been logged out of your account %1 at %2. Please login again.")
                                   .arg(_account->prettyName(), _account->url().toDisplayString()));
    connect(_reauthWindow, &BrowserReAuthWindow::credentialsReady, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_reauthWindow, &BrowserReAuthWindow::cancelled, this, &WebFlowCredentials::slotAskFromUserCancelled);
    _reauthWindow->show();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass)
{
    auto window = qobject_cast<BrowserReAuthWindow *>(sender());
    // Ignores a signal from a window that is no longer the current one, so a late answer cannot
    // overwrite newer credentials.
    if (!window || window != _reauthWindow) {
        return;
    }
    // Cleared before asked() is emitted, so that a slot which calls askFromUser() again gets a new
    // window instead of the finished one.
    _reauthWindow.clear();
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _user = user;
    _password = pass;
    // Must be set before persist(), which refuses to write while the credentials are not ready.
    // asked() then goes out without waiting for the keychain.
    _ready = true;
    _mayAnswerChallenge = true;
    persist();
    emit asked();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    auto window = qobject_cast<BrowserReAuthWindow *>(sender());
    if (!window || window != _reauthWindow) {
        return;
    }
    _reauthWindow.clear();
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    // Cancelling leaves _user, _password and _ready as they were. The signal is the same as after
    // a login, so a receiver has to look at ready() to tell the two apart.
    emit asked();
}

void WebFlowCredentials::invalidateToken()
{
    if (!_account) {
        return;
    }
    _account->clearCookieJar();
    // Runs from the event loop in case this call comes from a handler of one of that manager's own
    // replies. With the account as context object, the call is dropped if the account is destroyed
    // first.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

// ---------------------------------------------------------------- reading

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();
    // Here fetched() is emitted before the function returns, so callers must connect to it
    // beforehand.
    if (_ready) {
        emit fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

// Keychain jobs have no parent: one deleted while the keychain still works
// on it would be called back after its end. They delete themselves, and the
// connections to these credentials end with them.
KeychainChunk::ReadJob *WebFlowCredentials::startChunkRead(const QString &entry)
{
    // The job is only prepared here; the callers connect to its finished signal and then start it.
    auto job = new KeychainChunk::ReadJob(_account, _user + entry, _legacyKeychainKeys);
    job->setAppName(_keychainAppName);
    job->setEntryNotFoundExpected(true);
    return job;
}

// Entry point of the read chain. It can run twice for one fetch: first with the current key form,
// then with the legacy form if no password was found.
void WebFlowCredentials::fetchFromKeychainHelper()
{
    auto job = startChunkRead(clientCertificatePEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

// A missing or unreadable certificate does not stop the chain, since client certificates are
// optional. If the entry holds several certificates, the first is taken.
void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientCertificate = certificates.first();
        }
    }
    auto job = startChunkRead(clientKeyPEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        auto data = readJob->binaryData();
        // QSslKey has to be told the algorithm, and the entry does not record it, so each is tried
        // until one yields a usable key.
        for (auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            const QSslKey key(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull()) {
                _clientKey = key;
                break;
            }
        }
        if (_clientKey.isNull()) {
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        }
        data.fill('\0');
    } else if (readJob && readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }
    // The second pass, for entries of the older form, keeps what the first
    // found: after a sign-out the certificates are there without a password.
    if (!_legacyKeychainKeys) {
        _clientCaCertificates.clear();
    }
    _caReadSlot = 0;
    readSingleClientCaCertPEM();
}

// Slots are read upwards from 0 until one returns no data. With three stored certificates, slots
// 0, 1 and 2 are read, slot 3 is not found, and the chain moves on to the password. At the limit,
// the null job forces the same move.
void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_caReadSlot >= MaxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after" << MaxCaCertificates;
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    auto job = startChunkRead(clientCaCertificatePEMC + QString::number(_caReadSlot));
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            // The legacy pass adds to the list from the first pass, so a certificate stored in
            // both forms would otherwise appear twice.
            if (!_clientCaCertificates.contains(certificates.first())) {
                _clientCaCertificates.append(certificates.first());
            }
        } else {
            qCWarning(lcWebFlowCredentials) << "Client CA cert slot" << _caReadSlot << "holds no certificate";
        }
        // The next slot, also after one that could not be parsed.
        ++_caReadSlot;
        readSingleClientCaCertPEM();
        return;
    }
    if (readJob && readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _caReadSlot << readJob->errorString();
    }

    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // The job fails rather than fall back to plain-text storage when no keychain is available.
    job->setInsecureFallback(false);
    // The two key forms differ in the account id: the current one includes it, the legacy one
    // passes an empty string.
    job->setKey(keychainKey(_account ? _account->url().toString() : QString(), _user,
        _legacyKeychainKeys || !_account ? QString() : _account->id(), _keychainAppName));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    // Only a missing entry triggers the legacy pass; other errors, such as a denied access, end
    // the fetch. The flag also keeps the chain from restarting a second time.
    if (!_legacyKeychainKeys && incomingJob->error() == QKeychain::EntryNotFound) {
        _legacyKeychainKeys = true;
        fetchFromKeychainHelper();
        return;
    }
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }
    if (incomingJob->error() != QKeychain::NoError || !job) {
        _ready = false;
    } else {
        _password = job->textData();
        _ready = true;
        _mayAnswerChallenge = true;
        persist();
    }
    // Sent after success and failure alike; ready() tells which one it was.
    emit fetched();
    if (_legacyKeychainKeys && _ready) {
        _legacyKeychainKeys = false;
        persist();
        // Everything was written again in the current form.
        deleteKeychainEntries(true, true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// ---------------------------------------------------------------- writing

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    if (!_account) {
        return;
    }
    if (!_ready) {
        // Never fetched (or signed out): an empty password must not replace
        // the one in the keychain.
        qCWarning(lcWebFlowCredentials) << "Credentials of" << _user << "are not ready, nothing to persist";
        return;
    }
    // Each run reports its own errors, so the result of an earlier one is dropped before the first
    // job starts.
    _persistError.clear();
    _account->setCredentialSetting(QStringLiteral("user"), _user);
    if (_clientCertificate.isNull()) {
        slotWriteClientCertPEMJobDone(nullptr);
        return;
    }
    auto job = new KeychainChunk::WriteJob(_account, _user + clientCertificatePEMC, _clientCertificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCertPEMJobDone);
    job->start();
}

// Keeps the first error for persistError(); later ones are only logged. The write chain goes on
// regardless, so a failed certificate does not prevent the password from being stored.
void WebFlowCredentials::writeFailed(const QString &what, const QString &errorString)
{
    qCWarning(lcWebFlowCredentials).noquote() << "Error while writing" << what << errorString;
    if (_persistError.isEmpty()) {
        _persistError = QStringLiteral("%1: %2").arg(what, errorString);
    }
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    // Data the keychain cannot hold must not count as stored.
    if (writeJob && writeJob->error() != QKeychain::NoError) {
        writeFailed(QStringLiteral("client certificate"), writeJob->errorString());
    }
    if (_clientKey.isNull()) {
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    auto job = new KeychainChunk::WriteJob(_account, _user + clientKeyPEMC, _clientKey.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob && writeJob->error() != QKeychain::NoError) {
        writeFailed(QStringLiteral("client key"), writeJob->errorString());
    }
    _caCertificatesToWrite.clear();
    if (_clientCaCertificates.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    // A working copy is consumed while _clientCaCertificates stays whole, because the slot number
    // is worked out from the difference in their sizes.
    _caCertificatesToWrite = _clientCaCertificates;
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_caCertificatesToWrite.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    const auto certificate = _caCertificatesToWrite.takeFirst();
    // The slot is the certificate's index in the full list. With three certificates, the first
    // takeFirst() leaves two, so 3 - 2 - 1 = 0; the last leaves none, so 3 - 0 - 1 = 2.
    const auto slot = _clientCaCertificates.size() - _caCertificatesToWrite.size() - 1;
    // Slots 0 to 9 are the ones that reading and deleting visit, so an eleventh certificate, at
    // slot 10, is not written. The chain continues with the password.
    if (slot >= MaxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot << "cutting off after"
                                        << MaxCaCertificates << "certs";
        _caCertificatesToWrite.clear();
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    auto job = new KeychainChunk::WriteJob(_account, _user + clientCaCertificatePEMC + QString::number(slot), certificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
    job->start();
}

// Serves two purposes: a null job means there are no more CA certificates to write, a real one
// means a single slot has finished and others may remain. The password is written last, so
// credentialsPersisted() follows the whole chain.
void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob) {
        if (writeJob->error() != QKeychain::NoError) {
            writeFailed(QStringLiteral("client CA cert"), writeJob->errorString());
        }
        if (!_caCertificatesToWrite.isEmpty()) {
            writeSingleClientCaCertPEM();
            return;
        }
    }
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(_account->url().toString(), _user, _account->id()));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job->error() != QKeychain::NoError) {
        writeFailed(QStringLiteral("password"), job->errorString());
    }
    // Emitted after a failure too; receivers have to check persistError().
    emit credentialsPersisted();
}

// --------------------------------------------------------------- deleting

void WebFlowCredentials::forgetSensitiveData()
{
    // A sign-out (also after a 401) keeps the client certificate: a server
    // that demands it could not be reached for the next login otherwise.
    forget(false);
}

void WebFlowCredentials::forgetStoredData()
{
    forget(true);
}

void WebFlowCredentials::forget(bool withCertificates)
{
    _password.clear();
    _ready = false;
    // The user name is loaded again from the settings because the keychain keys below depend on
    // it.
    fetchUser();
    if (!_account) {
        return;
    }
    _account->deleteAppPassword();
    const auto key = keychainKey(_account->url().toString(), _user, _account->id(), _keychainAppName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    invalidateToken();
    // A requested remote wipe removes the certificates even on an ordinary sign-out.
    deleteKeychainEntries(false, withCertificates || _account->isRemoteWipeRequested_HACK());
}

// Starts independent jobs and does not wait for them or report their result. With certificates
// there are 13: the plain user entry, the key, the certificate and ten CA slots. Many of those may
// not exist, which is why a missing entry is declared as expected.
void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates)
{
    const auto startDelete = [this, oldKeychainEntries](const QString &entry) {
        auto job = new KeychainChunk::DeleteJob(_account, entry, oldKeychainEntries);
        job->setEntryNotFoundExpected(true);
        job->start();
    };
    startDelete(_user);
    if (!withCertificates) {
        return;
    }
    startDelete(_user + clientKeyPEMC);
    startDelete(_user + clientCertificatePEMC);
    // Every slot: credentials never read from the keychain know of none.
    for (int slot = 0; slot < MaxCaCertificates; ++slot) {
        startDelete(_user + clientCaCertificatePEMC + QString::number(slot));
    }
}

}
