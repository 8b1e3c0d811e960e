/*
 * Declares a Qt plug-in that carries an interface ID of its own, org.example.OtherFactory, and
 * whose root object is no PluginFactory.
 */
#pragma once

#include <QObject>

namespace VRN::Test {

class OtherFactory
{
public:
    virtual ~OtherFactory() = default;
};

}

Q_DECLARE_INTERFACE(VRN::Test::OtherFactory, "org.example.OtherFactory")

namespace VRN::Test {

class WrongIidTestPluginFactory : public QObject, public OtherFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.OtherFactory" FILE "testplugin.json")
    Q_INTERFACES(VRN::Test::OtherFactory)
};

}
