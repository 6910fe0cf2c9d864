// The `infrastructure-control` words, the lanes' fixed environment, the identity status document
// and the recovery gate.

#include "InfrastructureFixtures.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlCommand.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentityStatus.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRecoveryGate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vantle {
namespace {

using C = InfrastructureControlCommand::Case;
using Words = std::vector<std::string>;

// Builds the value a row expects the parser to return. The defaulted arguments let most rows name
// just the kind; a row without a key id expects currentPinnedRootKeyId to equal one assigned from
// an empty string.
InfrastructureControlCommand command(C kind, bool includePublicKey = false, std::string kid = {}) {
    InfrastructureControlCommand c;
    c.kind = kind;
    c.includePublicKey = includePublicKey;
    c.currentPinnedRootKeyId = std::move(kid);
    return c;
}

// Turns the parser's outcome into text, so that one comparison covers both ways a row can go
// wrong: a different sentence, or "<parsed>" when the words were accepted. An exception of another
// type isn't caught here and fails the test by escaping.
std::string refusalOf(const Words& words) {
    try {
        (void)InfrastructureControlCommandParser::parse(words);
    } catch (const InfrastructureControlError& error) {
        return error.what();
    }
    return "<parsed>";
}

// 26 small letters, 10 capitals, the two characters - and _ and 5 digits make 43, the length of 32
// bytes in unpadded base64url. 43 characters carry 258 bits, so the last one has two spare bits;
// '4' is 56, binary 111000, which leaves them zero.
const std::string kid43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

TEST(InfrastructureControlCommandGrammar, TheWordsOfEachCommand) {
    const std::vector<std::pair<Words, InfrastructureControlCommand>> accepted = {
        {{"authorize", "--stdin"}, command(C::authorize)},
        {{"authorize", "--include-public-key", "--stdin"}, command(C::authorize, true)},
        {{"authorize", "--stdin", "--include-public-key"}, command(C::authorize, true)},
        {{"identity", "initialize"}, command(C::initializeIdentity)},
        {{"identity", "public-key"}, command(C::publicKey)},
        {{"identity", "prove-non-exportable"}, command(C::proveIdentityNonExportable)},
        {{"recovery-plan", "--current-pinned-root-key-id", kid43}, command(C::recoveryPlan, false, kid43)},
        {{"status"}, command(C::status)},
    };
    ASSERT_EQ(kid43.size(), 43u);
    // The two authorize rows with both flags differ in order alone and expect the same command, so
    // the flags may come either way round.
    for (const auto& [words, expected] : accepted) EXPECT_EQ(InfrastructureControlCommandParser::parse(words), expected) << words.front();

    // A repeated flag, a trailing word, a different letter case and the --name=value spelling are
    // all refused. The rows that add "+" or "=" to kid43.substr(1) are 42 + 1 = 43 characters
    // long, so the length can't be what refuses them; the character is.
    const std::vector<Words> refused = {
        {},
        {"authorize"},
        {"authorize", "--include-public-key"},
        {"authorize", "--stdin", "--stdin"},
        {"authorize", "--stdin", "--include-public-key", "--include-public-key"},
        {"authorize", "--stdin", "--json"},
        {"Authorize", "--stdin"},
        {"identity"},
        {"identity", "initialize", "now"},
        {"identity", "rotate"},
        {"recovery-plan", "--current-pinned-root-key-id"},
        {"recovery-plan", "--current-pinned-root-key-id", kid43.substr(1)},
        {"recovery-plan", "--current-pinned-root-key-id", kid43.substr(1) + "+"},
        {"recovery-plan", "--current-pinned-root-key-id", kid43.substr(1) + "="},
        {"recovery-plan", "--current-pinned-root-key-id=" + kid43},
        {"recovery-plan", kid43},
        {"status", "--verbose"},
        {"sign"},
    };
    // One text answers every row: the refusal is the whole usage, not a sentence about the word at
    // fault. The label tests for the empty row first, because back() on an empty vector is
    // undefined.
    for (const Words& words : refused)
        EXPECT_EQ(refusalOf(words), InfrastructureControlCommandParser::usage()) << (words.empty() ? "<none>" : words.back());
    const std::string_view usage = InfrastructureControlCommandParser::usage();
    // Just the beginning and the end of the usage are fixed here, so the lines between may change
    // without touching this test.
    EXPECT_TRUE(usage.starts_with("Usage:\n  vantle infrastructure-control authorize --stdin [--include-public-key]\n"));
    EXPECT_TRUE(usage.ends_with("not authorize, sign, or mutate production."));
}

TEST(InfrastructureControlCommandGrammar, TheLanesEnvironmentIsSixFixedVariables) {
    ::setenv("VANTLE_LEAK_PROBE", "1", 1);
    // The second pair is empty on purpose: HOME, USER and LOGNAME must still be present, with
    // empty values, and not be dropped from the map.
    for (const auto& [home, user] : std::vector<std::pair<std::string, std::string>>{{"/home/ada", "ada"}, {"", ""}}) {
        const std::map<std::string, std::string> expected = {
            {"HOME", home},    {"USER", user}, {"LOGNAME", user}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "en_US.UTF-8"},
            {"TMPDIR", "/tmp"}};
        // The whole map is compared, so the probe variable set above would show up as a seventh
        // entry if the function copied anything from the process environment.
        EXPECT_EQ(InfrastructureControlBridgeSecurity::sanitizedEnvironment(home, user), expected);
    }
    ::unsetenv("VANTLE_LEAK_PROBE");
}

// Builds a root from the public point alone and labels it TPM-held. No TPM takes part: the label
// is an argument, which lets the tests below present an ordinary test key as the kind of root that
// the gate demands.
InfrastructureControlPublicRoot rootOf(const P256SigningKey& key) {
    return InfrastructureControlPublicRoot::fromPublicKey(key.publicKey().x963Representation(),
                                                          InfrastructureControlIdentityProtection::tpm2UserPresence);
}

TEST(InfrastructureControlIdentityStatusDocument, EncodesAndDecodesAsItsReadersExpect) {
    const InfrastructureControlIdentityDescriptor descriptor =
        testing::exactDescriptor(InfrastructureControlIdentityProtection::tpm2UserPresence);
    // Without a root the encoder must leave the publicRoot member out altogether, rather than
    // write it as null.
    const InfrastructureControlIdentityStatus none(InfrastructureControlIdentityState::notInitialized, descriptor, std::nullopt);
    // Encoding and decoding again checks the document as a reader would receive it, not just the
    // JSON value in memory.
    const nlohmann::json noneJSON = BridgeJSON::decode(BridgeJSON::encode(none.toJSON()));
    EXPECT_FALSE(noneJSON.contains("publicRoot"));
    EXPECT_EQ(noneJSON["productionRootPinning"], "not-assessed");
    EXPECT_EQ(noneJSON["productionSignerAuthorization"], "not-assessed");
    EXPECT_EQ(noneJSON["schemaVersion"], "vantle.infrastructure-control-identity-status/v1");
    EXPECT_EQ(InfrastructureControlIdentityStatus::fromJSON(noneJSON), none);

    const InfrastructureControlIdentityStatus available(InfrastructureControlIdentityState::available, descriptor,
                                                        rootOf(testing::exampleKey()));
    const nlohmann::json json = BridgeJSON::decode(BridgeJSON::encode(available.toJSON()));
    EXPECT_EQ(json["state"], "available");
    EXPECT_EQ(InfrastructureControlIdentityStatus::fromJSON(json), available);
    // The reader is more lenient than the writer: a null publicRoot is read like an absent one and
    // gives a status without a root.
    nlohmann::json nullRoot = json;
    nullRoot["publicRoot"] = nullptr;
    EXPECT_FALSE(InfrastructureControlIdentityStatus::fromJSON(nullRoot).publicRoot);
    nlohmann::json otherConfiguration = json;
    // A configuration that differs from the live one is read without a refusal, and the difference
    // is kept. A caller that needs the live configuration therefore has to compare it; reading the
    // document doesn't do that.
    otherConfiguration["configuration"]["synchronizable"] = true;
    EXPECT_NE(InfrastructureControlIdentityStatus::fromJSON(otherConfiguration), available);

    for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"productionRootPinning", "assessed"}, {"state", "ready"}, {"productionSignerAuthorization", nullptr}}) {
        // A fresh copy for each pair keeps the faults apart, so each refusal comes from a single
        // changed member.
        nlohmann::json broken = json;
        broken[key] = value;
        EXPECT_THROW(InfrastructureControlIdentityStatus::fromJSON(broken), std::exception) << key;
    }
    // An absent member is tried apart from the null in the table above, since a reader can treat
    // the two differently, as it doesn't for publicRoot.
    nlohmann::json missing = json;
    missing.erase("productionSignerAuthorization");
    EXPECT_THROW(InfrastructureControlIdentityStatus::fromJSON(missing), std::exception);
}

// Catches std::exception rather than one error type, so the rows below compare sentences whichever
// part of the gate raised them. "<plan>" marks a candidate that was accepted.
std::string gateRefusal(const std::string& pinned, const InfrastructureControlPublicRoot& candidate) {
    try {
        (void)InfrastructureControlRecoveryGate::plan(pinned, candidate);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<plan>";
}

TEST(InfrastructureControlRecoveryGateRules, APlanOnlyForAnExactNewRoot) {
    // Seeds 9 and 8 give two different keys, so the recovered root is new with respect to the
    // pinned one.
    const InfrastructureControlPublicRoot candidate = rootOf(testing::signerKey(9));
    const std::string pinned = testing::kidOf(testing::signerKey(8));

    const InfrastructureControlRecoveryPlan plan = InfrastructureControlRecoveryGate::plan(pinned, candidate);
    EXPECT_EQ(plan.recoveredRootKeyId, candidate.keyId);
    EXPECT_EQ(plan.currentPinnedRootKeyId, pinned);
    // The three flags state what a plan means: minting goes on, the new root has to be pinned by a
    // separate deployment, and the plan itself authorizes no change to production.
    EXPECT_TRUE(plan.runtimeMintingContinues);
    EXPECT_TRUE(plan.requiresSeparatePinnedRootDeployment);
    EXPECT_FALSE(plan.authorizesProductionMutation);
    EXPECT_EQ(InfrastructureControlRecoveryPlan::fromJSON(BridgeJSON::decode(BridgeJSON::encode(plan.toJSON()))), plan);

    const std::string shape = "Recovery root key ids must be 256-bit base64url identifiers";
    const std::string label = "Recovery requires the exact labeled TPM 2.0 infrastructure-control root";
    InfrastructureControlPublicRoot synthetic = candidate;
    synthetic.protection = InfrastructureControlIdentityProtection::syntheticTestKey;
    InfrastructureControlPublicRoot purpose = candidate;
    // Replacing the last character keeps the purpose at its length, so nothing short of an exact
    // comparison notices it.
    purpose.purpose.back() = '!';
    InfrastructureControlPublicRoot otherKid = candidate;
    otherKid.keyId = pinned;
    // Copying x into y leaves a well-formed coordinate that doesn't lie on the curve. The JWK then
    // no longer matches keyId either, yet the row expects the sentence about the point, so the
    // curve is checked before the thumbprint.
    InfrastructureControlPublicRoot offCurve = candidate;
    offCurve.jwk.y = candidate.jwk.x;
    // The rows also fix the order of the rules. The first has a short pin and a synthetic key and
    // must report the pin. The otherKid row pins 43 times 'Q', since pinning its own key id would
    // break the newness rule as well; 'Q' is 16, binary 010000, so its spare bits are zero and the
    // shape holds. The last row offers the pinned root itself, which is exact in all respects but
    // not new.
    const std::vector<std::tuple<std::string, InfrastructureControlPublicRoot, std::string>> refusals = {
        {pinned.substr(1), synthetic, shape},
        {pinned + "A", candidate, shape},
        {pinned.substr(1) + "=", candidate, shape},
        {pinned.substr(1) + "+", candidate, shape},
        {pinned.substr(1) + "/", candidate, shape},
        {pinned, synthetic, label},
        {pinned, purpose, label},
        {std::string(43, 'Q'), otherKid, "Recovered infrastructure-control root key id does not match its public JWK"},
        {pinned, offCurve, "recovered infrastructure-control root JWK point is not on P-256"},
        {candidate.keyId, candidate, "Recovery must create a new independent infrastructure-control root"},
    };
    for (const auto& [pin, root, sentence] : refusals) EXPECT_EQ(gateRefusal(pin, root), sentence) << sentence;
}

}  // namespace
}  // namespace vantle
