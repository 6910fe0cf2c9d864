// The recovery channel's completion payload (how one side's part of a run ended): refused only with the
// strict reader's sentence or as an invalid message; read, it is its own canonical form.

#include "RecoveryPayloadChecks.h"

#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantle::fuzz::checkRecoveryPayload<vantle::RecoveryProcessCompletionPayload>(data, size);
    return 0;
}
