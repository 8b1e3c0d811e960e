#pragma once

#include "dorvlib.h"

#include <QObject>

namespace VRN {

// The root object of a plug-in implements this to make the plug-in's objects.
class DORV_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    // A new object, owned by the caller or by `parent`.
    virtual QObject *create(QObject *parent) = 0;
};

template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

}

Q_DECLARE_INTERFACE(VRN::PluginFactory, "org.harrowfield.PluginFactory")
