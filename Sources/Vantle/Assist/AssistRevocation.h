#pragma once

// Withdrawing every assist access this computer granted, in one step: each recorded grant with
// its tunnel and its admitted key, every tunnel the calling process keeps, and the tunnel
// daemon's service. Nothing stops it: every step is tried, and the receipt says what stands at the
// end. Approving a new request installs the daemon again.
//
// The lane --assist-revoke-all prints the receipt as one JSON line and exits 0; the settings'
// "Stop Being Reachable…" runs the same revocation in the app.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace AssistRevocation {

inline constexpr std::string_view note =
    "Assisted access is fully revoked on this computer. Approving a new request reinstalls the tunnel agent.";

struct Receipt {
    std::string status = "ok";
    BridgeDate generatedAt{};
    std::vector<std::string> revokedGrantIds;  // every grant read, in file order
    std::int64_t operatorKeysRemoved = 0;      // grants whose admitted key was there before and gone after
    bool launchAgentUninstalled = false;       // no daemon unit and no supervisor record left
    std::string noteText{note};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("generatedAt", &Receipt::generatedAt),
                               field("revokedGrantIds", &Receipt::revokedGrantIds),
                               field("operatorKeysRemoved", &Receipt::operatorKeysRemoved),
                               field("launchAgentUninstalled", &Receipt::launchAgentUninstalled), field("note", &Receipt::noteText));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// One grant's side on this computer: its tunnel in this process, its admitted key and its record;
// a step that fails is skipped and the next one still runs. Sends nothing to the peer. Never throws.
void revokeGrant(const std::string& grantId, const std::optional<std::filesystem::path>& directory = std::nullopt);

// Without a folder, the grants and keys are the protected ones (AssistTrustFolder::assist()). Never throws.
Receipt revokeAll(BridgeDate now, const std::optional<std::filesystem::path>& directory = std::nullopt);

}  // namespace AssistRevocation

namespace AssistRevokeAllLane {

inline constexpr std::string_view flag = "--assist-revoke-all";

// Prints the receipt of a revocation stamped now and answers 0, whatever the arguments after the flag.
int run(const std::vector<std::string>& arguments);

}  // namespace AssistRevokeAllLane

}  // namespace vantle
