#include "httpcredentials.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "asserts.h"
#include "configfile.h"
#include "httpcredentialsaccessmanager.h"
#include "theme.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcHttpCredentials, "brightmere.sync.credentials.http", QtInfoMsg)

namespace {

    const QString userC()
    {
        return QStringLiteral("user");
    }
    const QString clientCertBundleC()
    {
        return QStringLiteral("clientCertPkcs12");
    }
    const QString clientCertificatePEMC()
    {
        return QStringLiteral("_clientCertificatePEM");
    }
    const QString clientKeyPEMC()
    {
        return QStringLiteral("_clientKeyPEM");
    }
    const QString clientCertPasswordC()
    {
        return QStringLiteral("_clientCertPassword");
    }

    // A QtKeychain job on the application's service with the settings file
    // as fallback store; it deletes itself after reporting.
    template <typename JobType>
    JobType *newKeychainJob(bool insecureFallback)
    {
        const auto service = Theme::instance()->appName();
        auto job = new JobType(service);
        job->setInsecureFallback(insecureFallback);
        auto settings = ConfigFile::settingsWithGroup(service).release();
        settings->setParent(job);
        job->setSettings(settings);
        return job;
    }

}

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
    , _retryOnKeyChainError(false)
{
    if (!unpackClientCertBundle()) {
        ASSERT_X(false, "pkcs12 client cert bundle passed to HttpCredentials must be valid");
    }
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    if (_account) {
        _user = _account->credentialSetting(userC()).toString();
    }
    return _user;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto qnam = new HttpCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, const_cast<HttpCredentials *>(this),
        &HttpCredentials::slotAuthentication);
    return qnam;
}

// --- Keychain helpers --------------------------------------------------------

QString HttpCredentials::entryKey(const QString &suffix, bool withAccountId) const
{
    if (!_account) {
        return {};
    }
    return keychainKey(_account->url().toString(), _user + suffix, withAccountId ? _account->id() : QString());
}

void HttpCredentials::readEntry(const QString &suffix, bool withAccountId, void (HttpCredentials::*slot)(QKeychain::Job *))
{
    auto job = newKeychainJob<QKeychain::ReadPasswordJob>(false);
    job->setKey(entryKey(suffix, withAccountId));
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

void HttpCredentials::writeEntry(const QString &suffix, const QByteArray &data, bool asText,
    void (HttpCredentials::*slot)(QKeychain::Job *))
{
    auto job = newKeychainJob<QKeychain::WritePasswordJob>(false);
    job->setKey(entryKey(suffix, true));
    if (asText) {
        job->setTextData(QString::fromUtf8(data));
    } else {
        job->setBinaryData(data);
    }
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *)
{
    _retryOnKeyChainError = false;
    return false;
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty()) {
        return true;
    }
    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates,
        _clientCertPassword);
}

// --- Fetching ----------------------------------------------------------------

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();

    if (_ready) {
        emit fetched();
        return;
    }
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    _clientCertBundle = _account ? _account->credentialSetting(clientCertBundleC()).toByteArray() : QByteArray();
    if (!_clientCertBundle.isEmpty()) {
        // The bundle's password is only ever stored under the new key form.
        readEntry(clientCertPasswordC(), true, &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    readEntry(clientCertificatePEMC(), !_keychainMigration, &HttpCredentials::slotReadClientCertPEMJobDone);
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    keychainUnavailableRetryLater(job);

    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << incomingJob->errorString();
    } else if (job) {
        _clientCertPassword = job->binaryData();
    }

    if (!unpackClientCertBundle()) {
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    }
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    keychainUnavailableRetryLater(job);

    if (job && job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }

    readEntry(clientKeyPEMC(), !_keychainMigration, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (job && job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const auto data = job->binaryData();
        for (const auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            _clientSslKey = QSslKey(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    readEntry(QString(), !_keychainMigration, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const auto error = incomingJob->error();

    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = job ? job->textData() : QString();
    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }

    if (_password.isEmpty() || error != QKeychain::NoError) {
        _fetchErrorString = (error == QKeychain::NoError || error == QKeychain::EntryNotFound) ? QString() : incomingJob->errorString();
        _password.clear();
        _ready = false;
    } else {
        _fetchErrorString.clear();
        _ready = true;
    }
    emit fetched();

    if (_keychainMigration && _ready) {
        persist();
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

void HttpCredentials::deleteOldKeychainEntries()
{
    for (const auto &suffix : { QString(), clientKeyPEMC(), clientCertificatePEMC() }) {
        auto job = newKeychainJob<QKeychain::DeletePasswordJob>(true);
        job->setKey(entryKey(suffix, false));
        job->start();
    }
}

// --- Persisting --------------------------------------------------------------

void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account) {
        return;
    }

    if (!_clientCertBundle.isEmpty() && _clientCertPassword.isEmpty()) {
        // A bundle without password is a private key in the clear: keep the
        // unpacked certificate and key in the keychain, not the bundle in the
        // settings file.
        _clientCertBundle.clear();
    }

    _account->setCredentialSetting(userC(), _user);
    if (!_clientCertBundle.isEmpty()) {
        _account->setCredentialSetting(clientCertBundleC(), _clientCertBundle);
    }
    emit _account->wantsAccountSaved(_account->sharedFromThis());

    if (_clientCertBundle.isEmpty()) {
        if (_account->credentialSetting(clientCertBundleC()).isNull() && !_clientSslCertificate.isNull()) {
            writeEntry(clientCertificatePEMC(), _clientSslCertificate.toPem(), false,
                &HttpCredentials::slotWriteClientCertPEMJobDone);
            return;
        }
        slotWritePasswordToKeychain();
        return;
    }

    writeEntry(clientCertPasswordC(), _clientCertPassword, false, &HttpCredentials::slotWriteClientCertPasswordJobDone);
    _clientCertBundle.clear();
    _clientCertPassword.clear();
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << incomingJob->error()
                                     << incomingJob->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << incomingJob->error()
                                     << incomingJob->errorString();
    }

    if (_clientSslKey.isNull()) {
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    writeEntry(clientKeyPEMC(), _clientSslKey.toPem(), false, &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob && incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << incomingJob->error()
                                     << incomingJob->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    writeEntry(QString(), _password.toUtf8(), true, &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << incomingJob->error() << incomingJob->errorString();
    }
}

// --- Invalidation and rejection -----------------------------------------------

void HttpCredentials::invalidateToken()
{
    if (!_password.isEmpty()) {
        _previousPassword = _password;
    }
    _password.clear();
    _ready = false;
    fetchUser();

    const auto kck = entryKey(QString(), true);
    if (kck.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    _account->clearCookieJar();

    auto job = newKeychainJob<QKeychain::DeletePasswordJob>(true);
    job->setKey(kck);
    job->start();

    // Drop the connections that still authenticate with the old password,
    // once the current request has unwound.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    _previousPassword.clear();
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    if (!_ready) {
        return;
    }
    // Leave the authenticator alone: the request fails instead of being
    // repeated with the credentials the server just refused.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << reply->url().toString(QUrl::RemoveUserInfo);
    reply->setProperty(authenticationFailedProperty, true);
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::AuthenticationRequiredError
        && !(reply->error() == QNetworkReply::OperationCanceledError && reply->property(authenticationFailedProperty).toBool());
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    const auto reply = job->reply();
    if (!reply || !reply->property(needRetryProperty).toBool()) {
        return false;
    }
    job->retry();
    return true;
}

}
