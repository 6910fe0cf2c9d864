/*
 * Turns the bytes of an agent's bulk plan into a typed request, judges it, gives it a digest, and
 * checks the resolved plan that carries such a digest. Data passes through two stages that fail
 * differently: parse() throws at the first structural fault, while staticRejections() works on an
 * already typed plan and gathers its findings in a list. The digest is taken from the typed plan,
 * not from the input bytes, so parsing has to come first. The exclusion policy is consulted for
 * every row during the static checks. The resolved plan has a separate validate(), which stops at
 * the first fault and must be called explicitly, since neither construction nor decoding runs it.
 */
#include "VantleBulkProtocol/BulkHandoffPlan.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleCredentialProofs/Plans/PlanDocumentDiagnosis.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <unordered_set>

namespace vantle {

namespace {

// Shared by the value-free check and the member diagnosis, so that both name the document in the
// same words.
constexpr std::string_view planSubject = "bulk plan";

using PlanDocumentDiagnosis::DecodingFailure;
using PlanDocumentDiagnosis::ExpectedType;
using PlanDocumentDiagnosis::PathElement;

// Being noreturn, it lets readPath() and fail() end in a refusal without a return value, and lets
// required() dereference its iterator right after the checks.
[[noreturn]] void refusePlan(std::string message) { throw BulkProtocolError::invalid(std::move(message)); }

// The typed members of one object of the plan, each refusal one sentence naming its place from
// the document's root.
class Members {
public:
    // Keeps only a reference to the object, so the parsed document must outlive this reader; the
    // path is owned. An empty path stands for the document's root.
    Members(const nlohmann::json& object, std::vector<PathElement> path) : object_(object), path_(std::move(path)) {}

    std::string requiredString(std::string_view key) const { return required(key, ExpectedType::string).get<std::string>(); }
    // Absent and null both give nullopt, but a member of another type is still refused: a
    // replaceKeyId of 12 does not pass as "none given".
    std::optional<std::string> optionalString(std::string_view key) const {
        const nlohmann::json* member = optional(key, ExpectedType::string);
        return member ? std::optional(member->get<std::string>()) : std::nullopt;
    }
    // Absent, null and false all read as false, so these three spellings lead to the same typed
    // plan and the same digest.
    bool flag(std::string_view key) const {
        const nlohmann::json* member = optional(key, ExpectedType::boolean);
        return member && member->get<bool>();
    }
    // The refusal names the place and the accepted names but does not repeat the text it was
    // given. For the third row the place is 'rows[2].consumerReadPath'.
    BulkHandoffConsumerReadPath readPath(std::string_view key) const {
        const std::string raw = requiredString(key);
        if (const auto path = fromRawValue<BulkHandoffConsumerReadPath>(raw)) return *path;
        refusePlan("'" + place(key) + "' in the bulk plan must be one of governed, app-settings or undetermined");
    }
    const nlohmann::json* optionalObject(std::string_view key) const { return optional(key, ExpectedType::other); }
    // Works on a copy of the path, so one reader can name many members without its own path
    // growing.
    std::string place(std::string_view key) const {
        std::vector<PathElement> path = path_;
        path.emplace_back(std::string(key));
        return PlanDocumentDiagnosis::path(path);
    }

private:
    // The order of the three tests matters: the iterator may be dereferenced only once the member
    // is known to exist, and null is tested before the type so that it is reported as a missing
    // value rather than as a wrong type.
    const nlohmann::json& required(std::string_view key, ExpectedType expected) const {
        const auto found = object_.find(key);
        if (found == object_.end()) fail(DecodingFailure::Kind::keyNotFound, key, expected);
        if (found->is_null()) fail(DecodingFailure::Kind::valueNotFound, key, expected);
        if (!matches(*found, expected)) fail(DecodingFailure::Kind::typeMismatch, key, expected);
        return *found;
    }
    // Nothing for a missing or null member, as an optional member decodes.
    const nlohmann::json* optional(std::string_view key, ExpectedType expected) const {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) return nullptr;
        if (!matches(*found, expected)) fail(DecodingFailure::Kind::typeMismatch, key, expected);
        return &*found;
    }
    // The category "other" means an object here, which is what optionalObject() relies on. The
    // switch has no default; the final return covers a value outside the enumerators.
    static bool matches(const nlohmann::json& value, ExpectedType expected) {
        switch (expected) {
        case ExpectedType::string: return value.is_string();
        case ExpectedType::boolean: return value.is_boolean();
        case ExpectedType::number: return value.is_number();
        case ExpectedType::array: return value.is_array();
        case ExpectedType::other: return value.is_object();
        }
        return false;
    }
    // A missing key is reported against the object that lacks it: the path stops at that object
    // and the key travels separately. For a null or mistyped member the path is extended to the
    // member itself, as the member does exist.
    [[noreturn]] void fail(DecodingFailure::Kind kind, std::string_view key, ExpectedType expected) const {
        DecodingFailure failure;
        failure.kind = kind;
        failure.expected = expected;
        failure.codingPath = path_;
        if (kind == DecodingFailure::Kind::keyNotFound) {
            failure.key = std::string(key);
        } else {
            failure.codingPath.emplace_back(std::string(key));
        }
        refusePlan(PlanDocumentDiagnosis::message(failure, planSubject));
    }

    // A reference, not a copy: binding a temporary here would leave it dangling after the
    // constructor returns.
    const nlohmann::json& object_;
    std::vector<PathElement> path_;
};

// Reads the bytes twice: first to build the document within the nesting bound, then to look for
// repeated keys. The second pass runs only on bytes the first one accepted. Both failures give the
// same sentence.
nlohmann::json readDocument(ByteView bytes) {
    nlohmann::json document;
    try {
        // The bridge reader bounds the nesting before it builds anything.
        document = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        refusePlan("The bulk plan document is not valid JSON");
    }
    // nlohmann keeps the last of a repeated key: the tool's checks and the app's resolution must
    // read one and the same plan from these bytes.
    if (JSONDuplicateKeys::parse<nlohmann::json>(bytes).fault != JSONDuplicateKeys::Fault::none) {
        refusePlan("The bulk plan document is not valid JSON");
    }
    return document;
}

// A member name as the sentence shows it: control characters written as JSON writes them
// ("\u0000"), so that a name can neither cut the sentence short nor move a terminal's cursor.
std::string shownName(std::string_view name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\u00";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

// The three empty places are the row id, project and field that a row's rejection fills in;
// leaving them empty marks the finding as one about the whole document.
BulkHandoffRejection documentRejection(std::string code, std::string_view message) {
    return BulkHandoffRejection::make(std::nullopt, std::nullopt, std::nullopt, std::move(code), message);
}

// Compares exactly, as endsWithAny() does, so the name must already be upper-cased to match the
// upper-case lists.
bool inSet(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool endsWithAny(const std::string& name, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) { return name.ends_with(suffix); });
}

}  // namespace

// "blog:prod:api_key" gives "API_KEY". A trailing colon does not hide the name: "api_key:" still
// gives "API_KEY", because the empty last piece does not replace the one before it. A field of
// colons alone, or an empty one, falls back to the whole field. The exclusion policy judges this
// result, not the full reference.
std::string BulkHandoffPlanRow::declaredKeyName() const {
    std::string last;
    std::size_t start = 0;
    // The test is <= so that an empty piece after a final colon is still visited. The loop ends
    // because the last piece sets end to size(), which puts start at size() + 1.
    while (start <= field.size()) {
        std::size_t end = field.find(':', start);
        if (end == std::string::npos) end = field.size();
        if (end > start) last = field.substr(start, end - start);
        start = end + 1;
    }
    return Unicode::uppercased(last.empty() ? field : last);
}

BulkHandoffPlanRequest::BulkHandoffPlanRequest(std::string requester, std::string reason, bool dryRun, std::vector<BulkHandoffPlanRow> rows,
                                               std::optional<AgentRequestOrigin> origin)
    : requester(std::move(requester)), reason(std::move(reason)), dryRun(dryRun), rows(std::move(rows)), origin(std::move(origin)) {}

// Every fault leaves as the same exception type, and the caller gets either a complete typed plan
// or none. Values are not judged here: an unsupported schemaVersion or an empty rows array still
// parses and is reported by staticRejections().
BulkHandoffPlanRequest BulkHandoffPlanRequest::parse(ByteView bytes) {
    if (bytes.size() > maximumDocumentBytes) refusePlan("The bulk plan document is too large");
    const nlohmann::json document = readDocument(bytes);
    try {
        // Before the object check, so that it covers documents that are not objects too.
        ValueFreeDocument::assertValueFree(document, planSubject);
    } catch (const DocumentRuleError& error) {
        refusePlan(error.message());
    }
    if (!document.is_object()) refusePlan("The bulk plan document must be a JSON object");
    if (const auto unknown =
            BridgeJSON::firstUnknownMember(document, {"schemaVersion", "requester", "reason", "dryRun", "rows", "origin"})) {
        refusePlan("The bulk plan document declares an unknown property '" + shownName(*unknown) + "'");
    }
    const auto rowsMember = document.find("rows");
    if (rowsMember == document.end() || !rowsMember->is_array()) refusePlan("The bulk plan document must declare a rows array");
    // All rows are checked for shape before any typed member is read, so an unknown property in
    // the last row is reported ahead of a missing requester.
    for (const nlohmann::json& row : *rowsMember) {
        if (!row.is_object()) refusePlan("Every bulk plan row must be a JSON object");
        if (const auto unknown =
                BridgeJSON::firstUnknownMember(row, {"project", "field", "replaceKeyId", "consumerReadPath", "acknowledgeNotInEffect"})) {
            refusePlan("A bulk plan row declares an unknown property '" + shownName(*unknown) + "'");
        }
    }

    const Members top(document, {});
    BulkHandoffPlanRequest plan;
    plan.schemaVersion = top.requiredString("schemaVersion");
    plan.requester = top.requiredString("requester");
    plan.reason = top.requiredString("reason");
    plan.dryRun = top.flag("dryRun");
    plan.rows.reserve(rowsMember->size());
    // The index in the path counts from 0, whereas staticRejections() numbers row ids from 1: the
    // row named rows[0] in a refusal here is row 1 there.
    for (std::size_t index = 0; index < rowsMember->size(); ++index) {
        const Members row((*rowsMember)[index], {std::string("rows"), static_cast<std::int64_t>(index)});
        BulkHandoffPlanRow decoded;
        decoded.project = row.requiredString("project");
        decoded.field = row.requiredString("field");
        decoded.replaceKeyId = row.optionalString("replaceKeyId");
        decoded.consumerReadPath = row.readPath("consumerReadPath");
        decoded.acknowledgeNotInEffect = row.flag("acknowledgeNotInEffect");
        plan.rows.push_back(std::move(decoded));
    }
    // An absent or null origin leaves plan.origin empty, while an empty object gives an origin
    // whose members are all unset; the two stay distinct.
    if (const nlohmann::json* origin = top.optionalObject("origin")) {
        // Members of the origin other than its four are dropped, as the origin decodes.
        const Members members(*origin, {std::string("origin")});
        AgentRequestOrigin decoded;
        decoded.harness = members.optionalString("harness");
        decoded.model = members.optionalString("model");
        decoded.project = members.optionalString("project");
        decoded.sessionId = members.optionalString("sessionId");
        plan.origin = std::move(decoded);
    }
    return plan;
}

// Does not stop at a finding, so the agent can correct everything in one pass, and one row may
// appear several times under different codes.
std::vector<BulkHandoffRejection> BulkHandoffPlanRequest::staticRejections() const {
    std::vector<BulkHandoffRejection> found;
    if (schemaVersion != schemaVersionLabel)
        found.push_back(documentRejection("unsupported-schema", "Unsupported bulk plan schema version"));
    const bool requesterValid = AgentGrammar::isDisplayText(requester, 100);
    const bool reasonValid = AgentGrammar::isDisplayText(reason, 500);
    if (!requesterValid) found.push_back(documentRejection("invalid-attribution", "The plan requester is invalid display text"));
    if (!reasonValid) found.push_back(documentRejection("invalid-attribution", "The plan reason is invalid display text"));
    // The attribution is stored with the plan and shown in the prompt and the receipts: a value
    // pasted into it would be kept in the clear.
    for (const auto& [text, valid, member] :
         {std::tuple{&requester, requesterValid, "requester"}, std::tuple{&reason, reasonValid, "reason"}}) {
        // Text already found invalid is not examined for its shape, so each attribution member
        // yields at most one finding.
        if (!valid) continue;
        if (const auto shape = ValueShapedText::refusal(*text)) {
            found.push_back(documentRejection("value-shaped-text", "The plan " + std::string(member) + " was refused because " + *shape +
                                                                       ". A bulk plan carries destinations and facts only; the app's "
                                                                       "masked field is the only ingress."));
        }
    }
    // The origin reports its faults by throwing; catching here turns that into a finding and lets
    // the row checks still run.
    if (origin) {
        try {
            origin->validate();
        } catch (const std::exception&) {
            found.push_back(documentRejection("invalid-origin", "The plan origin is invalid"));
        }
    }
    if (rows.empty()) found.push_back(documentRejection("empty-plan", "A bulk plan must declare at least one row"));
    // Exactly 200 rows pass and 201 do not.
    if (rows.size() > maxRows) {
        found.push_back(documentRejection("too-many-rows", "A bulk plan may declare at most " + std::to_string(maxRows) + " rows"));
    }

    std::unordered_set<std::string> seen;
    seen.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const BulkHandoffPlanRow& row = rows[index];
        // Ids come from the position, starting at 1, so moving a row in the plan changes its id.
        const std::string rowId = ProjectKeyPlan::rowId(index + 1);
        const auto reject = [&](std::string code, std::string_view message) {
            found.push_back(BulkHandoffRejection::make(rowId, row.project, row.field, std::move(code), message));
        };
        if (!AgentGrammar::isIdentifier(row.project, 128)) reject("invalid-project", "The row project is not a valid identifier");
        if (!AgentGrammar::isFieldReference(row.field)) reject("invalid-field", "The row field is not a valid field reference");
        if (row.replaceKeyId && !AgentGrammar::isKeyId(*row.replaceKeyId)) {
            reject("invalid-key-identity", "A replacement row requires the current 12-character hexadecimal key identity");
        }
        // The project is compared as written and the field without regard to case: "api_key" and
        // "API_KEY" in one project collide. The NUL keeps the parts apart, so that "ab" with "c"
        // differs from "a" with "bc". The first occurrence passes and each later one is reported.
        if (!seen.insert(row.project + '\0' + Unicode::uppercased(row.field)).second) {
            reject("duplicate-row", "The plan declares this project and field twice");
        }
        // The acknowledgement must fit the read path exactly: forbidden for governed, required for
        // app-settings, and of no help for undetermined, which is rejected either way.
        switch (row.consumerReadPath) {
        case BulkHandoffConsumerReadPath::governed:
            if (row.acknowledgeNotInEffect) {
                reject("needless-acknowledgement", "acknowledgeNotInEffect applies only to a row whose consumer reads the settings table");
            }
            break;
        case BulkHandoffConsumerReadPath::appSettings:
            if (!row.acknowledgeNotInEffect) {
                reject("delivered-not-in-effect",
                       "The consumer reads this credential from its per-app settings table, so a governed delivery is NOT in effect. "
                       "Land the read-path change first, or set acknowledgeNotInEffect to accept a delivered-but-not-in-effect row.");
            }
            break;
        case BulkHandoffConsumerReadPath::undetermined:
            reject("read-path-undetermined",
                   "Determine which source the consumer reads (grep getSecret(\"<key>\")) before submitting this row");
            break;
        }
        // This and the next test bind the flag and the reserved project both ways: a dry run
        // cannot name a real project, and a real plan cannot name the reserved one. A mixed plan
        // is therefore rejected whichever way the flag is set.
        if (dryRun && row.project != dryRunProject) {
            reject("dry-run-scope", "A dry-run plan may only use the reserved '" + std::string(dryRunProject) + "' project");
        }
        if (!dryRun && row.project == dryRunProject) {
            reject("dry-run-scope", "The reserved '" + std::string(dryRunProject) + "' project is available only with --dry-run");
        }
        // Judged by the last piece of the field, so a prefix or lower case does not get around it:
        // "blog:database_url" is excluded as DATABASE_URL.
        if (const auto excluded = BulkHandoffExclusionPolicy::exclusion(row.declaredKeyName())) {
            reject(std::string(BulkHandoffExclusionPolicy::code(*excluded)), BulkHandoffExclusionPolicy::message(*excluded));
        }
    }
    return found;
}

// Encodes the typed members, so whitespace, member order and dropped origin members in the input
// leave the bytes unchanged. Adding a field to the plan or its rows can change these bytes and
// with them the digests.
Bytes BulkHandoffPlanRequest::canonicalData() const { return BridgeJSON::encode(toJSON()); }

std::string BulkHandoffPlanRequest::digest() const { return "sha256:" + Hex::encode(Sha256::hash(canonicalData())); }

// Splits at the first colon; a second one lands in the remainder and fails the hexadecimal test.
// The prefix is compared exactly, so "SHA256:" is refused. The resolved plan's validate() calls
// this for the check alone and drops the result.
std::string BulkHandoffPlanRequest::digestStem(std::string_view digest) {
    const std::size_t colon = digest.find(':');
    if (colon == std::string_view::npos || digest.substr(0, colon) != "sha256" || !AgentGrammar::isHex(digest.substr(colon + 1), 64)) {
        refusePlan("A bulk plan digest must be sha256:<64 hexadecimal characters>");
    }
    return std::string(digest.substr(colon + 1));
}

namespace BulkHandoffExclusionPolicy {

// These strings become the rejection's code, next to codes such as "duplicate-row". A new
// enumerator needs its own case here and in message(); otherwise it would fall through to the
// bootstrap code with an empty message.
std::string_view code(Exclusion exclusion) noexcept {
    switch (exclusion) {
    case Exclusion::cairnholdBootstrapRoot: return "excluded-bootstrap-root";
    case Exclusion::masterEncryptionRoot: return "excluded-encryption-root";
    case Exclusion::infraRotationManaged: return "excluded-infra-rotation";
    }
    return "excluded-bootstrap-root";
}

std::string_view message(Exclusion exclusion) noexcept {
    switch (exclusion) {
    case Exclusion::cairnholdBootstrapRoot:
        return "Cairnhold bootstrap roots are excluded by construction; they use the phased tollhouse bootstrap plan/apply/recover "
               "ceremony.";
    case Exclusion::masterEncryptionRoot:
        return "Master encryption roots are excluded by construction; replacing one requires a phased prepare/observe/retire ceremony "
               "that re-encrypts what it protects.";
    case Exclusion::infraRotationManaged:
        return "Fields managed by infra-rotation are excluded by construction; they use the phased infrastructure rotation ceremony, "
               "which does not exist yet.";
    }
    return {};
}

// Upper-cases for itself, so callers may pass a name in any case. The order decides when a name
// fits two groups: INFRA_SIGNING_SECRET_DATABASE_URL is reported as a bootstrap root.
std::optional<Exclusion> exclusion(std::string_view keyName) {
    const std::string name = Unicode::uppercased(keyName);
    // The suffixes begin with an underscore, so BLOG_DATABASE_URL is excluded while MYDATABASE_URL
    // is not.
    if (inSet(name, {"DATABASE_URL", "DATABASE_AUTH_TOKEN", "CONFIG_SECRET_TOKEN", "CAIRNHOLD_TOKEN"}) ||
        endsWithAny(name, {"_DATABASE_URL", "_DATABASE_AUTH_TOKEN", "_CONFIG_SECRET_TOKEN"})) {
        return Exclusion::cairnholdBootstrapRoot;
    }
    if (inSet(name, {"SECRET_ENCRYPTION_KEY", "SETTINGS_ENCRYPTION_KEY", "MASTER_ENCRYPTION_KEY"}) ||
        endsWithAny(name, {"_SECRET_ENCRYPTION_KEY", "_SETTINGS_ENCRYPTION_KEY", "_MASTER_ENCRYPTION_KEY"})) {
        return Exclusion::masterEncryptionRoot;
    }
    // The prefix form also catches versioned names such as INFRA_SIGNING_SECRET_V2, and the suffix
    // form catches BLOG_INFRA_SIGNING_SECRET.
    if (name.starts_with("INFRA_SIGNING_SECRET") || name.ends_with("_INFRA_SIGNING_SECRET")) return Exclusion::infraRotationManaged;
    return std::nullopt;
}

}  // namespace BulkHandoffExclusionPolicy

void ResolvedBulkHandoffRow::validate() const {
    if (!AgentGrammar::isFieldReference(rowId) || !AgentGrammar::isIdentifier(project, 128) ||
        !AgentGrammar::isIdentifier(namespace_, 128) || !AgentGrammar::isFieldReference(fieldId) || !AgentGrammar::isFieldReference(key) ||
        !AgentGrammar::isFieldReference(destinationId)) {
        refusePlan("A resolved bulk row carries an invalid identifier");
    }
    // The two action rules together tie expectedKeyId to the action: a replacement has a
    // well-formed one and a create has none.
    if (action == BulkHandoffRowAction::replace && (!expectedKeyId || !AgentGrammar::isKeyId(*expectedKeyId))) {
        refusePlan("A replacement row requires the current key identity");
    }
    if (action == BulkHandoffRowAction::create && expectedKeyId) refusePlan("A create row cannot declare an existing key identity");
}

ResolvedBulkHandoffPlan::ResolvedBulkHandoffPlan(std::string digest, BridgeDate createdAt, bool dryRun, std::string reason,
                                                 std::string requester, std::vector<ResolvedBulkHandoffRow> rows,
                                                 std::optional<AgentRequestOrigin> origin)
    : digest(std::move(digest)), createdAt(createdAt), dryRun(dryRun), reason(std::move(reason)), requester(std::move(requester)),
      rows(std::move(rows)), origin(std::move(origin)) {}

// Checks only what the plan itself holds; that its digest belongs to a particular request is not
// tested here.
void ResolvedBulkHandoffPlan::validate() const {
    if (schemaVersion != schemaVersionLabel) refusePlan("Unsupported resolved bulk plan schema");
    (void)BulkHandoffPlanRequest::digestStem(digest);
    if (!AgentGrammar::isDisplayText(requester, 100) || !AgentGrammar::isDisplayText(reason, 500)) {
        refusePlan("The resolved bulk plan attribution is invalid");
    }
    // Not caught, unlike in staticRejections(), so the origin's own exception type reaches the
    // caller.
    if (origin) origin->validate();
    if (rows.empty() || rows.size() > BulkHandoffPlanRequest::maxRows) refusePlan("The resolved bulk plan row count is invalid");
    std::set<std::string> rowIds;
    for (const auto& row : rows) {
        // Row ids have to be unique because the journal looks up and records a row's progress by
        // this id alone.
        if (!rowIds.insert(row.rowId).second) refusePlan("The resolved bulk plan repeats a row id");
    }
    std::set<std::string> destinations;
    for (const auto& row : rows) {
        // Keyed by namespace and key, not by project and field: two rows of different projects
        // that resolve to the same place are refused, as the second delivery would go to the field
        // the first one filled.
        if (!destinations.insert(row.namespace_ + '\0' + row.key).second) refusePlan("The resolved bulk plan repeats a destination field");
    }
    for (const auto& row : rows) row.validate();
    // One destination holds for the whole plan and follows from dryRun: "dry-run-sink" when set,
    // "tollhouse-cairnhold-intake" otherwise. A dry-run plan thus cannot carry a row bound for the
    // governed destination, and a row naming the v2 intake is refused as well.
    const std::string_view expected = BulkHandoffDestinationCatalog::destinationId(dryRun);
    for (const auto& row : rows) {
        if (row.destinationId != expected) refusePlan("A resolved bulk row is bound to an unexpected destination");
    }
}

// Counts by the effect fixed at resolution, whether or not a row has been delivered yet; the
// journal cannot supply this number.
std::int64_t ResolvedBulkHandoffPlan::notInEffectCount() const noexcept {
    return std::count_if(rows.begin(), rows.end(),
                         [](const ResolvedBulkHandoffRow& row) { return row.effect == BulkHandoffRowEffect::deliveredNotInEffect; });
}

ResolvedBulkHandoffPlan ResolvedBulkHandoffPlan::decode(const nlohmann::json& json) {
    return DocumentFields::decode<ResolvedBulkHandoffPlan>(json);
}

}  // namespace vantle
