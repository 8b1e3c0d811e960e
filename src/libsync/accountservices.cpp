// The account's per-account services: app password, push notifications,
// user status, client-status reporting, the enterprise update channel and
// the encryption state's token choice. The server-service objects belong to
// the server services; until they exist the account keeps null pointers for
// them and these functions do only the account's own share of the work.

#include "account.h"
#include "abstractcredentials.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QPointer>

#include <qt6keychain/keychain.h>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

void Account::retrieveAppPassword()
{
    const auto key = AbstractCredentials::keychainKey(url().toString(),
        (_credentials ? _credentials->user() : QString()) + QStringLiteral("_app-password"), id());

    const auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    const QPointer<Account> self = this;
    connect(job, &QKeychain::Job::finished, job, [self](QKeychain::Job *incoming) {
        const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        if (!self || !readJob) {
            return;
        }
        const auto password = readJob->binaryData();
        if (readJob->error() == QKeychain::NoError && !password.isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        emit self->appPasswordRetrieved(QString::fromUtf8(password));
    }, Qt::DirectConnection);
    job->start();
}

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_serverCapabilities.availablePushNotifications()) {
        return;
    }

    const auto webSocketUrl = _serverCapabilities.pushNotificationsWebSocketUrl();
    const auto socketScheme = webSocketUrl.scheme().toLower();
    const auto accountScheme = _url.scheme().toLower();
    const auto accepted = socketScheme == QLatin1String("wss")
        || (socketScheme == QLatin1String("ws") && accountScheme == QLatin1String("http"));

    if (accepted) {
        qCInfo(lcAccount) << "Try to setup push notifications";
        // The push client comes with the server services.
        return;
    }

    qCWarning(lcAccount) << "Reject insecure push notifications websocket endpoint" << webSocketUrl << "for account" << _url;
    emit pushNotificationsDisabled(sharedFromThis());
}

void Account::setupUserStatusConnector()
{
    // The user-status connector comes with the server services.
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

void Account::trySetupClientStatusReporting()
{
    // The client-status reporter comes with the server services.
}

void Account::reportClientStatus(ClientStatusReportingStatus) const
{
    // Ignored while there is no reporter.
}

void Account::updateDesktopEnterpriseChannel()
{
    _enterpriseUpdateChannel = UpdateChannel::fromString(_serverCapabilities.desktopEnterpriseChannel());
    ConfigFile cfg;
    const auto configured = UpdateChannel::fromString(cfg.desktopEnterpriseChannel());
    if (_enterpriseUpdateChannel > configured) {
        cfg.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
    }
}

}
