#pragma once

// What every fuzzer shares: a Qt application object for the code under
// test, and quiet logging, since malformed input is logged on every run.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace VRN::Fuzz {

void initialize(int *argc, char ***argv);

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

}
