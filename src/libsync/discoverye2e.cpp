/*
 * Reads an account's encryption state; without an account or encryption object both checks give
 * false, so neither negates the other.
 */
#include "discoverye2e.h"

#include "account.h"
#include "clientsideencryption.h"

namespace VRN::DiscoveryE2e {

bool encryptionNotInitialized(const AccountPtr &account)
{
    const auto e2e = account ? account->e2e() : nullptr;
    return e2e && !e2e->isInitialized();
}

bool canEncrypt(const AccountPtr &account)
{
    const auto e2e = account ? account->e2e() : nullptr;
    return e2e && e2e->canEncrypt();
}

}
