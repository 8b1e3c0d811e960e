#pragma once

#include "dorvlib.h"

#include <functional>

namespace VRN::Utility {

// A kernel handle of this system: a file descriptor.
using HANDLE = int;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Closes a kernel handle the way the system does (close(2)).
DORV_EXPORT void closeHandle(HANDLE handle);

// Owns one kernel handle and closes it when it goes away. Movable, not copyable.
class DORV_EXPORT Handle
{
public:
    Handle() = default;
    // Owns `handle`; it is closed with closeHandle().
    explicit Handle(HANDLE handle);
    // Owns `handle`; it is released with `closer`.
    Handle(HANDLE handle, std::function<void(HANDLE)> &&closer);
    Handle(Handle &&other);
    // Exchanges handles and closers: what this object owned is closed when
    // `other` goes away.
    Handle &operator=(Handle &&other);
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    // Runs the closer once and forgets the handle; nothing when it owns none.
    void close();

    HANDLE &handle() { return _handle; }
    operator HANDLE() const { return _handle; }
    explicit operator bool() const { return _handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE _handle = INVALID_HANDLE_VALUE;
    std::function<void(HANDLE)> _closer;
};

// Deleter that closes a kernel handle.
struct DORV_EXPORT HandleDeleter
{
    void operator()(HANDLE handle) const;
};

// Deleter for memory that a system service allocated for the caller.
struct DORV_EXPORT LocalFreeDeleter
{
    void operator()(void *p) const;
};

} // namespace VRN::Utility
