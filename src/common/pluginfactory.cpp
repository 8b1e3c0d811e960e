/*
 * Defines the interface's virtual destructor out of line, in the library.
 */
#include "pluginfactory.h"

namespace VRN {

PluginFactory::~PluginFactory() = default;

}
