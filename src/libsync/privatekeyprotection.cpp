#include "encryptionhelper.h"

#include "bio.h"
#include "cipherctx.h"

#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/evp.h>

Q_LOGGING_CATEGORY(lcPrivateKeyProtection, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    constexpr int derivedKeyLength = 32;
    constexpr int ivLength = 12;
    constexpr int tagLength = 16;

    QByteArray handleErrors()
    {
        Bio errorBio;
        ERR_print_errors(errorBio);
        return bioToByteArray(errorBio);
    }

    const unsigned char *bytes(const QByteArray &data)
    {
        return reinterpret_cast<const unsigned char *>(data.constData());
    }

    // A failed derivation gives no key at all, never a predictable one.
    QByteArray derive(const QString &passphrase, const QByteArray &salt, const EVP_MD *digest, int iterations)
    {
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
    const QByteArray iv = generateRandom(ivLength);
    if (iv.isEmpty()) {
        qCInfo(lcPrivateKeyProtection) << "Error generating the iv";
        return {};
    }

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcPrivateKeyProtection) << "Error creating cipher" << handleErrors();
        return {};
    }
    if (!EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) {
        qCInfo(lcPrivateKeyProtection) << "Error initializing context with aes_256" << handleErrors();
        return {};
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ivLength, nullptr)) {
        qCInfo(lcPrivateKeyProtection) << "Error setting iv length" << handleErrors();
        return {};
    }
    if (key.size() != derivedKeyLength || !EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcPrivateKeyProtection) << "Error initialising key and iv" << handleErrors();
        return {};
    }

    const QByteArray plaintext = privateKey.toBase64();
    QByteArray ciphertext(plaintext.size() + 32, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(ciphertext.data()), &length, bytes(plaintext),
            static_cast<int>(plaintext.size()))) {
        qCInfo(lcPrivateKeyProtection) << "Error encrypting" << handleErrors();
        return {};
    }
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(ciphertext.data()) + length, &finalLength) != 1) {
        qCInfo(lcPrivateKeyProtection) << "Error finalizing encryption" << handleErrors();
        return {};
    }
    ciphertext.resize(length + finalLength);

    QByteArray e2EeTag(tagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLength, e2EeTag.data())) {
        qCInfo(lcPrivateKeyProtection) << "Error getting the e2EeTag" << handleErrors();
        return {};
    }
    ciphertext.append(e2EeTag);
    return ciphertext.toBase64() + '|' + iv.toBase64() + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    const auto parts = splitCipherParts(data);
    if (parts.size() < 2) {
        qCInfo(lcPrivateKeyProtection) << "Not enough parts found";
        return {};
    }
    const QByteArray cipherAndTag = QByteArray::fromBase64(parts.at(0));
    const QByteArray iv = QByteArray::fromBase64(parts.at(1));
    if (cipherAndTag.size() < tagLength) {
        qCInfo(lcPrivateKeyProtection) << "Could not set e2EeTag";
        return {};
    }
    QByteArray e2EeTag = cipherAndTag.right(tagLength);
    const QByteArray ciphertext = cipherAndTag.left(cipherAndTag.size() - tagLength);

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcPrivateKeyProtection) << "Error creating cipher";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)) {
        qCInfo(lcPrivateKeyProtection) << "Error initialising context with aes 256";
        return {};
    }
    if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcPrivateKeyProtection) << "Error setting IV size";
        return {};
    }
    if (key.size() != derivedKeyLength || !EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcPrivateKeyProtection) << "Error initialising key and iv";
        return {};
    }

    QByteArray plaintext(ciphertext.size() + 16, '\0');
    int length = 0;
    if (!EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plaintext.data()), &length, bytes(ciphertext),
            static_cast<int>(ciphertext.size()))) {
        qCInfo(lcPrivateKeyProtection) << "Could not decrypt";
        return {};
    }
    plaintext.resize(length);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, e2EeTag.data())) {
        qCInfo(lcPrivateKeyProtection) << "Could not set e2EeTag";
        return {};
    }
    QByteArray finalBytes(16, '\0');
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(finalBytes.data()), &finalLength) == 0) {
        qCInfo(lcPrivateKeyProtection) << "Tag did not match!";
        return {};
    }
    return QByteArray::fromBase64(plaintext);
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
