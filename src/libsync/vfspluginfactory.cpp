/*
 * Compares the structure sizes a plug-in was compiled with against those of this library, and logs
 * and refuses a mismatch.
 */
#include "vfspluginfactory.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcVfsPluginFactory, "brightmere.sync.vfs.pluginfactory", QtInfoMsg)

bool vfsPluginFitsLibrary(quint64 pluginLayout)
{
    // Evaluated while the library is compiled, so it holds the library's sizes, not the plug-in's.
    constexpr quint64 libraryLayout = vfsPluginLayout();
    if (pluginLayout == libraryLayout) {
        return true;
    }
    qCCritical(lcVfsPluginFactory).nospace() << "The virtual-file plug-in was built against other headers than the sync library ("
                                              << Qt::hex << pluginLayout << " instead of " << libraryLayout
                                              << "): rebuild the plug-in with the library";
    return false;
}

}
