#pragma once

#include "pluginfactory.h"
#include "vfsoff.h"

namespace VRN::Test {

// A virtual-file object that only tells its mode apart from VfsOff.
class XAttrTestVfs : public VfsOff
{
    Q_OBJECT
public:
    explicit XAttrTestVfs(QObject *parent = nullptr)
        : VfsOff(parent)
    {
    }
    Mode mode() const override { return Vfs::XAttr; }
};

class GoodTestPluginFactory : public QObject, public DefaultPluginFactory<XAttrTestVfs>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "testplugin.json")
    Q_INTERFACES(VRN::PluginFactory)
};

}
