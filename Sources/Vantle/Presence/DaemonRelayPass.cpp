/*
 * Joins the presence exchange and the relay loop into one bounded pass for the tunnel daemon.
 * run() checks for isolation and a device identity, then starts a worker that builds the mailbox,
 * runtime and ledger and hands them to the loop through ports(). The daemon lane installs run() as
 * a hook and then enters the daemon.
 */
#include "Vantle/Presence/DaemonRelayPass.h"

#include "Vantle/Assist/BackgroundUpdateScheduler.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"

#include <memory>
#include <set>

namespace vantle::DaemonRelayPass {

// The ports keep references to the runtime and the ledger, so both must outlive them; in run() all
// of them live inside the worker.
AssistRelayLoop::Ports ports(const PresenceRuntime& runtime, const PresenceObservationLedger& ledger) {
    AssistRelayLoop::Ports ports;
    ports.presenceExchange = [&runtime, &ledger](const DeviceIdentity& device) {
        DeviceIdentityStore deviceStore(Locations::mainBundlePath());
        const PeerHealth health =
            PeerHealthCollector::collect(Clock::system().now(), AssistGrantStore(), Locations::mainBundlePath(), deviceStore);
        std::set<std::string> seenNonces;
        // One time serves both the exchange and the merge, so the ledger dates the observations
        // from the start of the exchange, however long it took.
        const BridgeDate started = Clock::system().now();
        const std::vector<PresenceDeviceObservation> observations =
            runtime.tick(device, /*appearOnline=*/true, /*voiceReceiveEnabled=*/false, /*shouldSendKeyCards=*/true, seenNonces,
                         health.capabilityTokens(), started);
        try {
            (void)ledger.merge(observations, started);
        } catch (...) {
            // The ledger is the presence lanes' view; a failed merge does not undo the exchange.
        }
        // True once tick() has returned, whatever became of the merge. An exception from the
        // health collection or the exchange itself leaves the port.
        return true;
    };
    ports.groups = [&runtime] { return runtime.registry().groups(); };
    ports.tunnelPublicKey = AssistRelayLoop::defaultTunnelPublicKey;
    return ports;
}

std::vector<std::string> run(const AssistRelayLoop::CutHandler& cutHandler) {
    // Asked before the identity store, because loadOrCreate() may create an identity.
    if (recoveryIsolationIsActive()) return {};
    std::shared_ptr<const DeviceIdentity> device;
    try {
        device = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
    } catch (...) {
        return {};
    }
    if (!device) return {};
    // Fixed before the worker starts, so the loop's time does not shift with a slow start; the
    // presence port reads the clock for itself.
    const BridgeDate now = Clock::system().now();
    // The worker owns everything it uses: it may outlive this pass when the relay is slow.
    const std::optional<AssistRelayLoop::Outcome> outcome = AssistRelayLoop::awaitBounded(
        [device, now, cutHandler] {
            const std::string baseURL = RelayBaseURL::current();
            // The presence runtime and the relay loop share this one mailbox.
            const auto pairing = std::make_shared<const HTTPRelayMailbox>(baseURL);
            const PresenceRuntime runtime(pairing, GroupRegistry());
            const PresenceObservationLedger ledger;
            return AssistRelayLoop::runOnce(*device, ports(runtime, ledger), *pairing, AssistGrantStore(), now, cutHandler);
        },
        AssistRelayLoop::passBound);
    if (!outcome) return {};
    return AssistRelayLoop::outcomeLines(*outcome);
}

int runDaemonLane(const std::vector<std::string>& arguments) {
    // Both hooks are set before the lane is entered, since it does not come back.
    AssistTunnelDaemon::setRelayPass([] { return run(AssistTunnelDaemonLane::applyCut); });
    // The build kind is detected anew at each call, and tenant alone answers true.
    BackgroundUpdateScheduler::setBuildClassifier([] { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::tenant; });
    return AssistTunnelDaemonLane::run(arguments);
}

}  // namespace vantle::DaemonRelayPass
