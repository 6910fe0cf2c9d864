/*
 * Checks, in memory and without touching a disk, the documents that describe a sync run, and works
 * out which objects still need copying. Each validate() throws on the first rule it finds broken,
 * so the order of its checks decides which message the caller sees. Decoding enforces shapes only,
 * so a decoded manifest or destination has to be validated before its keys and paths are relied
 * on. The built-in configurations live in function-local statics, and the id list and the lookup
 * by id are both derived from that one table.
 */
#include "VantleBulkProtocol/CustomSyncManifest.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"

#include <set>
#include <unordered_set>

namespace vantle {

namespace {

[[noreturn]] void refuse(std::string_view message) { throw BulkProtocolError::invalid(std::string(message)); }

// Counted in graphemes, not bytes: a key of 600 two-byte letters takes 1200 bytes but counts as
// 600 characters, so it passes.
constexpr std::int64_t maximumKeyCharacters = 1024;

}  // namespace

// ---- Objects ---------------------------------------------------------------------------------

bool SyncObjectRef::isContentHash(std::string_view text) noexcept { return Hex::isLowerDigest(text); }

// The order of the tests matters: front() needs a key that isn't empty, and graphemes are counted
// only once the text is known to be valid UTF-8.
void SyncObjectRef::validate() const {
    // ".." anywhere, not only as a whole part: "a..b" is refused as well. A text has no more
    // characters than bytes, so only a longer key's characters are counted.
    if (key.empty() || key.front() == '/' || key.find("..") != std::string::npos || !Unicode::isValidUTF8(key) ||
        (static_cast<std::int64_t>(key.size()) > maximumKeyCharacters &&
         static_cast<std::int64_t>(Unicode::graphemeCount(key)) > maximumKeyCharacters))
        refuse("A sync object key is invalid");
    if (!isContentHash(contentHash)) refuse("A sync object content hash is invalid");
    // Zero passes, since an empty file is a legal object.
    if (size < 0) refuse("A sync object size is invalid");
}

// ---- Manifest --------------------------------------------------------------------------------

SyncManifest::SyncManifest(std::string project, std::string sourceId, BridgeDate createdAt, std::vector<SyncObjectRef> objects,
                           std::vector<std::string> destinationIds)
    : project(std::move(project)), sourceId(std::move(sourceId)), createdAt(createdAt), objects(std::move(objects)),
      destinationIds(std::move(destinationIds)) {}

void SyncManifest::validate() const {
    // The label is an ordinary member that decoding fills from the document, so it can differ from
    // the constant.
    if (schemaVersion != schemaVersionLabel) refuse("Unsupported sync manifest schema");
    if (!AgentGrammar::isIdentifier(project, 128)) refuse("The sync manifest project is invalid");
    if (!AgentGrammar::isIdentifier(sourceId, 128)) refuse("The sync manifest source id is invalid");
    // Duplicates are reported before any key is looked at, malformed ones included.
    std::unordered_set<std::string_view> keys;
    keys.reserve(objects.size());
    // The set holds views into the objects' own keys, which stay put for the length of this call.
    // Keys are compared byte for byte, so "a" and "A" are two objects, while two empty keys are
    // reported as duplicates rather than as invalid.
    for (const SyncObjectRef& object : objects)
        if (!keys.insert(object.key).second) refuse("The sync manifest has duplicate object keys");
    for (const SyncObjectRef& object : objects) object.validate();
    std::set<std::string_view> ids;
    // At least one destination is required, whereas an empty object list is accepted.
    if (destinationIds.empty()) refuse("The sync manifest destination ids are invalid");
    for (const std::string& id : destinationIds)
        if (!AgentGrammar::isIdentifier(id, 64) || !ids.insert(id).second) refuse("The sync manifest destination ids are invalid");
}

// Expects a validated manifest: a key listed twice would be planned twice. With a, b and c in the
// manifest, a present with its listed hash and b with another, upToDateKeys is {a}, mismatchedKeys
// is {b} and toCopy is {b, c}. Keys present only at the destination are ignored, so the plan never
// asks for a deletion.
SyncPlan SyncManifest::resumePlan(const std::map<std::string, std::string>& presentHashes) const {
    SyncPlan plan;
    for (const SyncObjectRef& object : objects) {
        const auto present = presentHashes.find(object.key);
        if (present == presentHashes.end()) {
            plan.toCopy.push_back(object);
        } else if (present->second == object.contentHash) {
            plan.upToDateKeys.push_back(object.key);
        } else {
            // Recorded in both lists, so a caller can tell a replacement from a first copy; adding
            // the two sizes would count this object twice.
            plan.mismatchedKeys.push_back(object.key);
            plan.toCopy.push_back(object);
        }
    }
    return plan;
}

// ---- Destinations ----------------------------------------------------------------------------

// Hand-written: the kind is an object keyed by the kind's name, holding that kind's own members.
BridgeJSONValue SyncDestination::Kind::toJSON() const {
    BridgeJSONValue path = BridgeJSONValue::object();
    path.set("path", BridgeJSONValue(localDirectoryPath));
    BridgeJSONValue kind = BridgeJSONValue::object();
    kind.set("localDirectory", std::move(path));
    return kind;
}

SyncDestination::Kind SyncDestination::Kind::decode(const nlohmann::json& json) {
    // One key naming the kind, whose value holds the kind's own members.
    if (!json.is_object() || json.size() != 1) throw DocumentError(DocumentError::Case::typeMismatch, "kind");
    // With exactly one member allowed, any other kind name fails here, and a second key beside
    // "localDirectory" has already been refused above.
    const nlohmann::json& directory = BridgeJSON::requiredMember(json, "localDirectory");
    if (!directory.is_object()) throw DocumentError(DocumentError::Case::typeMismatch, "localDirectory");
    return Kind{BridgeJSON::requiredString(directory, "path")};
}

void SyncDestination::validate() const {
    if (!AgentGrammar::isIdentifier(id, 64)) refuse("A sync destination id is invalid");
    if (!AgentGrammar::isDisplayText(label, 100)) refuse("A sync destination label is invalid");
    const std::string& path = kind.localDirectoryPath;
    // Only the text is judged; whether the folder exists is not looked at. As with object keys,
    // ".." is refused anywhere, so "/data/a..b" fails too.
    if (path.empty() || path.front() != '/' || path.find("..") != std::string::npos)
        refuse("A sync destination path must be an absolute, non-relative path");
}

// ---- Configurations --------------------------------------------------------------------------

void CustomSyncConfig::validate() const {
    if (!AgentGrammar::isIdentifier(id, 64)) refuse("A sync config id is invalid");
    if (!AgentGrammar::isIdentifier(project, 128)) refuse("A sync config project is invalid");
    if (!AgentGrammar::isDisplayText(displayLabel, 100)) refuse("A sync config label is invalid");
    std::set<std::string_view> ids;
    // Duplicates are looked for before any destination is validated, so they win over a malformed
    // entry. No destinations at all is accepted here, unlike in a manifest.
    for (const SyncDestination& destination : destinations)
        if (!ids.insert(destination.id).second) refuse("A sync config has duplicate destination ids");
    for (const SyncDestination& destination : destinations) destination.validate();
}

// Hands back a copy, so the result stays usable after the configuration is gone. An unknown id
// gives nullopt, not an error.
std::optional<SyncDestination> CustomSyncConfig::destination(std::string_view wanted) const {
    for (const SyncDestination& destination : destinations)
        if (destination.id == wanted) return destination;
    return std::nullopt;
}

const std::vector<CustomSyncConfig>& CustomSyncCatalog::all() {
    // Built once, on first use (a function-local static is initialised once, thread-safely).
    static const std::vector<CustomSyncConfig> configs = {
        CustomSyncConfig{std::string(builtInConfigID),
                         "archive",
                         "Off-site archive",
                         {SyncDestination{"external-drive", SyncDestination::Kind{"/media/vantle-offsite"},
                                          "External drive (placeholder until a command declares it)"}}},
    };
    return configs;
}

// Built from all() on first use, in the same order, so the two lists can't drift apart.
const std::vector<std::string>& CustomSyncCatalog::ids() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const CustomSyncConfig& config : all()) result.push_back(config.id);
        return result;
    }();
    return names;
}

// The reference points into the static table and stays valid until the program's statics are
// destroyed. The function can end without a return because refuse() never comes back.
const CustomSyncConfig& CustomSyncCatalog::config(std::string_view id) {
    for (const CustomSyncConfig& config : all())
        if (config.id == id) return config;
    std::string expected;
    // The separator goes before every name but the first: "a" and "b" give "a, b".
    for (const std::string& name : ids()) expected += (expected.empty() ? "" : ", ") + name;
    refuse("Unknown sync config '" + std::string(id) + "'; expected one of: " + expected);
}

}  // namespace vantle
