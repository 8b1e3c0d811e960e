#pragma once

#include "quillmoorsynclib.h"

#include "cipherctx.h"

#include <QByteArray>

namespace VRN::EncryptionHelper {

// Decrypts an AES-128-GCM stream (ciphertext followed by the 16-byte tag)
// piece by piece as it arrives. The last piece must end with the whole tag;
// only when it verifies is the plaintext handed out so far authentic.
class QUILLMOORSYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);

    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    // Plaintext of the chunk; empty on every failure.
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    bool isInitialized() const { return _isInitialized; }
    bool isFinished() const { return _isFinished; }

private:
    CipherCtx _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

}
