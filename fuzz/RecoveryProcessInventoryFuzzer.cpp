// The recovery channel's inventory payload (the sorted sources an enrollment puts into the vault): refused only with the
// strict reader's sentence or as an invalid message; read, it is its own canonical form.

#include "RecoveryPayloadChecks.h"

#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantle::fuzz::checkRecoveryPayload<vantle::RecoveryProcessInventoryPayload>(data, size);
    return 0;
}
