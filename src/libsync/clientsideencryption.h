#pragma once

#include "quillmoorsynclib.h"

#include "brightmeresslcertificate.h"
#include "certificateinformation.h"
#include "clientsideencryptionprompts.h"
#include "clientsideencryptiontokenselector.h"
#include "encryptionhelper.h"
#include "pkcs11context.h"
#include "pkey.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QWeakPointer>

#include <functional>
#include <memory>

class QWidget;

namespace QKeychain {
class Job;
}

struct PKCS11_slot_st;

namespace VRN {

// The end-to-end encryption state of one account on this device: the
// account's certificate with its private key (in software or on a hardware
// token), the mnemonic that protects the private key kept on the server, and
// the hardware token in use. initialize() finds or makes the keys (system
// keychain, server, the user's mnemonic, key generation) and reports the end
// with initializationFinished() on every path. Everything runs on the GUI
// thread.
class QUILLMOORSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY userCertificateNeedsMigrationChanged)

public:
    using EncryptionErrorType = EncryptionHelper::EncryptionErrorType;

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    // The account this state belongs to; held weakly, the account owns this
    // object.
    void setAccount(const AccountPtr &account);

    // A hardware token is in use or the mnemonic is known.
    bool isInitialized() const;
    bool canEncrypt() const;
    bool canDecrypt() const;
    // OpenSSL's RSA padding: PKCS#1 v1.5 (1) with a hardware token, else OAEP (4).
    int paddingMode() const;

    QString getMnemonic() const;
    QByteArray getPrivateKey() const;
    void setPrivateKey(const QByteArray &privateKey);
    QSslCertificate getCertificate() const;
    const CertificateInformation &getCertificateInformation() const;
    QSslKey getPublicKey() const;
    void setCertificate(const QSslCertificate &certificate);

    ClientSideEncryptionTokenSelector *usbTokenInformation();

    // The account's key is on a hardware token (asks the token).
    bool useTokenBasedEncryption() const;
    bool userCertificateNeedsMigration() const;
    // The account's certificate or a certificate found on the token with
    // this SHA-256 fingerprint (Base64); a default value when none has it.
    CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    QByteArray certificateSha256Fingerprint() const;

    // True for OpenSSL error texts that mean the token lost its device,
    // session or object.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    // Private key, certificate, mnemonic, chosen token certificate.
    bool sensitiveDataRemaining() const;

    // Detached CMS signature of data with the account's certificate and key.
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // True when the signature is one of data by one of the PEM certificates.
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent, const QByteArray &data,
        const QList<QByteArray> &certificatePems) const;

    // How the set-up asks the user; modal dialogs by default.
    void setPrompts(const ClientSideEncryptionPrompts &prompts);

public slots:
    void initialize(QWidget *settingsDialog);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    // Makes the extra trust anchors of token certificates known (logged).
    void addExtraRootCertificates();
    void forgetSensitiveData();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    void migrateCertificate();

signals:
    // A set-up run ended; true only when new keys and a new mnemonic were
    // made and stored in this run.
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    void certificatesFetchedFromServer(QHash<QString, VRN::BrightmereSslCertificate> results);
    void certificateWriteComplete(QSslCertificate certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

private slots:
    void generateKeyPair();
    void encryptPrivateKey();
    void publicCertificateFetched(QKeychain::Job *incoming);
    void publicKeyFetched(QKeychain::Job *incoming);
    void publicKeyFetchedForUserId(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void handlePrivateKeyDeleted(const QKeychain::Job *incoming);
    void handleCertificateDeleted(const QKeychain::Job *incoming);
    void handleMnemonicDeleted(const QKeychain::Job *incoming);
    void handlePublicKeyDeleted(const QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writePrivateKey();
    void writeCertificate();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);
    void setMnemonic(const QString &mnemonic);

private:
    using TokenSlotList = std::unique_ptr<PKCS11_slot_st, std::function<void(PKCS11_slot_st *)>>;
    using Continuation = std::function<void()>;
    using FailureHandler = std::function<void(const QString &errorString)>;

    // Forgets everything, then reports the run as ended.
    void failedToInitialize();
    // Ends the run after an error that says nothing about the keys (the
    // server or the keychain could not be asked); nothing is forgotten.
    void endRunKeepingKeys(const char *what, const QString &reason);

    AccountPtr account() const;
    QString keychainKeyFor(const AccountPtr &account, const QString &entrySuffix) const;
    void readKeychainEntry(const AccountPtr &account, const QString &entrySuffix,
        void (ClientSideEncryption::*handler)(QKeychain::Job *));
    void writeKeychainEntry(const QString &key, const QByteArray &data, bool asText,
        std::function<void(QKeychain::Job *)> done);
    void deleteKeychainEntry(const AccountPtr &account, const QString &entrySuffix,
        void (ClientSideEncryption::*handler)(const QKeychain::Job *));

    void writeKeyPair(PKey keyPair, const QByteArray &signingRequest);
    void storeMnemonicInKeychain(Continuation onSuccess, FailureHandler onFailure);
    void generateMnemonic();

    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    void checkServerHasSavedKeys();
    // A GET of the API's endpoint; the reply goes to handler with the OCS
    // status of the reply.
    void getFromApi(const QString &endpoint, std::function<void(const QJsonDocument &, int)> handler,
        const QUrlQuery &query = {});

    bool checkEncryptionIsWorking(const CertificateInformation &candidate);
    void cacheTokenPin(const QString &pin);
    void sendPublicKey();
    void saveCertificateIdentification() const;
    void setEncryptionCertificate(CertificateInformation certificateInfo);
    CertificateInformation::CertificateType currentCertificateType() const;

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _tokenPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _tokenCertificates;
    Pkcs11Context _tokenContext {Pkcs11Context::EmptyContext};
    TokenSlotList _tokenSlots;

    ClientSideEncryptionPrompts _prompts;
    // The background token search of the last set-up run.
    QFuture<void> _tokenSearch;
    // Counts mnemonic changes, so that a deletion reply clears only the
    // mnemonic it was started for.
    quint64 _mnemonicGeneration = 0;
    // The account's certificate was fetched again after it did not match
    // the server's key in this run.
    bool _certificateRefetched = false;
};

}
