#pragma once

// This computer's health report, measured by whichever process sends heartbeats: the tray app on
// each presence tick, the tunnel daemon on its relay pass, and each --peer-status run. It reads
// the bundle, the inbound grants, the assist daemon's service, the peer facts store and the
// receipts the assist and update code leave. Collection never fails: what a process cannot
// measure is left absent, so a peer never reads a guess as a fact.

#include "Vantle/Assist/AssistGrantStore.h"
#include "VantleRelayProtocol/PeerHealth.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantle {

class DeviceIdentityStore;

namespace PeerHealthCollector {

// The facts at `now`. The grant store's folder is the assist store folder: the grants, the hold
// and tunnel-fault receipts and the peer facts store are read there.
PeerHealth collect(BridgeDate now, const AssistGrantStore& grantStore, const std::filesystem::path& bundle,
                   DeviceIdentityStore& deviceStore) noexcept;

// Operator when the installation holds operator build authority: the bundle's legacy profile,
// or the running code passing the "main" check while this computer's existing device key (none
// is ever created here) is an operator key of the deployment. Tenant otherwise, also on any
// failure.
PeerHealth::BuildKind buildKind(const std::filesystem::path& bundle, DeviceIdentityStore& deviceStore) noexcept;
// buildKind of the main bundle with a store over it, decided once per process: the answer of the
// running code does not change while it runs.
PeerHealth::BuildKind detectedBuildKind() noexcept;

// Every copy of the app shares the user's one GUI instance lock, so at most one runs.
std::int64_t runningInstanceCount() noexcept;
// Whether the GUI instance lock is held, by this process or another.
std::optional<bool> isTrayRunning() noexcept;

// Unix seconds, the fraction dropped.
std::int64_t unixSeconds(BridgeDate time) noexcept;

}  // namespace PeerHealthCollector

}  // namespace vantle
