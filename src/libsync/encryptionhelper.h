#pragma once

#include "quillmoorsynclib.h"

#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/types.h>

#include <functional>
#include <optional>

class QFile;

namespace VRN {

class CertificateInformation;
class ClientSideEncryption;

// Splits an encrypted text into its Base64 parts at "|" or, in texts of the
// older form, at "fA==".
QUILLMOORSYNC_EXPORT QList<QByteArray> splitCipherParts(const QByteArray &data);

namespace EncryptionHelper {

    // Outcome of a failed RSA attempt.
    enum class EncryptionErrorType {
        // The hardware token lost its device, session or object; the
        // operation may succeed once the token is set up again.
        RetryOnError = 0,
        FatalError = 1,
    };

    // Called to set a hardware token up again after it lost its session.
    using TokenResetCallback = std::function<void()>;

    // Random bytes; empty when the generator fails.
    QUILLMOORSYNC_EXPORT QByteArray generateRandom(int length);
    // 32 lower-case hexadecimal digits of a random UUID.
    QUILLMOORSYNC_EXPORT QByteArray generateRandomFilename();

    // AES-128-GCM. The encrypted form is the ciphertext followed by the
    // 16-byte tag; the IV travels separately.
    QUILLMOORSYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
        QByteArray &output, QByteArray &tag);
    QUILLMOORSYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
        QByteArray &output);
    // Opens both files itself. On failure the output file is removed.
    QUILLMOORSYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output,
        QByteArray &tag);
    QUILLMOORSYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

    // Text form: Base64(ciphertext and tag) "|" Base64(IV).
    QUILLMOORSYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    QUILLMOORSYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    QUILLMOORSYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &input,
        const QByteArray &iv, QByteArray &tag);
    QUILLMOORSYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &input,
        const QByteArray &iv);

    // Logs and empties OpenSSL's error queue.
    QUILLMOORSYNC_EXPORT void debugOpenssl();

    // RSA of short values with a certificate's public key and the private
    // key that belongs to it. Inputs and results of the decryption, and the
    // result of the encryption, are Base64 text. Padding mode 1 is PKCS#1
    // v1.5; any other mode is OAEP with SHA-256 and MGF1 with SHA-256.
    // A token that lost its session is set up again through resetToken and
    // the operation is tried once more.
    QUILLMOORSYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate,
        int paddingMode, const QByteArray &data, const TokenResetCallback &resetToken = {});
    QUILLMOORSYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate,
        int paddingMode, const QByteArray &data, const TokenResetCallback &resetToken = {});

    // The same for the account's encryption state: refused (no value) while
    // its encryption is not initialized; a token that lost its session is
    // set up again through the state.
    QUILLMOORSYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &certificate,
        int paddingMode, ClientSideEncryption &engine, const QByteArray &data);
    QUILLMOORSYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &certificate,
        int paddingMode, ClientSideEncryption &engine, const QByteArray &data);

    // Encrypts 64 random bytes for the certificate and decrypts them with its
    // private key; true when they come back unchanged.
    QUILLMOORSYNC_EXPORT bool checkEncryptionIsWorking(const CertificateInformation &candidate, int paddingMode,
        const TokenResetCallback &resetToken = {});

    // True when an OpenSSL error text means that the hardware token lost its
    // device, session or object.
    QUILLMOORSYNC_EXPORT bool isHardwareTokenResetError(const QByteArray &errorText);

    namespace internals {
        // One attempt each; the decryption takes the raw ciphertext.
        QUILLMOORSYNC_EXPORT Result<QByteArray, EncryptionErrorType> encryptStringAsymmetric(EVP_PKEY *publicKey,
            int paddingMode, const QByteArray &data, const TokenResetCallback &resetToken = {});
        QUILLMOORSYNC_EXPORT Result<QByteArray, EncryptionErrorType> decryptStringAsymmetric(EVP_PKEY *privateKey,
            int paddingMode, const QByteArray &data);
    }

    // Protection of a private key by a key derived from the mnemonic:
    // AES-256-GCM, text Base64(ciphertext and tag) "|" Base64(IV) "|"
    // Base64(salt).
    QUILLMOORSYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey,
        const QByteArray &salt);
    QUILLMOORSYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    QUILLMOORSYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

    // PBKDF2 key derivations, 32 bytes; empty when the derivation fails.
    QUILLMOORSYNC_EXPORT QByteArray generatePassword(const QString &passphrase, const QByteArray &salt);
    QUILLMOORSYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &passphrase, const QByteArray &salt);
    QUILLMOORSYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &passphrase, const QByteArray &salt);
}

}
