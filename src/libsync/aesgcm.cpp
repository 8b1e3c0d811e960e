/*
 * Encrypts and decrypts byte arrays with AES-GCM through OpenSSL, either on a context the caller
 * drives step by step or on one made for the call. A call on a whole value runs setUp, update and
 * finalise in that order; encryption reads the tag afterwards, while decryption hands in the
 * expected tag before finalising. The object holds just the cipher and its key length, so the
 * running state lives in the context. The text functions wrap this in Base64 and turn a failed
 * step into a log line and an empty result.
 */
#include "aesgcm.h"

#include "bio.h"
#include "cipherctx.h"
#include "encryptionhelper.h"

#include <QLoggingCategory>

#include <openssl/evp.h>

Q_LOGGING_CATEGORY(lcAesGcm, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN {

namespace {
    // Comes to 15 + 1 = 16 bytes, one AES block, the room finalise offers OpenSSL for its last
    // output.
    constexpr int blockLength = AesGcm::outputSlack + 1;

    const unsigned char *bytes(const char *data)
    {
        return reinterpret_cast<const unsigned char *>(data);
    }

    unsigned char *bytes(char *data)
    {
        return reinterpret_cast<unsigned char *>(data);
    }
}

AesGcm::AesGcm(const EVP_CIPHER *cipher, int keyLength)
    : _cipher(cipher)
    , _keyLength(keyLength)
{
}

AesGcm AesGcm::aes128()
{
    return AesGcm(EVP_aes_128_gcm(), 16);
}

AesGcm AesGcm::aes256()
{
    return AesGcm(EVP_aes_256_gcm(), 32);
}

// Fixes cipher and direction while key and IV stay null, because the IV length has to be set
// before OpenSSL reads an IV.
bool AesGcm::init(EVP_CIPHER_CTX *ctx, Direction direction) const
{
    if (!ctx || EVP_CipherInit_ex(ctx, _cipher, nullptr, nullptr, nullptr, direction == Direction::Encrypt) != 1) {
        return false;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return true;
}

bool AesGcm::setIvLength(EVP_CIPHER_CTX *ctx, const QByteArray &iv)
{
    return ctx && !iv.isEmpty()
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) > 0;
}

// The null cipher and the -1 keep what init chose. OpenSSL reads as many IV bytes as setIvLength
// announced, so both calls need the same iv.
bool AesGcm::setKeyAndIv(EVP_CIPHER_CTX *ctx, const QByteArray &key, const QByteArray &iv) const
{
    // OpenSSL reads exactly the cipher's key length from the key.
    return ctx && key.size() == _keyLength
        && EVP_CipherInit_ex(ctx, nullptr, nullptr, bytes(key.constData()), bytes(iv.constData()), -1) == 1;
}

Result<void, AesGcm::Step> AesGcm::setUp(EVP_CIPHER_CTX *ctx, Direction direction, const QByteArray &key,
    const QByteArray &iv) const
{
    if (!ctx) {
        return Step::Context;
    }
    if (!init(ctx, direction)) {
        return Step::Init;
    }
    if (!setIvLength(ctx, iv)) {
        return Step::IvLength;
    }
    if (!setKeyAndIv(ctx, key, iv)) {
        return Step::KeyAndIv;
    }
    return {};
}

// Example: 2500 bytes go through as 1024, 1024 and 452. A refused piece ends the loop without
// being counted, so a consumed value below length is how callers notice a failure.
AesGcm::Progress AesGcm::update(EVP_CIPHER_CTX *ctx, const char *input, qint64 length, char *output)
{
    Progress progress;
    while (progress.consumed < length) {
        const int piece = static_cast<int>(qMin<qint64>(pieceLength, length - progress.consumed));
        int produced = 0;
        if (EVP_CipherUpdate(ctx, bytes(output + progress.produced), &produced, bytes(input + progress.consumed), piece)
            != 1) {
            break;
        }
        progress.consumed += piece;
        progress.produced += produced;
    }
    return progress;
}

qint64 AesGcm::update(EVP_CIPHER_CTX *ctx, const char *input, qint64 length, QByteArray &output)
{
    // Sized once: growing a byte array piece by piece costs more than the
    // cipher itself.
    const qsizetype at = output.size();
    // Existing bytes stay in front: with 10 bytes present and 100 to add, the array grows to 125
    // and shrinks to 110 once 100 were produced. The pointer is taken after the resize, which may
    // move the buffer.
    output.resize(at + length + outputSlack);
    const Progress progress = update(ctx, input, length, output.data() + at);
    output.resize(at + progress.produced);
    return progress.consumed;
}

bool AesGcm::finalise(EVP_CIPHER_CTX *ctx, QByteArray &output)
{
    const qsizetype at = output.size();
    output.resize(at + blockLength);
    int produced = 0;
    // When decrypting, this is the call that compares the tag, so false can mean altered data or a
    // wrong key. The array then returns to its former length, but bytes from earlier updates stay
    // in it and the caller has to discard them.
    if (EVP_CipherFinal_ex(ctx, bytes(output.data()) + at, &produced) != 1) {
        output.resize(at);
        return false;
    }
    output.resize(at + produced);
    return true;
}

QByteArray AesGcm::tag(EVP_CIPHER_CTX *ctx)
{
    QByteArray result(tagLength, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLength, result.data()) <= 0) {
        return {};
    }
    return result;
}

bool AesGcm::setExpectedTag(EVP_CIPHER_CTX *ctx, const QByteArray &tag)
{
    // OpenSSL does not change a tag it is given to check against.
    return tag.size() == tagLength
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, const_cast<char *>(tag.constData())) > 0;
}

Result<QByteArray, AesGcm::Step> AesGcm::encrypt(const QByteArray &key, const QByteArray &iv,
    const QByteArray &plaintext) const
{
    CipherCtx ctx;
    if (const auto setUpResult = setUp(ctx, Direction::Encrypt, key, iv); !setUpResult) {
        return setUpResult.error();
    }
    QByteArray result;
    result.reserve(plaintext.size() + blockLength + tagLength);
    if (update(ctx, plaintext.constData(), plaintext.size(), result) != plaintext.size()) {
        return Step::Update;
    }
    if (!finalise(ctx, result)) {
        return Step::Final;
    }
    // GCM has its tag ready only after the final call, so this can't move above finalise.
    const QByteArray e2EeTag = tag(ctx);
    if (e2EeTag.isEmpty()) {
        return Step::Tag;
    }
    result.append(e2EeTag);
    return result;
}

Result<QByteArray, AesGcm::Step> AesGcm::decrypt(const QByteArray &key, const QByteArray &iv,
    const QByteArray &input) const
{
    CipherCtx ctx;
    if (const auto setUpResult = setUp(ctx, Direction::Decrypt, key, iv); !setUpResult) {
        return setUpResult.error();
    }
    // Without a whole tag there is nothing to authenticate against.
    if (input.size() < tagLength) {
        return Step::Tag;
    }
    // Example: 48 bytes of input are 32 bytes of ciphertext and a 16-byte tag; exactly 16 bytes
    // mean an empty plaintext.
    const qsizetype cipherLength = input.size() - tagLength;
    QByteArray result;
    result.reserve(cipherLength + blockLength);
    if (update(ctx, input.constData(), cipherLength, result) != cipherLength) {
        return Step::Update;
    }
    if (!setExpectedTag(ctx, input.right(tagLength))) {
        return Step::Tag;
    }
    // The plaintext in result is unauthenticated until this succeeds; on a mismatch it is dropped
    // with the local array and just the step is returned.
    if (!finalise(ctx, result)) {
        return Step::Final;
    }
    return result;
}

QByteArray AesGcm::encryptText(const QByteArray &key, const QByteArray &iv, const QByteArray &data) const
{
    // Example: 3 bytes become 4 Base64 characters, then 4 bytes of ciphertext plus 16 of tag,
    // written as 28 characters before the separator.
    const auto encrypted = encrypt(key, iv, data.toBase64());
    if (!encrypted) {
        qCInfo(lcAesGcm) << textFailure(Direction::Encrypt, encrypted.error()).constData() << opensslErrorText();
        return {};
    }
    return encrypted->toBase64() + '|' + iv.toBase64();
}

QByteArray AesGcm::decryptText(const QByteArray &key, const QByteArray &text) const
{
    const auto parts = splitCipherParts(text);
    if (parts.size() < 2) {
        qCInfo(lcAesGcm) << "Not enough parts found";
        return {};
    }
    // The first part holds ciphertext and tag, the second the IV. An IV part that decodes to
    // nothing is refused by setIvLength.
    const auto decrypted = decrypt(key, QByteArray::fromBase64(parts.at(1)), QByteArray::fromBase64(parts.at(0)));
    if (!decrypted) {
        qCInfo(lcAesGcm) << textFailure(Direction::Decrypt, decrypted.error()).constData();
        return {};
    }
    return QByteArray::fromBase64(*decrypted);
}

QByteArray AesGcm::textFailure(Direction direction, Step step) const
{
    const bool encrypting = direction == Direction::Encrypt;
    // Key bytes to bits for the message: 16 gives 128, 32 gives 256.
    const QByteArray bits = QByteArray::number(_keyLength * 8);
    switch (step) {
    case Step::Context:
        return "Error creating cipher";
    case Step::Init:
        return encrypting ? "Error initializing context with aes_" + bits
                          : "Error initialising context with aes " + bits;
    case Step::IvLength:
        return encrypting ? "Error setting iv length" : "Error setting IV size";
    case Step::KeyAndIv:
        return "Error initialising key and iv";
    case Step::Update:
        return encrypting ? "Error encrypting" : "Could not decrypt";
    case Step::Tag:
        return encrypting ? "Error getting the e2EeTag" : "Could not set e2EeTag";
    case Step::Final:
        return encrypting ? "Error finalizing encryption" : "Tag did not match!";
    }
    return {};
}

}
