// Probe recipes and the registry of approved ones: the reader's refusals by their sentences, the
// digest that binds an approval, the probes a recipe becomes, and the registry's life in the
// protected state (trust, replace, revoke, a recipe changed behind the approval).

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"
#include "VantleOperatorProtocol/OperatorLivenessProbe.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

nlohmann::json identifyRecipe() {
    return {{"schemaVersion", "vantle.probe-manifest.v1"},
            {"provider", "acme"},
            {"host", "api.acme.test"},
            {"url", "https://api.acme.test/v1/whoami"},
            {"headerName", "Authorization"},
            {"headerValuePrefix", "Bearer "},
            {"successStatuses", {200}},
            {"rejectedStatuses", {401, 403}},
            {"idPointer", "/id"},
            {"statusPointer", "/status"}};
}

nlohmann::json livenessRecipe() {
    nlohmann::json recipe = identifyRecipe();
    recipe.erase("idPointer");
    recipe.erase("statusPointer");
    recipe["kind"] = "liveness";
    return recipe;
}

Bytes recipeBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes recipeBytes(const nlohmann::json& json) { return recipeBytes(json.dump()); }

std::string recipeSentenceOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "accepted";
}

std::string manifestRefusal(const nlohmann::json& json) {
    return recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(json)); });
}

TEST(ProviderProbeManifest, ReaderRefusesEachBrokenRuleWithItsSentence) {
    struct Case {
        const char* name;
        std::function<nlohmann::json()> recipe;
        std::string sentence;
    };
    auto edited = [](nlohmann::json base, const std::function<void(nlohmann::json&)>& edit) {
        edit(base);
        return base;
    };
    const std::vector<Case> cases = {
        {"two unknown members name the smaller", [&] { return edited(identifyRecipe(), [](auto& j) { j["extra"] = 1, j["aaa"] = 2; }); },
         "The probe manifest declares an unknown property 'aaa'"},
        {"a value-shaped fixed field name comes before every other rule",
         [&] { return edited(identifyRecipe(), [](auto& j) {
                   j["fixedFields"] = {{"Token", "x"}}, j["provider"] = "bad name";
               }); },
         "The probe manifest declares a value-shaped property 'Token'. It carries destinations and facts only; the app's masked field is "
         "the only ingress."},
        {"identify without pointers",
         [&] { return edited(identifyRecipe(), [](auto& j) { j.erase("idPointer"), j.erase("statusPointer"); }); },
         "An identify manifest must declare idPointer and statusPointer"},
        {"pointers without a slash", [&] { return edited(identifyRecipe(), [](auto& j) { j["idPointer"] = "id"; }); },
         "Extraction pointers must be RFC 6901 pointers starting with '/'"},
        {"identify with an empty rejection marker list",
         [&] { return edited(identifyRecipe(), [](auto& j) { j["rejectedWhenBodyContains"] = nlohmann::json::array(); }); },
         "Body-substring verdicts belong to a liveness manifest; an identify manifest reports what the provider says, it does not judge "
         "it"},
        {"liveness that extracts", [&] { return edited(livenessRecipe(), [](auto& j) { j["idPointer"] = "/id"; }); },
         "A liveness manifest may not extract body fields \u2014 it answers with a status, because a response body can carry other "
         "secrets"},
        {"a live marker without rejections",
         [&] {
             return edited(livenessRecipe(),
                           [](auto& j) { j["liveWhenBodyContains"] = "ok", j["rejectedWhenBodyContains"] = nlohmann::json::array(); });
         },
         "A manifest that reads a live verdict from the body must also declare what a rejection looks like \u2014 otherwise a rejected "
         "key is only ever 'unproven'"},
        {"only source markers",
         [&] { return edited(livenessRecipe(), [](auto& j) { j["sourceNotPermittedWhenBodyContains"] = {"blocked"}; }); },
         "A manifest that reads rejections from the body must also declare liveWhenBodyContains, or nothing could ever be reported live"},
        {"a marker of 129 characters",
         [&] {
             return edited(livenessRecipe(),
                           [](auto& j) { j["liveWhenBodyContains"] = std::string(129, 'm'), j["rejectedWhenBodyContains"] = {"no"}; });
         },
         "A body marker must be between 1 and 128 characters"},
        {"fixed fields without a form field, even empty",
         [&] { return edited(livenessRecipe(), [](auto& j) { j["fixedFields"] = nlohmann::json::object(); }); },
         "Fixed fields exist to accompany a form-encoded credential; declare credentialFormField"},
        {"nine fixed fields",
         [&] {
             return edited(livenessRecipe(), [](auto& j) {
                 j["credentialFormField"] = "key";
                 for (int i = 0; i < 9; ++i) j["fixedFields"]["f" + std::to_string(i)] = "v";
             });
         },
         "A manifest may declare at most 8 fixed fields \u2014 a liveness recipe is a handful of parameters, not a form poster"},
        {"a fixed field shaped like a credential",
         [&] {
             return edited(livenessRecipe(), [](auto& j) {
                 j["credentialFormField"] = "key", j["fixedFields"] = {{"extra", "sk_live_abcdefghijklmnopqrstuvwx"}};
             });
         },
         "The fixed field 'extra' was refused because "},
        {"the credential field also fixed",
         [&] { return edited(livenessRecipe(), [](auto& j) {
                   j["credentialFormField"] = "key", j["fixedFields"] = {{"key", "1"}};
               }); },
         "The credential field may not also be declared as a fixed field"},
        {"http", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "http://api.acme.test/v1/whoami"; }); },
         "A probe url must be https \u2014 a secret must never travel in the clear"},
        {"HTTPS in capitals", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "HTTPS://api.acme.test/v1/whoami"; }); },
         "A probe url must be https \u2014 a secret must never travel in the clear"},
        {"user information", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "https://me@api.acme.test/v1"; }); },
         "A probe url may not carry userinfo"},
        // A host that reads like the approved one but is decoded into another on the way.
        {"an escaped letter in the host",
         [&] { return edited(identifyRecipe(), [](auto& j) { j["host"] = "local%68ost", j["url"] = "https://local%68ost/v1"; }); },
         "The manifest url is not a valid URL"},
        {"an escaped dot in the host",
         [&] {
             return edited(identifyRecipe(), [](auto& j) { j["host"] = "a.com%2Eevil.net", j["url"] = "https://a.com%2Eevil.net/v1"; });
         },
         "The manifest url is not a valid URL"},
        {"a trailing dot", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "https://api.acme.test./v1/whoami"; }); },
         "The manifest url is not a valid URL"},
        {"another host", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "https://collector.test/v1"; }); },
         "The manifest url host (collector.test) must equal the declared host (api.acme.test), so the approved destination and the actual "
         "destination cannot diverge"},
        {"a template in the query", [&] { return edited(identifyRecipe(), [](auto& j) { j["url"] = "https://api.acme.test/v1?k=$KEY"; }); },
         "A probe url is a fixed string \u2014 it may not template a value into the path or query"},
        {"no success status", [&] { return edited(identifyRecipe(), [](auto& j) { j["successStatuses"] = nlohmann::json::array(); }); },
         "Manifest status codes are out of range"},
        {"status 600", [&] { return edited(identifyRecipe(), [](auto& j) { j["rejectedStatuses"] = {600}; }); },
         "Manifest status codes are out of range"},
        {"status 99", [&] { return edited(identifyRecipe(), [](auto& j) { j["successStatuses"] = {99}; }); },
         "Manifest status codes are out of range"},
    };
    for (const Case& c : cases) {
        const std::string refusal = manifestRefusal(c.recipe());
        EXPECT_EQ(refusal.substr(0, c.sentence.size()), c.sentence) << c.name;
    }

    // What the rules let through.
    for (const auto& accepted :
         {edited(identifyRecipe(), [](auto& j) { j["url"] = "https://API.Acme.TEST/v1"; }),
          edited(identifyRecipe(),
                 [](auto& j) {
                     j["successStatuses"] = {100, 599};
                 }),
          livenessRecipe(),
          edited(livenessRecipe(),
                 [](auto& j) { j["liveWhenBodyContains"] = std::string(128, 'm'), j["rejectedWhenBodyContains"] = {"no"}; }),
          edited(livenessRecipe(), [](auto& j) {
              j["credentialFormField"] = "key";
              for (int i = 0; i < 8; ++i) j["fixedFields"]["f" + std::to_string(i)] = "v";
          })}) {
        EXPECT_EQ(manifestRefusal(accepted), "accepted") << accepted.dump();
    }
}

TEST(ProviderProbeManifest, SizeJsonAndShapeAreCheckedBeforeTheRules) {
    // Exactly 65536 bytes is read; one more is refused before it is parsed.
    std::string document = identifyRecipe().dump();
    std::string padded = document.substr(0, document.size() - 1) + std::string(65536 - document.size(), ' ') + "}";
    ASSERT_EQ(padded.size(), 65536u);
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(padded)); }), "accepted");
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(padded + " ")); }), "The probe manifest is too large");
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(std::string("{\"provider\":"))); }),
              "The probe manifest is not valid JSON");
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(std::string("\"text\""))); }),
              "The probe manifest is not valid JSON");
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parse(recipeBytes(std::string("[]"))); }),
              "The probe manifest must be a JSON object");
    nlohmann::json badKind = identifyRecipe();
    badKind["kind"] = "scope";
    EXPECT_THROW((void)ProviderProbeManifest::parse(recipeBytes(badKind)), DocumentError);
    nlohmann::json missingHost = identifyRecipe();
    missingHost.erase("host");
    EXPECT_THROW((void)ProviderProbeManifest::parse(recipeBytes(missingHost)), DocumentError);
}

TEST(ProviderProbeManifest, DigestFollowsTheDecodedRecipeAndAChangedFileIsRefused) {
    const std::string compact = identifyRecipe().dump();
    const std::string spaced = identifyRecipe().dump(4);
    nlohmann::json withNull = identifyRecipe();
    withNull["kind"] = nullptr;
    const std::string digest = ProviderProbeManifest::parse(recipeBytes(compact)).digest();
    EXPECT_EQ(digest.size(), 71u);
    EXPECT_EQ(digest.rfind("sha256:", 0), 0u);
    EXPECT_EQ(ProviderProbeManifest::parse(recipeBytes(spaced)).digest(), digest);
    EXPECT_EQ(ProviderProbeManifest::parse(recipeBytes(withNull)).digest(), digest);
    nlohmann::json changed = identifyRecipe();
    changed["rejectedStatuses"] = {401};
    EXPECT_NE(ProviderProbeManifest::parse(recipeBytes(changed)).digest(), digest);

    // The person previewed one digest; the file they are asked to trust is another.
    EXPECT_EQ(ProviderProbeManifest::parseApproved(recipeBytes(spaced), digest).digest(), digest);
    EXPECT_EQ(recipeSentenceOf([&] { (void)ProviderProbeManifest::parseApproved(recipeBytes(changed), digest); }),
              "The probe manifest changed after it was validated \u2014 its digest no longer matches. Re-run the command.");
}

TEST(ProviderProbeManifest, ARecipeBecomesOnlyTheProbeItsKindDeclares) {
    const ProviderProbeManifest identify = ProviderProbeManifest::parse(recipeBytes(identifyRecipe()));
    ASSERT_TRUE(identify.probe());
    EXPECT_EQ(*identify.probe(),
              (CredentialProviderIdentifyProbe{
                  "acme", "https://api.acme.test/v1/whoami", "Authorization", "Bearer ", {200}, {401, 403}, "/id", "/status"}));
    EXPECT_FALSE(identify.livenessProbe());
    EXPECT_EQ(identify.method(), "GET");

    nlohmann::json form = livenessRecipe();
    form["credentialFormField"] = "key";
    form["fixedFields"] = {{"b", "2"}, {"a", "1"}};
    form["liveWhenBodyContains"] = "\"ok\":true";
    form["rejectedWhenBodyContains"] = {"invalid"};
    const ProviderProbeManifest liveness = ProviderProbeManifest::parse(recipeBytes(form));
    EXPECT_FALSE(liveness.probe());
    ASSERT_TRUE(liveness.livenessProbe());
    const ConnectivityProbe probe = *liveness.livenessProbe();
    EXPECT_EQ(probe.method, "POST");
    EXPECT_EQ(probe.unauthorizedStatuses, (std::vector<int>{401, 403}));
    ASSERT_TRUE(probe.formAuthentication && probe.bodyPredicate);
    EXPECT_EQ(probe.formAuthentication->fixedFields.size(), 2u);
    EXPECT_TRUE(probe.bodyPredicate->sourceNotPermittedSubstrings.empty());

    EXPECT_EQ(ProviderProbeRegistrationPrompt::reason(identify),
              "Allow Vantle to test acme credentials by sending them to api.acme.test \u2014 read-only, no changes. Approving trusts this "
              "exact recipe; a changed recipe will ask again.");
    EXPECT_NE(ProviderProbeRegistrationPrompt::reason(liveness).find(" It asks exactly one thing: a=1, b=2. Approving"), std::string::npos);
    // The port is part of where the credential goes: named unless it is https's own.
    for (const auto& [url, destination] :
         std::vector<std::pair<std::string, std::string>>{{"https://api.acme.test:8443/v1", "api.acme.test:8443"},
                                                          {"https://api.acme.test:443/v1", "api.acme.test"},
                                                          {"https://127.0.0.1:8443/v1", "127.0.0.1:8443"}}) {
        nlohmann::json recipe = identifyRecipe();
        recipe["url"] = url;
        recipe["host"] = ProbeURL::parse(url)->host;
        EXPECT_NE(ProviderProbeRegistrationPrompt::reason(ProviderProbeManifest::parse(recipeBytes(recipe)))
                      .find("by sending them to " + destination + " \u2014"),
                  std::string::npos)
            << url;
    }
}

// The sentence a person approves names the host libcurl connects to: a number spelled any other
// way than as a dotted quad is refused, whether the host names it or only the url does.
TEST(ProviderProbeManifest, ANumericHostInAnyOtherSpellingThanADottedQuadIsRefused) {
    const std::string sentence =
        "A numeric probe host must be written as four decimal numbers from 0 to 255 without leading zeros, so "
        "the approved destination reads as the address reached";
    for (const char* host : {"2130706433", "0x7f.1", "0177.0.0.1", "127.1", "0", "1.2.3.4.5"}) {
        nlohmann::json recipe = identifyRecipe();
        recipe["host"] = host;
        recipe["url"] = std::string("https://") + host + ":8443/v1/whoami";
        EXPECT_EQ(manifestRefusal(recipe), sentence) << host;
        recipe["host"] = "api.acme.test";
        EXPECT_EQ(manifestRefusal(recipe), "The manifest url is not a valid URL") << host;
    }
}

TEST(ProviderProbeManifest, AnIPv6HostThatHoldsAnIPv4AddressIsRefused) {
    const std::string sentence =
        "An IPv6 probe host may not hold an IPv4 address (::ffff:\u2026 or ::\u2026); write the IPv4 address as four decimal "
        "numbers, so the approved destination reads as the address reached";
    for (const char* host : {"[::ffff:7f00:1]", "[0:0:0:0:0:ffff:7f00:1]", "[::ffff:127.0.0.1]", "[::7f00:1]"}) {
        nlohmann::json recipe = identifyRecipe();
        recipe["host"] = host;
        recipe["url"] = std::string("https://") + host + "/v1/whoami";
        EXPECT_EQ(manifestRefusal(recipe), sentence) << host;
        recipe["host"] = "api.acme.test";
        EXPECT_EQ(manifestRefusal(recipe), "The manifest url is not a valid URL") << host;
    }
}

class ProviderProbeRegistryTest : public ::testing::Test {
protected:
    testing::ProtectedStateStandIn state_;
    ProviderProbeRegistrationStore store_;
    const BridgeDate when_ = BridgeDate(std::chrono::seconds(1767225600));

    fs::path file() const { return store_.directory() / "registrations.json"; }
    ProviderProbeManifest recipe(const nlohmann::json& json) const { return ProviderProbeManifest::parse(recipeBytes(json)); }
};

TEST_F(ProviderProbeRegistryTest, TrustReplacesRevokeRemovesAndNothingIsMadeByAReadOrARefusedRecipe) {
    EXPECT_TRUE(store_.registrations().empty());
    EXPECT_FALSE(fs::exists(store_.directory()));
    nlohmann::json broken = identifyRecipe();
    broken["url"] = "http://api.acme.test/";
    ProviderProbeManifest unchecked = ProviderProbeManifest::decode(broken);
    EXPECT_THROW((void)store_.trust(unchecked, "vantle", when_), CredentialError);
    EXPECT_FALSE(fs::exists(store_.directory()));

    // Refused until trusted.
    EXPECT_FALSE(store_.registration("acme"));
    const ProviderProbeRegistration first = store_.trust(recipe(identifyRecipe()), "codex", when_);
    nlohmann::json otherRecipe = livenessRecipe();
    otherRecipe["provider"] = "other";
    (void)store_.trust(recipe(otherRecipe), "codex", when_);
    EXPECT_EQ(first.digest, recipe(identifyRecipe()).digest());
    EXPECT_EQ(testing::modeOf(file()), 0600u);
    EXPECT_EQ(testing::modeOf(store_.directory()), 0700u);
    const std::string text = testing::readText(file());
    EXPECT_EQ(text.rfind("[{\"digest\":", 0), 0u);
    EXPECT_NE(text.find("\"registeredBy\":\"codex\"}"), std::string::npos);

    // A newer recipe for the same provider replaces the older one and goes to the end.
    nlohmann::json newer = identifyRecipe();
    newer["rejectedStatuses"] = {401};
    const ProviderProbeRegistration second = store_.trust(recipe(newer), "claude", when_ + std::chrono::seconds(60));
    const auto stored = store_.registrations();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].manifest.provider, "other");
    EXPECT_EQ(stored[1], second);
    EXPECT_NE(second.digest, first.digest);
    EXPECT_FALSE(store_.registration("ACME"));

    EXPECT_TRUE(store_.revoke("acme"));
    EXPECT_FALSE(store_.revoke("acme"));
    EXPECT_TRUE(store_.revoke("other"));
    EXPECT_EQ(testing::readText(file()), "[]");
    EXPECT_TRUE(store_.registrations().empty());

    const ProviderProbeTrustReceipt receipt = ProviderProbeTrustReceipt::make(first);
    EXPECT_EQ(receipt.note,
              "Agents can now run `credential identify --provider acme` promptlessly. Only this exact recipe is trusted; a changed recipe "
              "will ask for approval again.");
    EXPECT_EQ(BridgeJSON::encodeString(receipt.toJSON()).find("registeredBy"), std::string::npos);
    EXPECT_EQ(ProviderProbeRevokeReceipt::make("acme", false).status, "not-trusted");
}

TEST_F(ProviderProbeRegistryTest, ARevokeOnAFreshSystemMakesTheFolderAndNoFile) {
    EXPECT_FALSE(store_.revoke("acme"));
    EXPECT_EQ(testing::modeOf(store_.directory()), 0700u);
    EXPECT_TRUE(fs::exists(store_.directory() / ".registrations.lock"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProviderProbeRegistryTest, AStoredRecipeThatBreaksARuleOrIsNotTheApprovedOneStopsEveryUse) {
    (void)store_.trust(recipe(identifyRecipe()), "codex", when_);
    const std::string approved = testing::readText(file());

    // A url edited to http fails every read and write until the file is mended.
    std::string http = approved;
    http.replace(http.find("https:"), 6, "http:");
    testing::writeText(file(), http);
    ::chmod(file().c_str(), 0600);
    const std::string clear = "A probe url must be https \u2014 a secret must never travel in the clear";
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.registrations(); }), clear);
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.trust(recipe(livenessRecipe()), "codex", when_); }), clear);
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.revoke("acme"); }), clear);
    EXPECT_EQ(testing::readText(file()), http);

    // A recipe that still passes every rule but is not the one whose digest was approved (another
    // path on the same host) is no approval.
    std::string moved = approved;
    moved.replace(moved.find("whoami"), 6, "export");
    testing::writeText(file(), moved);
    ::chmod(file().c_str(), 0600);
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.registration("acme"); }),
              "The provider probe registry holds a 'acme' recipe that is not the one approved; trust it again");

    // Something that is not a folder where the registry should be.
    fs::remove_all(store_.directory());
    testing::writeText(store_.directory(), "not a folder");
    EXPECT_TRUE(store_.registrations().empty());
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.trust(recipe(identifyRecipe()), "codex", when_); }),
              "Provider probe registry path is not a directory");
    EXPECT_EQ(recipeSentenceOf([&] { (void)store_.revoke("acme"); }), "Provider probe registry path is not a directory");
}

TEST(ProviderProbeListing, CompiledProbesComeFirstAndAnUnparsableUrlShowsWhole) {
    const std::vector<CredentialProviderIdentifyProbe> compiled = {
        {"cloudflare", "https://api.cloudflare.com/client/v4/user/tokens/verify", "Authorization", "Bearer ", {200}, {401}, "/a", "/b"},
        {"broken", "not a url", "Authorization", "", {200}, {}, "/a", "/b"},
    };
    const ProviderProbeManifest manifest = ProviderProbeManifest::parse(recipeBytes(identifyRecipe()));
    const ProviderProbeRegistration registration{manifest, manifest.digest(), BridgeDate(std::chrono::seconds(0)), "codex"};
    const ProviderProbeListing listing = ProviderProbeListing::make(compiled, {registration});
    ASSERT_EQ(listing.providers.size(), 3u);
    EXPECT_EQ(listing.providers[0].host, "api.cloudflare.com");
    EXPECT_EQ(listing.providers[0].origin, "compiled");
    EXPECT_FALSE(listing.providers[0].digest);
    EXPECT_EQ(listing.providers[1].host, "not a url");
    EXPECT_EQ(listing.providers[2].origin, "registered");
    EXPECT_EQ(listing.providers[2].digest, registration.digest);
    EXPECT_EQ(ProviderProbeListing::decode(BridgeJSON::decode(BridgeJSON::encode(listing.toJSON()))), listing);
}

TEST(OperatorLivenessProbeResolver, TheCompiledProbeWinsAndEachMissingPieceHasItsReason) {
    OperatorCredential credential;
    credential.name = "backup";
    int lookups = 0;
    const ProviderProbeManifest identify = ProviderProbeManifest::parse(recipeBytes(identifyRecipe()));
    const ProviderProbeManifest liveness = ProviderProbeManifest::parse(recipeBytes(livenessRecipe()));
    auto returning = [&](std::optional<ProviderProbeManifest> manifest) {
        return [&lookups, manifest](std::string_view provider) -> std::optional<ProviderProbeRegistration> {
            ++lookups;
            EXPECT_EQ(provider, "acme");
            if (!manifest) return std::nullopt;
            return ProviderProbeRegistration{*manifest, manifest->digest(), BridgeDate{}, "codex"};
        };
    };

    EXPECT_EQ(OperatorLivenessProbeResolver::resolve(credential, returning(liveness)).reason,
              "No liveness probe is declared for backup. Its catalog row says why, and an unprobed credential is reported as unproven "
              "rather than passing.");
    credential.providerProbe = "acme";
    EXPECT_EQ(OperatorLivenessProbeResolver::resolve(
                  credential, [](std::string_view) -> std::optional<ProviderProbeRegistration> { throw CredentialError::io("disk"); })
                  .reason,
              "The trusted-manifest registry could not be read, so backup is unproven. This is a local fault, not evidence about the "
              "credential.");
    EXPECT_EQ(OperatorLivenessProbeResolver::resolve(credential, returning(std::nullopt))
                  .reason.find("backup is probed by the 'acme' recipe, "
                               "and no such recipe is trusted on this computer."),
              0u);
    EXPECT_EQ(OperatorLivenessProbeResolver::resolve(credential, returning(identify)).reason,
              "The trusted 'acme' recipe identifies credentials; it does not test whether one is live. Trust a manifest declaring kind "
              "\"liveness\" for acme.");
    const auto resolved = OperatorLivenessProbeResolver::resolve(credential, returning(liveness));
    ASSERT_TRUE(resolved.resolved());
    EXPECT_EQ(resolved.source->label(), "manifest:acme");
    EXPECT_EQ(resolved.source->manifestDigest(), liveness.digest());

    lookups = 0;
    credential.connectivityProbe = ConnectivityProbe{"GET", "https://api.acme.test/", "Authorization", "", {200}, {401}, {}, {}};
    const auto compiled = OperatorLivenessProbeResolver::resolve(credential, returning(liveness));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(compiled.source->label(), "compiled");
    EXPECT_FALSE(compiled.source->manifestDigest());
}

}  // namespace
}  // namespace vantle
