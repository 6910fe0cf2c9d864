#pragma once

// `Vantle --background-update`: one unattended attempt to install a newer signed release while no
// tray app runs, started by the assist tunnel daemon (or by hand). It decides in a fixed order
// whether this computer may update now, records in its peer facts why it declined, and otherwise
// downloads, verifies and hands the release to the update supervisor by the tray app's own road.
// It prints one result document and exits 0 when its status is "ok", 1 otherwise.

#include "Vantle/Update/UpdateModel.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::BackgroundUpdateLane {

inline constexpr std::string_view flag = "--background-update";
inline constexpr std::chrono::seconds networkLimit{120};
inline constexpr std::int64_t failureMemorySeconds = 86400;

enum class Decision {
    notATenantBuild,
    trayOwnsUpdates,
    feedUnavailable,
    upToDate,
    previousAttemptFailed,
    assistActive,
    assistUnreadable,
    install,
};
constexpr auto enumNames(Decision) {
    return std::to_array<EnumName<Decision>>({
        {Decision::notATenantBuild, "notATenantBuild"},
        {Decision::trayOwnsUpdates, "trayOwnsUpdates"},
        {Decision::feedUnavailable, "feedUnavailable"},
        {Decision::upToDate, "upToDate"},
        {Decision::previousAttemptFailed, "previousAttemptFailed"},
        {Decision::assistActive, "assistActive"},
        {Decision::assistUnreadable, "assistUnreadable"},
        {Decision::install, "install"},
    });
}

struct Receipt {
    std::string status = "ok";  // "failed" after a failed install, "error" when the lock cannot be examined
    Decision decision = Decision::feedUnavailable;
    std::string currentVersion;
    std::optional<std::string> offeredVersion;
    std::optional<std::string> transactionId;
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("decision", &Receipt::decision),
                               field("currentVersion", &Receipt::currentVersion), field("offeredVersion", &Receipt::offeredVersion),
                               field("transactionId", &Receipt::transactionId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    int exitStatus() const noexcept { return status == "ok" ? 0 : 1; }
};

// The failure record as this lane reads it: its version and time.
struct RecordedFailure {
    std::string version;
    std::int64_t recordedAtUnix = 0;
};
// Nothing when the file cannot be read, is not an object, or lacks either key in its type.
std::optional<RecordedFailure> readFailure(const std::filesystem::path& receipt) noexcept;

enum class LockOutcome { held, busy, failed };

// This computer's own answers to the update decision, for this lane and the tray app's update
// model alike: a decline recorded in (or cleared from) this computer's peer facts, and whether
// the assist session log lets an update restart the tunnel now.
void recordDeclineInPeerFacts(std::optional<UpdateDeclineReason> reason);
UpdateModel::AssistReadiness assistReadinessOfThisComputer();

struct Ports {
    std::function<std::string()> currentVersion;
    std::function<bool()> isTenantBuild;
    // Takes the single-GUI lock for the rest of the process.
    std::function<LockOutcome()> takeGUILock;
    // The verified manifest of the version endpoint, or nothing.
    std::function<std::optional<ReleaseManifest>()> fetchManifest;
    std::function<void(BridgeDate, bool)> recordCheck;
    std::function<void(std::optional<UpdateDeclineReason>)> recordDecline;
    std::function<UpdateModel::AssistReadiness()> assistReadiness;
    std::function<BridgeDate()> now;
    std::filesystem::path failureReceipt;
    // Whether the privileged step would run without asking anyone for a password (nothing set:
    // it would). Asked once the archive is verified, before the hand-off: the lane has no one to
    // ask.
    std::function<bool()> installRunsUnattended;
    // The download of the manifest's URL into a file of the temporary folder; throws.
    std::function<std::filesystem::path(const std::string& url)> download;
    std::filesystem::path temporaryFolder;
    // The hand-off with callerExits; answers the transaction id or throws.
    std::function<std::string(const std::filesystem::path& archive, const ReleaseManifest& manifest)> handOff;
    std::filesystem::path marker;

    // This process's own: the running bundle, its build kind, the user's GUI lock (given by the
    // entry, which owns it), the release server, the peer facts and the assist session log.
    static Ports ofRunningApp(std::function<LockOutcome()> takeGUILock);
};

// The whole decision and, when it says so, the install.
Receipt attempt(const Ports& ports);

// Runs the lane with the running app's ports and the entry's lock, prints the receipt, and answers
// the exit status.
int run(const std::function<LockOutcome()>& takeGUILock);

}  // namespace vantle::BackgroundUpdateLane
