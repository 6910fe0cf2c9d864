/*
 * Turns the bytes of an authorization request into a checked, normalised structure, and turns its
 * parts back into strict JSON for digesting and signing. Control runs from
 * InfrastructureControlRequest::parse through normalizeBundle to the key and grant normalisers,
 * which rest on small require helpers that return a typed value or refuse by throwing. Lists are
 * sorted on the way, and the policy digest is taken only after the grants are in order. The json()
 * methods write values as they stand, so they depend on that earlier normalisation.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>

namespace vantle {

namespace InfrastructureControlText {

// A 256-bit value takes 43 base64url characters without padding, since 42 carry 252 bits and 43
// carry 258. This tests the shape only: the two spare bits of the last character are not looked
// at, and nothing is decoded.
bool isKeyID(std::string_view text) noexcept {
    if (text.size() != 43) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool isSafe(std::string_view text, std::string_view allowed) noexcept {
    // Every allowed character is one ASCII byte, so a text of them has as many characters as
    // bytes, and a byte outside ASCII (the start of any other character) never matches.
    if (text.empty() || text.size() > 128) return false;
    // front() relies on the empty test above. The first character has a narrower rule than the
    // rest, so "a.b" passes while ".ab" is refused, although both use allowed characters.
    const char first = text.front();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

}  // namespace InfrastructureControlText

namespace {

using Members = StrictJSONObject;
// 366 × 86,400 seconds. The limit is inclusive: a bundle lasting exactly this long passes, and one
// second more is refused.
constexpr std::int64_t maximumBundleSeconds = 31622400;  // 366 days

// Being [[noreturn]] matters to the callers: they dereference pointers and optionals right after a
// failed test would have refused, and normalizeCaller ends in a refusal with no return after it.
[[noreturn]] void refuse(std::string sentence) { InfrastructureControlError::refuse(std::move(sentence)); }

// Starts a refusal sentence from a bare label, so "grant id" becomes "The grant id must be a
// string". Labels are therefore passed without an article.
std::string the(std::string_view label) { return "The " + std::string(label); }

// Answers null for an absent member, which the require helpers treat like a value of the wrong
// type. The pointer leads into the object given, which must outlive it.
const StrictJSONValue* memberOf(const Members& members, std::string_view name) {
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

// Equal counts together with the presence of each expected name leave no room for an extra member,
// provided the expected names are distinct. With kind, service and uid expected, an object holding
// kind, uid and name has the right count but fails for want of service.
void exactKeys(const Members& members, std::initializer_list<std::string_view> expected, std::string_view label) {
    bool exact = members.size() == expected.size();
    for (std::string_view name : expected) exact = exact && members.contains(name);
    if (!exact) refuse(the(label) + " has unsupported or missing fields");
}

// Accepts null so that memberOf can be passed straight in. The result is a copy and does not
// depend on the parsed document.
std::string requireString(const StrictJSONValue* value, std::string_view label) {
    if (!value || !value->string()) refuse(the(label) + " must be a string");
    return value->string()->str();
}

// Returns a reference rather than a copy, so the parsed value must stay alive while the members
// are being read.
const Members& requireObject(const StrictJSONValue* value, std::string_view label) {
    if (!value || !value->object()) refuse(the(label) + " must be a JSON object");
    return *value->object();
}

const StrictJSONArray& requireArray(const StrictJSONValue* value, std::string_view label) {
    if (!value || !value->array()) refuse(the(label) + " must be an array");
    return *value->array();
}

// Absent, non-integer and negative values share one refusal, and zero is accepted. requirePositive
// and requireTTL build on this, so such values are refused here before their own ranges are
// tested.
std::int64_t requireEpoch(const StrictJSONValue* value, std::string_view label) {
    const std::optional<std::int64_t> number = value ? value->integer() : std::nullopt;
    if (!number || *number < 0) refuse(the(label) + " must be a non-negative epoch second");
    return *number;
}

std::int64_t requirePositive(const StrictJSONValue* value, std::string_view label) {
    const std::int64_t number = requireEpoch(value, label);
    if (number == 0) refuse(the(label) + " must be positive");
    return number;
}

// Both bounds are inclusive, so 30 passes and 29 does not. The sentence spells the bounds out as
// text, so a change to maximumTokenTTL has to be carried into it too.
std::int64_t requireTTL(const StrictJSONValue* value, std::string_view label) {
    const std::int64_t number = requireEpoch(value, label);
    if (number < 30 || number > InfrastructureControlProfile::maximumTokenTTL) refuse(the(label) + " must be between 30 and 900 seconds");
    return number;
}

// Also used for JWK coordinates, which are 32 bytes long as well and so have the same 43-character
// shape.
std::string requireKeyID(const StrictJSONValue* value, std::string_view label) {
    std::string text = requireString(value, label);
    if (!InfrastructureControlText::isKeyID(text)) refuse(the(label) + " is not a 256-bit base64url key id");
    return text;
}

std::string requireSafeIdentifier(const StrictJSONValue* value, std::string_view label) {
    std::string text = requireString(value, label);
    if (!InfrastructureControlText::isSafe(text, InfrastructureControlText::identifierCharacters))
        refuse(the(label) + " is not a safe bounded identifier");
    return text;
}

// Differs from requireSafeIdentifier in one character: "/" is allowed in identifiers but not in
// scopes, so "a/b" can be a namespace and not a scope.
std::string requireSafeScope(const StrictJSONValue* value, std::string_view label) {
    std::string text = requireString(value, label);
    if (!InfrastructureControlText::isSafe(text, InfrastructureControlText::scopeCharacters))
        refuse(the(label) + " is not a safe bounded scope");
    return text;
}

using ElementCheck = std::string (*)(const StrictJSONValue*, std::string_view);

// Applies one element check to a whole list and returns it sorted. The list must hold at least one
// value, and 64 is still accepted.
std::vector<std::string> requireUniqueStrings(const StrictJSONValue* value, std::string_view label, ElementCheck parser) {
    const StrictJSONArray& array = requireArray(value, label);
    if (array.empty() || array.size() > 64) refuse(the(label) + " must contain one through 64 values");
    std::vector<std::string> strings;
    strings.reserve(array.size());
    // The position goes into the label, so a bad third scope is reported as "grant scopes[2]",
    // counted from zero in the order of the request, before sorting.
    for (std::size_t i = 0; i < array.size(); ++i) strings.push_back(parser(&array[i], std::string(label) + "[" + std::to_string(i) + "]"));
    // A set drops repeats, so a smaller set means a duplicate: a, b, a gives two against three.
    // Repeats are refused rather than merged.
    if (std::set<std::string>(strings.begin(), strings.end()).size() != strings.size()) refuse(the(label) + " contains a duplicate value");
    // Makes the order in the request irrelevant: ["b","a"] and ["a","b"] give the same list, and
    // so the same policy digest.
    std::sort(strings.begin(), strings.end());
    return strings;
}

// Checks a key from the outside in: member set, key type and curve, coordinate text, decoded
// length, and last the point itself. The order lets each step rely on the one before.
InfrastructureControlPublicJWK parsePublicJWK(const StrictJSONValue* value, std::string_view label) {
    const Members& members = requireObject(value, label);
    // The exact set also keeps out private material: a JWK with a "d" member is refused here
    // instead of having it ignored.
    exactKeys(members, {"crv", "kty", "x", "y"}, label);
    const std::string own(label);
    if (requireString(memberOf(members, "kty"), own + " kty") != "EC") refuse(own + " must be a public P-256 key");
    if (requireString(memberOf(members, "crv"), own + " curve") != InfrastructureControlProfile::curve)
        refuse(own + " must be a public P-256 key");
    std::string x = requireKeyID(memberOf(members, "x"), own + " x coordinate");
    std::string y = requireKeyID(memberOf(members, "y"), own + " y coordinate");
    const std::optional<Bytes> xBytes = InfrastructureControlBase64URL::decode(x);
    const std::optional<Bytes> yBytes = InfrastructureControlBase64URL::decode(y);
    // The 43-character shape does not prove that the text decodes, so the result is tested before
    // it is dereferenced. The 32-byte lengths fix where x ends and y begins in the point built
    // below.
    if (!xBytes || !yBytes || xBytes->size() != 32 || yBytes->size() != 32) refuse(own + " coordinates are malformed");
    // The X9.63 uncompressed form is the byte 0x04, then x, then y: 1 + 32 + 32 = 65 bytes.
    Bytes point{0x04};
    point.insert(point.end(), xBytes->begin(), xBytes->end());
    point.insert(point.end(), yBytes->begin(), yBytes->end());
    // The key object is built only for its check and then dropped. CryptoError is turned into a
    // refusal, so callers see a bad point as a broken rule of the request.
    try {
        (void)P256PublicKey::fromX963(point);
    } catch (const CryptoError&) {
        refuse(own + " point is not on P-256");
    }
    // Filled by position, so this must follow the member order of InfrastructureControlPublicJWK.
    // The coordinates keep the text that was checked.
    return {std::string(InfrastructureControlProfile::curve), "EC", std::move(x), std::move(y)};
}

// Reads kind before testing the member set, because the set expected depends on it. A member of
// the other kind, such as uid on a host-bus caller, is thus refused as unsupported.
InfrastructureControlCaller normalizeCaller(const StrictJSONValue* value) {
    const Members& members = requireObject(value, "capability caller");
    const std::string kind = requireString(memberOf(members, "kind"), "capability caller kind");
    if (kind == "unix-peer") {
        exactKeys(members, {"kind", "service", "uid"}, "unix peer caller");
        InfrastructureControlCaller::UnixPeer peer;
        peer.service = requireSafeIdentifier(memberOf(members, "service"), "unix peer service");
        // The epoch helper serves here as a test for a non-negative integer; uid 0 passes.
        peer.uid = requireEpoch(memberOf(members, "uid"), "unix peer uid");
        return {peer};
    }
    if (kind == "host-bus") {
        exactKeys(members, {"credentialKeyId", "kind", "principalId"}, "host-bus caller");
        InfrastructureControlCaller::HostBus bus;
        bus.principalId = requireSafeIdentifier(memberOf(members, "principalId"), "host-bus principal");
        bus.credentialKeyId = requireKeyID(memberOf(members, "credentialKeyId"), "host-bus credential key id");
        return {bus};
    }
    refuse("Capability caller kind is unsupported");
}

// Reads one grant into typed members. Its namespaces and scopes come back sorted, which
// policyDigestOf needs for a stable result; the order of the grants themselves is left to
// normalizeBundle.
InfrastructureControlGrant normalizeGrant(const StrictJSONValue& value) {
    if (!value.object()) refuse("The capability grant must be a JSON object");
    const Members& members = *value.object();
    exactKeys(members, {"audience", "caller", "defaultTtlSeconds", "id", "maxTtlSeconds", "namespaces", "scopes", "subject"},
              "capability grant");
    InfrastructureControlGrant grant;
    grant.maximumTTL = requireTTL(memberOf(members, "maxTtlSeconds"), "grant max TTL");
    grant.defaultTTL = requireTTL(memberOf(members, "defaultTtlSeconds"), "grant default TTL");
    // Equal values are allowed. A default of 300 under a maximum of 900 passes, while 600 under
    // 300 is refused even though each is within the token limits.
    if (grant.defaultTTL > grant.maximumTTL) refuse("Capability grant default TTL exceeds its maximum");
    grant.audience = requireSafeIdentifier(memberOf(members, "audience"), "grant audience");
    grant.caller = normalizeCaller(memberOf(members, "caller"));
    grant.id = requireSafeIdentifier(memberOf(members, "id"), "grant id");
    grant.namespaces = requireUniqueStrings(memberOf(members, "namespaces"), "grant namespaces", requireSafeIdentifier);
    grant.scopes = requireUniqueStrings(memberOf(members, "scopes"), "grant scopes", requireSafeScope);
    grant.subject = requireSafeIdentifier(memberOf(members, "subject"), "grant subject");
    return grant;
}

// Checks a key by itself; how its times and status fit the bundle and the other keys is tested in
// normalizeBundle.
InfrastructureControlSignerKey normalizeSignerKey(const StrictJSONValue& value) {
    if (!value.object()) refuse("The signer key must be a JSON object");
    const Members& members = *value.object();
    exactKeys(members, {"algorithm", "expiresAt", "jwk", "kid", "mintExpiresAt", "mintNotBefore", "notBefore", "status"}, "signer key");
    if (requireString(memberOf(members, "algorithm"), "signer key algorithm") != InfrastructureControlProfile::algorithm)
        refuse("Signer key algorithm must be ES256");
    InfrastructureControlSignerKey key;
    key.status = requireString(memberOf(members, "status"), "signer key status");
    // normalizeBundle relies on these being the only two values: a key that is not current is a
    // retiring one.
    if (key.status != "current" && key.status != "retiring") refuse("Signer key status must be current or retiring");
    key.jwk = parsePublicJWK(memberOf(members, "jwk"), "signer JWK");
    key.kid = requireKeyID(memberOf(members, "kid"), "signer key id");
    // Needs the JWK parsed first. Since the id is derived from the key, later code can compare ids
    // instead of coordinates.
    if (key.kid != infrastructureControlKeyID(key.jwk)) refuse("Signer key id does not match its public JWK thumbprint");
    key.notBefore = requireEpoch(memberOf(members, "notBefore"), "signer key notBefore");
    key.mintNotBefore = requireEpoch(memberOf(members, "mintNotBefore"), "signer key mintNotBefore");
    key.mintExpiresAt = requireEpoch(memberOf(members, "mintExpiresAt"), "signer key mintExpiresAt");
    key.expiresAt = requireEpoch(memberOf(members, "expiresAt"), "signer key expiresAt");
    // The minting window must lie inside the verification window: notBefore <= mintNotBefore <
    // mintExpiresAt <= expiresAt. Times of 100, 100, 200 and 300 pass, leaving a stretch from 200
    // to 300 in which the key verifies but no longer mints. The first comparison follows from the
    // other three.
    if (!(key.notBefore < key.expiresAt && key.notBefore <= key.mintNotBefore && key.mintNotBefore < key.mintExpiresAt &&
          key.mintExpiresAt <= key.expiresAt))
        refuse("Signer key mint or verification interval is invalid");
    return key;
}

// Hashes the canonical JSON of the grants in the order given, so the caller must have sorted them.
// The 32 bytes of SHA-256 become 64 hexadecimal digits. Keys, times and issuer do not enter into
// it.
std::string policyDigestOf(const std::vector<InfrastructureControlGrant>& grants) {
    StrictJSONArray array;
    array.reserve(grants.size());
    for (const auto& grant : grants) array.push_back(grant.json());
    const Bytes canonical = StrictJSONValue(std::move(array)).canonicalData();
    const Sha256Digest digest = Sha256::hash(canonical);
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

// Builds the bundle in stages: fixed labels, times, keys, grants, digest, issuer. When a request
// breaks several rules, this order decides which sentence the caller sees.
InfrastructureControlBundle normalizeBundle(const Members& members) {
    // policyDigest and schemaVersion are not among the accepted members: a request that brings
    // either is refused. The digest is computed here, and signedJSON adds the schema.
    exactKeys(members, {"algorithm", "expiresAt", "generation", "grants", "issuer", "keys", "notBefore", "tokenType"}, "signer bundle");
    if (requireString(memberOf(members, "algorithm"), "bundle algorithm") != InfrastructureControlProfile::algorithm)
        refuse("Signer bundle algorithm must be ES256");
    if (requireString(memberOf(members, "tokenType"), "bundle token type") != InfrastructureControlProfile::capabilityTokenType)
        refuse("Signer bundle token type is unsupported");
    InfrastructureControlBundle bundle;
    bundle.generation = requirePositive(memberOf(members, "generation"), "bundle generation");
    bundle.notBefore = requireEpoch(memberOf(members, "notBefore"), "bundle notBefore");
    bundle.expiresAt = requireEpoch(memberOf(members, "expiresAt"), "bundle expiresAt");
    // Both are non-negative, so the difference cannot overflow.
    if (!(bundle.notBefore < bundle.expiresAt && bundle.expiresAt - bundle.notBefore <= maximumBundleSeconds))
        refuse("Signer bundle validity interval is invalid");

    const StrictJSONArray& keys = requireArray(memberOf(members, "keys"), "signer keys");
    if (keys.empty() || keys.size() > 4) refuse("Signer bundle must contain one through four public keys");
    for (const StrictJSONValue& key : keys) bundle.keys.push_back(normalizeSignerKey(key));
    // With one to four keys and one of them current, up to three can be retiring.
    if (std::count_if(bundle.keys.begin(), bundle.keys.end(), [](const auto& key) { return key.status == "current"; }) != 1)
        refuse("Signer bundle must contain exactly one current key");
    // As each kid has been matched to its JWK's thumbprint, this also refuses the same public key
    // listed twice, for instance once as current and once as retiring.
    std::set<std::string> kids;
    for (const auto& key : bundle.keys) kids.insert(key.kid);
    if (kids.size() != bundle.keys.size()) refuse("Signer bundle contains a duplicate key id");
    // A key may expire together with the bundle but not after it.
    for (const auto& key : bundle.keys)
        if (key.expiresAt > bundle.expiresAt) refuse("Signer key validity exceeds the signed bundle");
    for (const auto& key : bundle.keys) {
        if (key.status != "current") continue;
        // The start of the minting window is included and its end is not. With a window of 100 to
        // 200, a bundle starting at 100 or 150 passes and one starting at 200 is refused. The
        // window need not reach the end of the bundle.
        if (!(key.mintNotBefore <= bundle.notBefore && bundle.notBefore < key.mintExpiresAt))
            refuse("Current signer key cannot mint when the bundle activates");
    }
    // The counterpart of the rule above: a retiring key whose minting ends at 150 fits a bundle
    // that starts at 150 but not one that starts at 149. Its expiresAt may still lie later, so
    // tokens it minted before can be verified.
    for (const auto& key : bundle.keys) {
        if (key.status == "retiring" && bundle.notBefore < key.mintExpiresAt)
            refuse("A retiring signer key may not mint after bundle activation");
    }
    // Kids are unique by now, so the order is fully determined and the keys' order in the request
    // leaves no trace in the signed bytes.
    std::stable_sort(bundle.keys.begin(), bundle.keys.end(), [](const auto& a, const auto& b) {
        const bool aCurrent = a.status == "current";
        const bool bCurrent = b.status == "current";
        // When just one of the two is current, it goes first: the answer is true exactly when that
        // one is a.
        if (aCurrent != bCurrent) return aCurrent;
        return a.kid < b.kid;
    });

    const StrictJSONArray& grants = requireArray(memberOf(members, "grants"), "capability grants");
    if (grants.empty() || grants.size() > 512) refuse("Signer bundle must contain one through 512 grants");
    for (const StrictJSONValue& grant : grants) bundle.grants.push_back(normalizeGrant(grant));
    // Must come before the digest, which depends on the order. The duplicate test that follows
    // rules out equal ids, so only one order is possible.
    std::stable_sort(bundle.grants.begin(), bundle.grants.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::set<std::string> ids;
    for (const auto& grant : bundle.grants) ids.insert(grant.id);
    if (ids.size() != bundle.grants.size()) refuse("Signer bundle contains a duplicate grant id");
    // A host-bus credential key may appear in one grant only, so it leads to a single grant. Unix
    // peers are not collected, and several grants may name the same service and uid.
    std::vector<std::string> busKeys;
    for (const auto& grant : bundle.grants) {
        if (const auto* bus = std::get_if<InfrastructureControlCaller::HostBus>(&grant.caller.kind))
            busKeys.push_back(bus->credentialKeyId);
    }
    if (std::set<std::string>(busKeys.begin(), busKeys.end()).size() != busKeys.size())
        refuse("Signer bundle reuses a host-bus credential key id");
    // Taken from the normalised grants, not from the request's text, so spacing and list order do
    // not change it.
    bundle.policyDigest = policyDigestOf(bundle.grants);
    bundle.issuer = requireSafeIdentifier(memberOf(members, "issuer"), "bundle issuer");
    return bundle;
}

// Keeps the order it is given; the sorting was done when the grant was parsed.
StrictJSONValue stringArray(const std::vector<std::string>& strings) {
    StrictJSONArray array;
    array.reserve(strings.size());
    for (const auto& text : strings) array.push_back(StrictJSONValue(text));
    return StrictJSONValue(std::move(array));
}

}  // namespace

// Writes the same member names that normalizeCaller demands for each kind, so the two must be
// changed together. With two alternatives in the variant, whatever is not a unix peer is read as a
// host-bus caller.
StrictJSONValue InfrastructureControlCaller::json() const {
    if (const auto* peer = std::get_if<UnixPeer>(&kind))
        return StrictJSONValue(StrictJSONObject{
            {"kind", StrictJSONValue("unix-peer")}, {"service", StrictJSONValue(peer->service)}, {"uid", StrictJSONValue(peer->uid)}});
    const auto& bus = std::get<HostBus>(kind);
    return StrictJSONValue(StrictJSONObject{{"credentialKeyId", StrictJSONValue(bus.credentialKeyId)},
                                            {"kind", StrictJSONValue("host-bus")},
                                            {"principalId", StrictJSONValue(bus.principalId)}});
}

// This form is what policyDigestOf hashes as well as what gets signed, so renaming or adding a
// member changes the digest of unchanged grants.
StrictJSONValue InfrastructureControlGrant::json() const {
    return StrictJSONValue(StrictJSONObject{{"audience", StrictJSONValue(audience)},
                                            {"caller", caller.json()},
                                            {"defaultTtlSeconds", StrictJSONValue(defaultTTL)},
                                            {"id", StrictJSONValue(id)},
                                            {"maxTtlSeconds", StrictJSONValue(maximumTTL)},
                                            {"namespaces", stringArray(namespaces)},
                                            {"scopes", stringArray(scopes)},
                                            {"subject", StrictJSONValue(subject)}});
}

// The algorithm is written from the profile because the structure does not store it:
// normalizeSignerKey refuses any other value.
StrictJSONValue InfrastructureControlSignerKey::json() const {
    return StrictJSONValue(StrictJSONObject{{"algorithm", StrictJSONValue(InfrastructureControlProfile::algorithm)},
                                            {"expiresAt", StrictJSONValue(expiresAt)},
                                            {"jwk", jwk.json()},
                                            {"kid", StrictJSONValue(kid)},
                                            {"mintExpiresAt", StrictJSONValue(mintExpiresAt)},
                                            {"mintNotBefore", StrictJSONValue(mintNotBefore)},
                                            {"notBefore", StrictJSONValue(notBefore)},
                                            {"status", StrictJSONValue(status)}});
}

// Adds policyDigest and schemaVersion to the eight members a request may carry. Nothing is sorted
// or recomputed here, so grants changed after parsing would be written beside the digest of the
// old ones.
StrictJSONValue InfrastructureControlBundle::signedJSON() const {
    StrictJSONArray keyArray;
    for (const auto& key : keys) keyArray.push_back(key.json());
    StrictJSONArray grantArray;
    for (const auto& grant : grants) grantArray.push_back(grant.json());
    return StrictJSONValue(StrictJSONObject{{"algorithm", StrictJSONValue(InfrastructureControlProfile::algorithm)},
                                            {"expiresAt", StrictJSONValue(expiresAt)},
                                            {"generation", StrictJSONValue(generation)},
                                            {"grants", StrictJSONValue(std::move(grantArray))},
                                            {"issuer", StrictJSONValue(issuer)},
                                            {"keys", StrictJSONValue(std::move(keyArray))},
                                            {"notBefore", StrictJSONValue(notBefore)},
                                            {"policyDigest", StrictJSONValue(policyDigest)},
                                            {"schemaVersion", StrictJSONValue(InfrastructureControlProfile::bundleSchema)},
                                            {"tokenType", StrictJSONValue(InfrastructureControlProfile::capabilityTokenType)}});
}

InfrastructureControlRequest InfrastructureControlRequest::parse(ByteView bytes) {
    // The size limit is handed to the strict parser. The document must live until the end of this
    // function, since the members below are read from it by reference.
    const StrictJSONValue document = StrictJSONValue::parse(bytes, maximumBytes);
    if (!document.object()) refuse("The authorization request must be a JSON object");
    const Members& members = *document.object();
    exactKeys(members, {"authorizationKeyId", "authorizationType", "bundle", "schemaVersion"}, "authorization request");
    // The schema and type are settled before the bundle is read, so a request of another kind is
    // refused for that reason and not for some detail inside it.
    if (requireString(memberOf(members, "schemaVersion"), "request schema") != InfrastructureControlProfile::requestSchema)
        refuse("Unsupported infrastructure authorization request schema");
    if (requireString(memberOf(members, "authorizationType"), "authorization type") != InfrastructureControlProfile::authorizationType)
        refuse("Unsupported infrastructure authorization type");
    InfrastructureControlRequest request;
    // Only the shape of the id is tested here; it is not compared with any root key.
    request.authorizationKeyId = requireKeyID(memberOf(members, "authorizationKeyId"), "authorization key id");
    request.bundle = normalizeBundle(requireObject(memberOf(members, "bundle"), "signer bundle"));
    return request;
}

// Opens the request's own JWK check to other callers, such as the recovery gate, so that both hold
// keys to the same rules. The value is a reference, so the absent-member case cannot arise for the
// JWK itself.
InfrastructureControlPublicJWK checkedInfrastructureControlPublicJWK(const StrictJSONValue& value, std::string_view label) {
    return parsePublicJWK(&value, label);
}

}  // namespace vantle
