/*
 * Builds one PeerHealth report by asking a series of sources and noting what they answer. collect
 * drives the steps in order: the live grants found first decide how the tunnel and fault facts are
 * filled, and the role derived from the substrate measurer later labels this process's memory
 * footprint. The assist folder taken from the grant store is the shared state, where the daemon
 * leaves its tunnel measurement and other processes read it back. The exported functions are
 * noexcept, so an exception leaving one would end the process; the try blocks turn a failed source
 * into an absent or default value.
 */
#include "Vantle/Presence/PeerHealthCollector.h"

#include "Vantle/Assist/AssistHoldReceipt.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistSubstrateMeasurements.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/RunningAppInstances.h"
#include "Vantle/Presence/PeerFactsStore.h"
#include "Vantle/Presence/UpdateCheckClock.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/UseProfile/UseProfileStore.h"
#include "VantleAgentProtocol/AppRolePolicy.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Process/ProcessMemory.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace vantle::PeerHealthCollector {

namespace {

std::vector<StoredAssistGrant> liveGrants(const AssistGrantStore& store, BridgeDate now) {
    std::vector<StoredAssistGrant> live;
    try {
        // Kept grants are moved out of the loaded list, which is not used again.
        for (StoredAssistGrant& grant : store.load()) {
            if (grant.expiresAt > now) live.push_back(std::move(grant));
        }
    } catch (const std::exception&) {
        return {};
    }
    return live;
}

// With nothing stored, the profile is everything and the result holds all three tokens. The loop's
// list, not the stored set, decides the order: a profile with grant access and credentials gives
// the credentials token first.
std::vector<std::string> useProfileTokens() {
    std::optional<UseProfile> stored;
    try {
        stored = UseProfileStore::stored(UserDefaults::standard());
    } catch (const std::exception&) {
    }
    const UseProfile& profile = stored ? *stored : UseProfile::everything();
    // The report's fixed order, which peers compare as text: credentials, file-encryption, grant-access.
    std::vector<std::string> tokens;
    for (UseCapability capability : {UseCapability::credentials, UseCapability::fileEncryption, UseCapability::grantAccess}) {
        if (profile.capabilities.contains(capability)) tokens.emplace_back(rawValue(capability));
    }
    return tokens;
}

}  // namespace

// The cast cuts toward zero: 1.9 seconds after the epoch gives 1, and 1.5 seconds before it gives
// -1.
std::int64_t unixSeconds(BridgeDate time) noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t runningInstanceCount() noexcept { return RunningAppInstances::count(); }

std::optional<bool> isTrayRunning() noexcept {
    try {
        return FileLock::isHeldElsewhere(Locations::guiInstanceLock());
    } catch (const std::exception&) {
        // Absent means the lock could not be asked about, which differs from false:
        // PeerStatusLane's summary reports a stopped tray only for a definite false.
        return std::nullopt;
    }
}

PeerHealth::BuildKind buildKind(const std::filesystem::path& bundle, DeviceIdentityStore& deviceStore) noexcept {
    const bool legacyProfile = DeviceIdentityStorage::isProvisioned(bundle);
    const bool mainRequirement = DeviceIdentityStorage::current(bundle) == DeviceIdentityStoragePosture::privatelySigned;
    std::optional<std::string> localKeyID;
    try {
        // Only an existing key is loaded, so asking for the build kind does not create an
        // identity. Without a key, or when loading throws, localKeyID stays absent and the policy
        // decides from the two bundle checks alone.
        if (auto loaded = deviceStore.loadExistingWithProtection()) localKeyID = loaded->identity->publicKey().keyID();
    } catch (const std::exception&) {
    }
    try {
        return AppRolePolicy::hasOperatorBuildAuthority(legacyProfile, mainRequirement, localKeyID) ? PeerHealth::BuildKind::operatorBuild
                                                                                                    : PeerHealth::BuildKind::tenant;
    } catch (const std::exception&) {
        return PeerHealth::BuildKind::tenant;
    }
}

PeerHealth::BuildKind detectedBuildKind() noexcept {
    // The static is initialised once, even when several threads arrive together. The fallback is
    // kept as well: a first call that fails answers tenant for the rest of the process's life.
    static const PeerHealth::BuildKind kind = [] {
        try {
            const std::filesystem::path bundle = Locations::mainBundlePath();
            DeviceIdentityStore store(bundle);
            return buildKind(bundle, store);
        } catch (const std::exception&) {
            return PeerHealth::BuildKind::tenant;
        }
    }();
    return kind;
}

PeerHealth collect(BridgeDate now, const AssistGrantStore& grantStore, const std::filesystem::path& bundle,
                   DeviceIdentityStore& deviceStore) noexcept {
    PeerHealth health;
    const std::filesystem::path& assistDirectory = grantStore.companionDirectory();

    // 1. Live grants: a grant whose expiry is exactly now has ended.
    const std::vector<StoredAssistGrant> live = liveGrants(grantStore, now);
    health.activeGrantCount = static_cast<std::int64_t>(live.size());
    if (!live.empty()) {
        // The list is not empty here, so min_element returns a real element and may be
        // dereferenced.
        auto earliest = std::min_element(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.expiresAt < b.expiresAt; });
        health.earliestGrantExpiryUnix = unixSeconds(earliest->expiresAt);
    }

    // 2, 3. Version, and a failed install of a newer one.
    try {
        // The version is stored before the receipt is looked up, so a failure there still leaves
        // the version in the report.
        health.appVersion = UpdateModel::currentVersion();
        if (auto failure = UpdateFailureReceipt::lastUpdateFailure(health.appVersion, UpdateFailureReceipt::failureReceiptPath())) {
            health.updateTargetVersion = failure->version;
            health.updateFailureDomain = failure->domain;
            health.updateFailureCode = failure->code;
        }
    } catch (const std::exception&) {
    }

    // 4, 5. The assist substrate: measured by the daemon (the one process with a measurer), read
    // back from its record by every other process while it is fresh.
    const auto measurements = AssistSubstrateMeasurements::installed();
    // Having a measurer is what makes this process the daemon. The role is needed again in step
    // 10, where it says under whose name the footprint is recorded.
    const PeerFactsStore::Role role = measurements ? PeerFactsStore::Role::daemon : PeerFactsStore::Role::app;
    // With no live grant the tunnel is reported down without measuring or reading the record, and
    // the server and kept-awake facts stay absent. PeerStatusLane's summary mentions a down tunnel
    // only beside at least one active grant, so this false raises no warning there.
    if (live.empty()) {
        health.tunnelUp = false;
    } else if (measurements) {
        std::vector<std::string> ids;
        for (const StoredAssistGrant& grant : live) ids.push_back(grant.requestId);
        try {
            health.tunnelUp = measurements->tunnelUp(ids);
            health.assistServerUp = measurements->serverUp();
            health.keptAwake = measurements->keptAwake();
            // Recorded only after all three questions were answered, so other processes do not
            // read back a half-finished measurement.
            PeerFactsStore::recordAssistSubstrate(*health.tunnelUp, health.assistServerUp, health.keptAwake, now, assistDirectory);
        } catch (const std::exception&) {
            // If a later question throws, earlier answers are already in the report. Clearing all
            // three keeps the set from mixing measured and missing facts.
            health.tunnelUp.reset();
            health.assistServerUp.reset();
            health.keptAwake.reset();
        }
    } else if (auto substrate = PeerFactsStore::assistSubstrate(now, assistDirectory)) {
        health.tunnelUp = substrate->tunnelUp;
        health.assistServerUp = substrate->serverUp;
        health.keptAwake = substrate->keptAwake;
    }

    // 6, 7. Instances and the daemon's user service.
    health.appInstanceCount = runningInstanceCount();
    try {
        std::error_code error;
        // The overload with an error code returns false for a missing file instead of throwing;
        // the catch is for what unitPath may raise.
        health.assistAgentInstalled = std::filesystem::is_regular_file(AssistLaunchAgent::unitPath(), error);
    } catch (const std::exception&) {
    }
    health.assistAgentLoaded = AssistLaunchAgent::isLoaded();

    // 8, 9. The last update check: this process's own, else what another process recorded.
    if (auto checked = UpdateCheckClock::lastCheck()) health.lastUpdateCheckUnix = unixSeconds(*checked);
    health.updateAvailable = UpdateCheckClock::updateAvailable();
    // This tests for an absent answer, not for false: when this process has itself found no
    // update, its false stands and the stored record is not read.
    if (!health.updateAvailable) {
        if (auto stored = PeerFactsStore::updateCheck(assistDirectory)) health.updateAvailable = stored->available;
    }

    // 10. Memory: the largest footprint recorded for this computer's app and daemon.
    std::optional<std::int64_t> own;
    // Bytes become whole MiB with the remainder dropped: 314,572,800 bytes give 300, and less than
    // 1,048,576 bytes give 0. Without a reading, own stays absent and the store can still answer
    // from what is recorded.
    if (auto bytes = ProcessMemory::footprintBytes()) own = static_cast<std::int64_t>(*bytes / 1'048'576);
    health.footprintMB = PeerFactsStore::peakFootprintMB(own, role, assistDirectory);

    // 11 to 17.
    health.remoteLoginOn = AssistProvisioner::isRemoteLoginOn();
    health.buildKind = buildKind(bundle, deviceStore);
    try {
        health.useProfile = useProfileTokens();
    } catch (const std::exception&) {
    }
    health.assistHoldReason = AssistHoldReceipt::current(assistDirectory);
    health.updateDeclineReason = PeerFactsStore::updateDecline(assistDirectory);
    // A fault at most 30 minutes old; its grant is not compared with the live ones.
    if (!live.empty()) {
        if (auto fault = AssistTunnelFaultReceipt::current(now, assistDirectory)) health.assistTunnelFault = fault->fault;
    }
    health.trayRunning = isTrayRunning();
    // 18. Whether the desktop grants assist its permissions cannot be asked on Linux: absent.
    return health;
}

}  // namespace vantle::PeerHealthCollector
