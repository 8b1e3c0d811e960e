#pragma once

#include "abstractcredentials.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <qt6keychain/keychain.h>

class QAuthenticator;

namespace VRN {

class HttpCredentialsAccessManager;

// User name and password, with an optional TLS client certificate, put on
// the account's requests as HTTP Basic authorization. The secrets live in
// the keychain: the password under the user name, the certificate and key
// under the user name followed by "_clientCertificatePEM" and
// "_clientKeyPEM", and a PKCS#12 bundle's password under "_clientCertPassword".
//
// askFromUser() is left to the application, whose dialog sets _password and
// _ready, calls persist() and emits asked().
class QUILLMOORSYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // Reply properties: set when a request failed authentication, and read
    // by retryIfNeeded().
    static constexpr const char *authenticationFailedProperty = "harrowfield-authentication-failed";
    static constexpr const char *needRetryProperty = "harrowfield-need-retry";

    HttpCredentials();
    // Ready at once; the bundle (PKCS#12 with client certificate and key)
    // is unpacked with its password.
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
        const QByteArray &clientCertPassword = QByteArray());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;

    virtual bool sslIsTrusted() { return false; }

    // Refreshes the user name from the account's credential setting "user".
    QString fetchUser();

    // The keychain's error text of the last failed password read; empty
    // when the entry was simply missing.
    QString fetchErrorString() const { return _fetchErrorString; }
    // The last password the server rejected, for a dialog to prefill.
    QString previousPassword() const { return _previousPassword; }
    QSslCertificate clientSslCertificate() const { return _clientSslCertificate; }

protected:
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();
    bool unpackClientCertBundle();
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _keychainMigration = false;
    bool _retryOnKeyChainError = true;

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotReadClientCertPasswordJobDone(QKeychain::Job *incomingJob);
    void slotReadClientCertPEMJobDone(QKeychain::Job *incomingJob);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *incomingJob);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientCertPasswordJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientCertPEMJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *incomingJob);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *incomingJob);

private:
    // The keychain key of the entry named by the user name followed by
    // `suffix` (empty for the password, or "_clientKeyPEM" and the like).
    QString entryKey(const QString &suffix, bool withAccountId) const;
    void readEntry(const QString &suffix, bool withAccountId, void (HttpCredentials::*slot)(QKeychain::Job *));
    void writeEntry(const QString &suffix, const QByteArray &data, bool asText,
        void (HttpCredentials::*slot)(QKeychain::Job *));
};

}
