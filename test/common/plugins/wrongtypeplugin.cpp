#include "wrongtypeplugin.h"
