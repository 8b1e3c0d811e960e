#pragma once

#include <QObject>

namespace VRN {

// Plug-in entry of the cloud-files virtual-file mode.
class CfApiPluginFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "vfspluginmetadata.json")
};

}
