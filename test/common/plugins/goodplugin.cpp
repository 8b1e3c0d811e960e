#include "goodplugin.h"
