#pragma once

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace QKeychain {
class Job;
}

namespace VRN {

class BrowserReAuthWindow;
class WebFlowCredentials;

namespace KeychainChunk {
    class ReadJob;
    class WriteJob;
}

// Puts the user and the app password, and the client certificate when
// there is one, on every request of the account.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const WebFlowCredentials> _credentials;
};

// The credentials of an account that logs in with an app password from the
// browser login: user name and app password sent as Basic authorization,
// with an optional client certificate, its key and extra CA certificates.
// The user name lives in the account's settings; the secrets live in the
// keychain (the certificate material in chunked entries). When the server
// rejects them, askFromUser() opens the re-authentication window.
// GUI thread only.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    // At most this many CA certificates are kept in the keychain.
    static constexpr int MaxCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate = QSslCertificate(),
        const QSslKey &key = QSslKey(), const QList<QSslCertificate> &caCertificates = QList<QSslCertificate>());

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    void forgetStoredData() override;

    QString fetchUser();

    QSslCertificate clientCertificate() const { return _clientCertificate; }
    QSslKey clientKey() const { return _clientKey; }
    QList<QSslCertificate> clientCaCertificates() const { return _clientCaCertificates; }

    // Why the last persist() did not store everything; empty when it did.
    // Valid when credentialsPersisted() is emitted.
    QString persistError() const { return _persistError; }

    BrowserReAuthWindow *reauthWindow() const;

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass);
    void slotAskFromUserCancelled();

    void slotReadClientCertPEMJobDone(VRN::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(VRN::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(VRN::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientCertPEMJobDone(VRN::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(VRN::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(VRN::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *job);

private:
    void fetchFromKeychainHelper();
    void readSingleClientCaCertPEM();
    void writeSingleClientCaCertPEM();
    void forget(bool withCertificates);
    void deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates);
    KeychainChunk::ReadJob *startChunkRead(const QString &entry);
    void writeFailed(const QString &what, const QString &errorString);

    QList<QSslCertificate> _caCertificatesToWrite;
    QString _user;
    QString _password;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _clientCaCertificates;
    bool _ready = false;
    bool _mayAnswerChallenge = false;
    bool _legacyKeychainKeys = false;
    QString _keychainAppName;
    QPointer<BrowserReAuthWindow> _reauthWindow;
    int _caReadSlot = 0;
    QString _persistError;
};

}
