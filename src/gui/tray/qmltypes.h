#pragma once

namespace VRN {

// Makes the program's classes known to QML in the module
// "com.brightmere.desktopclient" 1.0. Once per process, on the GUI thread,
// before the first document is loaded.
void registerQmlTypes();

}
