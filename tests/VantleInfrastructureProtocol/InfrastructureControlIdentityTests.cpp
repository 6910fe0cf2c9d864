// The identity vocabulary: the policy's rules in their order with their exact sentences, the
// enumerations read only by their exact raw values, and the one live configuration.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"

#include "InfrastructureFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vantle {
namespace {

using Domain = InfrastructureControlIdentityDomain;
using Protection = InfrastructureControlIdentityProtection;

// Runs one policy check and returns its sentence, or nothing when the check passes. The kind is
// checked here for every refusal, so the table needs to hold sentences only. An exception of
// another type escapes and fails the test.
std::optional<std::string> policyRefusal(const std::function<void()>& check) {
    try {
        check();
    } catch (const InfrastructureControlError& error) {
        EXPECT_EQ(error.kind(), InfrastructureControlError::Case::invalid);
        return error.message();
    }
    return std::nullopt;
}

TEST(InfrastructureControlIdentityPolicy, AppliesItsRulesInOrderWithTheirSentences) {
    const std::string domainSentence = "Only the purpose-specific infrastructure-control identity may authorize a signer";
    const std::string purposeSentence = "The infrastructure-control identity purpose is not exact";
    const std::string productionSentence =
        "The production infrastructure-control identity must be TPM 2.0-backed and require user presence";
    // Each row starts from the exact descriptor and changes it, then names what the common and the
    // production check should answer. An empty optional means that the check accepts the
    // descriptor.
    struct Case {
        const char* situation;
        std::function<void(InfrastructureControlIdentityDescriptor&)> change;
        std::optional<std::string> common;
        std::optional<std::string> production;
    };
    // Rows with two faults show which rule comes first. The release-signing domain with purpose
    // "x" reports the domain. The wrong tag on a test key reports the purpose even from
    // validateProduction, so the common rules run before the protection is looked at. A wrong tag
    // has no sentence of its own: it shares the one about the purpose.
    const Case cases[] = {
        {"the exact TPM identity", [](auto&) {}, std::nullopt, std::nullopt},
        {"a test key", [](auto& d) { d.protection = Protection::syntheticTestKey; }, std::nullopt, productionSentence},
        {"a software key", [](auto& d) { d.protection = Protection::softwareExportable; }, std::nullopt, productionSentence},
        {"the device domain with the exact tag and purpose", [](auto& d) { d.domain = Domain::device; }, domainSentence, domainSentence},
        {"the release-signing domain and a wrong purpose",
         [](auto& d) {
             d.domain = Domain::releaseSigning;
             d.purpose = "x";
         },
         domainSentence, domainSentence},
        {"a purpose with a trailing full stop", [](auto& d) { d.purpose += "."; }, purposeSentence, purposeSentence},
        {"a tag that differs in one character", [](auto& d) { d.applicationTag.back() = '2'; }, purposeSentence, purposeSentence},
        {"a wrong tag on a test key",
         [](auto& d) {
             d.applicationTag = "other";
             d.protection = Protection::syntheticTestKey;
         },
         purposeSentence, purposeSentence},
    };
    for (const Case& c : cases) {
        // The descriptor is rebuilt for each row, so no change carries over into the next.
        InfrastructureControlIdentityDescriptor descriptor = testing::exactDescriptor(Protection::tpm2UserPresence);
        c.change(descriptor);
        // The common check accepts a synthetic or exportable software key; the protection matters
        // to the production check alone. Code that needs a TPM-held identity can't rely on
        // validateCommon.
        EXPECT_EQ(policyRefusal([&] { InfrastructureControlIdentityPolicy::validateCommon(descriptor); }), c.common) << c.situation;
        EXPECT_EQ(policyRefusal([&] { InfrastructureControlIdentityPolicy::validateProduction(descriptor); }), c.production) << c.situation;
    }
}

TEST(InfrastructureControlIdentityVocabulary, ReadsOnlyExactRawValues) {
    EXPECT_EQ(fromRawValue<Domain>("infrastructure-control"), Domain::infrastructureControl);
    // The raw value differs from the enumerator's name: Domain::device is written
    // "device-identity", and the plain word "device" is among the refused texts below.
    EXPECT_EQ(fromRawValue<Domain>("device-identity"), Domain::device);
    EXPECT_EQ(fromRawValue<Protection>("tpm2"), Protection::tpm2UserPresence);
    EXPECT_EQ(fromRawValue<Protection>("synthetic-test-key"), Protection::syntheticTestKey);
    // Letter case and a trailing space count too, so nothing is trimmed or folded before the
    // comparison.
    for (const char* text : {"Infrastructure-Control", "device", "", "infrastructure-control "})
        EXPECT_FALSE(fromRawValue<Domain>(text)) << text;
    for (const char* text : {"TPM2", "secure-enclave-user-presence", "Synthetic-Test-Key"})
        EXPECT_FALSE(fromRawValue<Protection>(text)) << text;

    const InfrastructureControlIdentityDescriptor descriptor = testing::exactDescriptor(Protection::tpm2UserPresence);
    const std::string encoded = BridgeJSON::encodeString(descriptor.toJSON());
    // The exact text is compared: members in alphabetical order and no white space. Renaming a
    // member or changing a raw value breaks this line even if writing and reading still agree with
    // each other.
    EXPECT_EQ(encoded,
              "{\"applicationTag\":\"brassfield.vantle.infrastructure-control.authorization.v1\",\"domain\":\"infrastructure-control\","
              "\"protection\":\"tpm2\",\"purpose\":\"Authorize infrastructure token signer enrollment, revocation, and recovery\"}");
    EXPECT_EQ(InfrastructureControlIdentityDescriptor::fromJSON(BridgeJSON::decode(encoded)), descriptor);
    nlohmann::json unknown = BridgeJSON::decode(encoded);
    // "TPM2" differs from the raw value "tpm2" in case alone. Inside a document an unknown raw
    // value is an error, where fromRawValue just returns an empty result.
    unknown["protection"] = "TPM2";
    EXPECT_THROW(InfrastructureControlIdentityDescriptor::fromJSON(unknown), DocumentError);
    // The same document is used again, now without the member: a missing protection is refused
    // with the same error type and isn't replaced by a default.
    unknown.erase("protection");
    EXPECT_THROW(InfrastructureControlIdentityDescriptor::fromJSON(unknown), DocumentError);
}

TEST(InfrastructureControlIdentityConfiguration, TheLiveConfigurationIsTheKeysWholeSetOfAttributes) {
    const auto& live = InfrastructureControlIdentityConfiguration::live();
    // The length guards the purpose against a small edit. The policy compares this text exactly,
    // so one added full stop would turn a valid identity into a refused one.
    EXPECT_EQ(InfrastructureControlIdentityConfiguration::purpose.size(), 74u);
    const std::string encoded = BridgeJSON::encodeString(live.toJSON());
    // The document holds fixed text and flags and no key material, which is why a single shared
    // value can stand for the live configuration. The member secureEnclave is true here although
    // the descriptor's protection reads "tpm2"; readers depend on that spelling, so it is part of
    // the format.
    EXPECT_EQ(encoded,
              "{\"accessibility\":\"when-unlocked-this-device-only\",\"algorithm\":\"ES256\","
              "\"applicationTag\":\"brassfield.vantle.infrastructure-control.authorization.v1\",\"curve\":\"P-256\","
              "\"nonExportable\":true,\"purpose\":\"Authorize infrastructure token signer enrollment, revocation, and recovery\","
              "\"requiresPrivateKeyUsage\":true,\"requiresUserPresence\":true,\"secureEnclave\":true,\"synchronizable\":false}");
    EXPECT_EQ(InfrastructureControlIdentityConfiguration::fromJSON(BridgeJSON::decode(encoded)), live);
}

}  // namespace
}  // namespace vantle
