#pragma once

#include "dorvlib.h"
#include "vfs.h"

#include <memory>

namespace VRN {

// Whether a usable plug-in exists for the mode; loads it when it does.
// Always true for Off.
DORV_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);

// A new object for the mode without a parent, or null when there is no
// usable plug-in. Off needs none.
DORV_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

// The most preferred mode whose plug-in is available.
DORV_EXPORT Vfs::Mode bestAvailableVfsMode();

}
