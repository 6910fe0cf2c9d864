#pragma once

// This computer's memory of what it last heard from each peer device: observations.json in
// ~/.local/share/Vantle/Presence/v1 (folder 0700, file 0600), kept 450 s. The app's presence
// loop, the presence and peer-status lanes and the tunnel daemon all merge into the one file,
// each under the assist store lock named "observations", which excludes the other processes and
// the other threads of this one for the whole read, merge and write.

#include "VantleRelayProtocol/PresenceAggregation.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace vantle {

class PresenceObservationLedger {
public:
    static constexpr std::chrono::seconds retention{450};
    static constexpr std::string_view lockName = "observations";
    static constexpr std::string_view fileName = "observations.json";

    // No file is touched here. Without a folder, the default one.
    explicit PresenceObservationLedger(std::optional<std::filesystem::path> directory = std::nullopt);

    // ~/.local/share/Vantle/Presence/v1. Throws UserFoldersError when there is no home.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path file() const { return directory_ / fileName; }

    // Merges the observations into the file and returns its whole content after the merge. An
    // unchanged content is not written again; a file that does not decode counts as empty and
    // is replaced. Throws the folder's, the lock's, the read's and the write's errors.
    std::vector<PresenceDeviceObservation> merge(const std::vector<PresenceDeviceObservation>& observations, BridgeDate now) const;

    // Drops what is more than 450 s old (future dates stay), keeps one observation per group and
    // device (a later one replaces an earlier only when strictly newer), sorted by group and then
    // device, by code point.
    static std::vector<PresenceDeviceObservation> merged(const std::vector<PresenceDeviceObservation>& observations, BridgeDate now);

private:
    std::filesystem::path directory_;
};

}  // namespace vantle
