#include "encryptionhelper.h"

#include "bio.h"
#include "cipherctx.h"
#include "gzip.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcCse, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN {

namespace {
    constexpr int aesKeyLength = 16;
    constexpr int tagLength = 16;
    constexpr int pieceLength = 1024;
    constexpr int blockLength = 16;
    const QByteArray oldSeparator = QByteArrayLiteral("fA==");

    // Text of OpenSSL's error queue, which it empties.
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

    enum class Direction { Encrypt, Decrypt };

    // Sets up AES-128-GCM with padding off; logs the failing step at the
    // given level and returns false.
    bool setUpCipher(EVP_CIPHER_CTX *ctx, Direction direction, const QByteArray &key, const QByteArray &iv, bool warn)
    {
        const auto log = [warn](const char *message) {
            if (warn) {
                qCWarning(lcCse) << message;
            } else {
                qCInfo(lcCse) << message;
            }
        };
        if (!ctx) {
            log("Could not create context");
            return false;
        }
        const int initialised = direction == Direction::Encrypt
            ? EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
            : EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
        if (!initialised) {
            log("Could not init cipher");
            return false;
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            log("Could not set iv length");
            return false;
        }
        if (key.size() != aesKeyLength) {
            log("Could not set key and iv");
            return false;
        }
        const int keyed = direction == Direction::Encrypt
            ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))
            : EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv));
        if (!keyed) {
            log("Could not set key and iv");
            return false;
        }
        return true;
    }

    // Removes what a failed file operation left behind.
    void discardOutput(QFile *output)
    {
        output->close();
        output->remove();
    }
}

QList<QByteArray> splitCipherParts(const QByteArray &data)
{
    QList<QByteArray> parts;
    bool oldFormat = false;
    if (data.contains('|')) {
        parts = data.split('|');
    } else {
        qsizetype start = 0;
        qsizetype found = data.indexOf(oldSeparator, start);
        while (found >= 0) {
            oldFormat = true;
            parts.append(data.mid(start, found - start));
            start = found + oldSeparator.size();
            found = data.indexOf(oldSeparator, start);
        }
        parts.append(data.mid(start));
    }
    qCInfo(lcCse) << "found parts:" << parts << "old format?" << oldFormat;
    return parts;
}

namespace EncryptionHelper {

QByteArray generateRandom(int length)
{
    if (length <= 0) {
        return {};
    }
    QByteArray result(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(result.data()), length) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        return {};
    }
    return result;
}

QByteArray generateRandomFilename()
{
    return QUuid::createUuid().toRfc4122().toHex();
}

bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &tag)
{
    output.clear();
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }

    CipherCtx ctx;
    if (!setUpCipher(ctx, Direction::Encrypt, key, iv, false)) {
        return false;
    }

    qCDebug(lcCse) << "Starting to encrypt a buffer";
    QByteArray result;
    result.reserve(input.size() + tagLength);
    QByteArray out(pieceLength + blockLength - 1, '\0');
    int outLength = 0;
    for (qsizetype position = 0; position < input.size(); position += pieceLength) {
        const int length = static_cast<int>(qMin<qsizetype>(pieceLength, input.size() - position));
        if (!EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength,
                bytes(input) + position, length)) {
            qCInfo(lcCse) << "Could not encrypt";
            return false;
        }
        result.append(out.constData(), outLength);
    }

    if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1) {
        qCInfo(lcCse) << "Could finalize encryption";
        return false;
    }
    result.append(out.constData(), outLength);

    QByteArray e2EeTag(tagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLength, e2EeTag.data())) {
        qCInfo(lcCse) << "Could not get e2EeTag";
        return false;
    }
    tag = e2EeTag;
    result.append(e2EeTag);
    output = result;
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    output.clear();
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }

    CipherCtx ctx;
    if (!setUpCipher(ctx, Direction::Decrypt, key, iv, true)) {
        return false;
    }

    // Without a whole tag there is nothing to authenticate against.
    if (input.size() < tagLength) {
        qCWarning(lcCse) << "Could not set expected e2EeTag";
        return false;
    }
    const qsizetype cipherLength = input.size() - tagLength;
    QByteArray result;
    result.reserve(cipherLength);
    QByteArray out(pieceLength + blockLength - 1, '\0');
    int outLength = 0;
    for (qsizetype position = 0; position < cipherLength; position += pieceLength) {
        const int length = static_cast<int>(qMin<qsizetype>(pieceLength, cipherLength - position));
        if (!EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength,
                bytes(input) + position, length)) {
            qCWarning(lcCse) << "Could not decrypt";
            return false;
        }
        result.append(out.constData(), outLength);
    }

    QByteArray e2EeTag = input.right(tagLength);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, e2EeTag.data())) {
        qCWarning(lcCse) << "Could not set expected e2EeTag";
        return false;
    }
    if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1) {
        qCWarning(lcCse) << "Could not finalize decryption";
        return false;
    }
    result.append(out.constData(), outLength);
    output = result;
    return true;
}

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &tag)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCInfo(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCInfo(lcCse) << "Could not oppen output file for writing" << output->errorString();
        input->close();
        return false;
    }
    const auto fail = [&](const char *message) {
        qCInfo(lcCse) << message;
        input->close();
        discardOutput(output);
        return false;
    };

    CipherCtx ctx;
    if (!setUpCipher(ctx, Direction::Encrypt, key, iv, false)) {
        input->close();
        discardOutput(output);
        return false;
    }

    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    QByteArray in(pieceLength, '\0');
    QByteArray out(pieceLength + blockLength - 1, '\0');
    int outLength = 0;
    while (!input->atEnd()) {
        const auto read = input->read(in.data(), pieceLength);
        if (read <= 0) {
            return fail("Could not read data from file");
        }
        if (!EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, bytes(in),
                static_cast<int>(read))) {
            return fail("Could not encrypt");
        }
        if (output->write(out.constData(), outLength) != outLength) {
            return fail("Could not write the encrypted data");
        }
    }

    if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1) {
        return fail("Could finalize encryption");
    }
    if (output->write(out.constData(), outLength) != outLength) {
        return fail("Could not write the encrypted data");
    }

    QByteArray e2EeTag(tagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLength, e2EeTag.data())) {
        return fail("Could not get e2EeTag");
    }
    if (output->write(e2EeTag) != tagLength || !output->flush()) {
        return fail("Could not write the encrypted data");
    }
    tag = e2EeTag;

    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCInfo(lcCse) << "Failed to open input file";
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCInfo(lcCse) << "Failed to open output file";
        input->close();
        return false;
    }
    // Plaintext whose tag did not match must not stay behind.
    const auto fail = [&](const char *message) {
        qCInfo(lcCse) << message;
        input->close();
        discardOutput(output);
        return false;
    };

    CipherCtx ctx;
    if (!setUpCipher(ctx, Direction::Decrypt, key, iv, false)) {
        input->close();
        discardOutput(output);
        return false;
    }

    const qint64 size = input->size();
    if (size < tagLength) {
        return fail("Could not set expected e2EeTag");
    }
    const qint64 cipherLength = size - tagLength;
    QByteArray in(pieceLength, '\0');
    QByteArray out(pieceLength + blockLength - 1, '\0');
    int outLength = 0;
    while (input->pos() < cipherLength) {
        const auto toRead = qMin<qint64>(pieceLength, cipherLength - input->pos());
        const auto read = input->read(in.data(), toRead);
        if (read <= 0) {
            return fail("Could not read data from file");
        }
        if (!EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, bytes(in),
                static_cast<int>(read))) {
            return fail("Could not decrypt");
        }
        if (output->write(out.constData(), outLength) != outLength) {
            return fail("Could not write the decrypted data");
        }
    }

    QByteArray e2EeTag = input->read(tagLength);
    if (e2EeTag.size() != tagLength
        || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, e2EeTag.data())) {
        return fail("Could not set expected e2EeTag");
    }
    if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1) {
        return fail("Could finalize decryption");
    }
    if (output->write(out.constData(), outLength) != outLength || !output->flush()) {
        return fail("Could not write the decrypted data");
    }

    input->close();
    output->close();
    return true;
}

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    const QByteArray iv = generateRandom(16);
    if (iv.isEmpty()) {
        qCInfo(lcCse) << "Error generating the iv";
        return {};
    }

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher" << handleErrors();
        return {};
    }
    if (!EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << "Error initializing context with aes_128" << handleErrors();
        return {};
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting iv length" << handleErrors();
        return {};
    }
    if (key.size() != aesKeyLength || !EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv" << handleErrors();
        return {};
    }

    const QByteArray plaintext = data.toBase64();
    QByteArray ciphertext(plaintext.size() + tagLength, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(ciphertext.data()), &length, bytes(plaintext),
            static_cast<int>(plaintext.size()))) {
        qCInfo(lcCse) << "Error encrypting" << handleErrors();
        return {};
    }
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(ciphertext.data()) + length, &finalLength) != 1) {
        qCInfo(lcCse) << "Error finalizing encryption" << handleErrors();
        return {};
    }
    ciphertext.resize(length + finalLength);

    QByteArray e2EeTag(tagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLength, e2EeTag.data())) {
        qCInfo(lcCse) << "Error getting the e2EeTag" << handleErrors();
        return {};
    }
    ciphertext.append(e2EeTag);
    return ciphertext.toBase64() + '|' + iv.toBase64();
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    const auto parts = splitCipherParts(data);
    if (parts.size() < 2) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    const QByteArray cipherAndTag = QByteArray::fromBase64(parts.at(0));
    const QByteArray iv = QByteArray::fromBase64(parts.at(1));
    if (cipherAndTag.size() < tagLength) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    QByteArray e2EeTag = cipherAndTag.right(tagLength);
    const QByteArray ciphertext = cipherAndTag.left(cipherAndTag.size() - tagLength);

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << "Error initialising context with aes 128";
        return {};
    }
    if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting IV size";
        return {};
    }
    if (key.size() != aesKeyLength || !EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }

    QByteArray plaintext(ciphertext.size() + blockLength, '\0');
    int length = 0;
    if (!EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plaintext.data()), &length, bytes(ciphertext),
            static_cast<int>(ciphertext.size()))) {
        qCInfo(lcCse) << "Could not decrypt";
        return {};
    }
    plaintext.resize(length);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, e2EeTag.data())) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    QByteArray finalBytes(blockLength, '\0');
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(finalBytes.data()), &finalLength) == 0) {
        qCInfo(lcCse) << "Tag did not match!";
        return {};
    }
    return QByteArray::fromBase64(plaintext);
}

QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &input, const QByteArray &iv, QByteArray &tag)
{
    const auto compressed = Gzip::compress(input);
    if (!compressed) {
        qCWarning(lcCse) << "Could not compress the data";
        return {};
    }
    tag.clear();
    QByteArray output;
    if (!dataEncryption(key, iv, *compressed, output, tag)) {
        return {};
    }
    return output;
}

QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &input, const QByteArray &iv)
{
    QByteArray plain;
    if (!dataDecryption(key, iv, input, plain)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    const auto decompressed = Gzip::decompress(plain);
    if (!decompressed) {
        qCWarning(lcCse) << "Could not decompress the data";
        return {};
    }
    return *decompressed;
}

void debugOpenssl()
{
    const char *file = nullptr;
    int line = 0;
    unsigned long error = 0;
    while ((error = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof(buffer));
        qCWarning(lcCse) << "error:" << buffer << "file:" << file << "line:" << line;
    }
}

}

}
