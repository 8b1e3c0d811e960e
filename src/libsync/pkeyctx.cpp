/*
 * Makes OpenSSL key contexts from an algorithm id or a key, and frees them with their owner.
 */
#include "pkeyctx.h"

#include <openssl/evp.h>

#include <utility>

namespace VRN {

PKeyCtx::PKeyCtx(EVP_PKEY_CTX *ctx)
    : _ctx(ctx)
{
}

PKeyCtx PKeyCtx::forAlgorithm(int algorithmId)
{
    return PKeyCtx(EVP_PKEY_CTX_new_id(algorithmId, nullptr));
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *key)
{
    // OpenSSL takes its own reference to the key, so the caller may release its one first.
    return PKeyCtx(EVP_PKEY_CTX_new(key, nullptr));
}

PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx &PKeyCtx::operator=(PKeyCtx &&other) noexcept
{
    if (&other != this) {
        EVP_PKEY_CTX_free(_ctx);
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

}
