/*
 * Declares a plug-in with the PluginFactory interface ID whose create() returns a plain QObject
 * owned by the given parent.
 */
#pragma once

#include "pluginfactory.h"

#include <QObject>

namespace VRN::Test {

class WrongversionTestPluginFactory : public QObject, public PluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.harrowfield.PluginFactory" FILE "testplugin.json")
    Q_INTERFACES(VRN::PluginFactory)
public:
    QObject *create(QObject *parent) override { return new QObject(parent); }
};

}
