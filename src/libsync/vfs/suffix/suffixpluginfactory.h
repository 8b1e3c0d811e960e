#pragma once

#include <QObject>

namespace VRN {

// Plug-in entry of the suffix virtual-file mode.
class SuffixPluginFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "vfspluginmetadata.json")
};

}
