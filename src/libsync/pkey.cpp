/*
 * Wraps keys that are generated, read from PEM or taken from a hardware token; a failure comes
 * back as an empty PKey.
 */
#include "pkey.h"

#include "bio.h"
#include "pkeyctx.h"

#include <libp11.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <utility>

namespace VRN {

PKey::PKey(EVP_PKEY *pkey)
    : _pkey(pkey)
{
}

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey &PKey::operator=(PKey &&other) noexcept
{
    if (&other != this) {
        EVP_PKEY_free(_pkey);
        _pkey = std::exchange(other._pkey, nullptr);
    }
    return *this;
}

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

// The context must already be through EVP_PKEY_keygen_init, which is not called here.
PKey PKey::generate(PKeyCtx &ctx)
{
    EVP_PKEY *pkey = nullptr;
    if (EVP_PKEY_keygen(ctx, &pkey) < 1) {
        EVP_PKEY_free(pkey);
        return PKey();
    }
    return PKey(pkey);
}

PKey PKey::readPrivateKey(Bio &bio)
{
    // Without a password callback, OpenSSL's default one asks on the terminal when the key is
    // encrypted.
    return PKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
}

PKey PKey::readPublicKey(Bio &bio)
{
    return PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
}

PKey PKey::readHardwareTokenPrivateKey(PKCS11_key_st *key)
{
    return PKey(key ? PKCS11_get_private_key(key) : nullptr);
}

PKey PKey::readHardwareTokenPublicKey(PKCS11_key_st *key)
{
    return PKey(key ? PKCS11_get_public_key(key) : nullptr);
}

}
