/*
 * Decrypts a GCM stream in chunks and verifies the tag at its end. The constructor sets up the
 * cipher context, and chunkDecryption() advances that context and a byte counter, so chunks have
 * to come in stream order. The counter is compared with the total size, tag included, to spot the
 * last chunk, whose final 16 bytes are the tag.
 */
#include "streamingdecryptor.h"

#include "aesgcm.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStreamingDecryptor, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::EncryptionHelper {

namespace {
    constexpr quint64 tagLength = AesGcm::tagLength;
}

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    // A total size of 0 or a missing key or IV leaves the object uninitialised, and
    // chunkDecryption() then refuses its input.
    if (!_ctx || key.isEmpty() || iv.isEmpty() || totalSize == 0) {
        return;
    }
    _isInitialized = true;

    // Every step is tried and every failing one logged.
    const AesGcm gcm = AesGcm::aes128();
    if (!gcm.init(_ctx, AesGcm::Direction::Decrypt)) {
        qCCritical(lcStreamingDecryptor) << "Could not init cipher";
        _isInitialized = false;
    }
    if (!AesGcm::setIvLength(_ctx, iv)) {
        qCCritical(lcStreamingDecryptor) << "Could not set iv length";
        _isInitialized = false;
    }
    if (!gcm.setKeyAndIv(_ctx, key, iv)) {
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
        // A chunk that comes after the last one also ends here, because the remainder is then 0.
        qCCritical(lcStreamingDecryptor) << "Decryption failed. Chunk is out of range!";
        return {};
    }
    // With a total of 116, chunks of 60 and 56 bytes give 60 + 56 = 116 on the second call, so 56
    // - 16 = 40 bytes are ciphertext and the tag starts at input + 40.
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    const qint64 bytesToDecrypt = isLastChunk ? static_cast<qint64>(chunkSize) - static_cast<qint64>(tagLength)
                                              : static_cast<qint64>(chunkSize);
    // A last chunk of exactly 16 bytes is the bare tag and passes with nothing to decrypt; one of
    // 10 bytes gives -6 and is refused.
    if (bytesToDecrypt <= 0 && chunkSize != tagLength) {
        qCCritical(lcStreamingDecryptor).nospace() << "Decryption failed. Invalid input size: " << bytesToDecrypt << " !";
        return {};
    }

    const qint64 cipherLength = qMax<qint64>(bytesToDecrypt, 0);
    QByteArray result;
    const qint64 decrypted = AesGcm::update(_ctx, input, cipherLength, result);
    _decryptedSoFar += static_cast<quint64>(decrypted);
    if (decrypted != cipherLength) {
        qCCritical(lcStreamingDecryptor) << "Could not decrypt";
        return {};
    }

    if (isLastChunk) {
        if (!AesGcm::setExpectedTag(_ctx, QByteArray(input + cipherLength, static_cast<qsizetype>(tagLength)))) {
            qCCritical(lcStreamingDecryptor) << "Could not set expected e2EeTag";
            return {};
        }
        if (!AesGcm::finalise(_ctx, result)) {
            qCCritical(lcStreamingDecryptor) << "Could finalize decryption";
            return {};
        }
        _decryptedSoFar += tagLength;
        _isFinished = true;
    }

    if (_isFinished) {
        qCDebug(lcStreamingDecryptor) << "Decryption complete";
    }
    // This is empty too when the last chunk held only the tag; isFinished() is what shows that it
    // succeeded.
    return result;
}

}
