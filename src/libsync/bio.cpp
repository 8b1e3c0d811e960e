/*
 * Manages an OpenSSL memory BIO and drains it into a byte array, also to turn queued errors into
 * text.
 */
#include "bio.h"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace VRN {

Bio::Bio()
    : _bio(BIO_new(BIO_s_mem()))
{
}

Bio::~Bio()
{
    BIO_free_all(_bio);
}

QByteArray bioToByteArray(Bio &bio)
{
    const auto pending = BIO_ctrl_pending(bio);
    QByteArray result(static_cast<qsizetype>(pending), '\0');
    if (pending > 0) {
        const int read = BIO_read(bio, result.data(), static_cast<int>(pending));
        // BIO_read() may return a negative value, which must not become a size.
        result.resize(qMax(read, 0));
    }
    return result;
}

QByteArray opensslErrorText()
{
    Bio errorBio;
    ERR_print_errors(errorBio);
    return bioToByteArray(errorBio);
}

}
