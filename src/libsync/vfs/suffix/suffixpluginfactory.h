#pragma once

#include "vfspluginfactory.h"
#include "vfs_suffix.h"

#include <QObject>

namespace VRN {

// Plug-in entry of the suffix virtual-file mode.
class SuffixVfsPluginFactory : public QObject, public VfsPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(VRN::PluginFactory)
};

}
