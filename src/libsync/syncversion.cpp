/*
 * Returns the version string compiled into the sync library.
 */
#include "syncversion.h"

#include "quillmoorversion.h"

namespace VRN {

QString syncLibraryVersion()
{
    return QStringLiteral(QUILLMOOR_VERSION_STRING);
}

}
