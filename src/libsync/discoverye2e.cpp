#include "discoverye2e.h"

#include "account.h"

namespace VRN::DiscoveryE2e {

// The account's encryption object does not report its key state yet, so an
// account that has one counts as not set up: its encrypted folders are kept
// out of the sync rather than read or written without keys.

bool encryptionNotInitialized(const AccountPtr &account)
{
    return account && account->e2e();
}

bool canEncrypt(const AccountPtr &)
{
    return false;
}

}
