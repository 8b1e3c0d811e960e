/*
 * Encrypts and decrypts short byte strings with the RSA key pair of a certificate, whose keys may
 * live on a hardware token. The public functions ask the certificate for a key, hand it to the
 * matching function in internals and try a second time if that one reports a token error; other
 * errors end the call at once. Encryption takes raw bytes and returns Base64; decryption takes
 * that Base64 and also returns Base64, so callers decode the result themselves. The self-test runs
 * both directions on random data.
 */
#include "encryptionhelper.h"

#include "bio.h"
#include "certificateinformation.h"
#include "clientsideencryption.h"
#include "pkeyctx.h"

#include <QLoggingCategory>

#include <openssl/evp.h>
#include <openssl/rsa.h>

Q_LOGGING_CATEGORY(lcCseEncryption, "brightmere.sync.clientsideencryption.encryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "brightmere.sync.clientsideencryption.decryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseSelfTest, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    constexpr int pkcs1Padding = RSA_PKCS1_PADDING;

    const unsigned char *bytes(const QByteArray &data)
    {
        return reinterpret_cast<const unsigned char *>(data.constData());
    }

    // Sets the padding and, for OAEP, SHA-256 for both digests.
    bool setPadding(EVP_PKEY_CTX *ctx, int paddingMode, const QLoggingCategory &category)
    {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx, paddingMode) <= 0) {
            qCInfo(category) << "Error setting the encryption padding." << opensslErrorText();
            return false;
        }
        // Any mode other than PKCS#1 v1.5 is handled as OAEP. The digests come after the padding
        // because OpenSSL accepts them only once a padding that uses them is set, and both
        // directions have to use the same pair or decryption fails.
        if (paddingMode != pkcs1Padding) {
            if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
                qCInfo(category) << "Error setting OAEP SHA 256" << opensslErrorText();
                return false;
            }
            if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
                qCInfo(category) << "Error setting MGF1 padding" << opensslErrorText();
                return false;
            }
        }
        return true;
    }
}

// Recognises a lost token by text inside the OpenSSL error string; the colons tie each match to a
// whole field. An error worded differently counts as fatal and gets no retry.
bool isHardwareTokenResetError(const QByteArray &errorText)
{
    return errorText.contains(":Device removed:") || errorText.contains(":Session handle invalid:")
        || errorText.contains(":Object handle invalid:");
}

namespace internals {

    Result<QByteArray, EncryptionErrorType> encryptStringAsymmetric(EVP_PKEY *publicKey, int paddingMode,
        const QByteArray &data, const TokenResetCallback &resetToken)
    {
        auto ctx = PKeyCtx::forKey(publicKey);
        if (!ctx) {
            qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << publicKey;
            return EncryptionErrorType::FatalError;
        }
        if (EVP_PKEY_encrypt_init(ctx) != 1) {
            qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << opensslErrorText();
            return EncryptionErrorType::FatalError;
        }
        if (!setPadding(ctx, paddingMode, lcCseEncryption())) {
            return EncryptionErrorType::FatalError;
        }

        // Shared by the size query and the encryption itself, since either may be the first to
        // meet a token error. Such an error becomes RetryOnError, which the caller's loop acts on;
        // anything else is logged and final.
        const auto failure = [&resetToken](const char *message) {
            const auto errorText = opensslErrorText();
            if (isHardwareTokenResetError(errorText)) {
                if (resetToken) {
                    resetToken();
                }
                return EncryptionErrorType::RetryOnError;
            }
            qCCritical(lcCseEncryption) << message << errorText;
            return EncryptionErrorType::FatalError;
        };

        // A null output makes OpenSSL report the room needed, which for RSA is the modulus size:
        // 256 bytes for a 2048-bit key, or 344 characters once in Base64.
        size_t outLength = 0;
        if (EVP_PKEY_encrypt(ctx, nullptr, &outLength, bytes(data), static_cast<size_t>(data.size())) != 1) {
            return failure("Error retrieving the size of the encrypted data");
        }
        QByteArray out(static_cast<qsizetype>(outLength), '\0');
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, bytes(data),
                static_cast<size_t>(data.size()))
            != 1) {
            return failure("Could not encrypt key.");
        }
        out.resize(static_cast<qsizetype>(outLength));
        return out.toBase64();
    }

    Result<QByteArray, EncryptionErrorType> decryptStringAsymmetric(EVP_PKEY *privateKey, int paddingMode,
        const QByteArray &data)
    {
        auto ctx = PKeyCtx::forKey(privateKey);
        if (!ctx) {
            qCInfo(lcCseDecryption) << "Could not create the PKEY context." << opensslErrorText();
            return EncryptionErrorType::FatalError;
        }
        if (EVP_PKEY_decrypt_init(ctx) <= 0) {
            qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << opensslErrorText();
            return EncryptionErrorType::FatalError;
        }
        if (!setPadding(ctx, paddingMode, lcCseDecryption())) {
            return EncryptionErrorType::FatalError;
        }

        size_t outLength = 0;
        if (EVP_PKEY_decrypt(ctx, nullptr, &outLength, bytes(data), static_cast<size_t>(data.size())) <= 0) {
            qCInfo(lcCseDecryption) << "Could not determine the buffer length" << opensslErrorText();
            return EncryptionErrorType::FatalError;
        }
        QByteArray out(static_cast<qsizetype>(outLength), '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, bytes(data),
                static_cast<size_t>(data.size()))
            <= 0) {
            const auto errorText = opensslErrorText();
            // Leaves the reset to the calling loop: this function has no callback and just reports
            // that another attempt is worthwhile.
            if (isHardwareTokenResetError(errorText)) {
                return EncryptionErrorType::RetryOnError;
            }
            qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
            return EncryptionErrorType::FatalError;
        }
        // The size query gave an upper bound. With a 2048-bit key the buffer starts at 256 bytes,
        // while a 64-byte plaintext sets outLength to 64; without the cut, zero bytes would trail
        // the data.
        out.resize(static_cast<qsizetype>(outLength));
        return out.toBase64();
    }
}

std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
    const QByteArray &data, const TokenResetCallback &resetToken)
{
    qCDebug(lcCseEncryption) << (certificate.tokenCertificate() ? "use certificate on hardware token"
                                                                 : "use certificate on software storage")
                             << certificate.sha256Fingerprint();

    QByteArray result;
    // At most two attempts. The key is fetched inside the loop so that the second one does not
    // reuse a handle taken before the token was reset.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto publicKey = certificate.getEvpPublicKey();
        const auto encrypted = internals::encryptStringAsymmetric(publicKey, paddingMode, data, resetToken);
        if (encrypted) {
            result = *encrypted;
            break;
        }
        if (encrypted.error() == EncryptionErrorType::FatalError) {
            qCWarning(lcCseEncryption) << "encrypt failed";
            return {};
        }
        qCInfo(lcCseEncryption) << "retry encryption after error";
        if (attempt == 0 && resetToken) {
            resetToken();
        }
    }
    if (result.isEmpty()) {
        qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
        return {};
    }
    return result;
}

std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
    const QByteArray &data, const TokenResetCallback &resetToken)
{
    qCDebug(lcCseDecryption) << (certificate.tokenCertificate() ? "use certificate on hardware token"
                                                                 : "use certificate on software storage")
                             << certificate.sha256Fingerprint();

    QByteArray result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto privateKey = certificate.getEvpPrivateKey();
        // No handle means nothing to decrypt with, so this returns at once, without a token reset
        // or a second attempt.
        if (privateKey.isNull()) {
            qCWarning(lcCseDecryption) << "invalid private key handle";
            return {};
        }
        // Undoes the Base64 that encryption put around the ciphertext; the internal function works
        // on raw bytes.
        const auto decrypted = internals::decryptStringAsymmetric(privateKey, paddingMode, QByteArray::fromBase64(data));
        if (decrypted) {
            result = *decrypted;
            break;
        }
        if (decrypted.error() == EncryptionErrorType::FatalError) {
            qCWarning(lcCseDecryption) << "decrypt failed";
            return {};
        }
        qCInfo(lcCseDecryption) << "retry decryption after error";
        // Reset only between the attempts: after the second failure no further attempt would
        // profit from it.
        if (attempt == 0 && resetToken) {
            resetToken();
        }
    }
    // Two token errors end here. So does a plaintext of zero bytes, as its Base64 text is empty
    // too.
    if (result.isEmpty()) {
        qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
        return {};
    }
    return result;
}

namespace {
    // The engine is captured by reference, so the callback must not outlive it. The two overloads
    // below pass it as a temporary for the length of one call.
    TokenResetCallback tokenResetOf(ClientSideEncryption &engine)
    {
        return [&engine] { engine.initializeHardwareTokenEncryption(nullptr); };
    }
}

std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
    ClientSideEncryption &engine, const QByteArray &data)
{
    // Refuses before the certificate's key is touched; the overload without an engine has no such
    // check.
    if (!engine.isInitialized()) {
        qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
        return {};
    }
    return encryptStringAsymmetric(certificate, paddingMode, data, tokenResetOf(engine));
}

std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate, int paddingMode,
    ClientSideEncryption &engine, const QByteArray &data)
{
    if (!engine.isInitialized()) {
        qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
        return {};
    }
    return decryptStringAsymmetric(certificate, paddingMode, data, tokenResetOf(engine));
}

// Uses the overloads that take a callback, so it can run before an engine counts as initialised. A
// failure in either direction, or a difference after the round trip, gives false.
bool checkEncryptionIsWorking(const CertificateInformation &candidate, int paddingMode, const TokenResetCallback &resetToken)
{
    qCInfo(lcCseSelfTest) << "check encryption is working before enabling end-to-end encryption feature";
    // 64 bytes fit in one RSA operation: a 2048-bit key takes up to 256 - 66 = 190 bytes with
    // SHA-256 OAEP and 256 - 11 = 245 with PKCS#1 v1.5.
    const QByteArray data = generateRandom(64);
    if (data.isEmpty()) {
        qCWarning(lcCseSelfTest) << "encryption error";
        return false;
    }
    const auto encrypted = encryptStringAsymmetric(candidate, paddingMode, data, resetToken);
    if (!encrypted) {
        qCWarning(lcCseSelfTest) << "encryption error";
        return false;
    }
    qCDebug(lcCseSelfTest) << "encryption is working with" << candidate.sha256Fingerprint();

    const auto decrypted = decryptStringAsymmetric(candidate, paddingMode, *encrypted, resetToken);
    if (!decrypted) {
        qCWarning(lcCseSelfTest) << "encryption error";
        return false;
    }
    qCDebug(lcCseSelfTest) << "decryption is working with" << candidate.sha256Fingerprint();

    // The decrypted value is Base64 while data is raw, so it has to be decoded before comparing.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCseSelfTest) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCseSelfTest) << "end-to-end encryption is working with" << candidate.sha256Fingerprint();
    return true;
}

}
