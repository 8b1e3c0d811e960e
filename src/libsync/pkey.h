/*
 * Move-only key holder whose static makers are the way in for a raw key, so callers check isNull()
 * instead of catching errors.
 */
#pragma once

#include "quillmoorsynclib.h"

#include <openssl/types.h>

struct PKCS11_key_st;

namespace VRN {

class Bio;
class PKeyCtx;

// Owns one OpenSSL key; empty when a maker found no key.
class QUILLMOORSYNC_EXPORT PKey
{
public:
    PKey() = default;
    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&other) noexcept;
    ~PKey();

    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;

    static PKey generate(PKeyCtx &ctx);
    static PKey readPrivateKey(Bio &bio);
    static PKey readPublicKey(Bio &bio);
    static PKey readHardwareTokenPrivateKey(PKCS11_key_st *key);
    static PKey readHardwareTokenPublicKey(PKCS11_key_st *key);

    // The key stays owned here and must not outlive this object unless its reference count is
    // raised.
    operator EVP_PKEY *() const { return _pkey; }
    bool isNull() const { return _pkey == nullptr; }

private:
    explicit PKey(EVP_PKEY *pkey);

    EVP_PKEY *_pkey = nullptr;
};

}
