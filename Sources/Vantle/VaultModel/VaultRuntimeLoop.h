#pragma once

// The body of the vault runtime's ticks: the bridge polls, the relay polls and the periodic
// refreshes, every 0.5 s on the main thread. The runtime subsystem supplies it; until then the
// runtime only makes sure the catalog is loaded.

#include <cstdint>

namespace vantle {

class VaultModel;

class VaultRuntimeLoop {
public:
    virtual ~VaultRuntimeLoop() = default;
    // One tick, numbered from 0.
    virtual void tick(VaultModel& model, std::uint64_t tick) = 0;
};

}  // namespace vantle
