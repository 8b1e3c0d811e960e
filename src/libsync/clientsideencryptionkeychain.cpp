// The account's end-to-end keys in the system keychain: the entries, the
// reads of a set-up run and the writes.

#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "bio.h"
#include "clientsideencryptioninternal.h"
#include "theme.h"

#include <openssl/pem.h>
#include <qt6keychain/keychain.h>

namespace VRN {

using namespace E2eKeychain;

namespace {
    // Sorts a read by what the run may do next: Found goes on to the next entry, Missing turns to
    // another source, Failed ends the run with the keys kept. If Failed were treated as Missing, a
    // keychain that denied access would look like a device without keys, and the run could forget
    // or replace them.
    enum class ReadOutcome {
        Found,
        // Nothing stored: no entry, an empty one, or no keychain at all.
        Missing,
        // The keychain could not be asked; what it holds is unknown.
        Failed,
    };

    // The caller passes dataEmpty because keys are read as binary data and the mnemonic as text.
    // NoError with no bytes gives Missing; AccessDeniedByUser, for example, reaches the default
    // and gives Failed.
    ReadOutcome readOutcome(const QKeychain::Job *job, bool dataEmpty)
    {
        switch (job->error()) {
        case QKeychain::NoError:
            return dataEmpty ? ReadOutcome::Missing : ReadOutcome::Found;
        case QKeychain::EntryNotFound:
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return ReadOutcome::Missing;
        default:
            return ReadOutcome::Failed;
        }
    }
}

// The user "alice" with the private key suffix gives "alice_e2e-private" as the entry name;
// without credentials the suffix stands alone. Reads, writes and deletions of the account's own
// entries have to build their keys here, or they would miss each other's entries.
QString ClientSideEncryption::keychainKeyFor(const AccountPtr &account, const QString &entrySuffix) const
{
    const auto user = account->credentials() ? account->credentials()->user() : QString();
    return AbstractCredentials::keychainKey(account->url().toString(), user + entrySuffix, account->id());
}

void ClientSideEncryption::readKeychainEntry(const AccountPtr &account, const QString &entrySuffix,
    void (ClientSideEncryption::*handler)(QKeychain::Job *))
{
    const auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Rules out storage in plain settings: without a keychain the job fails with
    // NoBackendAvailable, which readOutcome() takes as Missing.
    job->setInsecureFallback(false);
    job->setKey(keychainKeyFor(account, entrySuffix));
    // The handler takes the account from the job, so a chain of reads goes on with the account it
    // began with.
    job->setProperty(accountProperty, QVariant::fromValue(account));
    connect(job, &QKeychain::Job::finished, this, handler);
    job->start();
}

// asText has to match the way the entry is read back: the mnemonic through textData(), the PEM
// entries through binaryData().
void ClientSideEncryption::writeKeychainEntry(const QString &key, const QByteArray &data, bool asText,
    std::function<void(QKeychain::Job *)> done)
{
    const auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    if (asText) {
        job->setTextData(QString::fromUtf8(data));
    } else {
        job->setBinaryData(data);
    }
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *incoming) {
        done(incoming);
    });
    job->start();
}

void ClientSideEncryption::deleteKeychainEntry(const AccountPtr &account, const QString &entrySuffix,
    void (ClientSideEncryption::*handler)(const QKeychain::Job *))
{
    const auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKeyFor(account, entrySuffix));
    // Records which mnemonic was current when the deletion started. Each deletion carries the
    // number, but only handleMnemonicDeleted() compares it.
    job->setProperty("mnemonicGeneration", _mnemonicGeneration);
    connect(job, &QKeychain::Job::finished, this, handler);
    job->start();
}

// Reading during a set-up run: certificate (or public key), private key,
// mnemonic; whatever is missing sends the run to the server.

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    const auto account = this->account();
    if (!account) {
        emit initializationFinished(false);
        return;
    }
    readKeychainEntry(account, certificateSuffix, &ClientSideEncryption::publicCertificateFetched);
}

// Used when the certificate is missing or unreadable. A run that stopped after writeKeyPair() had
// stored its keys, but before a certificate was stored, leaves this entry and the private key.
void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    const auto account = this->account();
    if (!account) {
        emit initializationFinished(false);
        return;
    }
    readKeychainEntry(account, publicKeySuffix, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto account = incoming->property(accountProperty).value<AccountPtr>();
    if (!readJob || !account) {
        return;
    }
    const auto data = readJob->binaryData();
    switch (readOutcome(readJob, data.isEmpty())) {
    case ReadOutcome::Failed:
        // Going on to the server could replace keys that the keychain still holds, so the run
        // stops here.
        endRunKeepingKeys("Could not read the certificate from the keychain:", readJob->errorString());
        return;
    case ReadOutcome::Missing:
        fetchPublicKeyFromKeyChain();
        return;
    case ReadOutcome::Found:
        break;
    }

    // Private key data already in memory is carried over; only the certificate comes from the
    // entry. Data that is no PEM certificate gives a null one, which the test below treats like a
    // missing entry.
    _encryptionCertificate = CertificateInformation(currentCertificateType(), _encryptionCertificate.getPrivateKeyData(),
        QSslCertificate(data, QSsl::Pem));
    if (_encryptionCertificate.getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    readKeychainEntry(account, privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto account = incoming->property(accountProperty).value<AccountPtr>();
    if (!readJob || !account) {
        return;
    }
    const auto data = readJob->binaryData();
    switch (readOutcome(readJob, data.isEmpty())) {
    case ReadOutcome::Failed:
        endRunKeepingKeys("Could not read the public key from the keychain:", readJob->errorString());
        return;
    case ReadOutcome::Missing:
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }

    // Only tested for validity, not kept.
    const QSslKey publicKey(data, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    // A readable public key shows that a pair was stored here, so the private key is worth
    // reading. An unreadable one counts as missing.
    if (publicKey.isNull()) {
        getPublicKeyFromServer();
        return;
    }
    readKeychainEntry(account, privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto account = incoming->property(accountProperty).value<AccountPtr>();
    if (!readJob || !account) {
        return;
    }
    const auto data = readJob->binaryData();
    switch (readOutcome(readJob, data.isEmpty())) {
    case ReadOutcome::Failed:
        endRunKeepingKeys("Could not read the private key from the keychain:", readJob->errorString());
        return;
    case ReadOutcome::Missing:
        // A certificate loaded earlier in the run is of no use without its private key, so it is
        // dropped before the server is asked. The deletions run in the background, and the next
        // call does not wait for their replies.
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }

    setPrivateKey(data);
    qCInfo(lcCse) << "Private key fetched from keychain";
    readKeychainEntry(account, mnemonicSuffix, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (!readJob) {
        return;
    }
    const auto text = readJob->textData();
    switch (readOutcome(readJob, text.isEmpty())) {
    case ReadOutcome::Failed:
        endRunKeepingKeys("Could not read the mnemonic from the keychain:", readJob->errorString());
        return;
    case ReadOutcome::Missing:
        // The private key was put in memory one step earlier; without the mnemonic it is given up
        // as well, and the run turns to the server.
        forgetSensitiveData();
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }

    setMnemonic(text);
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    // Ends the chain of keychain reads. No initializationFinished() is sent here; the run goes on
    // in checkServerHasSavedKeys().
    checkServerHasSavedKeys();
}

// Writing.

void ClientSideEncryption::writeCertificate()
{
    const auto account = this->account();
    if (!account) {
        return;
    }
    writeKeychainEntry(keychainKeyFor(account, certificateSuffix), _encryptionCertificate.getCertificate().toPem(), false,
        [](QKeychain::Job *job) {
            if (job->error() != QKeychain::NoError) {
                qCWarning(lcCse) << "Certificate could not be stored in keychain:" << job->errorString();
                return;
            }
            qCInfo(lcCse) << "Certificate stored in keychain";
        });
}

// The key data is taken during the call, so _encryptionCertificate has to hold the new key
// beforehand; later changes in memory do not reach the entry.
void ClientSideEncryption::writePrivateKey()
{
    const auto account = this->account();
    if (!account) {
        return;
    }
    writeKeychainEntry(keychainKeyFor(account, privateKeySuffix), _encryptionCertificate.getPrivateKeyData(), false,
        [](QKeychain::Job *job) {
            if (job->error() != QKeychain::NoError) {
                qCWarning(lcCse) << "Private key could not be stored in keychain:" << job->errorString();
                return;
            }
            qCInfo(lcCse) << "Private key stored in keychain";
        });
}

// Stores a new pair step by step, each step started by the success of the one before: private key,
// public key, then the signing request. The server therefore gets no request for a key this device
// could not store. A failure at any step goes to failedToInitialize().
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &signingRequest)
{
    const auto account = this->account();
    if (!account) {
        failedToInitialize();
        return;
    }
    // The jobs' continuations hold the key pair until it goes to the server.
    const auto key = std::make_shared<PKey>(std::move(keyPair));

    Bio privateKeyBio;
    // With no cipher given the PEM is unencrypted, so its protection at rest is left to the
    // keychain.
    if (PEM_write_bio_PrivateKey(privateKeyBio, *key, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // Built before the first write, so that both entries belong to the same account even though
    // the second write starts later, from a reply.
    const auto publicKeyKey = keychainKeyFor(account, publicKeySuffix);
    writeKeychainEntry(keychainKeyFor(account, privateKeySuffix), bioToByteArray(privateKeyBio), false,
        [this, key, signingRequest, publicKeyKey](QKeychain::Job *job) {
            if (job->error() != QKeychain::NoError) {
                qCWarning(lcCse) << "Private key could not be stored in keychain:" << job->errorString();
                failedToInitialize();
                return;
            }
            Bio publicKeyBio;
            if (PEM_write_bio_PUBKEY(publicKeyBio, *key) <= 0) {
                qCWarning(lcCse) << "Could not read public key from bio.";
                failedToInitialize();
                return;
            }
            writeKeychainEntry(publicKeyKey, bioToByteArray(publicKeyBio), false,
                [this, key, signingRequest](QKeychain::Job *job) {
                    if (job->error() != QKeychain::NoError) {
                        qCWarning(lcCse) << "Public key could not be stored in keychain:" << job->errorString();
                        failedToInitialize();
                        return;
                    }
                    // Moves the pair out of the shared object, so nothing may use *key after this.
                    sendSignRequestCSR(std::move(*key), signingRequest);
                });
        });
}

// At most one of the handlers is called, and either may be empty, as in decryptPrivateKey().
// Without an account onFailure runs before this returns; otherwise the call comes with the job's
// reply.
void ClientSideEncryption::storeMnemonicInKeychain(Continuation onSuccess, FailureHandler onFailure)
{
    const auto account = this->account();
    if (!account) {
        if (onFailure) {
            onFailure(QStringLiteral("no account"));
        }
        return;
    }
    writeKeychainEntry(keychainKeyFor(account, mnemonicSuffix), _mnemonic.toUtf8(), true,
        [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](QKeychain::Job *job) {
            if (job->error() != QKeychain::NoError) {
                qCWarning(lcCse) << "Mnemonic could not be stored in keychain:" << job->errorString();
                if (onFailure) {
                    onFailure(job->errorString());
                }
                return;
            }
            if (onSuccess) {
                onSuccess();
            }
        });
}

// Certificates of other users (sharees).

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto account = this->account();
    if (!account) {
        // A null certificate means that none was found. Here the signal is sent before the
        // function returns, so listeners have to be connected beforehand.
        emit certificateFetchedFromKeychain(QSslCertificate());
        return;
    }
    const auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // The sharee "bob" gives "bob_e2e-certificate_sharing". The last argument is the sharee's id,
    // not the account's as in keychainKeyFor(); the write for a sharee has to build the same key.
    job->setKey(AbstractCredentials::keychainKey(account->url().toString(), userId + certificateSuffix + sharingSuffix,
        userId));
    job->setProperty(accountProperty, QVariant::fromValue(account));
    connect(job, &QKeychain::Job::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    // Unlike in a set-up run, a failed read, a missing entry and an empty one are not told apart:
    // each gives a null certificate, as does data that is no PEM certificate.
    if (!readJob || readJob->error() != QKeychain::NoError || readJob->binaryData().isEmpty()) {
        emit certificateFetchedFromKeychain(QSslCertificate());
        return;
    }
    emit certificateFetchedFromKeychain(QSslCertificate(readJob->binaryData(), QSsl::Pem));
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const auto account = this->account();
    if (!account) {
        emit certificateWriteComplete(certificate);
        return;
    }
    const auto key = AbstractCredentials::keychainKey(account->url().toString(),
        userId + certificateSuffix + sharingSuffix, userId);
    writeKeychainEntry(key, certificate.toPem(), false, [this, certificate](QKeychain::Job *job) {
        if (job->error() != QKeychain::NoError) {
            qCWarning(lcCse) << "Certificate could not be stored in keychain:" << job->errorString();
        } else {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
        // Sent after a failed write as well: it tells that the attempt is over, not that the
        // certificate is stored.
        emit certificateWriteComplete(certificate);
    });
}

}
