#pragma once

// What the recovery lanes share. They answer questions about the personal recovery vault on this
// computer without its key: does a vault exist, which generation is its head and does the head
// manifest on disk hash to the digest the descriptor names, which records does the manifest's
// value-free inventory list and where would each land on restore. Nothing here decrypts,
// authenticates with a key or writes a file; the vault is read where its store keeps it, without
// the store's locks or validation, and every file is read without following a link and within a
// size limit.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantle {

// The facts of one vault folder, read as plain JSON.
struct RecoveryVaultFacts {
    bool present = false;  // vault.json was read and is a JSON object
    std::string path;
    std::optional<std::string> vaultId;
    std::optional<std::int64_t> generation;
    std::optional<std::int64_t> descriptorRevision;
    std::optional<std::string> manifestDigest;
    bool headDigestVerified = false;  // the head manifest was found and hashes to manifestDigest
    // Gathered separately: an entry without a string under the key is skipped in that list only.
    std::vector<std::string> replicaDomainIds;
    std::vector<std::string> replicaDomainKinds;

    static constexpr auto fields() {
        using DocumentFields::field;
        using F = RecoveryVaultFacts;
        return std::make_tuple(field("present", &F::present), field("path", &F::path), field("vaultId", &F::vaultId),
                               field("generation", &F::generation), field("descriptorRevision", &F::descriptorRevision),
                               field("manifestDigest", &F::manifestDigest), field("headDigestVerified", &F::headDigestVerified),
                               field("replicaDomainIds", &F::replicaDomainIds), field("replicaDomainKinds", &F::replicaDomainKinds));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    bool operator==(const RecoveryVaultFacts&) const = default;
};

// One source of the built-in classification catalog.
struct RecoveryCoverageRow {
    std::string sourceId, classification, exportDisposition, destination, issuer, revocationProcedure;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RecoveryCoverageRow;
        return std::make_tuple(field("sourceId", &R::sourceId), field("classification", &R::classification),
                               field("exportDisposition", &R::exportDisposition), field("destination", &R::destination),
                               field("issuer", &R::issuer), field("revocationProcedure", &R::revocationProcedure));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    bool operator==(const RecoveryCoverageRow&) const = default;
};

// One entry of a manifest inventory and where it would land.
struct RecoveryPlanRow {
    std::string sourceId, recordId, classification, contentDisposition, destination;
    std::optional<std::string> manualProcedure;
    // "unclassified-source" or "no-restore-destination": this build cannot place the record.
    std::optional<std::string> refusedReason;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = RecoveryPlanRow;
        return std::make_tuple(field("sourceId", &R::sourceId), field("recordId", &R::recordId),
                               field("classification", &R::classification), field("contentDisposition", &R::contentDisposition),
                               field("destination", &R::destination), field("manualProcedure", &R::manualProcedure),
                               field("refusedReason", &R::refusedReason));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    bool operator==(const RecoveryPlanRow&) const = default;
};

// An outside JSON object carried into a receipt unchanged (keys sorted), or null.
struct RecoveryOpaqueJSON {
    std::optional<nlohmann::json> value;

    // Nothing for no path, a read error, more than maximumBytes, a parse error or a top level
    // that is not an object. Never fails.
    static RecoveryOpaqueJSON read(const std::optional<std::filesystem::path>& path, std::size_t maximumBytes);
    BridgeJSONValue toJSON() const;
    bool operator==(const RecoveryOpaqueJSON& other) const;
};

namespace RecoveryVaultInspector {

inline constexpr std::size_t descriptorMaximumBytes = 65536;
inline constexpr std::size_t manifestMaximumBytes = 1048576;

// Never fails: whatever is missing or malformed shows as absent fields, present false or
// headDigestVerified false.
RecoveryVaultFacts facts(const std::filesystem::path& vault);

// The head manifest `<vault>/manifests/<generation>--<hex>.json` whose bytes hash to the digest
// ("sha256:" and 64 lower-case hex digits, compared exactly), as a JSON object; nothing when it
// cannot be found, read, matched or parsed.
std::optional<nlohmann::json> headManifest(const std::filesystem::path& vault, std::optional<std::int64_t> generation,
                                           const std::optional<std::string>& digest);

// The JSON object of a file read without following a link, at most maximumBytes long (exactly
// that many are accepted); nothing otherwise.
std::optional<nlohmann::json> object(const std::filesystem::path& file, std::size_t maximumBytes);

}  // namespace RecoveryVaultInspector

namespace RecoveryCoverage {

// One row per source declaration of the catalog, in its order.
std::vector<RecoveryCoverageRow> rows();

}  // namespace RecoveryCoverage

namespace RecoveryPlanRows {

// The row of one inventory entry. Strict: RecoveryLanesError::invalid("The recovery vault
// inventory is malformed") when sourceId, recordId, classification or contentDisposition is
// missing or not a string.
RecoveryPlanRow strict(const nlohmann::json& entry);
// The same, nothing for a malformed entry.
std::optional<RecoveryPlanRow> lenient(const nlohmann::json& entry);

// The `inventory` array of a manifest when every element is an object; nothing otherwise.
const nlohmann::json* inventory(const nlohmann::json& manifest);

}  // namespace RecoveryPlanRows

namespace RecoveryLaneArguments {

struct Parsed {
    std::filesystem::path vault;
    std::optional<std::filesystem::path> replicationReceipt;
};

// `[--vault <absolute-path>] [--replication-receipt <absolute-path>]` in either order, each at
// most once. RecoveryLanesError::invalid with the usage text.
Parsed parse(std::vector<std::string> words, std::string_view flag);
// `[--vault <absolute-path>]`: the default vault folder without words.
std::filesystem::path vaultPath(const std::vector<std::string>& words, std::string_view flag);

}  // namespace RecoveryLaneArguments

// The exit statuses the recovery lanes share beside the ones every lane shares (LaneExit).
namespace RecoveryLaneStatus {

inline constexpr int exitNoVault = 2;
inline constexpr int exitPartial = 3;

}  // namespace RecoveryLaneStatus

namespace RecoveryLaneOutput {

inline constexpr std::size_t messageCharacters = 500;

// Writes the receipt (bridge encoder: sorted keys, compact) and a line feed on standard output;
// the write's outcome is not looked at. Throws the encoding error.
void emit(const BridgeJSONValue& receipt);
// Writes the error document of a fixed sentence, whole, and gives the status back.
int fail(std::string_view sentence, int status) noexcept;
// The same for a sentence taken from a thrown error: cut to its first 500 characters.
int failWithError(std::string_view sentence, int status) noexcept;

}  // namespace RecoveryLaneOutput

}  // namespace vantle
