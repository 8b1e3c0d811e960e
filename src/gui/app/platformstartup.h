#pragma once

#include <QString>

namespace VRN::PlatformStartup {

// What the program's entry does differently per operating system.

// Process settings before any application object exists: the DLL search
// order on Windows; on Linux a help or version request without a display
// runs on the offscreen platform.
void prepareProcess(int argc, char **argv);

// The Quick Controls and widget styles.
QString quickStyle();
QString widgetStyle();

// Seconds to wait once for the tray to appear, and how many further
// one-second checks the xfce desktop gets. Linux desktops register their
// tray at once, and a platform without any tray never gets one.
int trayWaitSeconds();
int xfceTrayChecks();

}
