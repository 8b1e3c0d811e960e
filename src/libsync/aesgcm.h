#pragma once

#include "result.h"

#include <QByteArray>

#include <openssl/types.h>

namespace VRN {

// AES in Galois/Counter Mode with a 16-byte tag and block padding off: the
// steps on a cipher context that the caller owns, whole values in memory
// and their Base64 text form. Each caller words its own log lines from the
// step that failed.
class AesGcm
{
public:
    enum class Direction { Encrypt, Decrypt };
    enum class Step { Context, Init, IvLength, KeyAndIv, Update, Tag, Final };

    static constexpr int tagLength = 16;
    // Data goes through the cipher in pieces of at most this size.
    static constexpr int pieceLength = 1024;

    AesGcm(const EVP_CIPHER *cipher, int keyLength);
    static AesGcm aes128();
    static AesGcm aes256();

    // The set-up steps, each false when refused: the cipher without key and
    // IV, the IV length (an empty IV is refused), then key and IV (a key of
    // another length is refused).
    bool init(EVP_CIPHER_CTX *ctx, Direction direction) const;
    static bool setIvLength(EVP_CIPHER_CTX *ctx, const QByteArray &iv);
    bool setKeyAndIv(EVP_CIPHER_CTX *ctx, const QByteArray &key, const QByteArray &iv) const;
    // All three after a test for a context; stops at the step that fails.
    Result<void, Step> setUp(EVP_CIPHER_CTX *ctx, Direction direction, const QByteArray &key,
        const QByteArray &iv) const;

    struct Progress
    {
        qint64 consumed = 0; // input bytes that went through the cipher
        qint64 produced = 0; // bytes written to the output
    };
    // Runs length bytes through the cipher piece by piece into output,
    // which has room for length + outputSlack bytes. All of the input is
    // consumed unless OpenSSL refused a piece.
    static constexpr int outputSlack = 15;
    static Progress update(EVP_CIPHER_CTX *ctx, const char *input, qint64 length, char *output);
    // The same, appending to output; returns the input bytes consumed.
    static qint64 update(EVP_CIPHER_CTX *ctx, const char *input, qint64 length, QByteArray &output);
    static bool finalise(EVP_CIPHER_CTX *ctx, QByteArray &output);
    // The tag of a finished encryption; empty when refused.
    static QByteArray tag(EVP_CIPHER_CTX *ctx);
    // The expected tag of a decryption, set before finalising; only a whole
    // tag is taken.
    static bool setExpectedTag(EVP_CIPHER_CTX *ctx, const QByteArray &tag);

    // A value in memory: ciphertext followed by the tag, and back.
    Result<QByteArray, Step> encrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext) const;
    Result<QByteArray, Step> decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &input) const;

    // Text form: the Base64 text of data is encrypted, giving
    // Base64(ciphertext and tag) "|" Base64(IV). Failures are logged at info
    // level and give an empty result. Reading takes the first two parts of
    // the text, in either separator form.
    QByteArray encryptText(const QByteArray &key, const QByteArray &iv, const QByteArray &data) const;
    QByteArray decryptText(const QByteArray &key, const QByteArray &text) const;

private:
    QByteArray textFailure(Direction direction, Step step) const;

    const EVP_CIPHER *_cipher;
    int _keyLength;
};

}
