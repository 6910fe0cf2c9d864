/*
 * Reads a vault folder as plain JSON and shapes the result into the values the recovery lanes
 * report. A lane's words go through parse to a vault path. facts reads vault.json there and hands
 * the head's generation and digest to headManifest, and inventory with strict or lenient turns a
 * manifest's entries into plan rows. Read failures become absent values, while bad arguments and
 * strict rows throw RecoveryLanesError. The functions share no mutable state, but member and
 * inventory return pointers into the caller's JSON, which must outlive them.
 */
#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Recovery/Lanes/RecoveryLanesError.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryStoreLocation.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// Cut off a manifest digest to get the hex that names the manifest file; the digest in the facts
// keeps it.
constexpr std::string_view digestPrefix = "sha256:";
constexpr std::string_view malformedInventory = "The recovery vault inventory is malformed";

// A whole JSON number that fits 64 bits, as an integer.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // The parser stores non-negative whole numbers as unsigned, and is_number_integer is true for
    // both kinds, so this branch takes the negative ones. From parsed text, -1 returns here and 7
    // on the next test, while 9223372036854775808 and 3.0 give nothing.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    return std::nullopt;
}

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Needs the exact stored type, so a null or a string where an array is expected counts as missing.
// The pointer refers into object and is valid only while object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key, nlohmann::json::value_t type) {
    const auto found = object.find(key);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

// An outside value as the bridge writer takes it: integers stay integers, fractions numbers.
// Hand-written: an outside document has no fields of its own; it is carried member by member.
BridgeJSONValue bridgeValue(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return nullptr;
    case nlohmann::json::value_t::boolean: return BridgeJSONValue(value.get<bool>());
    case nlohmann::json::value_t::number_integer: return BridgeJSONValue(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return BridgeJSONValue(static_cast<std::int64_t>(number));
        // Above the signed range the number survives only as the nearest double:
        // 18446744073709551615 becomes 18446744073709551616.
        return BridgeJSONValue(static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_float: return BridgeJSONValue(value.get<double>());
    case nlohmann::json::value_t::string: return BridgeJSONValue(value.get<std::string>());
    // JSON text has no binary form, so a parsed document never gets here; the case keeps the
    // switch complete.
    case nlohmann::json::value_t::binary: return nullptr;
    case nlohmann::json::value_t::array: {
        BridgeJSONValue array = BridgeJSONValue::array();
        for (const nlohmann::json& element : value) array.append(bridgeValue(element));
        return array;
    }
    case nlohmann::json::value_t::object: {
        BridgeJSONValue object = BridgeJSONValue::object();
        for (const auto& [key, element] : value.items()) object.set(key, bridgeValue(element));
        return object;
    }
    }
    return nullptr;
}

// Works on the text alone: nothing is looked up on disk and links are not resolved.
// "/data/x/../vault//" becomes "/data/vault/" and then "/data/vault"; the size test keeps "/" from
// being trimmed to nothing.
std::string standardised(const std::string& text) {
    std::string normal = fs::path(text).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace

RecoveryOpaqueJSON RecoveryOpaqueJSON::read(const std::optional<fs::path>& path, std::size_t maximumBytes) {
    // No path and an unreadable file both end as an empty value, so a receipt shows null for
    // either.
    if (!path) return {};
    return {RecoveryVaultInspector::object(*path, maximumBytes)};
}

BridgeJSONValue RecoveryOpaqueJSON::toJSON() const {
    if (!value) return nullptr;
    try {
        return bridgeValue(*value);
    } catch (...) {
        return nullptr;
    }
}

bool RecoveryOpaqueJSON::operator==(const RecoveryOpaqueJSON& other) const {
    // Two empty values are equal, and an empty one never equals a filled one.
    if (!value || !other.value) return !value && !other.value;
    try {
        // Compares the encoded text, where keys are sorted, so the order of members in the source
        // files makes no difference. If encoding throws, the values count as unequal.
        return BridgeJSON::encode(toJSON()) == BridgeJSON::encode(other.toJSON());
    } catch (...) {
        return false;
    }
}

namespace RecoveryVaultInspector {

namespace {

// The bytes as one JSON object; nothing for anything else.
std::optional<nlohmann::json> objectOf(const Bytes& bytes) {
    // The final false turns parse exceptions off: bad text comes back as a discarded value, tested
    // on the next line.
    nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

std::optional<nlohmann::json> object(const fs::path& file, std::size_t maximumBytes) {
    try {
        // An empty result and a thrown error both end as nothing, so a caller cannot tell a
        // missing file from one that is too large or unreadable.
        const std::optional<Bytes> bytes = readPlainFile(file, maximumBytes);
        if (!bytes) return std::nullopt;
        return objectOf(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> headManifest(const fs::path& vault, std::optional<std::int64_t> generation,
                                           const std::optional<std::string>& digest) {
    // The prefix is checked before the substr below, which would otherwise cut seven characters
    // off any text.
    if (!generation || !digest || !digest->starts_with(digestPrefix)) return std::nullopt;
    const std::string hex = digest->substr(digestPrefix.size());
    // The hex part names a file: anything but its own digits never matches a hash anyway, and is
    // refused before it becomes part of a path.
    if (!Hex::isLowerDigest(hex)) return std::nullopt;
    try {
        const fs::path file = vault / "manifests" / (std::to_string(*generation) + "--" + hex + ".json");
        const std::optional<Bytes> bytes = readPlainFile(file, manifestMaximumBytes);
        if (!bytes) return std::nullopt;
        // The hash covers the raw bytes, so a manifest with the same members but different spacing
        // does not match.
        const Sha256Digest hash = Sha256::hash(*bytes);
        if (Hex::encode(ByteView(hash.data(), hash.size())) != hex) return std::nullopt;
        // Parses the same buffer that was hashed, not a second read, so a file replaced in between
        // cannot slip in unhashed content.
        return objectOf(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

RecoveryVaultFacts facts(const fs::path& vault) {
    RecoveryVaultFacts facts;
    facts.path = vault.string();
    const std::optional<nlohmann::json> descriptor = object(vault / "vault.json", descriptorMaximumBytes);
    // Without a readable descriptor the facts keep only the path; every other field stays at its
    // default.
    if (!descriptor) return facts;
    facts.present = true;
    if (const nlohmann::json* head = member(*descriptor, "currentHead", nlohmann::json::value_t::object)) {
        facts.generation = integerMember(*head, "generation");
        facts.manifestDigest = stringMember(*head, "manifestDigest");
    }
    facts.vaultId = stringMember(*descriptor, "vaultId");
    facts.descriptorRevision = integerMember(*descriptor, "descriptorRevision");
    // Also false when currentHead or one of its two members is absent, since headManifest then
    // gets an empty argument, and when the bytes match the digest but are not a JSON object.
    facts.headDigestVerified = headManifest(vault, facts.generation, facts.manifestDigest).has_value();
    // The two lists can differ in length, so their positions must not be paired. Entries
    // {"replicaDomainId":"a"} and {"replicaDomainId":"b","domainKind":"k"} give the ids a, b and
    // the single kind k.
    if (const nlohmann::json* replicas = member(*descriptor, "replicas", nlohmann::json::value_t::array)) {
        for (const nlohmann::json& entry : *replicas)
            if (entry.is_object())
                if (std::optional<std::string> id = stringMember(entry, "replicaDomainId")) facts.replicaDomainIds.push_back(*id);
        for (const nlohmann::json& entry : *replicas)
            if (entry.is_object())
                if (std::optional<std::string> kind = stringMember(entry, "domainKind")) facts.replicaDomainKinds.push_back(*kind);
    }
    return facts;
}

}  // namespace RecoveryVaultInspector

namespace RecoveryCoverage {

std::vector<RecoveryCoverageRow> rows() {
    std::vector<RecoveryCoverageRow> rows;
    for (const RecoverySourceDeclaration& declaration : RecoveryClassificationCatalog::document().declarations()) {
        std::string destination;
        // A source whose destination lookup throws is listed as excluded, so one such source does
        // not cost the whole table.
        try {
            destination = std::string(rawValue(RecoveryClassificationCatalog::destinationKind(declaration.sourceId())));
        } catch (...) {
            destination = std::string(rawValue(RecoveryRestoreDestinationKind::excluded));
        }
        rows.push_back({declaration.sourceId(), std::string(rawValue(declaration.classification())),
                        std::string(rawValue(declaration.exportDisposition())), std::move(destination), declaration.issuer(),
                        declaration.revocationProcedure()});
    }
    return rows;
}

}  // namespace RecoveryCoverage

namespace RecoveryPlanRows {

std::optional<RecoveryPlanRow> lenient(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    // These four strings are copied from the manifest as they stand. Only the source id is looked
    // up in the catalog, so a classification that differs from the catalog's is still the one
    // shown.
    std::optional<std::string> sourceId = stringMember(entry, "sourceId");
    std::optional<std::string> recordId = stringMember(entry, "recordId");
    std::optional<std::string> classification = stringMember(entry, "classification");
    std::optional<std::string> contentDisposition = stringMember(entry, "contentDisposition");
    if (!sourceId || !recordId || !classification || !contentDisposition) return std::nullopt;

    std::optional<std::string> procedure;
    // A source id whose declaration lookup throws still gets a row, just without a procedure.
    try {
        procedure = RecoveryClassificationCatalog::declaration(*sourceId).revocationProcedure();
    } catch (...) {
    }
    // Decides between three outcomes: a destination kind, an exclusion by classification, or a
    // refusal that ends up in refusedReason.
    const RecoveryRecordCompatibility compatibility = RecoveryClassificationCatalog::compatibility(*sourceId);

    // Filled by position, and the first five members are all strings, so a changed order in
    // RecoveryPlanRow would still compile and put values under the wrong keys. The destination
    // starts as excluded and stays so unless a kind is found.
    RecoveryPlanRow row{
        *sourceId,    *recordId,   *classification, *contentDisposition, std::string(rawValue(RecoveryRestoreDestinationKind::excluded)),
        std::nullopt, std::nullopt};
    if (const std::optional<RecoveryRestoreDestinationKind> kind = compatibility.destinationKind()) {
        row.destination = std::string(rawValue(*kind));
        // A record that has a place to land needs no manual step, so the procedure is given only
        // for an excluded one.
        if (*kind == RecoveryRestoreDestinationKind::excluded) row.manualProcedure = procedure;
        return row;
    }
    row.manualProcedure = procedure;
    const std::optional<RecoveryRestoreRefusalReason> reason = compatibility.refusalReason();
    // A source whose classification keeps it out of recovery is excluded, not refused: this
    // build places it where it belongs, nowhere.
    if (reason && *reason != RecoveryRestoreRefusalReason::classificationExcludesRestore)
        row.refusedReason = std::string(rawValue(*reason));
    return row;
}

RecoveryPlanRow strict(const nlohmann::json& entry) {
    std::optional<RecoveryPlanRow> row = lenient(entry);
    if (!row) throw RecoveryLanesError::invalid(std::string(malformedInventory));
    return *std::move(row);
}

// One element that is not an object rejects the whole list. An empty array still gives a pointer,
// so a manifest with no records differs from a malformed one. The pointer refers into manifest,
// which the caller must keep alive.
const nlohmann::json* inventory(const nlohmann::json& manifest) {
    const nlohmann::json* entries = member(manifest, "inventory", nlohmann::json::value_t::array);
    if (entries == nullptr) return nullptr;
    for (const nlohmann::json& entry : *entries)
        if (!entry.is_object()) return nullptr;
    return entries;
}

}  // namespace RecoveryPlanRows

namespace RecoveryLaneArguments {

fs::path vaultPath(const std::vector<std::string>& words, std::string_view flag) {
    if (words.empty()) {
        const std::optional<fs::path> local = RecoveryStoreLocation::localVaultPath();
        if (!local) throw RecoveryLanesError::invalid("This computer has no data folder for recovery");
        return *local;
    }
    // Exactly one pair is accepted: "--vault vaults/a" fails for lack of a leading slash, and a
    // repeated "--vault" fails on the word count.
    if (words.size() == 2 && words[0] == "--vault" && words[1].starts_with('/')) return standardised(words[1]);
    throw RecoveryLanesError::invalid("Usage: Vantle " + std::string(flag) + " [--vault <absolute-path>]");
}

Parsed parse(std::vector<std::string> words, std::string_view flag) {
    Parsed parsed;
    // Takes out the receipt pair wherever it stands and leaves the rest to vaultPath, which is why
    // either order works: "--replication-receipt /r.json --vault /v" leaves "--vault /v". A second
    // receipt option stays in the words and makes vaultPath throw.
    const auto option = std::find(words.begin(), words.end(), "--replication-receipt");
    if (option != words.end()) {
        const auto value = std::next(option);
        // The end test must come first, because the option may be the last word and there is then
        // no value to look at.
        if (value == words.end() || !value->starts_with('/'))
            throw RecoveryLanesError::invalid("Usage: Vantle " + std::string(flag) +
                                              " [--vault <absolute-path>] [--replication-receipt <absolute-path>]");
        // Copied before the erase, which invalidates both iterators.
        parsed.replicationReceipt = standardised(*value);
        words.erase(option, std::next(value));
    }
    parsed.vault = vaultPath(words, flag);
    return parsed;
}

}  // namespace RecoveryLaneArguments

namespace RecoveryLaneOutput {

void emit(const BridgeJSONValue& receipt) { OperatorLaneOutput::emit(receipt); }

int fail(std::string_view sentence, int status) noexcept { return OperatorLaneOutput::fail(sentence, status); }

int failWithError(std::string_view sentence, int status) noexcept {
    // Cutting the sentence can throw, and an exception leaving a noexcept function would end the
    // process. The fixed sentence takes its place and the caller's status is kept.
    try {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(sentence, messageCharacters), status);
    } catch (...) {
        return OperatorLaneOutput::fail("Could not encode command result", status);
    }
}

}  // namespace RecoveryLaneOutput

}  // namespace vantle
