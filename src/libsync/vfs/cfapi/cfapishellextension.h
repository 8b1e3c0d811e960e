#pragma once

namespace VRN::cfapi {

// Registers the classes of the shell-extension library beside the program
// (thumbnails and custom states of placeholders) for the current user.
bool registerShellExtension();
void unregisterShellExtension();

}
