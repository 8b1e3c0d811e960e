#pragma once

#include "pluginfactory.h"

#include <QObject>

namespace VRN {

// Plug-in entry of the cloud-files virtual-file mode. The mode's
// implementation is not part of this build yet: the factory makes no object,
// and the loader reports that the plug-in creates no virtual-file object.
class CfApiVfsPluginFactory : public QObject, public PluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(VRN::PluginFactory)

public:
    QObject *create(QObject *parent) override;
};

}
