#pragma once

#include "vfspluginfactory.h"
#include "vfs_cfapi.h"

#include <QObject>

namespace VRN {

// Plug-in entry of the cloud-files virtual-file mode.
class CfApiVfsPluginFactory : public QObject, public VfsPluginFactory<VfsCfApi>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(VRN::PluginFactory)
};

}
