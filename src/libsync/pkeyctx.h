/*
 * Move-only holder of a key context, built by its two makers and passed to OpenSSL through the
 * pointer conversion.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <openssl/types.h>

namespace VRN {

// Owns one OpenSSL key context.
class QUILLMOORSYNC_EXPORT PKeyCtx
{
public:
    static PKeyCtx forAlgorithm(int algorithmId);
    static PKeyCtx forKey(EVP_PKEY *key);

    PKeyCtx(PKeyCtx &&other) noexcept;
    PKeyCtx &operator=(PKeyCtx &&other) noexcept;
    ~PKeyCtx();

    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;

    // Null when OpenSSL made no context; callers test this pointer.
    operator EVP_PKEY_CTX *() const { return _ctx; }

private:
    explicit PKeyCtx(EVP_PKEY_CTX *ctx);

    EVP_PKEY_CTX *_ctx = nullptr;
};

}
