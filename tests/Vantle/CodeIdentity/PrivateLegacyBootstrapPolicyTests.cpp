// The legacy bootstrap policy: the exact document the bundle ships, decoded strictly, and the two
// lookups by archive digest and by id.

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapPolicy.h"
#include "VantlePlatform/Files/BundleLayout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vantle::testing {
namespace {

using Json = nlohmann::json;
using Case = PrivateLegacyBootstrapError::Case;

// Builds one well-formed policy as a JSON value, changes it one rule at a time and hands its text
// to the decoder, which has to give back values or throw an error of one kind. goodPolicy is the
// shared starting point, with a tenant artifact and an operator artifact. Their digests are one
// character repeated 64 times, so a test can name a digest by its letter. Changes are made on a
// fresh document, and decoding goes through decodeText, so the text form is what gets checked.
std::string digit(char c) { return std::string(64, c); }

// The keychainMigration object carries no digests here, because a private-candidate bridge may not
// have them: the refusal row that adds an archiveSHA256 to this artifact expects invalidPolicy.
Json tenantArtifact(const std::string& id, char archive, char tree) {
    return {{"id", id},
            {"version", "0.9.106"},
            {"archiveSHA256", digit(archive)},
            {"treeSHA256", digit(tree)},
            {"keychainMigration", {{"source", "tenant-device-file"}, {"bridge", "private-candidate"}}}};
}

// The pinned-legacy bridge needs its own two digests, e and f, beside the artifact's c and d.
// These differ from each other and from the tenant's a and b, so a mixed-up field shows in the
// comparisons and no digest is repeated by accident.
Json operatorArtifact() {
    return {
        {"id", "legacy-operator"},
        {"version", "10.0.0"},
        {"archiveSHA256", digit('c')},
        {"treeSHA256", digit('d')},
        {"keychainMigration",
         {{"source", "operator-data-protection"}, {"bridge", "pinned-legacy"}, {"archiveSHA256", digit('e')}, {"treeSHA256", digit('f')}}}};
}

// The order of the array matters to the tests: index 0 is the tenant and index 1 the operator, and
// the refusal rows edit them by these positions.
Json goodPolicy() {
    return {{"schemaVersion", "vantle.private-legacy-bootstrap-policy.v1"},
            {"canonicalTargetPath", Locations::installedApp()},
            {"legacyArtifacts", Json::array({tenantArtifact("legacy-tenant", 'a', 'b'), operatorArtifact()})}};
}

// Passes the characters as unsigned bytes with an explicit length, so a document that breaks off
// in the middle reaches the decoder exactly as it is.
PrivateLegacyBootstrapPolicy decodeText(const std::string& text) {
    return PrivateLegacyBootstrapPolicy::decode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(PrivateLegacyBootstrapPolicy, DecodesTheDocumentIntoItsValues) {
    const auto policy = decodeText(goodPolicy().dump());
    // An ASSERT, because the lines below index elements 0 and 1 and must not run on a shorter
    // list.
    ASSERT_EQ(policy.legacyArtifacts.size(), 2u);
    const LegacyArtifact& tenant = policy.legacyArtifacts[0];
    EXPECT_EQ(tenant.id, "legacy-tenant");
    EXPECT_EQ(tenant.version, "0.9.106");
    EXPECT_EQ(tenant.keychainMigration.source, PrivateKeychainMigrationSource::tenantDeviceFile);
    EXPECT_EQ(tenant.keychainMigration.bridge, LegacyArtifact::KeychainMigration::Bridge::privateCandidate);
    EXPECT_FALSE(tenant.keychainMigration.archiveSHA256.has_value());
    const LegacyArtifact& operatorRelease = policy.legacyArtifacts[1];
    EXPECT_EQ(operatorRelease.keychainMigration.source, PrivateKeychainMigrationSource::operatorDataProtection);
    // An empty optional never equals a string, so these comparisons also prove that the pinned
    // bridge's digests are present.
    EXPECT_EQ(operatorRelease.keychainMigration.archiveSHA256, digit('e'));
    EXPECT_EQ(operatorRelease.keychainMigration.treeSHA256, digit('f'));

    // Addresses are compared, so the lookups must return a reference to the element inside the
    // policy and not to a copy. Such a reference is valid only as long as the policy and its list
    // are.
    EXPECT_EQ(&policy.artifactWithArchiveSHA256(digit('c')), &policy.legacyArtifacts[1]);
    EXPECT_EQ(&policy.artifactWithId("legacy-tenant"), &policy.legacyArtifacts[0]);
    // The comparison is exact: the upper-case form of a pinned digest is no pin.
    std::string upper = digit('c');
    for (char& c : upper) c = 'C';
    // Both lookups have to fail with the same kind and message, whether the release was asked for
    // by digest or by id, so they share one try block.
    for (const auto& lookup : std::vector<std::function<void()>>{[&] { (void)policy.artifactWithArchiveSHA256(upper); },
                                                                 [&] { (void)policy.artifactWithId("legacy-other"); }}) {
        try {
            lookup();
            ADD_FAILURE() << "found an unpinned release";
        } catch (const PrivateLegacyBootstrapError& error) {
            EXPECT_EQ(error.kind(), Case::archiveNotPinned);
            EXPECT_STREQ(error.what(), "The installed legacy release is not source-pinned.");
        }
    }
}

// Apart from the first row, the document is the good one with one fault put in, so a refusal
// points to that rule. The rows share one expected kind and message, and the row name in the trace
// is what tells them apart when one fails.
TEST(PrivateLegacyBootstrapPolicy, RefusesEveryDocumentOutsideItsRulesAsInvalid) {
    struct Row {
        std::string name;
        // Left empty for the row whose text is not made from the good policy; the loop tests for
        // that before it calls.
        std::function<void(Json&)> change;
    };
    // The written-out reference return type is needed: without it the lambda would return a copy,
    // and the edits would never reach the document.
    const auto artifacts = [](Json& p) -> Json& { return p["legacyArtifacts"]; };
    // Many rows capture the artifacts helper by reference, so it has to outlive this list. In the
    // row about 64 bits, 9223372036854775808 is one more than the largest signed 64-bit value. It
    // would still fit an unsigned one, so the row pins the signed limit.
    const std::vector<Row> rows{
        {"not JSON", nullptr},
        {"an extra top-level key", [](Json& p) { p["note"] = Json::object(); }},
        {"a missing top-level key", [](Json& p) { p.erase("canonicalTargetPath"); }},
        {"another schema", [](Json& p) { p["schemaVersion"] = "vantle.private-legacy-bootstrap-policy.v2"; }},
        {"another target", [](Json& p) { p["canonicalTargetPath"] = "/Applications/Vantle.app"; }},
        {"no artifact", [&](Json& p) { artifacts(p) = Json::array(); }},
        {"five artifacts",
         [&](Json& p) {
             artifacts(p) = Json::array();
             // Gives ids r0 to r4, archive digests of 0 to 4 and tree digests of 5 to 9, since c +
             // 5 turns '0' into '5'. Nothing repeats, so the count of five is the only fault.
             for (char c = '0'; c < '5'; ++c) artifacts(p).push_back(tenantArtifact(std::string("r") + c, c, static_cast<char>(c + 5)));
         }},
        {"artifacts not an array", [&](Json& p) { artifacts(p) = Json::object(); }},
        {"an extra artifact key", [&](Json& p) { artifacts(p)[0]["notes"] = ""; }},
        {"a repeated id", [&](Json& p) { artifacts(p)[1]["id"] = "legacy-tenant"; }},
        {"a repeated archive digest", [&](Json& p) { artifacts(p)[1]["archiveSHA256"] = digit('a'); }},
        {"a repeated tree digest", [&](Json& p) { artifacts(p)[1]["treeSHA256"] = digit('b'); }},
        {"an id with a slash", [&](Json& p) { artifacts(p)[0]["id"] = "legacy/tenant"; }},
        {"an id of 129 characters", [&](Json& p) { artifacts(p)[0]["id"] = std::string(129, 'x'); }},
        {"a version of two parts", [&](Json& p) { artifacts(p)[0]["version"] = "1.2"; }},
        {"a version of four parts", [&](Json& p) { artifacts(p)[0]["version"] = "1.2.3.4"; }},
        {"a leading zero", [&](Json& p) { artifacts(p)[0]["version"] = "1.02.3"; }},
        {"an empty part", [&](Json& p) { artifacts(p)[0]["version"] = "1..3"; }},
        {"a pre-release version", [&](Json& p) { artifacts(p)[0]["version"] = "1.0.0-beta"; }},
        {"a part beyond 64 bits", [&](Json& p) { artifacts(p)[0]["version"] = "1.0.9223372036854775808"; }},
        {"a version that is a number", [&](Json& p) { artifacts(p)[0]["version"] = 1; }},
        {"an upper-case digest", [&](Json& p) { artifacts(p)[0]["archiveSHA256"] = std::string(64, 'A'); }},
        {"a digest of 63 characters", [&](Json& p) { artifacts(p)[0]["treeSHA256"] = std::string(63, 'b'); }},
        {"a candidate bridge with an archive digest", [&](Json& p) { artifacts(p)[0]["keychainMigration"]["archiveSHA256"] = digit('9'); }},
        {"a pinned bridge without its tree digest", [&](Json& p) { artifacts(p)[1]["keychainMigration"].erase("treeSHA256"); }},
        {"an unknown bridge", [&](Json& p) { artifacts(p)[0]["keychainMigration"]["bridge"] = "pinned-candidate"; }},
        {"an unknown source", [&](Json& p) { artifacts(p)[0]["keychainMigration"]["source"] = "login-keychain"; }},
        {"operator items through the candidate",
         [&](Json& p) { artifacts(p)[0]["keychainMigration"]["source"] = "operator-data-protection"; }},
        {"device-file items through a pinned bridge",
         [&](Json& p) { artifacts(p)[1]["keychainMigration"]["source"] = "tenant-device-file"; }},
        {"an upper-case bridge digest", [&](Json& p) { artifacts(p)[1]["keychainMigration"]["treeSHA256"] = std::string(64, 'F'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text for the row without a change: an object that ends right after its first colon.
        // The parser itself fails on it, and that failure must come out as invalidPolicy and not
        // as an exception of the JSON library.
        std::string text = "{\"schemaVersion\":";
        if (row.change) {
            Json policy = goodPolicy();
            row.change(policy);
            text = policy.dump();
        }
        // An exception of another type is not caught here and fails the test, so the decoder may
        // not let foreign errors through.
        try {
            (void)decodeText(text);
            ADD_FAILURE() << "decoded " << text;
        } catch (const PrivateLegacyBootstrapError& error) {
            EXPECT_EQ(error.kind(), Case::invalidPolicy);
            EXPECT_STREQ(error.what(), "The private bootstrap policy is invalid.");
        }
    }
    // A key repeated in the text is refused, although a lenient reader would keep the last one.
    std::string repeated = goodPolicy().dump();
    // Position 1 is just behind the opening brace, so the wrong schemaVersion comes before the
    // good one. The fault is put into the text because a Json object cannot hold one key twice.
    repeated.insert(1, "\"schemaVersion\":\"other\",");
    EXPECT_THROW((void)decodeText(repeated), PrivateLegacyBootstrapError);
}

// The accepted side of two limits that the refusal test crosses by one: four artifacts against
// five, and ids of 128 characters against 129.
TEST(PrivateLegacyBootstrapPolicy, TakesTheLimitsThemselves) {
    Json policy = goodPolicy();
    policy["legacyArtifacts"] = Json::array();
    // Archive digests run from 0 to 3 and tree digests from 5 to 8, and the ids repeat different
    // characters, so the rule against duplicates stays out of the way.
    for (char c = '0'; c < '4'; ++c) policy["legacyArtifacts"].push_back(tenantArtifact(std::string(128, c), c, static_cast<char>(c + 5)));
    // A part that is just 0 and a part that ends in 0 are both fine, unlike the 02 in 1.02.3.
    policy["legacyArtifacts"][0]["version"] = "0.10.0";
    EXPECT_EQ(decodeText(policy.dump()).legacyArtifacts.size(), 4u);
}

}  // namespace
}  // namespace vantle::testing
