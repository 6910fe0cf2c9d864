// The recovery channel's phrase-root payload (a phrase domain and its 32-byte root): refused only with the
// strict reader's sentence or as an invalid message; read, it is its own canonical form.

#include "RecoveryPayloadChecks.h"

#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantle::fuzz::checkRecoveryPayload<vantle::RecoveryProcessPhraseRootPayload>(data, size);
    return 0;
}
