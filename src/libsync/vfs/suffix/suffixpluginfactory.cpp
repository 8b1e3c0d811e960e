#include "suffixpluginfactory.h"
