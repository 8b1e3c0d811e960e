/*
 * Creates, hands over and frees a libp11 context; a move leaves its source null, so that two
 * owners never free the same one.
 */
#include "pkcs11context.h"

#include <libp11.h>

#include <utility>

namespace VRN {

Pkcs11Context::Pkcs11Context(State state)
    : _ctx(state == CreateContext ? PKCS11_CTX_new() : nullptr)
{
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other) noexcept
{
    if (&other != this) {
        // The old context goes first, as the next line overwrites its pointer.
        clear();
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

void Pkcs11Context::clear()
{
    if (_ctx) {
        PKCS11_CTX_free(_ctx);
        _ctx = nullptr;
    }
}

}
