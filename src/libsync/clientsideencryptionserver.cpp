// Key exchange with the server's end-to-end-encryption API: key pair and
// certificate request, the account's certificate and protected private key,
// the server's key, and other users' certificates.

#include "clientsideencryption.h"

#include "account.h"
#include "bio.h"
#include "certificatesigningrequest.h"
#include "clientsideencryptioninternal.h"
#include "e2eebaseurl.h"
#include "jsonapijob.h"
#include "pkeyctx.h"
#include "signpublickeyapijob.h"

#include <QJsonArray>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace VRN {

namespace {
    // Lets unique_ptr release the certificate through OpenSSL, so that early returns in the
    // callers need no cleanup of their own.
    struct X509Deleter
    {
        void operator()(X509 *x) const { X509_free(x); }
    };
    using X509Ptr = std::unique_ptr<X509, X509Deleter>;

    // Goes through PEM text to get from Qt's certificate class to OpenSSL's. A null
    // QSslCertificate gives empty PEM, so the result is null and callers must test it. A failed
    // read also leaves entries on OpenSSL's error queue.
    X509Ptr toX509(const QSslCertificate &certificate)
    {
        const auto pem = certificate.toPem();
        Bio bio;
        BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
        return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    }

    PKey readPublicKey(const QByteArray &pem)
    {
        Bio bio;
        BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
        return PKey::readPublicKey(bio);
    }

    // The certificate carries the signature of the server's key.
    bool isSignedBy(X509 *certificate, const PKey &serverKey)
    {
        // X509_verify gives 1 for a match, 0 for a wrong signature and a negative value on error,
        // hence the comparison with 1. It looks at the signature alone; the name in the
        // certificate has to be compared separately. The queue is cleared so that a failed check
        // does not show up as the reason of a later, unrelated OpenSSL error.
        const bool signedByServer = !serverKey.isNull() && X509_verify(certificate, serverKey) == 1;
        ERR_clear_error();
        return signedByServer;
    }

    QJsonObject ocsData(const QJsonDocument &json)
    {
        // A missing level, or one of another type, becomes an empty object, so callers read empty
        // strings from a malformed reply instead of failing here. From
        // {"ocs":{"data":{"public-key":"X"}}} the result is {"public-key":"X"}.
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // The percent-encoded compact JSON array of the ids.
    QString usersParameter(const QStringList &userIds)
    {
        // The ids ann and bob become ["ann","bob"] and then %5B%22ann%22%2C%22bob%22%5D. Encoding
        // before the text enters the query keeps characters such as & or + in an id from being
        // read as query syntax. The encoded form is pure ASCII, so Latin-1 loses nothing.
        const auto json = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
        return QString::fromLatin1(json.toPercentEncoding());
    }
}

// The requests have no parent: each holds the account, and so this object,
// until it has reported and deleted itself.
void ClientSideEncryption::getFromApi(const QString &endpoint, std::function<void(const QJsonDocument &, int)> handler,
    const QUrlQuery &query)
{
    const auto account = this->account();
    if (!account) {
        // Without an account the handler runs at once, before this call returns, with an empty
        // document and status 0. That is no HTTP status, so it can match neither 200 nor 404 and
        // handlers must be ready for it.
        handler(QJsonDocument(), 0);
        return;
    }
    const auto job = new JsonApiJob(account, e2eeBaseUrl(account) + endpoint);
    if (!query.isEmpty()) {
        job->addQueryParams(query);
    }
    // With this object as the context, the handler is not called once the object is gone.
    // Connecting comes before start() so that no reply can be missed.
    connect(job, &JsonApiJob::jsonReceived, this, std::move(handler));
    job->start();
}

// Key pair and certificate request.

void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";

    // Each step that fails from here on ends the run through failedToInitialize(), and nothing is
    // sent to the server before the mnemonic has been stored.
    auto context = PKeyCtx::forAlgorithm(EVP_PKEY_RSA);
    if (!context || EVP_PKEY_keygen_init(context) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    auto keyPair = PKey::generate(context);
    if (keyPair.isNull()) {
        qCInfo(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }

    Bio privateKeyBio;
    if (PEM_write_bio_PrivateKey(privateKeyBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // The private key is recorded before any request goes out. Its presence later tells
    // fetchAndValidatePublicKeyFromServer() that the pair was made here and has to be uploaded,
    // not downloaded.
    setPrivateKey(bioToByteArray(privateKeyBio));

    // generateCSR() takes two key objects by value, and keyPair is moved into the first. Writing
    // the key out again and reading it back gives a separate object for the second.
    Bio readBackBio;
    if (PEM_write_bio_PrivateKey(readBackBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    qCDebug(lcCse) << "Key correctly generated";
    auto privateKey = PKey::readPrivateKey(readBackBio);

    auto [csr, pair] = generateCSR(std::move(keyPair), std::move(privateKey));
    // The mnemonic first, then the key pair, then the request goes out.
    const auto key = std::make_shared<PKey>(std::move(pair));
    storeMnemonicInKeychain([this, key, csr = csr] { writeKeyPair(std::move(*key), csr); },
        [this](const QString &) { failedToInitialize(); });
}

std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const auto account = this->account();
    // The request is made out to the account's user. The same kind of name is compared with the
    // user id in getUsersPublicKeyFromServer() before a certificate is accepted.
    const auto commonName = account ? account->davUser().toLocal8Bit() : QByteArray();
    auto csr = EncryptionHelper::generateCertificateSigningRequest(keyPair, privateKey, commonName);
    // A mnemonic is made only once there is a request to go with it, and one that already exists
    // is kept, since replacing it would leave whatever it protects without its passphrase.
    if (!csr.isEmpty() && _mnemonic.isEmpty()) {
        generateMnemonic();
    }
    // The pair is handed back because the caller still needs it, first to store it and later to
    // compare it with the signed certificate.
    return {csr, std::move(keyPair)};
}

void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const auto account = this->account();
    if (!account) {
        failedToInitialize();
        return;
    }
    // The reply arrives after this method has returned, so the key must live on in the handler;
    // sharing it also keeps the lambda copyable.
    const auto key = std::make_shared<PKey>(std::move(keyPair));
    const auto job = new SignPublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"));
    job->setCsr(csrContent);
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, key](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << statusCode;
            failedToInitialize();
            return;
        }
        const auto certificateText = ocsData(json).value(QStringLiteral("public-key")).toString();
        // Only the certificate is replaced. The private key data is carried over, because the next
        // step decides by it whether to upload or to download a key.
        _encryptionCertificate = CertificateInformation(currentCertificateType(),
            _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));

        const auto certificate = toX509(_encryptionCertificate.getCertificate());
        // Makes sure that the certificate returned by the server holds the public half of the pair
        // generated here. A certificate for another key, even a well-formed one, could not be used
        // with the local private key. Text that is no certificate ends here too, as a null
        // pointer.
        if (!certificate || X509_check_private_key(certificate.get(), *key) != 1) {
            // ERR_get_error() removes one entry per call and returns 0 when none is left, so the
            // loop logs the whole queue and empties it.
            while (const auto error = ERR_get_error()) {
                qCWarning(lcCse) << ERR_lib_error_string(error);
            }
            failedToInitialize();
            return;
        }
        fetchAndValidatePublicKeyFromServer();
    });
    job->start();
}

// The account's certificate and the server's key.

void ClientSideEncryption::getPublicKeyFromServer()
{
    getFromApi(QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
        const auto account = this->account();
        if (!account) {
            return;
        }
        if (statusCode == 200) {
            // The reply maps user ids to certificates. If the account's user is not in it, the
            // text is empty and the certificate null, which checkServerPublicKeyValidity() then
            // rejects.
            const auto certificateText = ocsData(json)
                                             .value(QStringLiteral("public-keys"))
                                             .toObject()
                                             .value(account->davUser())
                                             .toString();
            _encryptionCertificate = CertificateInformation(currentCertificateType(),
                _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        // A 404 is the one answer that means no certificate exists yet, and so the only one that
        // may lead to a new pair, provided the account allows it.
        if (statusCode == 404) {
            qCDebug(lcCse) << "No public key on the server";
            if (account->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
                return;
            }
            qCDebug(lcCse) << "User did not allow E2E keys generation.";
            failedToInitialize();
            return;
        }
        // Other statuses, such as 503, say nothing about whether a certificate exists. Generating
        // or forgetting keys on them could cost the user a working set-up.
        endRunKeepingKeys("Error while requesting public key: ", QString::number(statusCode));
    });
}

void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    getFromApi(QStringLiteral("server-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            // A key pair made in this run is of no use without the server's
            // signature check; keys from before are kept.
            if (!_encryptionCertificate.getPrivateKeyData().isEmpty()) {
                qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
                failedToInitialize();
                return;
            }
            endRunKeepingKeys("Error while requesting server public key: ", QString::number(statusCode));
            return;
        }
        const auto serverKey = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
        if (checkServerPublicKeyValidity(serverKey)) {
            // No private key here means the certificate came from an earlier set-up, so its key is
            // fetched from the server. A key already present was made in this run and goes the
            // other way, to be encrypted.
            if (_encryptionCertificate.getPrivateKeyData().isEmpty()) {
                getPrivateKeyFromServer();
            } else {
                encryptPrivateKey();
            }
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // Fetch the certificate once more; a second mismatch in the same
        // run ends it.
        if (_certificateRefetched) {
            failedToInitialize();
            return;
        }
        // Set before the refetch, because its handlers lead back to this point. Without the flag,
        // a server that keeps sending a mismatching certificate would keep the two requests going
        // round for ever.
        _certificateRefetched = true;
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    // An unreadable server key needs no test of its own: it gives a null key, and isSignedBy()
    // answers false for that.
    const auto serverKey = readPublicKey(serverPublicKeyString);
    const auto certificate = toX509(_encryptionCertificate.getCertificate());
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    if (!isSignedBy(certificate.get(), serverKey)) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    getFromApi(QStringLiteral("private-key"), [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200) {
            // The run does not end here on success; decryptPrivateKey() takes it over with the
            // protected key text.
            decryptPrivateKey(ocsData(json).value(QStringLiteral("private-key")).toString().toLocal8Bit());
            return;
        }
        if (statusCode == 404) {
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
        } else {
            qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
        }
        // Both failures end the run without failedToInitialize(), so a server that lacks the key
        // or is out of reach for a moment does not reset this device.
        emit initializationFinished(false);
    });
}

void ClientSideEncryption::checkServerHasSavedKeys()
{
    // Only a definite "not there" forgets the keys of this device.
    const auto onMissingOrFailed = [this](int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
            return;
        }
        endRunKeepingKeys("Could not ask the server for the saved keys:", QString::number(statusCode));
    };
    // The private key is asked for only after the certificate was found. With 200 and then 404 the
    // local keys are forgotten; with 503 on either request they are kept; with 200 twice the run
    // ends with nothing changed.
    getFromApi(QStringLiteral("public-key"), [this, onMissingOrFailed](const QJsonDocument &, int statusCode) {
        if (statusCode != 200) {
            onMissingOrFailed(statusCode);
            return;
        }
        getFromApi(QStringLiteral("private-key"), [this, onMissingOrFailed](const QJsonDocument &, int statusCode) {
            if (statusCode != 200) {
                onMissingOrFailed(statusCode);
                return;
            }
            emit initializationFinished(false);
        });
    });
}

// Other users' certificates.

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("users"), usersParameter(userIds));
    // Each way through the two handlers emits certificatesFetchedFromServer() once, with an empty
    // result on failure, so whoever waits for the signal is not left hanging by an error reply.
    getFromApi(QStringLiteral("public-key"), [this, userIds](const QJsonDocument &json, int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            emit certificatesFetchedFromServer({});
            return;
        }
        if (statusCode != 200) {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
            emit certificatesFetchedFromServer({});
            return;
        }

        QList<std::pair<QString, QSslCertificate>> found;
        const auto keys = ocsData(json).value(QStringLiteral("public-keys")).toObject();
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
            // Entries nobody asked for are dropped. When ann and bob were requested and the reply
            // holds ann and eve, only ann goes on.
            if (userIds.contains(it.key())) {
                found.append({it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem)});
            }
        }
        // With nothing to check, the request for the server's key is spared.
        if (found.isEmpty()) {
            emit certificatesFetchedFromServer({});
            return;
        }

        // A certificate is used only when the server signed it for that user.
        getFromApi(QStringLiteral("server-key"), [this, found](const QJsonDocument &json, int statusCode) {
            // Users whose certificate fails a check are simply absent from the result, so a
            // receiver has to compare it with the ids it asked for.
            QHash<QString, BrightmereSslCertificate> results;
            if (statusCode != 200) {
                qCWarning(lcCse) << "Could not check the users' certificates, the server key is not available:"
                                 << statusCode;
                emit certificatesFetchedFromServer(results);
                return;
            }
            // If this key cannot be read, isSignedBy() is false for each certificate and the
            // result stays empty.
            const auto serverKey = readPublicKey(ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1());
            for (const auto &[userId, certificate] : found) {
                const auto x509 = toX509(certificate);
                const auto commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
                if (!x509 || !isSignedBy(x509.get(), serverKey)) {
                    qCWarning(lcCse) << "Certificate of" << userId << "is not signed by the server, not using it";
                    continue;
                }
                // The signature alone does not tell whose certificate it is: one signed for ann
                // but listed under bob would pass it. The whole list is compared, so a certificate
                // with no common name, or with a second one besides the user id, is refused as
                // well.
                if (commonNames != QStringList{userId}) {
                    qCWarning(lcCse) << "Certificate of" << userId << "is made out to" << commonNames << ", not using it";
                    continue;
                }
                results.insert(userId, certificate);
            }
            emit certificatesFetchedFromServer(results);
        });
    }, query);
}

}
