/*
 * Feeds bytes piece by piece into zlib's Adler-32 or an OpenSSL digest and gives the checksum as
 * hexadecimal text. The constructor picks the branch from the type name, and _valid carries the
 * state between calls: a successful reset() sets it, a failed update or a call to result() clears
 * it. While it is false, addData() and result() do no work.
 */
#include "checksumstream.h"

#include "checksums.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

namespace VRN {

namespace {
    // The digest implementation of a type name, fetched once per process;
    // null for Adler32 and unknown names.
    const EVP_MD *digestOf(const QByteArray &type)
    {
        // A function-local static is initialised thread-safely on first use. A fetch that fails
        // leaves null for the rest of the process, so that type then counts as unknown.
        if (type == checkSumMD5C) {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
            return md;
        }
        if (type == checkSumSHA1C) {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
            return md;
        }
        if (type == checkSumSHA2C) {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
            return md;
        }
        if (type == checkSumSHA3C) {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
            return md;
        }
        return nullptr;
    }
}

void ChecksumStream::HashContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

ChecksumStream::ChecksumStream(const QByteArray &checksumType)
    : _type(checksumType)
    , _isAdler(checksumType == checkSumAdlerC)
{
    // An unknown type returns before reset(), with _valid still false and no context allocated.
    if (!_isAdler) {
        if (!digestOf(_type)) {
            return;
        }
        _hash.reset(EVP_MD_CTX_new());
    }
    reset();
}

ChecksumStream::~ChecksumStream() = default;

bool ChecksumStream::reset()
{
    if (_isAdler) {
        _adler = quint32(adler32(0L, Z_NULL, 0));
        _valid = true;
    } else {
        // The check of _hash comes first because a stream of unknown type has no context to
        // initialise.
        _valid = _hash && EVP_DigestInit_ex2(_hash.get(), digestOf(_type), nullptr) == 1;
    }
    return _valid;
}

bool ChecksumStream::addData(const char *data, qint64 size)
{
    if (!_valid) {
        return false;
    }
    if (_isAdler) {
        // adler32() takes at most an unsigned int at a time.
        while (size > 0) {
            // For example, 2.5 GiB is fed as pieces of 1, 1 and 0.5 GiB.
            const auto piece = static_cast<uInt>(std::min<qint64>(size, 1 << 30));
            _adler = quint32(adler32(_adler, reinterpret_cast<const Bytef *>(data), piece));
            data += piece;
            size -= piece;
        }
        return true;
    }
    _valid = EVP_DigestUpdate(_hash.get(), data, size_t(size)) == 1;
    return _valid;
}

QByteArray ChecksumStream::result()
{
    if (!_valid) {
        return {};
    }
    // Finalising ends the digest, so a second result() gives null until reset() is called.
    _valid = false;
    if (_isAdler) {
        // The number is not padded to eight digits: with no data Adler-32 is 1 and the text is
        // "1".
        return QByteArray::number(_adler, 16);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_hash.get(), digest, &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

} // namespace VRN
