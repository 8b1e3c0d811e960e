/*
 * Derives an AES-256 key from a passphrase with PBKDF2 and wraps or unwraps a private key with it.
 * The wrapped text carries its salt, so a reader calls extractPrivateKeySalt() first, derives the
 * key from that salt, then calls decryptPrivateKey(). Digest and iteration count are not stored in
 * it: the reader has to use the same password function as the writer.
 */
#include "encryptionhelper.h"

#include "aesgcm.h"

#include <QLoggingCategory>

#include <openssl/evp.h>

Q_LOGGING_CATEGORY(lcPrivateKeyProtection, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    constexpr int derivedKeyLength = 32;
    constexpr int ivLength = 12;

    const unsigned char *bytes(const QByteArray &data)
    {
        return reinterpret_cast<const unsigned char *>(data.constData());
    }

    // A failed derivation gives no key at all, never a predictable one.
    QByteArray derive(const QString &passphrase, const QByteArray &salt, const EVP_MD *digest, int iterations)
    {
        // The encoding is part of the result: other bytes for the same passphrase give another
        // key.
        const QByteArray password = passphrase.toLocal8Bit();
        QByteArray key(derivedKeyLength, '\0');
        if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt),
                static_cast<int>(salt.size()), iterations, digest, derivedKeyLength,
                reinterpret_cast<unsigned char *>(key.data()))
            != 1) {
            qCWarning(lcPrivateKeyProtection) << "Failed to generate encryption key";
            return {};
        }
        return key;
    }
}

QByteArray generatePassword(const QString &passphrase, const QByteArray &salt)
{
    return derive(passphrase, salt, EVP_sha256(), 600000);
}

QByteArray deprecatedSha1GeneratePassword(const QString &passphrase, const QByteArray &salt)
{
    return derive(passphrase, salt, EVP_sha1(), 600000);
}

QByteArray deprecatedGeneratePassword(const QString &passphrase, const QByteArray &salt)
{
    return derive(passphrase, salt, EVP_sha1(), 1024);
}

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    // A new iv for each call, since GCM must not see the same iv twice under one key.
    const QByteArray iv = generateRandom(ivLength);
    if (iv.isEmpty()) {
        qCInfo(lcPrivateKeyProtection) << "Error generating the iv";
        return {};
    }
    const QByteArray text = AesGcm::aes256().encryptText(key, iv, privateKey);
    if (text.isEmpty()) {
        return {};
    }
    // encryptText() supplies parts 0 and 1, so the salt becomes part 2, where
    // extractPrivateKeySalt() reads it.
    return text + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return AesGcm::aes256().decryptText(key, data);
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const auto parts = splitCipherParts(data);
    if (parts.size() < 3) {
        qCInfo(lcPrivateKeyProtection) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

}
