/*
 * Feeds JSON documents to the manifest parser and compares each outcome with an exact sentence,
 * then checks the digest, the bridge encoding and the permission queries of parsed or built
 * manifests. Two builders supply accepted documents at the v1 and v5 schemas, and the cases alter
 * a fresh copy in a few members so that the expected sentence points to one check. A helper turns
 * parse results into text, so acceptance and refusal go through the same comparison. No state is
 * shared between tests, but every capture source gets its own key, so two calls of the v5 builder
 * give different documents.
 */
#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "support/BrowserTestConnector.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

using testing::BrowserTestConnector;

// Each Source brings its own key pair, so two calls give different public keys even for the same
// keyId. Comparisons that need equal sources must reuse one document instead of calling this
// twice.
nlohmann::json sourceDocument(const std::string& keyId) {
    BrowserTestConnector::Source source;
    source.keyId = keyId;
    return source.document();
}

// Holds the five members of the smallest manifest these tests accept. The inner braces around a
// single string matter: they make a JSON array of one, where a bare string would have the wrong
// type.
nlohmann::json v1Manifest() {
    return {{"schemaVersion", "vantle.browser-credential-manifest.v1"},
            {"provider", "acme"},
            {"origins", {"https://login.acme.example"}},
            {"passwordTargets", {"#password"}},
            {"fieldSuffix", "_PASSWORD"}};
}

nlohmann::json v5Manifest() {
    nlohmann::json manifest = v1Manifest();
    manifest["schemaVersion"] = "vantle.browser-credential-manifest.v5";
    // The nested braces read from the outside in: an array holding one rule, the rule as an
    // object, then its name and value pairs. Dropping the outer pair would turn the array into the
    // rule itself.
    manifest["secretCaptureRules"] = {{{"target", "#api-token"}, {"property", "textContent"}, {"fieldSuffix", "_API_TOKEN"}}};
    // The two sources need different keyIds and different keys, since a repeat of either is
    // refused.
    manifest["secretCaptureSources"] = {sourceDocument("source-a"), sourceDocument("source-b")};
    return manifest;
}

// Turns a parse into a comparable string: the error sentence, or "accepted" when nothing is
// thrown. Catching the base Error lets refusals raised by lower layers be compared too; an
// exception of another family escapes and fails the test.
std::string refusal(const nlohmann::json& document) {
    const std::string text = document.dump();
    try {
        (void)BrowserCredentialManifest::parse(viewOf(text));
    } catch (const Error& error) {
        return error.what();
    }
    return "accepted";
}

struct ManifestCase {
    std::string name;
    // A function rather than a stored document, so each case builds and alters its own copy when
    // its turn comes.
    std::function<nlohmann::json()> document;
    std::string expected;
};

// Most altered documents break one rule and keep the rest intact. Where two rules could apply, the
// expected sentence fixes which check comes first, so reordering checks in the parser can fail
// cases whose rules did not change.
TEST(BrowserCredentialManifestTest, ChecksRunInOrderAndTheFirstFailureNamesItself) {
    const std::string ok = "accepted";
    // At top level an array is read and then refused for not being an object, whereas a bare
    // string is already refused as not being JSON.
    const std::vector<ManifestCase> cases = {
        {"v1", v1Manifest, ok},
        {"v5", v5Manifest, ok},
        {"array at top level", [] { return nlohmann::json::array({v1Manifest()}); },
         "The browser credential manifest must be a JSON object"},
        {"bare string", [] { return nlohmann::json("manifest"); }, "The browser credential manifest is not valid JSON"},
        {"value-shaped member inside a rule",
         [] {
             auto m = v5Manifest();
             // The name alone causes the refusal, and the search reaches into nested objects. An
             // unknown nested name that does not suggest a value, such as "note" in the digest
             // test, is let through.
             m["secretCaptureRules"][0]["Token"] = "x";
             return m;
         },
         "The browser credential manifest declares a value-shaped property 'Token'. It carries destinations and facts only; the app's "
         "masked field is the only ingress."},
        {"first unknown key by code point",
         [] {
             auto m = v1Manifest();
             // Inserted in reverse order on purpose: the error must name 'beta', the lower of the
             // two, and not the one added first.
             m["zeta"] = 1;
             m["beta"] = 1;
             return m;
         },
         "The browser credential manifest declares an unknown property 'beta'"},
        {"schema",
         [] {
             auto m = v1Manifest();
             m["schemaVersion"] = "v9";
             return m;
         },
         "Unsupported browser credential manifest schema 'v9'"},
        {"provider of 65",
         [] {
             auto m = v1Manifest();
             // One character over the limit; the next case holds 64 and passes, so the bound is
             // inclusive.
             m["provider"] = std::string(65, 'a');
             return m;
         },
         "A browser credential provider must be a plain identifier"},
        {"provider of 64",
         [] {
             auto m = v1Manifest();
             m["provider"] = std::string(64, 'a');
             return m;
         },
         ok},
        {"duplicate origin",
         [] {
             auto m = v1Manifest();
             // Two origins are well within the limit of eight, so the repeat is what fails. Count
             // and uniqueness share one sentence.
             m["origins"] = {"https://a.example", "https://a.example"};
             return m;
         },
         "A browser credential manifest needs 1 to 8 unique origins"},
        {"origin with port",
         [] {
             auto m = v1Manifest();
             // A port is part of an origin and may be given, while a path, user or query may not,
             // as the cases below show.
             m["origins"] = {"https://a.example:8443"};
             return m;
         },
         ok},
        {"origin with slash",
         [] {
             auto m = v1Manifest();
             // Even the bare root path is refused, because an origin ends after its host and port.
             m["origins"] = {"https://a.example/"};
             return m;
         },
         "Browser credential origins must be canonical HTTPS origins"},
        {"origin http",
         [] {
             auto m = v1Manifest();
             m["origins"] = {"http://a.example"};
             return m;
         },
         "Browser credential origins must be canonical HTTPS origins"},
        {"origin with user",
         [] {
             auto m = v1Manifest();
             m["origins"] = {"https://me@a.example"};
             return m;
         },
         "Browser credential origins must be canonical HTTPS origins"},
        {"origin with query",
         [] {
             auto m = v1Manifest();
             m["origins"] = {"https://a.example?x"};
             return m;
         },
         "Browser credential origins must be canonical HTTPS origins"},
        {"target of 513",
         [] {
             auto m = v1Manifest();
             // The longest accepted target has 512 characters, as the following case shows.
             m["passwordTargets"] = {std::string(513, 't')};
             return m;
         },
         "A browser credential target is invalid"},
        {"target of 512",
         [] {
             auto m = v1Manifest();
             m["passwordTargets"] = {std::string(512, 't')};
             return m;
         },
         ok},
        {"target with line break",
         [] {
             auto m = v1Manifest();
             // U+2028 is the Unicode line separator. It counts as a line break here, so testing
             // for carriage return and line feed alone would not be enough.
             m["passwordTargets"] = {"#a\u2028b"};
             return m;
         },
         "A browser credential target is invalid"},
        {"suffix _KEY_2",
         [] {
             auto m = v1Manifest();
             // Digits and further underscores are allowed after the leading underscore.
             m["fieldSuffix"] = "_KEY_2";
             return m;
         },
         ok},
        {"suffix _A",
         [] {
             auto m = v1Manifest();
             // A single letter after the underscore is too short, though its form is otherwise
             // right.
             m["fieldSuffix"] = "_A";
             return m;
         },
         "The browser credential field suffix must be an uppercase field suffix"},
        {"suffix _Key",
         [] {
             auto m = v1Manifest();
             m["fieldSuffix"] = "_Key";
             return m;
         },
         "The browser credential field suffix must be an uppercase field suffix"},
        {"v1 with rules",
         [] {
             auto m = v1Manifest();
             // The rule itself is well formed, so the refusal comes from the schema version and
             // not from the rule's content.
             m["secretCaptureRules"] = {{{"target", "#t"}, {"property", "inputValue"}, {"fieldSuffix", "_TOKEN"}}};
             return m;
         },
         "Browser secret capture rules require the v2 manifest schema"},
        {"v5 with a single source",
         [] {
             auto m = v5Manifest();
             // The v5 document already holds a source set. A single source beside it is refused
             // even though that source is valid by itself.
             m["secretCaptureSource"] = sourceDocument("single");
             return m;
         },
         "A single browser capture source requires the v3 or v4 manifest schema"},
        {"v5 without rules",
         [] {
             auto m = v5Manifest();
             // The source set stays in place, which leaves the absent rules as the reason for the
             // refusal.
             m.erase("secretCaptureRules");
             return m;
         },
         "The v5 browser credential manifest requires capture rules and secretCaptureSources, not secretCaptureSource"},
        {"nine sources",
         [] {
             auto m = v5Manifest();
             m["secretCaptureSources"] = nlohmann::json::array();
             // Every source gets its own keyId, s0 to s8, and its own key, so uniqueness holds and
             // the count of nine is what fails.
             for (int i = 0; i < 9; ++i) m["secretCaptureSources"].push_back(sourceDocument("s" + std::to_string(i)));
             return m;
         },
         "A browser credential manifest needs 1 to 8 capture sources"},
        {"two sources with one key",
         [] {
             auto m = v5Manifest();
             // The keyIds still differ after this copy, which shows that the public key must be
             // unique in its own right.
             m["secretCaptureSources"][1]["publicKeyJwk"] = m["secretCaptureSources"][0]["publicKeyJwk"];
             return m;
         },
         "Each browser capture source must have a unique keyId and public key"},
        {"source without ext",
         [] {
             auto m = v5Manifest();
             // The "ext" member adds nothing to the key's coordinates, yet the source is refused
             // without it.
             m["secretCaptureSources"][0]["publicKeyJwk"].erase("ext");
             return m;
         },
         "The browser capture source is invalid"},
        {"source off the curve",
         [] {
             auto m = v5Manifest();
             // Thirty-two bytes in the right encoding satisfy the checks on form, so the refusal
             // comes from testing whether x and y lie on the curve.
             m["secretCaptureSources"][0]["publicKeyJwk"]["y"] = BrowserTestConnector::b64(Bytes(32, 1));
             return m;
         },
         "The browser capture source point is invalid"},
        {"v3 with a source set",
         [] {
             auto m = v5Manifest();
             // The document now has both a single source, which v3 allows, and the set left over
             // from v5. The set is what gets reported.
             m["schemaVersion"] = "vantle.browser-credential-manifest.v3";
             m["secretCaptureSource"] = sourceDocument("single");
             return m;
         },
         "A browser capture source set requires the v5 manifest schema"},
        {"rule naming both",
         [] {
             auto m = v5Manifest();
             // The rule already has a fieldSuffix, so it now names two destinations where exactly
             // one is required.
             m["secretCaptureRules"][0]["operatorCredential"] = "mail-relay";
             return m;
         },
         "A browser secret capture rule must name exactly one project field suffix or operator credential"},
        {"rule property value",
         [] {
             auto m = v5Manifest();
             m["secretCaptureRules"][0]["property"] = "innerHTML";
             return m;
         },
         "A browser secret capture rule is invalid"},
        {"v4 without an operator destination",
         [] {
             auto m = v5Manifest();
             m["schemaVersion"] = "vantle.browser-credential-manifest.v4";
             // Swapping the set for a single source satisfies the v4 source rules. What remains
             // missing is a rule that names an operator credential, since the only rule here goes
             // to a project field.
             m.erase("secretCaptureSources");
             m["secretCaptureSource"] = sourceDocument("single");
             return m;
         },
         "The v4 browser credential manifest needs an operator capture destination"},
    };
    // EXPECT lets the loop carry on after a mismatch, and the case name in the output tells which
    // row failed.
    for (const ManifestCase& testCase : cases) EXPECT_EQ(refusal(testCase.document()), testCase.expected) << testCase.name;
}

TEST(BrowserCredentialManifestTest, SizeBoundaryIsCheckedBeforeParsing) {
    std::string document = v1Manifest().dump();
    // Trailing spaces are valid JSON whitespace, so the text grows to exactly maxBytes without
    // changing its meaning. The subtraction is unsigned and relies on the document being shorter
    // than the limit.
    document.append(BrowserCredentialManifest::maxBytes - document.size(), ' ');
    EXPECT_NO_THROW((void)BrowserCredentialManifest::parse(viewOf(document)));
    // One more space leaves the JSON just as valid, so size is the only possible reason for the
    // refusal.
    document.push_back(' ');
    EXPECT_THROW((void)BrowserCredentialManifest::parse(viewOf(document)), BrowserCredentialError);
    // A default-constructed json value dumps as null, which is refused with the same sentence as
    // the bare string above.
    EXPECT_EQ(refusal(nlohmann::json()), "The browser credential manifest is not valid JSON");
}

// The bridge form of a manifest, which its digest is taken over, holds every member as received:
// the document itself in the bridge's key order, with the solidus escaped as the bridge writes it.
TEST(BrowserCredentialManifestTest, TheBridgeFormHoldsTheManifestAsReceived) {
    for (const auto& document : {v1Manifest(), v5Manifest()}) {
        std::string expected;
        for (const char c : document.dump()) expected += c == '/' ? std::string("\\/") : std::string(1, c);
        EXPECT_EQ(BridgeJSON::encodeString(BrowserCredentialManifest::parse(viewOf(document.dump())).toJSON()), expected);
    }
}

TEST(BrowserCredentialManifestTest, DigestPinsOneExactManifest) {
    // Indented by four spaces, to show that layout does not enter the digest.
    const std::string text = v5Manifest().dump(4);
    const BrowserCredentialManifest manifest = BrowserCredentialManifest::parse(viewOf(text));
    // Another layout and an unknown nested member do not change it; a swapped list does.
    nlohmann::json relaid = v5Manifest();
    // The second call of v5Manifest() made new source keys. Taking the sources from the first text
    // restores equal content; without this the digests would differ for a reason the test is not
    // about.
    relaid["secretCaptureSources"] = nlohmann::json::parse(text)["secretCaptureSources"];
    relaid["secretCaptureRules"][0]["note"] = "ignored";
    EXPECT_EQ(BrowserCredentialManifest::parse(viewOf(relaid.dump())).digest(), manifest.digest());
    // The encoded form must parse again to the same digest, so a manifest can be stored and
    // reloaded without losing its identity.
    const std::string encoded = BridgeJSON::encodeString(manifest.toJSON());
    EXPECT_EQ(BrowserCredentialManifest::parse(viewOf(encoded)).digest(), manifest.digest());
    // The prefix "sha256:" takes 7 characters and the hash 64 hexadecimal digits, 71 in all.
    EXPECT_EQ(manifest.digest().size(), 71u);

    BrowserCredentialManifest swapped = manifest;
    // Both copies hold the same two origins in opposite order. The digests differ, so list order
    // is part of a manifest's identity, and changing a field after parsing changes the digest as
    // well.
    swapped.origins = {"https://b.example", "https://a.example"};
    BrowserCredentialManifest ordered = manifest;
    ordered.origins = {"https://a.example", "https://b.example"};
    EXPECT_NE(swapped.digest(), ordered.digest());
}

TEST(BrowserCredentialManifestTest, LabelDescriptionAndPermissions) {
    const auto rule = BrowserSecretCaptureRule::intoField("#api-token", "textContent", "_API_TOKEN");
    const auto operatorRule = BrowserSecretCaptureRule::intoOperatorCredential("#app-password", "inputValue", "mailbox-ops-app-password");
    const std::string sourceText = sourceDocument("s").dump();
    const BrowserSecretCaptureSource source = BrowserSecretCaptureSource::decode(nlohmann::json::parse(sourceText));
    const std::vector<std::string> origins{"https://a.example"}, targets{"#password"};
    // make() is given no version: it picks the schema from what it receives. No rules, rules,
    // rules with a source, and the same with an operator rule each lead to a different label.
    EXPECT_EQ(BrowserCredentialManifest::make("p", origins, targets, "_PASSWORD").schemaVersion,
              BrowserCredentialManifest::schemaVersionLabel);
    EXPECT_EQ(BrowserCredentialManifest::make("p", origins, targets, "_PASSWORD", std::vector{rule}).schemaVersion,
              BrowserCredentialManifest::captureSchemaVersion);
    EXPECT_EQ(BrowserCredentialManifest::make("p", origins, targets, "_PASSWORD", std::vector{rule}, source).schemaVersion,
              BrowserCredentialManifest::authenticatedCaptureSchemaVersion);
    EXPECT_EQ(BrowserCredentialManifest::make("p", origins, targets, "_PASSWORD", std::vector{rule, operatorRule}, source).schemaVersion,
              BrowserCredentialManifest::operatorCaptureSchemaVersion);
    // The single source is passed as nullopt because it and the source set exclude each other. A
    // set selects its own schema even when an operator rule is present.
    const BrowserCredentialManifest v5 = BrowserCredentialManifest::make(
        "p", origins, targets, "_PASSWORD", std::vector{rule, operatorRule}, std::nullopt, std::vector{source});
    EXPECT_EQ(v5.schemaVersion, BrowserCredentialManifest::captureSourceSetSchemaVersion);
    EXPECT_NO_THROW(v5.validate());
    // The sentence joins the password suffix, each rule's destination and the number of pinned
    // sources, in that order, and people read it before trusting a manifest, so its exact wording
    // is checked.
    EXPECT_EQ(v5.humanTrustDescription(),
              "password fields ending in _PASSWORD; project fields ending in _API_TOKEN; operator credential mailbox-ops-app-password; "
              "captured only by 1 "
              "pinned browser source");

    // APP_PASSWORD passes because it ends in _PASSWORD and its origin and target are listed.
    // Origins are compared exactly, so a capital letter in the host is enough to fail.
    EXPECT_TRUE(v5.permits("APP_PASSWORD", "https://a.example", "#password"));
    EXPECT_FALSE(v5.permits("APP_PASSWORD", "https://A.example", "#password"));
    EXPECT_FALSE(v5.permits("APP_TOKEN", "https://a.example", "#password"));
    EXPECT_TRUE(v5.permitsCapture("APP_API_TOKEN", "https://a.example", "#api-token", "textContent"));
    // The property must match the rule too: this rule reads textContent, so asking for inputValue
    // at the same target is refused.
    EXPECT_FALSE(v5.permitsCapture("APP_API_TOKEN", "https://a.example", "#api-token", "inputValue"));
    EXPECT_TRUE(v5.permitsOperatorCapture("mailbox-ops-app-password", "https://a.example", "#app-password", "inputValue"));
    EXPECT_FALSE(v5.permitsOperatorCapture("mailbox-ops-app-password", "https://b.example", "#app-password", "inputValue"));

    // Building a rule with an unknown operator credential succeeds; validate() is what rejects it,
    // with the CredentialError of the credential layer.
    const auto unknown = BrowserSecretCaptureRule::intoOperatorCredential("#x", "inputValue", "no-such-credential");
    EXPECT_THROW(unknown.validate(), CredentialError);
}

}  // namespace
}  // namespace vantle
