/*
 * Turns the bytes of a connector manifest into a checked value and answers what that value
 * permits. parse bounds the size, reads the JSON object, decodes it and runs validate, which ties
 * each of the five schema labels to the optional members it may carry. make works from members
 * instead: it derives the label from them and leaves the checking to its caller. The three permits
 * methods match a request against the stored lists without validating first, so a manifest that
 * came from make or decode needs a call to validate before its answers count.
 */
#include "VantleBrowserProtocol/BrowserCredentialManifest.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <array>
#include <set>

namespace vantle {

namespace {

[[noreturn]] void refuseManifest(std::string message) { throw BrowserCredentialError::invalid(std::move(message)); }

// The same eight names that fields() lists for the manifest in the header. parse hands them to the
// reader, so a member added there belongs here too.
constexpr std::array<std::string_view, 8> manifestMemberNames = {
    "schemaVersion",        "provider", "origins", "passwordTargets", "fieldSuffix", "secretCaptureRules", "secretCaptureSource",
    "secretCaptureSources",
};

// Compares each pair once and needs nothing but ==, so it also serves capture rules, which have no
// ordering. The cost is quadratic; validate tests the size first, so at most 8 items, or 28
// comparisons, get here.
template <class T>
bool hasDuplicates(const std::vector<T>& items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = i + 1; j < items.size(); ++j)
            if (items[i] == items[j]) return true;
    return false;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The length test must come first: the sizes are unsigned, and a suffix longer than the text
    // would make the subtraction wrap. A text equal to the suffix counts as ending in it.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

BrowserSecretCaptureRule BrowserSecretCaptureRule::intoField(std::string target, std::string property, std::string fieldSuffix) {
    // The braces fill the members by position. All four are built from strings, so a swapped pair
    // would still compile; keep this order in step with the struct. Nothing is validated here.
    return BrowserSecretCaptureRule{std::move(target), std::move(property), std::move(fieldSuffix), std::nullopt};
}

BrowserSecretCaptureRule BrowserSecretCaptureRule::intoOperatorCredential(std::string target, std::string property,
                                                                          std::string operatorCredential) {
    return BrowserSecretCaptureRule{std::move(target), std::move(property), std::nullopt, std::move(operatorCredential)};
}

void BrowserSecretCaptureRule::validate() const {
    if (!BrowserCredentialText::isSingleLine(target, 512) || (property != "inputValue" && property != "textContent"))
        refuseManifest("A browser secret capture rule is invalid");
    // Equal has_value() results mean both destinations are set or neither is, and both cases are
    // refused.
    if (fieldSuffix.has_value() == operatorCredential.has_value())
        refuseManifest("A browser secret capture rule must name exactly one project field suffix or operator credential");
    // Called for its refusal alone: the catalog throws its own error for a credential it does not
    // accept, so this failure does not pass through refuseManifest.
    if (operatorCredential) (void)OperatorCredentialCatalog::credential(*operatorCredential);
    if (fieldSuffix && !BrowserCredentialText::isFieldSuffix(*fieldSuffix)) refuseManifest("A browser secret capture rule is invalid");
}

BridgeJSONValue BrowserSecretCaptureRule::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureRule BrowserSecretCaptureRule::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureRule>(object);
}

// Any label other than the ostrel one falls through to the gateway answer, so the result means
// something only for a source that has passed validate.
std::string BrowserSecretCaptureSource::attestationVersion() const {
    return schemaVersion == ostrelLocalSchemaVersion ? "ostrel-browser.secret-capture-source-attestation/v1"
                                                     : "browser-gateway.secret-capture-source-attestation/v1";
}

void BrowserSecretCaptureSource::validate() const {
    const bool labelled = schemaVersion == schemaVersionLabel || schemaVersion == ostrelLocalSchemaVersion;
    // ext has to be present and true; an absent value compares unequal to true just as false does.
    if (!labelled || !AgentGrammar::isIdentifier(keyId, 128) || publicKeyJwk.ext != std::optional<bool>(true) ||
        !publicKeyJwk.isWellFormed()) {
        refuseManifest("The browser capture source is invalid");
    }
    // The members were well formed, but the two coordinates still have to yield a usable key. The
    // separate message tells this case from a malformed document.
    if (!publicKeyJwk.publicKey()) refuseManifest("The browser capture source point is invalid");
}

BridgeJSONValue BrowserSecretCaptureSource::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureSource BrowserSecretCaptureSource::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureSource>(object);
}

BrowserCredentialManifest BrowserCredentialManifest::make(std::string provider, std::vector<std::string> origins,
                                                          std::vector<std::string> passwordTargets, std::string fieldSuffix,
                                                          std::optional<std::vector<BrowserSecretCaptureRule>> rules,
                                                          std::optional<BrowserSecretCaptureSource> source,
                                                          std::optional<std::vector<BrowserSecretCaptureSource>> sources) {
    // The tests run from the most demanding content to the least, and the first hit wins. Rules
    // with an operator credential plus a single source give v4; the same rules with a source set
    // give v5. An operator rule without a source is also labelled v4, which validate then refuses.
    // The label is settled before the arguments are moved from below.
    std::string_view label = schemaVersionLabel;
    const bool namesOperator = rules && std::any_of(rules->begin(), rules->end(), [](const BrowserSecretCaptureRule& rule) {
                                   return rule.operatorCredential.has_value();
                               });
    if (sources)
        label = captureSourceSetSchemaVersion;
    else if (namesOperator)
        label = operatorCaptureSchemaVersion;
    else if (source)
        label = authenticatedCaptureSchemaVersion;
    else if (rules)
        label = captureSchemaVersion;
    return BrowserCredentialManifest{std::string(label),     std::move(provider), std::move(origins), std::move(passwordTargets),
                                     std::move(fieldSuffix), std::move(rules),    std::move(source),  std::move(sources)};
}

BrowserCredentialManifest BrowserCredentialManifest::parse(ByteView bytes) {
    // The bound is tested before any JSON is read, so an oversized input costs no parsing. Exactly
    // 32768 bytes still pass.
    if (bytes.empty() || bytes.size() > maxBytes) refuseManifest("The browser credential manifest is empty or too large");
    // Keys are well-formed UTF-8, whose byte order is the order of code points.
    const nlohmann::json document =
        ValueFreeDocument::readObject<BrowserCredentialError>(bytes, "browser credential manifest", manifestMemberNames);
    // decode only maps members to fields; the rules between them are checked by validate, so the
    // two calls belong together.
    BrowserCredentialManifest manifest = decode(document);
    manifest.validate();
    return manifest;
}

void BrowserCredentialManifest::validate() const {
    // The five labels differ, so after the next check exactly one of these flags is true and the
    // later tests can rely on that.
    const bool v1 = schemaVersion == schemaVersionLabel, v2 = schemaVersion == captureSchemaVersion,
               v3 = schemaVersion == authenticatedCaptureSchemaVersion, v4 = schemaVersion == operatorCaptureSchemaVersion,
               v5 = schemaVersion == captureSourceSetSchemaVersion;
    if (!(v1 || v2 || v3 || v4 || v5)) refuseManifest("Unsupported browser credential manifest schema '" + schemaVersion + "'");
    if (!AgentGrammar::isIdentifier(provider, 64)) refuseManifest("A browser credential provider must be a plain identifier");
    // The size limits stand before hasDuplicates in the condition, which keeps its pairwise search
    // short.
    if (origins.empty() || origins.size() > 8 || hasDuplicates(origins))
        refuseManifest("A browser credential manifest needs 1 to 8 unique origins");
    for (const std::string& origin : origins)
        if (!BrowserCredentialText::isCanonicalHTTPSOrigin(origin))
            refuseManifest("Browser credential origins must be canonical HTTPS origins");
    if (passwordTargets.empty() || passwordTargets.size() > 8 || hasDuplicates(passwordTargets))
        refuseManifest("A browser credential manifest needs 1 to 8 unique password targets");
    for (const std::string& target : passwordTargets)
        if (!BrowserCredentialText::isSingleLine(target, 512)) refuseManifest("A browser credential target is invalid");
    if (!BrowserCredentialText::isFieldSuffix(fieldSuffix))
        refuseManifest("The browser credential field suffix must be an uppercase field suffix");
    // From here the label decides which optional members may appear: v1 takes no rules, v2 may
    // have rules but no source, v3 and v4 need rules and one source, and v5 needs rules and a
    // source set.
    if (v1 && secretCaptureRules) refuseManifest("Browser secret capture rules require the v2 manifest schema");
    if (!v3 && !v4 && secretCaptureSource) refuseManifest("A single browser capture source requires the v3 or v4 manifest schema");
    if (v3 && (!secretCaptureRules || !secretCaptureSource))
        refuseManifest("The v3 browser credential manifest requires capture rules and an authenticated source");
    if (v4 && (!secretCaptureRules || !secretCaptureSource))
        refuseManifest("The v4 browser credential manifest requires capture rules and an authenticated source");
    if (v5) {
        if (!secretCaptureRules || secretCaptureSource || !secretCaptureSources)
            refuseManifest("The v5 browser credential manifest requires capture rules and secretCaptureSources, not secretCaptureSource");
        if (secretCaptureSources->empty() || secretCaptureSources->size() > maxCaptureSources)
            refuseManifest("A browser credential manifest needs 1 to 8 capture sources");
        // Each source is checked on its own before the comparison below, so the uniqueness test
        // works on well-formed key ids and coordinates.
        for (const BrowserSecretCaptureSource& source : *secretCaptureSources) source.validate();
        std::set<std::string> keyIds, keys;
        for (const BrowserSecretCaptureSource& source : *secretCaptureSources) {
            // insert reports false for a value already present. Both sets are needed: one key
            // listed under two ids is refused just like one id used for two keys. The dot marks
            // where x ends, so "ab" with "c" and "a" with "bc" do not join to the same text.
            if (!keyIds.insert(source.keyId).second || !keys.insert(source.publicKeyJwk.x + "." + source.publicKeyJwk.y).second)
                refuseManifest("Each browser capture source must have a unique keyId and public key");
        }
    } else if (secretCaptureSources) {
        refuseManifest("A browser capture source set requires the v5 manifest schema");
    }
    bool namesOperator = false;
    if (secretCaptureRules) {
        // Two rules are duplicates only when all four members agree. The same target and property
        // may therefore appear twice with different destinations.
        if (secretCaptureRules->empty() || secretCaptureRules->size() > 8 || hasDuplicates(*secretCaptureRules))
            refuseManifest("A browser credential manifest needs 1 to 8 unique secret capture rules");
        for (const BrowserSecretCaptureRule& rule : *secretCaptureRules) {
            rule.validate();
            namesOperator = namesOperator || rule.operatorCredential.has_value();
        }
    }
    // The link runs both ways for v4: an operator destination needs v4 or v5, and v4 needs at
    // least one such destination. v5 accepts rules with or without one.
    if (namesOperator && !v4 && !v5) refuseManifest("Operator capture destinations require the v4 or v5 manifest schema");
    if (!namesOperator && v4) refuseManifest("The v4 browser credential manifest needs an operator capture destination");
    // Reached with a value only for v3 and v4, since the other labels have already refused a
    // single source.
    if (secretCaptureSource) secretCaptureSource->validate();
}

std::string BrowserCredentialManifest::digest() const {
    // The hash is taken over the re-encoded value, not over the bytes parse was given, so spacing
    // in the source document has no effect on it. A change to what toJSON emits changes the digest
    // of manifests already trusted.
    return "sha256:" + Hex::encode(Sha256::hash(ByteView(BridgeJSON::canonicalData(toJSON()))));
}

std::string BrowserCredentialManifest::humanTrustDescription() const {
    // The clauses are joined with "; ". With the suffix "_PASSWORD", one rule into "_API_KEY" and
    // one source the text reads "password fields ending in _PASSWORD; project fields ending in
    // _API_KEY; captured only by 1 pinned browser source".
    std::vector<std::string> clauses{"password fields ending in " + fieldSuffix};
    if (secretCaptureRules) {
        for (const BrowserSecretCaptureRule& rule : *secretCaptureRules) {
            if (rule.fieldSuffix) clauses.push_back("project fields ending in " + *rule.fieldSuffix);
            if (rule.operatorCredential) clauses.push_back("operator credential " + *rule.operatorCredential);
        }
    }
    const std::size_t sources = trustedCaptureSources().size();
    if (sources > 0)
        clauses.push_back("captured only by " + std::to_string(sources) + " pinned browser source" + (sources == 1 ? "" : "s"));
    std::string text;
    for (std::size_t i = 0; i < clauses.size(); ++i) text += (i == 0 ? "" : "; ") + clauses[i];
    return text;
}

std::vector<BrowserSecretCaptureSource> BrowserCredentialManifest::trustedCaptureSources() const {
    // Gives callers one list whichever form the manifest uses. A validated manifest holds at most
    // one of the two forms, so the order of these tests matters only for an unchecked one. An
    // empty result means that no source is pinned.
    if (secretCaptureSources) return *secretCaptureSources;
    if (secretCaptureSource) return {*secretCaptureSource};
    return {};
}

bool BrowserCredentialManifest::permits(std::string_view field, std::string_view origin, std::string_view target) const {
    // The field is matched by its ending, origin and target by exact text. With the suffix
    // "_PASSWORD", the field "SHOP_PASSWORD" passes and "SHOP_PASSWORD_OLD" does not.
    return endsWith(field, fieldSuffix) && contains(origins, origin) && contains(passwordTargets, target);
}

bool BrowserCredentialManifest::permitsCapture(std::string_view field, std::string_view origin, std::string_view target,
                                               std::string_view property) const {
    if (!contains(origins, origin) || !secretCaptureRules) return false;
    return std::any_of(secretCaptureRules->begin(), secretCaptureRules->end(), [&](const BrowserSecretCaptureRule& rule) {
        // One single rule has to match in full; the suffix of one rule and the target of another
        // do not combine. Rules for operator credentials have no suffix and drop out at the first
        // test, which also guards the dereference.
        return rule.fieldSuffix && endsWith(field, *rule.fieldSuffix) && rule.target == target && rule.property == property;
    });
}

bool BrowserCredentialManifest::permitsOperatorCapture(std::string_view credential, std::string_view origin, std::string_view target,
                                                       std::string_view property) const {
    if (!contains(origins, origin) || !secretCaptureRules) return false;
    return std::any_of(secretCaptureRules->begin(), secretCaptureRules->end(), [&](const BrowserSecretCaptureRule& rule) {
        // An empty optional is unequal to every string, so a rule for a project field cannot match
        // here, even when the credential asked for is empty.
        return rule.operatorCredential == credential && rule.target == target && rule.property == property;
    });
}

// Writes what fields() lists. A member missing from that list would be absent from the document
// and from the digest as well.
BridgeJSONValue BrowserCredentialManifest::toJSON() const { return DocumentFields::encode(*this); }

BrowserCredentialManifest BrowserCredentialManifest::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserCredentialManifest>(object);
}

}  // namespace vantle
