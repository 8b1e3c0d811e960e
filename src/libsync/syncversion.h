#pragma once

#include "quillmoorsynclib.h"

#include <QString>

namespace VRN {

// Version string the sync library was built with; the program compares it
// with its own so that mismatched libraries are noticed.
QUILLMOORSYNC_EXPORT QString syncLibraryVersion();

}
