/*
 * Carries one update attempt from its inputs to an exit status. `attempt` takes the GUI lock,
 * reads the feed, the failure receipt and the assist state through `Ports`, and settles on one
 * decision; only when no decline applies does it call `install`, which downloads, stages, checks
 * and hands off the archive, then leaves the marker. A failed install is remembered in the failure
 * receipt, which the next attempt reads back. `Ports::ofRunningApp` binds the real sources, and
 * `run` prints the receipt.
 */
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"

#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Presence/PeerFactsStore.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/UpdateCheckClock.h"
#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "Vantle/Update/UpdateHandoff.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "Vantle/UpdateLanes/BackgroundInstallMarker.h"

#include <nlohmann/json.hpp>

namespace vantle::BackgroundUpdateLane {

namespace {

// Fractions are dropped, so the result can be subtracted from the whole seconds of a failure
// record.
std::int64_t unixOf(BridgeDate at) { return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count(); }

// Built at the first call and shared for the rest of the process. The response limit is 512 << 20,
// that is 536,870,912 bytes.
HTTPSession& artifactSession() {
    static HTTPSession session([] {
        VantleHTTP::Configuration configuration = VantleHTTP::configuration();
        configuration.requestTimeout = networkLimit;
        configuration.maximumResponseBytes = std::size_t{512} << 20;
        return configuration;
    }());
    return session;
}

// An `UpdateError` passes through with its own case, and other standard exceptions are turned into
// one, so the failure that `attempt` records has an update case either way.
std::filesystem::path downloadInto(const std::filesystem::path& temporaryFolder, const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.timeout = networkLimit;
    try {
        return AppUpdater::downloadNetworkArtifact([](const HTTPRequest& streamed) { return artifactSession().perform(streamed); },
                                                   std::move(request), temporaryFolder)
            .file;
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception&) {
        // No bytes within the bound: the attempt failed as a download that proved nothing.
        throw UpdateError(UpdateError::Case::artifactIntegrityRejected);
    }
}

// Returns the transaction id, or throws after cleaning up. Before staging succeeds the download
// itself has to be removed; from then on `staged` is what must be discarded on each way out.
std::string install(const Ports& ports, const ReleaseManifest& manifest) {
    if (!manifest.url.starts_with("https://")) throw UpdateError(UpdateError::Case::manifestRejected);
    const std::filesystem::path download = ports.download(manifest.url);
    AppUpdater::StagedNetworkArtifact staged;
    try {
        staged = AppUpdater::stageNetworkDownload(download, ports.temporaryFolder);
    } catch (...) {
        // Removal goes through a handle on the parent folder. If that folder cannot be opened, the
        // removal is skipped and the staging error still reaches the caller.
        if (auto folder = FolderHandle::open(download.parent_path())) folder->removeTree(download.filename().string());
        throw;
    }
    std::string transactionId;
    try {
        // The digest comes first, so an archive that does not match the manifest gets neither to
        // the password question nor to the hand-off.
        AppUpdater::verifyArtifactDigest(staged.zip, manifest.sha256);
        // The supervisor would ask for a password no one is there to give.
        if (ports.installRunsUnattended && !ports.installRunsUnattended()) throw UpdateError(UpdateError::Case::installNeedsAuthentication);
        transactionId = ports.handOff(staged.zip, manifest);
    } catch (...) {
        staged.discard();
        throw;
    }
    // By now the update has been handed off. An exception leaving here would make `attempt` record
    // a failed install and hold this version back for a day, so a marker that cannot be written is
    // ignored.
    try {
        BackgroundInstallMarker::write(transactionId, ports.now(), ports.marker);
    } catch (...) {
        // Without the marker the installed copy simply stays running after its launch.
    }
    // The hand-off receives the path of the staged archive, so the staging may only go once that
    // call has returned.
    staged.discard();
    return transactionId;
}

}  // namespace

// `attempt` takes an empty answer as no remembered failure, so a damaged receipt does not hold an
// update back.
std::optional<RecordedFailure> readFailure(const std::filesystem::path& receipt) noexcept {
    try {
        const auto bytes = UpdateFailureReceipt::readRecord(receipt);
        if (!bytes) return std::nullopt;
        const auto record = nlohmann::json::parse(bytes->begin(), bytes->end());
        // Both keys are checked for presence and type before use: a time written as 1.5 or as a
        // string makes the whole record count as absent.
        if (!record.is_object() || !record.contains("version") || !record.at("version").is_string() || !record.contains("recordedAtUnix") ||
            !record.at("recordedAtUnix").is_number_integer())
            return std::nullopt;
        return RecordedFailure{record.at("version").get<std::string>(), record.at("recordedAtUnix").get<std::int64_t>()};
    } catch (...) {
        return std::nullopt;
    }
}

// Declines are returned from top to bottom, the first match winning. Build kind and lock come
// before the feed, so a computer whose tray app is running neither fetches a manifest nor records
// a check.
Receipt attempt(const Ports& ports) {
    Receipt receipt;
    // Filled in first, so that the early returns carry it too.
    receipt.currentVersion = ports.currentVersion();
    if (!ports.isTenantBuild()) {
        receipt.decision = Decision::notATenantBuild;
        return receipt;
    }
    // Only `held` goes on. `busy` keeps the status "ok" and so exits 0, while `failed` gives the
    // same decision with the status "error" and exits 1.
    switch (ports.takeGUILock()) {
    case LockOutcome::held: break;
    case LockOutcome::busy: receipt.decision = Decision::trayOwnsUpdates; return receipt;
    case LockOutcome::failed:
        receipt.status = "error";
        receipt.decision = Decision::trayOwnsUpdates;
        return receipt;
    }

    // Every input is read before any decision, so their order alone decides which decline wins.
    const std::optional<ReleaseManifest> manifest = ports.fetchManifest();
    const BridgeDate now = ports.now();
    // Recorded only for a manifest that was fetched and verified; a failed fetch leaves the last
    // check as it was.
    if (manifest) ports.recordCheck(now, AppUpdater::isUpgrade(receipt.currentVersion, manifest->version));
    const std::optional<RecordedFailure> failure = readFailure(ports.failureReceipt);
    const UpdateModel::AssistReadiness readiness = ports.assistReadiness();

    // The recorded decline is left alone here, because without a manifest nothing new is known
    // about it.
    if (!manifest) {
        receipt.decision = Decision::feedUnavailable;
        return receipt;
    }
    receipt.offeredVersion = manifest->version;
    if (!AppUpdater::isUpgrade(receipt.currentVersion, manifest->version)) {
        ports.recordDecline(std::nullopt);
        receipt.decision = Decision::upToDate;
        return receipt;
    }
    // A failure recorded in the future counts as recent: a clock set back must not retry at once.
    if (failure && failure->version == manifest->version && unixOf(now) - failure->recordedAtUnix < failureMemorySeconds) {
        // With a failure recorded at 1,000,000, a run at 1,050,000 is 50,000 s later and declines;
        // at 1,086,400 the difference equals the limit of 86,400 and the attempt goes ahead. A
        // failure of another version does not count.
        ports.recordDecline(UpdateDeclineReason::previousAttemptFailed);
        receipt.decision = Decision::previousAttemptFailed;
        return receipt;
    }
    if (readiness == UpdateModel::AssistReadiness::sessionOpen) {
        ports.recordDecline(UpdateDeclineReason::assistActive);
        receipt.decision = Decision::assistActive;
        return receipt;
    }
    if (readiness == UpdateModel::AssistReadiness::unverifiable) {
        ports.recordDecline(UpdateDeclineReason::assistStateUnreadable);
        receipt.decision = Decision::assistUnreadable;
        return receipt;
    }
    // An earlier decline must not outlive the decision to install. If the install then fails, the
    // failure receipt tells of it instead.
    ports.recordDecline(std::nullopt);
    receipt.decision = Decision::install;
    try {
        receipt.transactionId = install(ports, *manifest);
    } catch (...) {
        // The time is read again because the download may have taken long, and the offered version
        // is stored because the next attempt compares against it. The decision stays `install`;
        // only the status changes, which makes the exit status 1.
        AppUpdater::recordFailure(std::current_exception(), manifest->version, ports.now(), ports.failureReceipt);
        receipt.status = "failed";
    }
    return receipt;
}

// Without a peer facts folder the decline is dropped silently and the attempt goes on.
void recordDeclineInPeerFacts(std::optional<UpdateDeclineReason> reason) {
    const auto folder = PeerFactsStore::defaultDirectory();
    if (!folder) return;
    if (reason) {
        PeerFactsStore::recordUpdateDecline(*reason, *folder);
    } else {
        PeerFactsStore::clearUpdateDecline(*folder);
    }
}

// An unreadable log leaves the switch and ends as `unverifiable`, so doubt about an open session
// makes `attempt` decline.
UpdateModel::AssistReadiness assistReadinessOfThisComputer() {
    AssistSessionLogStore sessions(std::nullopt);
    switch (AssistTunnelDaemon::assistUpdateReadiness(sessions)) {
    case AssistTunnelDaemon::Readiness::ready: return UpdateModel::AssistReadiness::ready;
    case AssistTunnelDaemon::Readiness::sessionOpen: return UpdateModel::AssistReadiness::sessionOpen;
    case AssistTunnelDaemon::Readiness::logUnreadable: break;
    }
    return UpdateModel::AssistReadiness::unverifiable;
}

// The paths and the temporary folder are fixed here, while version, build kind, feed and clock are
// asked each time their port is called.
Ports Ports::ofRunningApp(std::function<LockOutcome()> takeGUILock) {
    Ports ports;
    ports.currentVersion = [] { return AppUpdater::bundleVersion(Locations::mainBundlePath()).value_or("?"); };
    ports.isTenantBuild = [] { return PeerHealthCollector::detectedBuildKind() == PeerHealth::BuildKind::tenant; };
    ports.takeGUILock = std::move(takeGUILock);
    ports.fetchManifest = []() -> std::optional<ReleaseManifest> {
        const auto address = AppUpdater::versionURL(AppUpdater::releaseBaseURL());
        // No address gives the same empty answer as a failed fetch, so both end as
        // `feedUnavailable`.
        if (!address) return std::nullopt;
        return ReleaseFeed::fetchVerified(ReleaseFeed::sharedSession(), *address, networkLimit, ReleaseTrust::builtInKey());
    };
    ports.recordCheck = [](BridgeDate at, bool available) { UpdateCheckClock::record(at, available); };
    ports.recordDecline = recordDeclineInPeerFacts;
    ports.assistReadiness = assistReadinessOfThisComputer;
    ports.now = [] { return Clock::system().now(); };
    ports.failureReceipt = AppUpdater::failureReceiptPath();
    const AppUpdater::Environment environment = AppUpdater::Environment::ofRunningApp();
    ports.temporaryFolder = environment.temporaryFolder;
    ports.installRunsUnattended = PrivateUpdateSupervisor::stepRunsWithoutAsking;
    // The folder is captured by value, because `environment` ends with this function while the
    // port lives on.
    ports.download = [folder = environment.temporaryFolder](const std::string& url) { return downloadInto(folder, url); };
    ports.handOff = [](const std::filesystem::path& archive, const ReleaseManifest& manifest) {
        return AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::callerExits,
                                                AppUpdater::Environment::ofRunningApp(), {});
    };
    ports.marker = BackgroundInstallMarker::defaultPath();
    return ports;
}

// The attempt is over before anything is printed, so trouble with the output cannot change the
// exit status.
int run(const std::function<LockOutcome()>& takeGUILock) {
    const Receipt receipt = attempt(Ports::ofRunningApp(takeGUILock));
    try {
        (void)OperatorLaneOutput::emitLine(BridgeJSON::encodeString(receipt.toJSON()));
    } catch (const std::exception&) {
        // Nothing printed; the status still follows the receipt.
    }
    return receipt.exitStatus();
}

}  // namespace vantle::BackgroundUpdateLane
