#pragma once

#include "dorvlib.h"

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace VRN {

// One checksum of bytes given piece by piece, e.g. while they are written
// to a file.
class DORV_EXPORT ChecksumStream
{
public:
    // `checksumType` is one of the type names ("MD5", "SHA1", "SHA256",
    // "SHA3-256", "Adler32"), compared exactly; any other leaves the stream
    // invalid.
    explicit ChecksumStream(const QByteArray &checksumType);
    ~ChecksumStream();
    ChecksumStream(const ChecksumStream &) = delete;
    ChecksumStream &operator=(const ChecksumStream &) = delete;

    bool isValid() const { return _valid; }
    const QByteArray &checksumType() const { return _type; }

    // Starts again from no data.
    bool reset();
    bool addData(const char *data, qint64 size);
    // The checksum of the bytes added since the start as lower-case
    // hexadecimal; null when the stream is invalid or failed. Call reset()
    // before adding more.
    QByteArray result();

private:
    struct HashContextDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };

    QByteArray _type;
    std::unique_ptr<evp_md_ctx_st, HashContextDeleter> _hash;
    quint32 _adler = 0;
    bool _isAdler = false;
    bool _valid = false;
};

} // namespace VRN
