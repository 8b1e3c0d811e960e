// The account's per-account services: app password, push notifications,
// user status, client-status reporting, the enterprise update channel and
// the encryption state's token choice.

#include "account.h"
#include "abstractcredentials.h"
#include "clientsideencryption.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "lockfilejob.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "simpleapijob.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QPointer>

#include <utility>

#include <qt6keychain/keychain.h>

namespace VRN {

// Ties the account to the keychain, the push socket, user status, status reports, the update
// channel and lock jobs. The deciding methods look at capabilities or stored state and leave
// making, wiring and dropping the service objects to the small functions at the end. Keychain work
// is asynchronous: a method starts a job, and its finished handler deals with the result if the
// account still exists. Storing and deleting the app password share one written flag, while push
// setup, readiness and loss share one reconnect timer.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    // An unchanged fingerprint ends here, so setting the same value again neither notifies
    // listeners nor asks for another save.
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    // The token information is updated before the signals, so receivers find both copies equal.
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    emit encryptionCertificateFingerprintChanged();
    emit wantsAccountSaved(sharedFromThis());
}

QString Account::appPasswordKeychainKey() const
{
    // One user name for writing, reading and deleting: the one the
    // credentials log in with, else the account's user id.
    auto user = userFromCredentials();
    if (user.isEmpty()) {
        user = davUser();
    }
    // An empty key is the sign for "no user known", and storing and deleting stop on it. With user
    // "user1" the name part of the key becomes "user1_app-password".
    if (user.isEmpty()) {
        return {};
    }
    return AbstractCredentials::keychainKey(url().toString(), user + QStringLiteral("_app-password"), id());
}

void Account::retrieveAppPassword()
{
    const auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without the fallback the job fails where no secure store is available, instead of using
    // plain-text storage.
    job->setInsecureFallback(false);
    job->setKey(appPasswordKeychainKey());
    // The job is the connection's context, so the handler can run after the account is gone. The
    // QPointer is null by then, which the handler checks before it uses the account.
    const QPointer<Account> self = this;
    connect(job, &QKeychain::Job::finished, job, [self](QKeychain::Job *incoming) {
        const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        if (!self || !readJob) {
            return;
        }
        auto password = readJob->binaryData();
        // An error only empties the password; the signal below is still emitted. Receivers thus
        // get an answer in both cases, and an empty string stands for "nothing usable found".
        if (readJob->error() != QKeychain::NoError) {
            password.clear();
        } else if (!password.isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        emit self->appPasswordRetrieved(QString::fromUtf8(password));
    }, Qt::DirectConnection);
    job->start();
}

void Account::writeAppPasswordOnce(QString appPassword)
{
    // The flag turns true only in the finished handler, once the keychain has confirmed the entry,
    // and deleteAppPassword clears it again.
    if (_appPasswordWritten) {
        return;
    }
    // The id goes into the keychain key, so nothing is stored before the account has one.
    if (id().isEmpty() || appPassword.isEmpty()) {
        return;
    }
    const auto key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCWarning(lcAccount) << "Unable to store appPassword in keychain: the account has no user name or URL";
        return;
    }

    const auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(appPassword.toUtf8());
    const QPointer<Account> self = this;
    connect(job, &QKeychain::Job::finished, job, [self](QKeychain::Job *incoming) {
        if (!self) {
            return;
        }
        if (incoming->error() != QKeychain::NoError) {
            // Not counted as written: the next call tries again.
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
            return;
        }
        qCInfo(lcAccount) << "appPassword stored in keychain";
        self->_appPasswordWritten = true;
    }, Qt::DirectConnection);
    job->start();
}

void Account::deleteAppPassword()
{
    const auto key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    const auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    const QPointer<Account> self = this;
    connect(job, &QKeychain::Job::finished, job, [self](QKeychain::Job *incoming) {
        if (!self) {
            return;
        }
        switch (incoming->error()) {
        case QKeychain::NoError:
            qCInfo(lcAccount) << "appPassword deleted from keychain";
            break;
        case QKeychain::EntryNotFound:
            qCInfo(lcAccount) << "no appPassword entry found";
            break;
        default:
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
            break;
        }
        // Cleared whatever the outcome, a failed delete included, so the next writeAppPasswordOnce
        // stores its password instead of returning early.
        self->_appPasswordWritten = false;
    }, Qt::DirectConnection);
    job->start();
}

// Asks the server to remove the app password, while deleteAppPassword removes the local keychain
// entry. Neither calls the other, and the outcome here is only logged.
void Account::deleteAppToken()
{
    const auto job = new SimpleApiJob(sharedFromThis(), QStringLiteral("/ocs/v2.php/core/apppassword"));
    job->setVerb(SimpleApiJob::Verb::Delete);
    connect(job, &SimpleApiJob::resultReceived, this, [this](int statusCode) {
        if (statusCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << statusCode;
        }
    });
    job->start();
}

void Account::trySetupPushNotifications()
{
    // This attempt takes the place of a pending reconnect, which would otherwise fire on top of
    // it.
    _pushNotificationsReconnectTimer.stop();

    if (!_serverCapabilities.availablePushNotifications()) {
        return;
    }

    const auto webSocketUrl = _serverCapabilities.pushNotificationsWebSocketUrl();
    const auto socketScheme = webSocketUrl.scheme().toLower();
    const auto accountScheme = _url.scheme().toLower();
    // The client logs in on the socket with the account's password: only
    // on the account's own host.
    const auto sameHost = !webSocketUrl.host().isEmpty()
        && webSocketUrl.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
    // Encrypted sockets pass for any account scheme, plain ones only if the account itself uses
    // http. For an https account, "ws" on the same host is refused; for an http account it is
    // accepted. Ports are not compared.
    const auto accepted = sameHost
        && (socketScheme == QLatin1String("wss") || (socketScheme == QLatin1String("ws") && accountScheme == QLatin1String("http")));

    if (accepted) {
        qCInfo(lcAccount) << "Try to setup push notifications";
        // On a reconnect the existing client is reused and only set up again, so its signals are
        // not connected a second time.
        if (!_pushNotifications) {
            createPushNotifications();
        }
        setupPushNotifications();
        return;
    }

    if (!sameHost) {
        qCWarning(lcAccount) << "The push notifications websocket is not on the account's host";
    }
    // Any user name and password inside the account URL are stripped before it reaches the log.
    qCWarning(lcAccount) << "Reject insecure push notifications websocket endpoint" << webSocketUrl << "for account" << _url.adjusted(QUrl::RemoveUserInfo);
    deletePushNotifications();
    emit pushNotificationsDisabled(sharedFromThis());
}

void Account::slotPushNotificationsReady()
{
    _pushNotificationsReconnectTimer.stop();
    emit pushNotificationsReady(sharedFromThis());
}

void Account::slotPushNotificationsLost()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    // Without a client there is nothing to reconnect, so neither the signal nor the timer is
    // touched.
    if (!_pushNotifications) {
        return;
    }
    if (!pushNotificationsAreReady()) {
        emit pushNotificationsDisabled(sharedFromThis());
    }
    // Starting a running timer would begin its interval anew, so repeated losses would keep
    // putting the reconnect off.
    if (!_pushNotificationsReconnectTimer.isActive()) {
        _pushNotificationsReconnectTimer.start();
    }
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

// Brings the reporter in line with the capabilities and can be called repeatedly: an existing
// reporter is kept while reporting is enabled and dropped once it is not.
void Account::trySetupClientStatusReporting()
{
    if (_serverCapabilities.isClientStatusReportingEnabled()) {
        if (!_clientStatusReporting) {
            createClientStatusReporting();
        }
        return;
    }
    deleteClientStatusReporting();
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    // Without a reporter the status is dropped, not queued. forwardClientStatus uses the pointer
    // unchecked and relies on this test.
    if (!_clientStatusReporting) {
        return;
    }
    forwardClientStatus(status);
}

void Account::updateDesktopEnterpriseChannel()
{
    _enterpriseUpdateChannel = UpdateChannel::fromString(_serverCapabilities.desktopEnterpriseChannel());
    ConfigFile cfg;
    const auto configured = UpdateChannel::fromString(cfg.desktopEnterpriseChannel());
    // The configured channel is only ever raised here. If the server's channel ranks equal or
    // lower, the configuration stays as it is, though the account still remembers the server's
    // value.
    if (_enterpriseUpdateChannel > configured) {
        cfg.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
    }
}

// ---------------------------------------------------------------------------
// The server-services objects. These functions are the only code of the
// account that makes, connects, asks or drops the push client, the
// user-status connector, the client-status reporter and the file-lock job.

void Account::createPushNotifications()
{
    // The member is a plain pointer, so a call while a client exists would lose the old one;
    // trySetupPushNotifications checks for that first.
    _pushNotifications = new PushNotifications(this, this);
    connect(_pushNotifications, &PushNotifications::ready, this, &Account::slotPushNotificationsReady);
    // A lost connection and a failed login share one slot, so both lead to the same reconnect
    // timer.
    connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::slotPushNotificationsLost);
    connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::slotPushNotificationsLost);
}

void Account::setupPushNotifications()
{
    // Needs an existing client; the caller creates one beforehand if there is none.
    _pushNotifications->setup();
}

bool Account::pushNotificationsAreReady() const
{
    return _pushNotifications && _pushNotifications->isReady();
}

void Account::deletePushNotifications()
{
    if (!_pushNotifications) {
        return;
    }
    // The member is null before the destructor runs, so a loss signalled during deletion finds no
    // client in slotPushNotificationsLost and starts no reconnect.
    delete std::exchange(_pushNotifications, nullptr);
}

void Account::setupUserStatusConnector()
{
    // Each call makes a new connector. Code that still holds the shared pointer from
    // userStatusConnector() keeps the earlier one alive.
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    // The fetched status is not passed on: listeners learn only that something changed.
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this](const UserStatus &) {
        emit userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this] {
        emit userStatusChanged();
    });
    // Fetching comes last, so that the result finds the handlers already connected.
    _userStatusConnector->fetchUserStatus();
}

void Account::createClientStatusReporting()
{
    _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
}

void Account::deleteClientStatusReporting()
{
    _clientStatusReporting.reset();
}

void Account::forwardClientStatus(ClientStatusReportingStatus status) const
{
    _clientStatusReporting->reportClientStatus(status);
}

void Account::startLockFileJob(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *journal,
    SyncFileItemEnums::LockStatus lockStatus, SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    const auto job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash,
        localSyncPath, etag, lockStatus, lockOwnerType);
    // Path and status are captured by value because the job reports after this call's reference
    // arguments may be gone. Together they identify the note that setLockFileState made, so they
    // must reach the slots unchanged or the request would stay marked as running.
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus] {
        slotLockFileJobSucceeded(serverRelativePath, lockStatus);
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus](int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            slotLockFileJobFailed(serverRelativePath, lockStatus, httpErrorCode, errorString, lockOwnerName);
        });
    job->start();
}

}
