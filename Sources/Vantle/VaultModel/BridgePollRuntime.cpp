/*
 * Forwards each runtime tick to the agent poll, then the bulk poll; without polls it does nothing.
 */
#include "Vantle/VaultModel/BridgePollRuntime.h"

#include <chrono>

namespace vantle {

void BridgePollRuntime::tick(VaultModel& model, std::uint64_t) {
    if (!polls_) return;
    polls_->pollAgentRequests(model, std::chrono::system_clock::now(), true);
    polls_->pollBulkHandoff(model, std::chrono::system_clock::now(), true);
}

}  // namespace vantle
