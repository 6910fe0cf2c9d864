#pragma once

// The group registry as everything that acts on "confirmed in person" reads it: each device row's
// mark derived from the signed custody pairing receipts stored in this computer's protected state
// (InPersonConfirmation.h), whatever the registry file's rows say.

#include "Vantle/Groups/CustodyPairingStore.h"
#include "VantleDeviceProtocol/GroupRegistry.h"

#include <string_view>
#include <vector>

namespace vantle::ConfirmedGroupRegistry {

// The registry's groups with the marks derived for this computer's device key. A receipt store
// that cannot be read, or a receipt that does not decode, vouches for nothing. The registry's
// errors pass through.
std::vector<SecretGroup> groups(std::string_view localDeviceKeyId, const GroupRegistry& registry = GroupRegistry(),
                                const CustodyPairingStore& receipts = CustodyPairingStore());

// The same derivation over groups already read.
std::vector<SecretGroup> derived(std::vector<SecretGroup> groups, std::string_view localDeviceKeyId,
                                 const CustodyPairingStore& receipts = CustodyPairingStore());

}  // namespace vantle::ConfirmedGroupRegistry
