/*
 * Move-only holder that lends its libp11 context to library calls as a plain pointer and keeps the
 * duty to free it.
 */
#pragma once

#include "quillmoorsynclib.h"

struct PKCS11_ctx_st;

namespace VRN {

// Owns one libp11 context.
class QUILLMOORSYNC_EXPORT Pkcs11Context
{
public:
    enum State {
        CreateContext = 0,
        EmptyContext = 1,
    };

    explicit Pkcs11Context(State state);
    Pkcs11Context(Pkcs11Context &&other) noexcept;
    Pkcs11Context &operator=(Pkcs11Context &&other) noexcept;
    ~Pkcs11Context();

    Pkcs11Context(const Pkcs11Context &) = delete;
    Pkcs11Context &operator=(const Pkcs11Context &) = delete;

    // Frees the context; the owner is empty afterwards.
    void clear();

    // Only lent: the caller must not free it, nor use it after clear().
    operator PKCS11_ctx_st *() const { return _ctx; }

private:
    PKCS11_ctx_st *_ctx = nullptr;
};

}
