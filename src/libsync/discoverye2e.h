#pragma once

#include "syncfwd.h"

namespace VRN::DiscoveryE2e {

// The account has an encryption object whose keys are not set up on this
// client: its encrypted folders cannot be read.
bool encryptionNotInitialized(const AccountPtr &account);

// This client can encrypt for the account now (keys set up and, on a
// hardware token, a usable certificate).
bool canEncrypt(const AccountPtr &account);

}
