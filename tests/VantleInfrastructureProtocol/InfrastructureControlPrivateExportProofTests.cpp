// The private-export proof's rules in their order (protection, TPM attributes, no external
// representation, a refusal code), its document, and the fixed custody inventory.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPrivateExportProof.h"

#include "InfrastructureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vantle {
namespace {

using Protection = InfrastructureControlIdentityProtection;
using Attributes = InfrastructureControlTPMKeyAttributes;

// The key is the same for every protection, so two roots from here differ in their label and not
// in their point or key id.
InfrastructureControlPublicRoot rootWith(Protection protection) {
    return InfrastructureControlPublicRoot::fromPublicKey(testing::exampleKey().publicKey().x963Representation(), protection);
}

// TPM_RC_ATTRIBUTES of TPM2_Duplicate on a key with fixedParent, parameter 1.
constexpr std::int64_t duplicateRefused = 0x182;
// A key made in the TPM with fixedTPM, fixedParent, sensitiveDataOrigin, userWithAuth and sign.
constexpr std::uint32_t tpmKeyAttributes = 0x00040072;

TEST(InfrastructureControlPrivateExportProof, IsBuiltOnlyAfterTheTPMRefusedToHandOutTheKey) {
    // The value 0x00040072 has bits 0x2 (fixedTPM) and 0x10 (fixedParent) set, the two that the
    // proof looks at.
    const Attributes bound = Attributes::fromObjectAttributes(tpmKeyAttributes);
    EXPECT_TRUE(bound.fixedTPM && bound.fixedParent);
    // One row holds the four inputs of the constructor and the error expected from it; an empty
    // refusal means that the proof must be built.
    struct Case {
        const char* situation;
        Protection protection;
        Attributes attributes;
        bool exposed;
        std::optional<std::int64_t> code;
        std::optional<InfrastructureControlError> refusal;
    };
    using E = InfrastructureControlError;
    // Each row breaks one rule and keeps the others, apart from the key that came out without a
    // code, which shows that exposure is reported before the missing code. 0x00040062 is the good
    // value without 0x10, so fixedParent is off; 0x00040070 is the good value without 0x2, so
    // fixedTPM is off. A code of 0 is accepted: what counts is that a code is present, not its
    // value.
    const Case cases[] = {
        {"a test key", Protection::syntheticTestKey, bound, false, duplicateRefused,
         E::invalid("Non-exportability proof requires the purpose-specific TPM 2.0 identity")},
        {"a duplicable key", Protection::tpm2UserPresence, Attributes::fromObjectAttributes(0x00040062), false, duplicateRefused,
         E::invalid("Non-exportability proof requires a TPM key bound to its TPM and parent")},
        {"a key movable to another TPM", Protection::tpm2UserPresence, Attributes::fromObjectAttributes(0x00040070), false,
         duplicateRefused, E::invalid("Non-exportability proof requires a TPM key bound to its TPM and parent")},
        {"a key that came out", Protection::tpm2UserPresence, bound, true, duplicateRefused,
         E::invalid("The infrastructure-control private key unexpectedly exposed an external representation")},
        {"a key that came out without a code", Protection::tpm2UserPresence, bound, true, std::nullopt,
         E::invalid("The infrastructure-control private key unexpectedly exposed an external representation")},
        {"no refusal code", Protection::tpm2UserPresence, bound, false, std::nullopt,
         E::io("The TPM returned neither private material nor a refusal code")},
        {"a refusal code of 0", Protection::tpm2UserPresence, bound, false, 0, std::nullopt},
        {"the TPM's refusal", Protection::tpm2UserPresence, bound, false, duplicateRefused, std::nullopt},
    };
    for (const Case& c : cases) {
        try {
            // The constructor does the checking and throws, so a proof object can't exist for
            // inputs that break a rule.
            const InfrastructureControlPrivateExportProof proof(rootWith(c.protection), c.exposed, c.code, c.attributes);
            // Getting here means that nothing was thrown, which is right only for a row without an
            // expected refusal.
            EXPECT_FALSE(c.refusal) << c.situation;
            // The code is stored unchanged, including 0. Reading through the optional relies on
            // the rule that a proof without a code is refused.
            EXPECT_EQ(proof.securityFrameworkErrorCode, *c.code);
            EXPECT_EQ(proof.configuration, InfrastructureControlIdentityConfiguration::live());
            EXPECT_FALSE(proof.privateExternalRepresentationAvailable);
            EXPECT_TRUE(proof.provenNonExportable);
            EXPECT_EQ(proof.status, "proven-non-exportable");
        } catch (const InfrastructureControlError& error) {
            // ASSERT and not EXPECT, because the next line reads the optional and must not run
            // when the row expected no refusal.
            ASSERT_TRUE(c.refusal) << c.situation << ": " << error.what();
            // Compares error objects rather than sentences. The missing code is expected as an io
            // error, while the broken rules are expected as invalid ones.
            EXPECT_EQ(error, *c.refusal) << c.situation;
        }
    }
}

TEST(InfrastructureControlPrivateExportProof, ItsDocumentCarriesTheRootConfigurationCodeAndAttributes) {
    // Goes through the encoder and decoder, so the members are checked in the form in which a
    // reader sees them.
    const InfrastructureControlPrivateExportProof proof(rootWith(Protection::tpm2UserPresence), false, duplicateRefused,
                                                        Attributes::fromObjectAttributes(tpmKeyAttributes));
    const nlohmann::json document = BridgeJSON::decode(BridgeJSON::encode(proof.toJSON()));
    EXPECT_EQ(document["schemaVersion"], "vantle.infrastructure-control-private-export-proof/v1");
    // The code is written as a JSON number: 0x182 appears in the document as 386.
    EXPECT_EQ(document["securityFrameworkErrorCode"], 0x182);
    // The attribute word has five bits set, but the document carries just the two that bind the
    // key to its TPM and parent. The comparison covers the whole object, so a third attribute
    // would fail here.
    EXPECT_EQ(document["tpmKeyAttributes"], (nlohmann::json{{"fixedParent", true}, {"fixedTPM", true}}));
    EXPECT_EQ(document["publicRoot"]["protection"], "tpm2");
    EXPECT_EQ(document["configuration"]["synchronizable"], false);
    // The count catches a member that is added without a change to this test, including one that
    // the lines above don't name.
    EXPECT_EQ(document.size(), 8u);
    EXPECT_EQ(InfrastructureControlPrivateExportProof::fromJSON(document), proof);
    nlohmann::json missing = document;
    // The attributes are part of the evidence, so a document without them is refused rather than
    // read with defaults.
    missing.erase("tpmKeyAttributes");
    EXPECT_THROW(InfrastructureControlPrivateExportProof::fromJSON(missing), DocumentError);
}

TEST(InfrastructureControlCustodyInventory, ListsSixKindsOfKeyAndOneNonExportableIdentity) {
    const auto& rows = InfrastructureControlCustodyInventory::sourceAssessment();
    // ASSERT stops the test on a wrong count, since rows[2] and rows.back() below need the rows to
    // be there.
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    // The order is fixed along with the names; the lines below find the third and the last row by
    // position.
    EXPECT_EQ(ids, (std::vector<std::string>{"operator-credentials", "device-identity", "group-custody-root", "release-signing",
                                             "slipway-and-database-control", "infrastructure-control"}));
    // The count proves that a single row claims a non-exportable TPM key, so giving a second row
    // this storage kind fails the test.
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(),
                      [](const auto& row) { return row.storageKind == InfrastructureControlStorageKind::tpm2NonExportablePrivateKey; }),
        1);
    // The last row is infrastructure-control by the order checked above; it asks for the user's
    // presence at every signature.
    EXPECT_EQ(rows.back().userPresence, InfrastructureControlUserPresence::requiredEverySignature);
    EXPECT_EQ(
        BridgeJSON::encodeString(rows[2].toJSON()),
        "{\"id\":\"group-custody-root\",\"notes\":\"Each project root is replicated only as a device-encrypted capsule; it is not an "
        "infrastructure signer identity.\",\"purposeDomain\":\"project-secret-recovery\",\"storageKind\":\"device-encrypted-capsule\","
        "\"synchronization\":\"independent-encrypted-copies\",\"userPresence\":\"custody-ceremony\"}");
    EXPECT_EQ(fromRawValue<InfrastructureControlStorageKind>("tpm2-non-exportable-private-key"),
              InfrastructureControlStorageKind::tpm2NonExportablePrivateKey);
    // "Device-Only" and "always" are refused: these enumerations match their raw values exactly,
    // without folding case or accepting a similar word.
    EXPECT_FALSE(fromRawValue<InfrastructureControlSynchronization>("Device-Only"));
    EXPECT_FALSE(fromRawValue<InfrastructureControlUserPresence>("always"));
}

}  // namespace
}  // namespace vantle
