/*
 * Binds a raw OpenSSL cipher context to the lifetime of a C++ object.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <openssl/types.h>

namespace VRN {

// Owns one OpenSSL cipher context.
class QUILLMOORSYNC_EXPORT CipherCtx
{
public:
    CipherCtx();
    ~CipherCtx();

    // A copy would free the same context twice.
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;

    operator EVP_CIPHER_CTX *() const { return _ctx; }

private:
    EVP_CIPHER_CTX *_ctx = nullptr;
};

}
