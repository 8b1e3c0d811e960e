/*
 * Defines a constructor and destructor that add no state.
 */
#include "vfsoff.h"

namespace VRN {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

}
