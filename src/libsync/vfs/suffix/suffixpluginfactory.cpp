/*
 * Gives back a null pointer whatever parent is passed in.
 */
#include "suffixpluginfactory.h"

namespace VRN {

QObject *SuffixVfsPluginFactory::create(QObject *)
{
    return nullptr;
}

}
