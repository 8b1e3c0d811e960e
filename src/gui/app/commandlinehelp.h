#pragma once

#include <QString>

namespace VRN {

// The option text of the program's command line.
QString commandLineOptionsText();

}
