/*
 * Connects the ceremony model to the app's stores, relay, clock and threads. The ports are filled
 * by position, so their order here has to follow the order in which the Ports struct declares
 * them.
 */
#include "Vantle/Groups/AppCustodyPairingCeremony.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>
#include <thread>

namespace vantle {

std::shared_ptr<CustodyPairingCeremonyModel> makeAppCustodyPairingCeremony(const std::string& project,
                                                                           std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                                           std::shared_ptr<MainExecutor> executor) {
    CustodyPairingCeremonyModel::Ports ports{
        GroupRegistry(),
        [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreateWithProtection(); },
        CustodyPairingStore(),
        std::make_shared<RelayCustodyPairingTransport>(std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current())),
        std::move(authenticator),
        // A job waits on the relay or on the person's password; it must never hold the main loop.
        [](CustodyPairingCeremonyModel::Job job) { std::thread(std::move(job)).detach(); },
        [executor](CustodyPairingCeremonyModel::Job job) {
            // The executor is shared with the delayed port below. When it is null the job is
            // dropped, so neither a result nor a done callback that travels this way arrives.
            if (executor) executor->post(std::move(job));
        },
        [executor](std::chrono::milliseconds delay, CustodyPairingCeremonyModel::Job job) {
            if (executor) executor->postAfter(delay, std::move(job));
        },
        [] { return Clock::system().now(); },
    };
    return std::make_shared<CustodyPairingCeremonyModel>(project, std::move(ports));
}

}  // namespace vantle
