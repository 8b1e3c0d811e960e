/*
 * Allocates an OpenSSL cipher context and frees it on destruction.
 */
#include "cipherctx.h"

#include <openssl/evp.h>

namespace VRN {

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{
}

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

}
