/*
 * Implements single ownership of a file descriptor. Moves hand over descriptor and closer
 * together, and the destructor goes through close().
 */
#include "handle.h"

#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace VRN::Utility {

void closeHandle(HANDLE handle)
{
    ::close(handle);
}

Handle::Handle(HANDLE handle)
    : _handle(handle)
    , _closer(&closeHandle)
{
}

Handle::Handle(HANDLE handle, std::function<void(HANDLE)> &&closer)
    : _handle(handle)
    , _closer(std::move(closer))
{
}

Handle::Handle(Handle &&other)
    : _handle(std::exchange(other._handle, INVALID_HANDLE_VALUE))
    , _closer(std::move(other._closer))
{
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
    other._closer = nullptr;
}

Handle &Handle::operator=(Handle &&other)
{
    // Swapping both members keeps each descriptor with its own closer.
    std::swap(_handle, other._handle);
    std::swap(_closer, other._closer);
    return *this;
}

Handle::~Handle()
{
    close();
}

void Handle::close()
{
    if (_handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // A handle filled in through handle() without a closer is closed the usual way.
    if (_closer) {
        _closer(_handle);
    } else {
        closeHandle(_handle);
    }
    // Marks the handle as released, so the destructor does not close a descriptor number that may
    // be in use again.
    _handle = INVALID_HANDLE_VALUE;
}

void HandleDeleter::operator()(HANDLE handle) const
{
    if (handle != INVALID_HANDLE_VALUE) {
        closeHandle(handle);
    }
}

void LocalFreeDeleter::operator()(void *p) const
{
    if (p) {
        std::free(p);
    }
}

} // namespace VRN::Utility
