#pragma once

// The vault runtime's tick body in the app: both bridge polls on every tick (the model ticks
// every 0.5 s on the main thread), each with the current time and the prompt shown at once.
// The relay polls and periodic refreshes join here when their subsystems land.

#include "Vantle/VaultModel/RequestBridgePolls.h"
#include "Vantle/VaultModel/VaultRuntimeLoop.h"

#include <memory>

namespace vantle {

class BridgePollRuntime final : public VaultRuntimeLoop {
public:
    explicit BridgePollRuntime(std::shared_ptr<RequestBridgePolls> polls) : polls_(std::move(polls)) {}
    void tick(VaultModel& model, std::uint64_t tick) override;

private:
    std::shared_ptr<RequestBridgePolls> polls_;
};

}  // namespace vantle
