/*
 * Decrypts a download while it arrives: writeToDevice receives the pieces read by the base class
 * and passes the plaintext on to the base's own writer. The headers must have been accepted first,
 * because the decryptor is built with the body's length. A piece that would cut into the closing
 * tag is held in _pendingBytes until the body is complete. At the end checkBodyComplete looks at
 * both the byte count and the decryptor's state.
 */
#include "getencryptedfilejob.h"

#include "streamingdecryptor.h"

#include <QLoggingCategory>

namespace VRN {

// Defined in getfilejob.cpp, so both jobs log to one category.
Q_DECLARE_LOGGING_CATEGORY(lcGetJob)

namespace {
    constexpr qint64 tagLength = 16;
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const QByteArray &encryptionKey, const QByteArray &initializationVector, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptionKey(encryptionKey)
    , _initializationVector(initializationVector)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const QByteArray &encryptionKey, const QByteArray &initializationVector, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptionKey(encryptionKey)
    , _initializationVector(initializationVector)
{
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

QString GETEncryptedFileJob::checkResponseHeaders()
{
    // The tag ends the body: without the body's length there is no telling
    // where it starts.
    if (_contentLength < tagLength) {
        // A missing length arrives here as -1 and is refused too. Exactly 16 passes: an empty file
        // with its tag.
        qCWarning(lcGetJob) << "Encrypted download without usable Content-Length" << _contentLength;
        return tr("The server did not send the length of the encrypted file.");
    }
    return {};
}

QString GETEncryptedFileJob::checkBodyComplete()
{
    if (_processedSoFar != _contentLength || !_decryptor || !_decryptor->isFinished()) {
        qCWarning(lcGetJob) << "Encrypted download incomplete:" << _processedSoFar << "of" << _contentLength;
        return tr("The encrypted file could not be downloaded completely.");
    }
    return {};
}

qint64 GETEncryptedFileJob::decryptAndWrite(const QByteArray &data)
{
    // Empty output is an error only while the decryptor is unfinished, as a last piece may hold
    // nothing but the tag. The result counts encrypted bytes, because the caller compares it with
    // what it read.
    const QByteArray plain = _decryptor->chunkDecryption(data.constData(), data.size());
    if (plain.isEmpty() && !_decryptor->isFinished()) {
        qCCritical(lcGetJob) << "Decryption failed!";
        return -1;
    }
    if (!plain.isEmpty() && GETFileJob::writeToDevice(plain) != plain.size()) {
        return -1;
    }
    return data.size();
}

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    if (!_decryptor) {
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(_encryptionKey, _initializationVector, _contentLength);
    }
    if (!_decryptor->isInitialized()) {
        return -1;
    }

    // With a length of 8200, a first piece of 8192 leaves 8 bytes, less than a tag, so it is held;
    // the next 8 complete the body and all 8200 are decrypted together.
    const qint64 remaining = _contentLength - _processedSoFar - data.size();
    if (!_pendingBytes.isEmpty() || (remaining != 0 && remaining < tagLength)) {
        // Would split the tag: hold everything back and decrypt it in one go
        // at the end.
        _pendingBytes.append(data);
        _processedSoFar += data.size();
        if (_processedSoFar != _contentLength) {
            return data.size();
        }
        if (decryptAndWrite(_pendingBytes) < 0) {
            return -1;
        }
        _pendingBytes.clear();
        return data.size();
    }

    if (decryptAndWrite(data) < 0) {
        return -1;
    }
    _processedSoFar += data.size();
    return data.size();
}

}
