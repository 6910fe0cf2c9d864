// The recovery channel's restore payload (the restored records and the fresh device key): refused only with the
// strict reader's sentence or as an invalid message; read, it is its own canonical form.

#include "RecoveryPayloadChecks.h"

#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantle::fuzz::checkRecoveryPayload<vantle::RecoveryProcessRestorePayload>(data, size);
    return 0;
}
