#pragma once

#include "dorvlib.h"

#include <QtGlobal>

namespace VRN::Platform {

// A time in ms of the clock the file system stamps entries with, taken so
// that every entry made before the call has a birth time below it and every
// entry made after it one at or above it. Waits for the file system's clock
// to tick over, a few ms at most.
DORV_EXPORT qint64 fileClockMarkMs();

} // namespace VRN::Platform
