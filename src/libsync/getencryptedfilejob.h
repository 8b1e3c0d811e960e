#pragma once

#include "getfilejob.h"

#include <memory>

namespace VRN {

namespace EncryptionHelper {
    class StreamingDecryptor;
}

// A GET of an end-to-end encrypted file that decrypts the body while it
// streams (AES-GCM ciphertext followed by its 16-byte tag). The server must
// announce the body's length; a body that does not end with a valid tag
// fails the job.
class QUILLMOORSYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT
public:
    GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, const QByteArray &encryptionKey,
        const QByteArray &initializationVector, QObject *parent = nullptr);
    GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, const QByteArray &encryptionKey,
        const QByteArray &initializationVector, QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

protected:
    qint64 writeToDevice(const QByteArray &data) override;
    QString checkResponseHeaders() override;
    QString checkBodyComplete() override;

private:
    qint64 decryptAndWrite(const QByteArray &data);

    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    QByteArray _encryptionKey;
    QByteArray _initializationVector;
    QByteArray _pendingBytes;
    qint64 _processedSoFar = 0;
};

}
