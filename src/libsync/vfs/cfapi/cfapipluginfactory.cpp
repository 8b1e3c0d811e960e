#include "cfapipluginfactory.h"
