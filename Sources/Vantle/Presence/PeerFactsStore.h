#pragma once

// The one small file through which the app's processes on this computer leave each other the
// health facts that only one of them can measure: the update checks of the app and of background
// update runs, the update decline reason, each process role's memory footprint, and the tunnel
// daemon's assist substrate. "peer-facts.json" in the assist store folder, changed under its own
// store lock (".peer-facts.lock") and always replaced whole, so the lock-free reads see either the
// old file or the new one. Keys this code does not know survive a change.
//
// Nothing here throws: a failed change writes nothing, a failed read reads as nothing. These are
// diagnostics, and no process may stop working because another left a damaged file.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleRelayProtocol/UpdateDeclineReason.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantle::PeerFactsStore {

inline constexpr std::string_view fileName = "peer-facts.json";
inline constexpr std::string_view lockFileName = ".peer-facts.lock";

enum class Role { app, daemon };

struct UpdateCheck {
    BridgeDate at{};
    bool available = false;
    friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

struct AssistSubstrate {
    bool tunnelUp = false;
    std::optional<bool> serverUp;
    std::optional<bool> keptAwake;
    BridgeDate measuredAt{};
    friend bool operator==(const AssistSubstrate&, const AssistSubstrate&) = default;
};

// An unchanged substrate measurement is written again once the stored one is this old, and a
// stored one older than the freshness limit is not believed.
inline constexpr std::int64_t substrateRefreshSeconds = 120;
inline constexpr std::int64_t substrateFreshSeconds = 300;

// Every operation takes the store's folder; callers pass the default (the assist store folder),
// tests a folder of their own. Nothing when the home cannot be found.
std::optional<std::filesystem::path> defaultDirectory() noexcept;

void recordUpdateCheck(BridgeDate at, bool updateAvailable, const std::filesystem::path& directory) noexcept;
std::optional<UpdateCheck> updateCheck(const std::filesystem::path& directory) noexcept;

// Writes only when the stored reason differs.
void recordUpdateDecline(UpdateDeclineReason reason, const std::filesystem::path& directory) noexcept;
// Writes only when a reason is stored.
void clearUpdateDecline(const std::filesystem::path& directory) noexcept;
std::optional<UpdateDeclineReason> updateDecline(const std::filesystem::path& directory) noexcept;

// Records this process's own footprint for its role (unless the stored one is within 1 MiB) and
// answers the largest footprint known for this computer, own included; nothing when none is known.
std::optional<std::int64_t> peakFootprintMB(std::optional<std::int64_t> ownFootprintMB, Role role,
                                            const std::filesystem::path& directory) noexcept;

// The tunnel daemon's measurement: written at once when it changed, else once the stored one is
// substrateRefreshSeconds old.
void recordAssistSubstrate(bool tunnelUp, std::optional<bool> serverUp, std::optional<bool> keptAwake, BridgeDate now,
                           const std::filesystem::path& directory) noexcept;
// The last measurement while it is at most substrateFreshSeconds old.
std::optional<AssistSubstrate> assistSubstrate(BridgeDate now, const std::filesystem::path& directory) noexcept;

}  // namespace vantle::PeerFactsStore
