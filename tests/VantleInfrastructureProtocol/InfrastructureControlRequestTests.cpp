// The authorization request: a table of refusals with their exact sentences, the bounds at their
// edges, and normalisation: the signed form and the policy digest do not depend on member, key,
// grant, namespace or scope order.

#include "VantleDocuments/StrictJSONError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include "InfrastructureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace vantle {
namespace {

using nlohmann::json;

// One key id serves all the requests in these tests, so two parsed requests can differ only by
// what a test changes.
const std::string requestRootKid = testing::kidOf(testing::exampleKey());

// The request's refusal, or nothing when it is accepted.
std::optional<std::string> requestRefusal(const Bytes& bytes) {
    // Errors come from two layers and are reduced to one text: the strict JSON reader refuses the
    // document itself, and the request's own rules refuse its content. For the second layer the
    // kind must be invalid.
    try {
        (void)InfrastructureControlRequest::parse(bytes);
    } catch (const InfrastructureControlError& error) {
        EXPECT_EQ(error.kind(), InfrastructureControlError::Case::invalid);
        return error.message();
    } catch (const StrictJSONError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Applies a change to a fresh valid request, then writes it out and parses the bytes. A change
// therefore can't leak into another case, and the parser gets text just as it would from a real
// caller.
std::optional<std::string> requestRefusal(const std::function<void(json&)>& change) {
    json request = testing::validRequest(requestRootKid);
    change(request);
    return requestRefusal(testing::bytesOf(request));
}

// These four helpers return references into the request, so an assignment through them edits it in
// place. On a missing member nlohmann's operator[] would insert a null, so a case uses them only
// while the bundle is still an object.
json& bundle(json& request) { return request["bundle"]; }
// The valid request lists the retiring key first and the current one second, so the indexes hold
// until a case adds, removes or swaps keys.
json& currentKey(json& request) { return request["bundle"]["keys"][1]; }
json& retiringKey(json& request) { return request["bundle"]["keys"][0]; }
// This is the first grant, and its id is not "grant-a"; giving it that id makes it a duplicate of
// the other one.
json& grant(json& request) { return request["bundle"]["grants"][0]; }

TEST(InfrastructureControlRequest, RefusesEachBrokenRuleWithItsSentence) {
    // A well-formed key id that belongs to neither signer key, used both as a wrong kid and as the
    // credential key of host-bus callers.
    const std::string otherKid = testing::kidOf(testing::signerKey(9));
    // A row pairs one change with the exact sentence expected; an empty optional means that the
    // request is accepted.
    struct Case {
        const char* situation;
        std::function<void(json&)> change;
        std::optional<std::string> refusal;
    };
    // The unchanged request comes first, which shows that later refusals come from the change.
    // Integers are read before their own rule applies: generation -1 fails the shared non-negative
    // check, whose sentence speaks of an epoch second, and 0 fails the rule that it must be
    // positive. The bundle starts at 1000 and may last 366 days, 366 * 86400 = 31622400 seconds,
    // so 31622401 is one too many. The bundle's policyDigest and schemaVersion are refused as
    // input; the signed form adds them itself.
    const std::vector<Case> cases = {
        {"the valid request", [](json&) {}, std::nullopt},
        {"an array", [](json& r) { r = json::array(); }, "The authorization request must be a JSON object"},
        {"an extra member", [](json& r) { r["extra"] = 1; }, "The authorization request has unsupported or missing fields"},
        {"no bundle", [](json& r) { r.erase("bundle"); }, "The authorization request has unsupported or missing fields"},
        {"another schema", [](json& r) { r["schemaVersion"] = "vantle.infrastructure-control-authorization-request/v2"; },
         "Unsupported infrastructure authorization request schema"},
        {"a numeric schema", [](json& r) { r["schemaVersion"] = 1; }, "The request schema must be a string"},
        {"another type", [](json& r) { r["authorizationType"] = "jwt"; }, "Unsupported infrastructure authorization type"},
        {"a short root key id", [](json& r) { r["authorizationKeyId"] = std::string(42, 'A'); },
         "The authorization key id is not a 256-bit base64url key id"},
        {"a bundle that is a string", [](json& r) { r["bundle"] = "x"; }, "The signer bundle must be a JSON object"},
        {"a bundle policy digest", [](json& r) { bundle(r)["policyDigest"] = "x"; }, "The signer bundle has unsupported or missing fields"},
        {"a bundle schema", [](json& r) { bundle(r)["schemaVersion"] = "infra-signer-bundle/v1"; },
         "The signer bundle has unsupported or missing fields"},
        {"another bundle algorithm", [](json& r) { bundle(r)["algorithm"] = "ES384"; }, "Signer bundle algorithm must be ES256"},
        {"another token type", [](json& r) { bundle(r)["tokenType"] = "jwt"; }, "Signer bundle token type is unsupported"},
        {"generation 0", [](json& r) { bundle(r)["generation"] = 0; }, "The bundle generation must be positive"},
        {"generation -1", [](json& r) { bundle(r)["generation"] = -1; }, "The bundle generation must be a non-negative epoch second"},
        {"notBefore equal to expiresAt", [](json& r) { bundle(r)["expiresAt"] = 1000; }, "Signer bundle validity interval is invalid"},
        {"a bundle of 366 days and a second", [](json& r) { bundle(r)["expiresAt"] = 1000 + 31622401; },
         "Signer bundle validity interval is invalid"},
        {"no keys", [](json& r) { bundle(r)["keys"] = json::array(); }, "Signer bundle must contain one through four public keys"},
        {"five keys",
         [](json& r) {
             // Adds three keys to the two already there, which makes five. They come from three
             // different seeds, so no added key repeats another, and all are retiring, so there is
             // still one current key.
             for (std::uint8_t seed = 3; seed <= 5; ++seed)
                 bundle(r)["keys"].push_back(testing::signerKeyJSON(testing::signerKey(seed), "retiring", 0, 0, 1000, 5000));
         },
         "Signer bundle must contain one through four public keys"},
        {"two current keys", [](json& r) { retiringKey(r)["status"] = "current"; }, "Signer bundle must contain exactly one current key"},
        {"no current key", [](json& r) { currentKey(r)["status"] = "retiring"; }, "Signer bundle must contain exactly one current key"},
        {"a duplicate signer", [](json& r) { bundle(r)["keys"].push_back(retiringKey(r)); }, "Signer bundle contains a duplicate key id"},
        {"a key that outlives the bundle", [](json& r) { currentKey(r)["expiresAt"] = 100001; },
         "Signer key validity exceeds the signed bundle"},
        {"a current key whose minting ends as the bundle starts", [](json& r) { currentKey(r)["mintExpiresAt"] = 1000; },
         "Current signer key cannot mint when the bundle activates"},
        {"a current key that starts minting later", [](json& r) { currentKey(r)["mintNotBefore"] = 1001; },
         "Current signer key cannot mint when the bundle activates"},
        {"a retiring key minting a second into the bundle", [](json& r) { retiringKey(r)["mintExpiresAt"] = 1001; },
         "A retiring signer key may not mint after bundle activation"},
        {"a signer key that is an array", [](json& r) { retiringKey(r) = json::array(); }, "The signer key must be a JSON object"},
        {"a signer key with an extra member", [](json& r) { retiringKey(r)["uses"] = 1; },
         "The signer key has unsupported or missing fields"},
        {"a signer key of another algorithm", [](json& r) { retiringKey(r)["algorithm"] = "RS256"; }, "Signer key algorithm must be ES256"},
        {"a revoked signer key", [](json& r) { retiringKey(r)["status"] = "revoked"; }, "Signer key status must be current or retiring"},
        {"an RSA JWK", [](json& r) { retiringKey(r)["jwk"]["kty"] = "RSA"; }, "signer JWK must be a public P-256 key"},
        {"a P-384 JWK", [](json& r) { retiringKey(r)["jwk"]["crv"] = "P-384"; }, "signer JWK must be a public P-256 key"},
        {"a JWK with d", [](json& r) { retiringKey(r)["jwk"]["d"] = std::string(43, 'A'); },
         "The signer JWK has unsupported or missing fields"},
        {"an x of 42 characters", [](json& r) { retiringKey(r)["jwk"]["x"] = std::string(42, 'A'); },
         "The signer JWK x coordinate is not a 256-bit base64url key id"},
        {"an x with spare bits set",
         [](json& r) {
             // Takes a copy of the coordinate as text, because the change is to a single character
             // and the length must stay at 43.
             std::string x = retiringKey(r)["jwk"]["x"];
             // The last of 43 characters has two spare bits that must be zero. 'B' is 1 and 'C' is
             // 2, so either sets one of them. Length and alphabet stay right, so the first check
             // passes and the strict decoding refuses the coordinate, with a different sentence
             // from the one for 42 characters.
             x.back() = x.back() == 'B' ? 'C' : 'B';
             retiringKey(r)["jwk"]["x"] = x;
         },
         "signer JWK coordinates are malformed"},
        {"a point off the curve", [](json& r) { retiringKey(r)["jwk"]["y"] = retiringKey(r)["jwk"]["x"]; },
         "signer JWK point is not on P-256"},
        {"a kid that is another key's thumbprint", [&](json& r) { retiringKey(r)["kid"] = otherKid; },
         "Signer key id does not match its public JWK thumbprint"},
        {"a key whose minting window is empty", [](json& r) { retiringKey(r)["mintNotBefore"] = 1000; },
         "Signer key mint or verification interval is invalid"},
        {"a negative key notBefore", [](json& r) { retiringKey(r)["notBefore"] = -1; },
         "The signer key notBefore must be a non-negative epoch second"},
        {"no grants", [](json& r) { bundle(r)["grants"] = json::array(); }, "Signer bundle must contain one through 512 grants"},
        {"a duplicate grant", [](json& r) { grant(r)["id"] = "grant-a"; }, "Signer bundle contains a duplicate grant id"},
        {"a grant that is a string", [](json& r) { grant(r) = "grant"; }, "The capability grant must be a JSON object"},
        {"an unknown capability member", [](json& r) { grant(r)["capability"] = "admin"; },
         "The capability grant has unsupported or missing fields"},
        {"an unknown caller kind",
         [](json& r) {
             // The kind is looked at before the other members: this caller also lacks the fields
             // of the known kinds, yet the sentence is about the kind. The kind then decides which
             // set of members is required.
             grant(r)["caller"] = {{"kind", "tcp"}, {"port", 22}};
         },
         "Capability caller kind is unsupported"},
        {"a caller without kind", [](json& r) { grant(r)["caller"].erase("kind"); }, "The capability caller kind must be a string"},
        {"a host-bus caller with a uid",
         [&](json& r) {
             // A uid belongs to the unix-peer caller. Here all the host-bus members are present
             // and correct, so the extra one alone causes the refusal.
             grant(r)["caller"] = {{"kind", "host-bus"}, {"principalId", "p"}, {"credentialKeyId", otherKid}, {"uid", 1}};
         },
         "The host-bus caller has unsupported or missing fields"},
        {"a negative uid", [](json& r) { grant(r)["caller"]["uid"] = -1; }, "The unix peer uid must be a non-negative epoch second"},
        {"two host-bus grants on one credential key",
         [&](json& r) {
             // Each caller is valid by itself; the rule is broken across the grants, because a
             // host-bus credential key may appear in one grant only. Unix-peer callers have no
             // such rule, as the end of the last test shows.
             for (json& g : bundle(r)["grants"]) g["caller"] = {{"kind", "host-bus"}, {"principalId", "p"}, {"credentialKeyId", otherKid}};
         },
         "Signer bundle reuses a host-bus credential key id"},
        {"a maximum TTL of 29", [](json& r) { grant(r)["maxTtlSeconds"] = 29; }, "The grant max TTL must be between 30 and 900 seconds"},
        {"a maximum TTL beyond the token lifetime ceiling", [](json& r) { grant(r)["maxTtlSeconds"] = 901; },
         "The grant max TTL must be between 30 and 900 seconds"},
        {"a default TTL beyond the ceiling", [](json& r) { grant(r)["defaultTtlSeconds"] = 3600; },
         "The grant default TTL must be between 30 and 900 seconds"},
        {"a default above the maximum",
         [](json& r) {
             // Both values lie between 30 and 900, so the range checks pass and what remains wrong
             // is their relation: a default of 60 above a maximum of 30.
             grant(r)["maxTtlSeconds"] = 30;
             grant(r)["defaultTtlSeconds"] = 60;
         },
         "Capability grant default TTL exceeds its maximum"},
        {"no namespaces", [](json& r) { grant(r)["namespaces"] = json::array(); },
         "The grant namespaces must contain one through 64 values"},
        {"65 namespaces",
         [](json& r) {
             // The names run from ns0 to ns64 and are all different, so the count of 65 is refused
             // and not a repeated value.
             json list = json::array();
             for (int i = 0; i < 65; ++i) list.push_back("ns" + std::to_string(i));
             grant(r)["namespaces"] = list;
         },
         "The grant namespaces must contain one through 64 values"},
        {"a repeated namespace",
         [](json& r) {
             // nlohmann reads this list as an array of two strings. It would become an object only
             // if every element were itself a pair that begins with a string, as in the caller
             // cases above.
             grant(r)["namespaces"] = {"a", "a"};
         },
         "The grant namespaces contains a duplicate value"},
        {"a slash in a scope", [](json& r) { grant(r)["scopes"] = {"svc/reader"}; }, "The grant scopes[0] is not a safe bounded scope"},
        {"a number among the scopes",
         [](json& r) {
             // The sentence counts from zero: the string "a" is scopes[0] and the number is
             // scopes[1].
             grant(r)["scopes"] = {"a", 2};
         },
         "The grant scopes[1] must be a string"},
        {"an identifier beginning with a hyphen", [](json& r) { grant(r)["audience"] = "-vault"; },
         "The grant audience is not a safe bounded identifier"},
        {"an identifier beginning with a slash", [](json& r) { grant(r)["subject"] = "/bot"; },
         "The grant subject is not a safe bounded identifier"},
        {"an identifier with a letter outside ASCII", [](json& r) { grant(r)["subject"] = "d\u00e9ploy"; },
         "The grant subject is not a safe bounded identifier"},
        {"an identifier of 129 characters", [](json& r) { bundle(r)["issuer"] = std::string(129, 'a'); },
         "The bundle issuer is not a safe bounded identifier"},
    };
    // The whole optional is compared, so a change that is wrongly accepted fails in the same way
    // as one refused with another sentence.
    for (const Case& c : cases) EXPECT_EQ(requestRefusal(c.change), c.refusal) << c.situation;
}

TEST(InfrastructureControlRequest, AcceptsTheBoundsAtTheirEdges) {
    // These are the neighbours of the refused values. The current key may begin minting at 1000,
    // the second the bundle starts, and the retiring key may stop at that same second. A current
    // key that stops at 1000 is refused above, so a minting window includes its start and excludes
    // its end. The slash shows that namespaces have a wider alphabet than scopes, which refuse
    // "svc/reader". The last case drops the retiring key: a bundle needs the current one alone.
    const std::vector<std::function<void(json&)>> accepted = {
        [](json& r) { bundle(r)["expiresAt"] = 1000 + 31622400; },
        [](json& r) { currentKey(r)["mintNotBefore"] = 1000; },
        [](json& r) { retiringKey(r)["mintExpiresAt"] = 1000; },
        [](json& r) { currentKey(r)["notBefore"] = 0; },
        [](json& r) {
            // Here the retiring key's whole life runs from 0 to 5000 and its minting window covers
            // all of it, so the window may be as long as the key's validity.
            retiringKey(r)["notBefore"] = 0;
            retiringKey(r)["mintNotBefore"] = 0;
            retiringKey(r)["mintExpiresAt"] = 5000;
            retiringKey(r)["expiresAt"] = 5000;
            // The bundle now starts at 5000, the second at which the retiring key both stops
            // minting and expires. That is still accepted, because its minting doesn't go beyond
            // the activation.
            bundle(r)["notBefore"] = 5000;
            // The current key may mint from 500, well before the bundle starts at 5000. What is
            // required is that it can mint at the activation, not that it begins there.
            currentKey(r)["mintNotBefore"] = 500;
        },
        [](json& r) { grant(r)["maxTtlSeconds"] = 900; },
        [](json& r) {
            // 30 for both values tests two edges at once: the lower limit of the range, and a
            // default equal to the maximum.
            grant(r)["maxTtlSeconds"] = 30;
            grant(r)["defaultTtlSeconds"] = 30;
        },
        [](json& r) { grant(r)["subject"] = "a"; },
        [](json& r) { bundle(r)["issuer"] = std::string(128, 'a'); },
        [](json& r) { grant(r)["namespaces"] = {"svc/reader"}; },
        [](json& r) { bundle(r)["keys"].erase(0); },
    };
    // The cases have no names, so the position in the list identifies a failing one.
    for (std::size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(requestRefusal(accepted[i]), std::nullopt) << "case " << i;

    // The text around the x characters is 6 characters before and 2 after, hence the 8. The total
    // of 262145 is 256 KiB and one byte. The content is plain valid JSON, so the size is what gets
    // it refused, before any rule about its members.
    const std::string oversized = "{\"a\":\"" + std::string(262145 - 8, 'x') + "\"}";
    ASSERT_EQ(oversized.size(), 262145u);
    EXPECT_EQ(requestRefusal(Bytes(oversized.begin(), oversized.end())), "The strict JSON document is empty or oversized");
    const std::string fraction = testing::validRequest(requestRootKid).dump();
    std::string withFraction = fraction;
    // The searched text is 14 characters long and relies on dump() writing no white space and on
    // the valid request having generation 3. If the text weren't found, replace would throw, so
    // the case can't pass unnoticed with an unchanged request.
    withFraction.replace(withFraction.find("\"generation\":3"), 14, "\"generation\":1.0");
    // 1.0 equals the integer 1 in value, but its spelling is refused. The test asks for a refusal
    // and leaves the sentence open.
    EXPECT_NE(requestRefusal(Bytes(withFraction.begin(), withFraction.end())), std::nullopt);
    // Written by hand, because an nlohmann object can't hold two members of the same name. The
    // document also lacks the other members, yet the duplicate is what is reported: the reader
    // refuses it before the request's rules run.
    const std::string duplicate = "{\"schemaVersion\":\"a\",\"schemaVersion\":\"b\"}";
    EXPECT_EQ(requestRefusal(Bytes(duplicate.begin(), duplicate.end())), "The JSON document contains a duplicate object key");
}

TEST(InfrastructureControlRequest, NormalisesSoThatEqualBundlesSignTheSameBytes) {
    const InfrastructureControlRequest request =
        InfrastructureControlRequest::parse(testing::bytesOf(testing::validRequest(requestRootKid)));
    EXPECT_EQ(request.authorizationKeyId, requestRootKid);
    ASSERT_EQ(request.bundle.keys.size(), 2u);
    EXPECT_EQ(request.bundle.keys[0].status, "current") << "the current key comes first whatever its place in the request";
    // Grants are ordered by id and each grant's lists by value, so the order in which a caller
    // wrote them is gone after parsing.
    EXPECT_EQ(request.bundle.grants[0].id, "grant-a");
    EXPECT_EQ(request.bundle.grants[0].scopes, (std::vector<std::string>{"certs:issue", "secrets:read"}));

    // The digest is SHA-256 over the canonical array of the sorted grants, written in lower-case hex.
    const Bytes signedBytes = request.bundle.signedJSON().canonicalData();
    // The canonical bytes are parsed again with nlohmann alone, which checks that they are
    // ordinary JSON and gives access to single members.
    const json signedForm = json::parse(signedBytes.begin(), signedBytes.end());
    // The signed form has ten members, among them the schemaVersion and policyDigest that a
    // request may not supply in its bundle.
    EXPECT_EQ(signedForm.size(), 10u);
    EXPECT_EQ(signedForm["schemaVersion"], "infra-signer-bundle/v1");
    EXPECT_EQ(signedForm["tokenType"], "infra-cap+jwt");
    EXPECT_EQ(signedForm["policyDigest"], request.bundle.policyDigest);
    // dump() sorts the members and writes no white space, so it gives a second spelling of the
    // grants, made apart from the canonical writer. If the writer changed its form, the digest
    // below would no longer match.
    const std::string grants = signedForm["grants"].dump();
    const Sha256Digest digest = Sha256::hash(viewOf(grants));
    EXPECT_EQ(request.bundle.policyDigest, Hex::encode(ByteView(digest.data(), digest.size())));
    // 32 bytes of SHA-256 in hex give 64 characters.
    EXPECT_EQ(request.bundle.policyDigest.size(), 64u);

    // The same content in every other order.
    json shuffled = testing::validRequest(requestRootKid);
    // Swapping puts the current key first, where the valid request has the retiring one.
    // Normalisation must bring both to the same order.
    std::swap(shuffled["bundle"]["keys"][0], shuffled["bundle"]["keys"][1]);
    std::swap(shuffled["bundle"]["grants"][0], shuffled["bundle"]["grants"][1]);
    for (json& g : shuffled["bundle"]["grants"]) {
        // Both lists are assigned in descending order, the reverse of the sorted form.
        g["namespaces"] = {"staging", "prod"};
        g["scopes"] = {"secrets:read", "certs:issue"};
    }
    // nlohmann writes members sorted; spell the top level out in another order, with white space.
    // A JWK whose members come in another order has the same key id.
    std::string bundleText = shuffled["bundle"].dump();
    // After the swap this is the current key's JWK.
    const json firstJWK = shuffled["bundle"]["keys"][0]["jwk"];
    const std::string otherOrder = "{\"y\": \"" + firstJWK["y"].get<std::string>() + "\", \"x\": \"" + firstJWK["x"].get<std::string>() +
                                   "\", \"kty\": \"EC\", \"crv\": \"P-256\"}";
    // Works because dump() writes the JWK alone exactly as it writes it inside the bundle. The
    // check that follows is needed since a replace at npos would throw.
    const std::size_t at = bundleText.find(firstJWK.dump());
    ASSERT_NE(at, std::string::npos);
    bundleText.replace(at, firstJWK.dump().size(), otherOrder);
    // The member order and the white space are spelled by hand, as a dump would sort and tighten
    // them again. This shows that the signature covers the parsed content and not the text that
    // came in.
    const std::string reordered = "{ \"bundle\" : " + bundleText + ",\n \"authorizationKeyId\": \"" + requestRootKid +
                                  "\", \"authorizationType\": \"infra-signer-authorization+jws\", \"schemaVersion\": "
                                  "\"vantle.infrastructure-control-authorization-request/v1\" }\n";
    const InfrastructureControlRequest again = InfrastructureControlRequest::parse(Bytes(reordered.begin(), reordered.end()));
    // Equality covers the parsed values. The next line covers the bytes, which matter more: a
    // signature over one spelling has to hold for the other.
    EXPECT_EQ(again, request);
    EXPECT_EQ(again.bundle.signedJSON().canonicalData(), signedBytes);

    // The opposite check: a grant with other scopes must give another digest, or two different
    // policies could pass for the same one.
    json changed = testing::validRequest(requestRootKid);
    changed["bundle"]["grants"][0]["scopes"] = {"secrets:read"};
    EXPECT_NE(InfrastructureControlRequest::parse(testing::bytesOf(changed)).bundle.policyDigest, request.bundle.policyDigest);

    // Two unix-peer grants may name the same service and uid (the valid request has two).
    EXPECT_EQ(std::get<InfrastructureControlCaller::UnixPeer>(request.bundle.grants[0].caller.kind),
              std::get<InfrastructureControlCaller::UnixPeer>(request.bundle.grants[1].caller.kind));
}

}  // namespace
}  // namespace vantle
