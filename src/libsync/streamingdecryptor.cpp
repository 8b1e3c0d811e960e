#include "streamingdecryptor.h"

#include <QLoggingCategory>

#include <openssl/evp.h>

Q_LOGGING_CATEGORY(lcStreamingDecryptor, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    constexpr quint64 tagLength = 16;
    constexpr quint64 pieceLength = 1024;
    constexpr int blockLength = 16;
    constexpr int aesKeyLength = 16;
}

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    if (!_ctx || key.isEmpty() || iv.isEmpty() || totalSize == 0) {
        return;
    }
    _isInitialized = true;

    if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        qCCritical(lcStreamingDecryptor) << "Could not init cipher";
        _isInitialized = false;
    }
    EVP_CIPHER_CTX_set_padding(_ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCCritical(lcStreamingDecryptor) << "Could not set iv length";
        _isInitialized = false;
    }
    // OpenSSL reads exactly 16 key bytes: a key of any other length is refused.
    if (key.size() != aesKeyLength
        || !EVP_DecryptInit_ex(_ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
            reinterpret_cast<const unsigned char *>(iv.constData()))) {
        qCCritical(lcStreamingDecryptor) << "Could not set key and iv";
        _isInitialized = false;
    }
}

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcStreamingDecryptor) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcStreamingDecryptor) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcStreamingDecryptor) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0) {
        qCDebug(lcStreamingDecryptor) << "Decryption started";
    }

    // Written so that it cannot overflow.
    if (chunkSize > _totalSize - _decryptedSoFar) {
        qCCritical(lcStreamingDecryptor) << "Decryption failed. Chunk is out of range!";
        return {};
    }
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    const qint64 bytesToDecrypt = isLastChunk ? static_cast<qint64>(chunkSize) - static_cast<qint64>(tagLength)
                                              : static_cast<qint64>(chunkSize);
    if (bytesToDecrypt <= 0 && chunkSize != tagLength) {
        qCCritical(lcStreamingDecryptor).nospace() << "Decryption failed. Invalid input size: " << bytesToDecrypt << " !";
        return {};
    }

    QByteArray result;
    result.reserve(qMax<qint64>(bytesToDecrypt, 0));
    QByteArray out(static_cast<int>(pieceLength) + blockLength - 1, '\0');
    qint64 position = 0;
    while (position < bytesToDecrypt) {
        const int length = static_cast<int>(qMin<qint64>(pieceLength, bytesToDecrypt - position));
        int outLength = 0;
        if (!EVP_DecryptUpdate(_ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength,
                reinterpret_cast<const unsigned char *>(input + position), length)) {
            qCCritical(lcStreamingDecryptor) << "Could not decrypt";
            return {};
        }
        result.append(out.constData(), outLength);
        position += length;
        _decryptedSoFar += static_cast<quint64>(length);
    }

    if (isLastChunk) {
        QByteArray e2EeTag(input + qMax<qint64>(bytesToDecrypt, 0), static_cast<int>(tagLength));
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), e2EeTag.data())) {
            qCCritical(lcStreamingDecryptor) << "Could not set expected e2EeTag";
            return {};
        }
        int outLength = 0;
        if (EVP_DecryptFinal_ex(_ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1) {
            qCCritical(lcStreamingDecryptor) << "Could finalize decryption";
            return {};
        }
        result.append(out.constData(), outLength);
        _decryptedSoFar += tagLength;
        _isFinished = true;
    }

    if (_isFinished) {
        qCDebug(lcStreamingDecryptor) << "Decryption complete";
    }
    return result;
}

}
