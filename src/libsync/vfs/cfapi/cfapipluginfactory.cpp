/*
 * Defines the plug-in factory's create(), which ignores its argument and returns null.
 */
#include "cfapipluginfactory.h"

namespace VRN {

QObject *CfApiVfsPluginFactory::create(QObject *)
{
    return nullptr;
}

}
