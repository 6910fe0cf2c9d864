/*
 * Replaces the in-person marks of group rows with marks worked out from stored pairing receipts;
 * groups() reads the registry and leaves the rest to derived().
 */
#include "Vantle/Groups/ConfirmedGroupRegistry.h"

#include "VantleDeviceProtocol/InPersonConfirmation.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>

namespace vantle::ConfirmedGroupRegistry {

std::vector<SecretGroup> derived(std::vector<SecretGroup> groups, std::string_view localDeviceKeyId, const CustodyPairingStore& receipts) {
    std::vector<CustodyPairingReceipt> stored;
    try {
        stored = receipts.records<CustodyPairingReceipt>();
    } catch (...) {
        stored.clear();  // unreadable evidence confirms no one
    }
    // Runs with an empty receipt list too; returning early would hand back the marks just as the
    // registry rows had them.
    InPersonConfirmation::derive(groups, stored, localDeviceKeyId,
                                 std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now()));
    return groups;
}

std::vector<SecretGroup> groups(std::string_view localDeviceKeyId, const GroupRegistry& registry, const CustodyPairingStore& receipts) {
    return derived(registry.groups(), localDeviceKeyId, receipts);
}

}  // namespace vantle::ConfirmedGroupRegistry
