#pragma once

#include "pluginfactory.h"
#include "quillmoorsynclib.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vfssetupparams.h"

#include <QtGlobal>

namespace VRN {

// The sizes of what the sync library and a virtual-file plug-in hand each
// other, as the code that calls this is compiled.
constexpr quint64 vfsPluginLayout()
{
    return quint64(sizeof(SyncFileItem)) | quint64(sizeof(SyncJournalFileRecord)) << 16 | quint64(sizeof(VfsSetupParams)) << 32
        | quint64(sizeof(Vfs)) << 48;
}

// Whether a plug-in compiled with `pluginLayout` may work with this library;
// logs why not.
QUILLMOORSYNC_EXPORT bool vfsPluginFitsLibrary(quint64 pluginLayout);

// Plug-in entry of a virtual-file mode. A plug-in compiled against other
// sync-library headers than the library it is loaded into would read what
// the library hands it at the wrong places (an item's file id as a stray
// pointer): such a plug-in makes nothing. `Layout` is the plug-in's own,
// fixed when it is compiled.
template <class PluginClass, quint64 Layout = vfsPluginLayout()>
class VfsPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override
    {
        if (!vfsPluginFitsLibrary(Layout)) {
            return nullptr;
        }
        return new PluginClass(parent);
    }
};

}
