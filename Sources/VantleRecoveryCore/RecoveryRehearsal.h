#pragma once

// A rehearsal of the whole recovery cycle on synthetic data: in a scratch folder the caller gives
// (and later removes), a throwaway vault of three made-up records under fresh secrets is sealed
// into a vault store, reopened from disk with the throwaway phrase alone, and its records decoded
// again. No live credential, device identity, item, registry or replica folder is touched: only
// the scratch folder's "vault" store is written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantle {

struct RecoveryRehearsalOutcome {
    std::string syntheticVaultId;
    std::int64_t generation = 0;
    std::vector<std::string> sourceIds;          // all three synthetic records, ascending
    std::vector<std::string> restoredSourceIds;  // decoded from the sealed snapshot, ascending
    bool roundTripMatched = false;
    bool operator==(const RecoveryRehearsalOutcome& other) const = default;
};

namespace RecoveryRehearsal {

// Creates the folder (0700, with missing parents) when absent and rehearses in its "vault"
// subfolder. Every step's error passes through; files already written stay. A round trip that
// does not match is reported in the outcome, not thrown.
RecoveryRehearsalOutcome run(const std::filesystem::path& scratchFolder);

}  // namespace RecoveryRehearsal

}  // namespace vantle
