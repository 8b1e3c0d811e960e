#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>

#include <openssl/types.h>

namespace VRN {

// Owns one OpenSSL memory buffer.
class QUILLMOORSYNC_EXPORT Bio
{
public:
    Bio();
    ~Bio();

    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;

    operator BIO *() const { return _bio; }

private:
    BIO *_bio = nullptr;
};

// Everything still pending in the buffer.
QUILLMOORSYNC_EXPORT QByteArray bioToByteArray(Bio &bio);

// Text of OpenSSL's error queue, which it empties.
QUILLMOORSYNC_EXPORT QByteArray opensslErrorText();

}
