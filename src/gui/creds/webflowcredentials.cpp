#include "webflowcredentials.h"

#include "accessmanager.h"
#include "account.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "brightmere.sync.credentials.webflow", QtInfoMsg)

namespace {
    // Puts the user and the app password on every request that may carry them.
    class WebFlowCredentialsAccessManager : public AccessManager
    {
    public:
        explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr)
            : AccessManager(parent)
            , _credentials(credentials)
        {
        }

    protected:
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
        {
            QNetworkRequest req(request);
            if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool() && _credentials
                && !_credentials->password().isEmpty()) {
                const auto credentials = (_credentials->user() + QLatin1Char(':') + _credentials->password()).toUtf8();
                req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
            }
            return AccessManager::createRequest(op, req, outgoingData);
        }

    private:
        QPointer<const WebFlowCredentials> _credentials;
    };
}

WebFlowCredentials::WebFlowCredentials() = default;

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password)
    : _user(user)
    , _password(password)
    , _ready(true)
{
}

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

QString WebFlowCredentials::fetchUser()
{
    _user = _account ? _account->credentialSetting(QStringLiteral("user")).toString() : QString();
    return _user;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto manager = new WebFlowCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return manager;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError && _account) {
        _account->writeAppPasswordOnce(_password);
    }
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

void WebFlowCredentials::askFromUser()
{
    // No window can ask yet: report the credentials unchanged.
    QTimer::singleShot(0, this, [this] { emit asked(); });
}

void WebFlowCredentials::invalidateToken()
{
    if (!_account) {
        return;
    }
    _account->clearCookieJar();
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

QString WebFlowCredentials::passwordKey(const QString &appName, bool legacy) const
{
    if (!_account) {
        return {};
    }
    return keychainKey(_account->url().toString(), _user, legacy ? QString() : _account->id(), appName);
}

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();
    if (_ready) {
        emit fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    readPassword();
}

void WebFlowCredentials::readPassword()
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(passwordKey(_keychainAppName, _legacyKeychainKeys));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    job->deleteLater();
    if (!_legacyKeychainKeys && job->error() == QKeychain::EntryNotFound) {
        _legacyKeychainKeys = true;
        readPassword();
        return;
    }
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }
    if (job->error() != QKeychain::NoError) {
        _ready = false;
    } else {
        _password = job->textData();
        _ready = true;
        persist();
    }
    emit fetched();
    if (_legacyKeychainKeys && _ready) {
        _legacyKeychainKeys = false;
        auto remove = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
        remove->setInsecureFallback(false);
        remove->setKey(passwordKey(QString(), true));
        remove->start();
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    if (!_account) {
        return;
    }
    _account->setCredentialSetting(QStringLiteral("user"), _user);
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(passwordKey(QString(), false));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    job->deleteLater();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
    }
    emit credentialsPersisted();
}

void WebFlowCredentials::forgetSensitiveData()
{
    _password.clear();
    _ready = false;
    fetchUser();
    if (!_account) {
        return;
    }
    _account->deleteAppPassword();
    const auto key = passwordKey(_keychainAppName, false);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    invalidateToken();
}

}
