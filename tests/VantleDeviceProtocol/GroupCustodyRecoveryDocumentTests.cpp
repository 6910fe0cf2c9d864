// The recovery store's documents, which this system only reads: every member as written, and the
// refusal (case and member) of each kind of damage.

#include "VantleDeviceProtocol/GroupCustodyRecoveryBundle.h"
#include "VantleDocuments/BridgeJSON.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantle {
namespace {

using json = nlohmann::json;

// Builds a new document on each call, so damage done to one copy cannot reach another. The
// manifest and the wrapped credential both embed it, and the reading test parses it once more for
// its expected value. createdAt is a plain number whose fraction .5 has an exact binary form, so
// the test can compare the date by equality, without a tolerance.
json descriptorDocument() {
    return json::parse(R"({"schemaVersion":"quillmark.group-custody-root.v2","project":"family-secrets","groupId":"family","epoch":1,
        "rootKeyId":"gcr_1","formation":"single-party","parties":[{"id":"p1","role":"owner","deviceKeyIds":["devkey_a"]}],
        "createdAt":790000000.5})");
}

// Members that share a name can still differ in value, so a mix-up shows: the manifest's createdAt
// ends in 00Z, the receipt's in 01Z. The first founder's name holds a slash and a JSON escape; the
// raw string hands the backslash to the JSON parser, which turns the escape into the character
// itself. The second founder has an empty roles list, which must read as an empty list and not as
// a missing member.
json founderEnvelope() {
    return json::parse(R"({"bundle":{"authenticatedManifest":"bWFu","bundleId":"fb-1","ciphertext":"Y2lw",
        "crypto":{"cipher":"AES-256-GCM","kdf":"HKDF-SHA256","nonce":"bm9u","salt":"c2Fs"},
        "manifest":{"contractId":"c-1","createdAt":"2026-01-01T00:00:00Z",
          "founders":[{"displayName":"Ana / \u00e9","id":"f-1","roles":["owner","signer"]},{"displayName":"Bo","id":"f-2","roles":[]}],
          "keys":["API_KEY"],"missingOptionalKeys":["OPTIONAL"],"namespace":"prod","project":"acme","schemaVersion":"founder.v1"},
        "schemaVersion":"founder-bundle.v1"},
      "receipt":{"alreadyApplied":false,"attributed":true,"bundleId":"fb-1","contractId":"c-1","createdAt":"2026-01-01T00:00:01Z",
        "keyCount":1,"operator":"ops","project":"acme","reason":"drill","recoveryKeyId":"rk-1","schemaVersion":"receipt.v1",
        "status":"applied","transactionId":"tx-1"}})");
}

json bundleDocument() {
    json manifest = json::parse(R"({"schemaVersion":"gcr-manifest.v1","project":"acme","namespace":"prod","groupId":"family",
        "displayName":"Family","formation":"single-party","parties":[{"id":"p1","role":"owner","deviceKeyIds":["devkey_a","devkey_b"]}],
        "bundleVersion":3,"productionContractId":"c-1","productionIntentId":"i-1","innerBundleId":"fb-1",
        "innerExportTransactionId":"tx-1","keys":["API_KEY"],"missingOptionalKeys":[],"createdAt":"2026-01-01T00:00:02Z"})");
    // The manifest and the credential get separate copies of the descriptor, so the damage row
    // that turns rootDescriptor into text leaves the credential's copy whole.
    manifest["rootDescriptor"] = descriptorDocument();
    json wrapped = json::parse(R"({"schemaVersion":"quillmark.group-custody-wrapped-secret.v1","purpose":"transaction-credential",
        "authenticatedContextHash":"abcd","salt":"AAAA","nonce":"AQEB","ciphertext":"AgIC"})");
    wrapped["descriptor"] = descriptorDocument();
    json bundle = json::parse(R"({"schemaVersion":"gcr-bundle.v1","bundleId":"bundle-1","authenticatedManifest":"AwMD"})");
    // Both parts must be complete before this point: they are moved into the bundle, and a member
    // set on the local value afterwards would not reach the document.
    bundle["manifest"] = std::move(manifest);
    bundle["wrappedTransactionCredential"] = std::move(wrapped);
    bundle["productionEnvelope"] = founderEnvelope();
    return bundle;
}

json proofDocument() {
    return json::parse(R"({"schemaVersion":"gcr-proof.v1","proofId":"proof-1","bundleId":"bundle-1","project":"acme","groupId":"family",
        "rootKeyId":"gcr_1","deviceKeyId":"devkey_a","contractId":"c-1","keyCount":2,"keyIds":{"API_KEY":"k-1","TOKEN":"k-2"},
        "provenAt":790000001.25,"signature":"BAQE"})");
}

// Reads one undamaged document of each kind. Most members get a check of their own, so a failure
// points at the member that was misread instead of at a large unequal struct.
TEST(GroupCustodyRecoveryDocuments, EveryMemberReadsAsWritten) {
    const GroupCustodyRecoveryBundle bundle = GroupCustodyRecoveryBundle::fromJSON(bundleDocument());
    EXPECT_EQ(bundle.schemaVersion, "gcr-bundle.v1");
    EXPECT_EQ(bundle.bundleId, "bundle-1");
    // The outer authenticatedManifest is decoded from base64 into bytes, here three of value 0x03.
    // The founder bundle's member of the same name stays the text it was written as, which is why
    // that one is compared with a string further down.
    EXPECT_EQ(bundle.authenticatedManifest, Bytes(3, 0x03));
    const GroupCustodyRecoveryManifest& manifest = bundle.manifest;
    EXPECT_EQ(manifest.schemaVersion, "gcr-manifest.v1");
    EXPECT_EQ(manifest.project, "acme");
    // The JSON member is called "namespace", a C++ keyword, so the struct has to use another name.
    // The receipt's "operator" becomes operatorName for the same reason.
    EXPECT_EQ(manifest.namespaceName, "prod");
    EXPECT_EQ(manifest.groupId, "family");
    EXPECT_EQ(manifest.displayName, "Family");
    EXPECT_EQ(manifest.formation, "single-party");
    // Stops the test if the count is wrong, because the next line indexes the first party and
    // doing that on an empty vector is undefined behaviour.
    ASSERT_EQ(manifest.parties.size(), 1u);
    // The parentheses around the vector are needed: the preprocessor would otherwise take the
    // comma between the two ids as the start of a third macro argument.
    EXPECT_EQ(manifest.parties[0].deviceKeyIds, (std::vector<std::string>{"devkey_a", "devkey_b"}));
    // The expected value comes from the same reader, so this shows that the nested descriptor
    // reads like a standalone one. The next line pins one of its members to a literal number.
    EXPECT_EQ(manifest.rootDescriptor, GroupCustodyRootDescriptor::fromJSON(descriptorDocument()));
    EXPECT_EQ(manifest.rootDescriptor.createdAt, GroupCustodyDate{790000000.5});
    EXPECT_EQ(manifest.bundleVersion, 3);
    EXPECT_EQ(manifest.productionContractId, "c-1");
    EXPECT_EQ(manifest.productionIntentId, "i-1");
    EXPECT_EQ(manifest.innerBundleId, "fb-1");
    EXPECT_EQ(manifest.innerExportTransactionId, "tx-1");
    EXPECT_EQ(manifest.keys, std::vector<std::string>{"API_KEY"});
    EXPECT_TRUE(manifest.missingOptionalKeys.empty());
    EXPECT_EQ(manifest.createdAt, "2026-01-01T00:00:02Z");
    EXPECT_EQ(bundle.wrappedTransactionCredential.purpose, "transaction-credential");
    EXPECT_EQ(bundle.wrappedTransactionCredential.ciphertext, Bytes(3, 0x02));

    const FounderRecoveryExportEnvelope& envelope = bundle.productionEnvelope;
    EXPECT_EQ(envelope.bundle.authenticatedManifest, "bWFu");
    EXPECT_EQ(envelope.bundle.bundleId, "fb-1");
    EXPECT_EQ(envelope.bundle.ciphertext, "Y2lw");
    EXPECT_EQ(envelope.bundle.crypto.cipher, "AES-256-GCM");
    EXPECT_EQ(envelope.bundle.crypto.kdf, "HKDF-SHA256");
    EXPECT_EQ(envelope.bundle.crypto.nonce, "bm9u");
    EXPECT_EQ(envelope.bundle.crypto.salt, "c2Fs");
    EXPECT_EQ(envelope.bundle.schemaVersion, "founder-bundle.v1");
    // Compares the founder manifest as one value, so the order of the founders and of their roles
    // counts too. FounderIdentity is filled by position: display name, id, roles.
    EXPECT_EQ(envelope.bundle.manifest, (FounderRecoveryManifest{.contractId = "c-1",
                                                                 .createdAt = "2026-01-01T00:00:00Z",
                                                                 .founders = {FounderIdentity{"Ana / \u00e9", "f-1", {"owner", "signer"}},
                                                                              FounderIdentity{"Bo", "f-2", {}}},
                                                                 .keys = {"API_KEY"},
                                                                 .missingOptionalKeys = {"OPTIONAL"},
                                                                 .namespaceName = "prod",
                                                                 .project = "acme",
                                                                 .schemaVersion = "founder.v1"}));
    const FounderRecoveryExportReceipt& receipt = envelope.receipt;
    // The two flags hold opposite values, so a reader that swapped them would fail both checks.
    EXPECT_FALSE(receipt.alreadyApplied);
    EXPECT_TRUE(receipt.attributed);
    EXPECT_EQ(receipt.bundleId, "fb-1");
    EXPECT_EQ(receipt.contractId, "c-1");
    EXPECT_EQ(receipt.createdAt, "2026-01-01T00:00:01Z");
    EXPECT_EQ(receipt.keyCount, 1);
    EXPECT_EQ(receipt.operatorName, "ops");
    EXPECT_EQ(receipt.project, "acme");
    EXPECT_EQ(receipt.reason, "drill");
    EXPECT_EQ(receipt.recoveryKeyId, "rk-1");
    EXPECT_EQ(receipt.schemaVersion, "receipt.v1");
    EXPECT_EQ(receipt.status, "applied");
    EXPECT_EQ(receipt.transactionId, "tx-1");

    // The signature is expected as decoded bytes and provenAt as a date. Designated initialisers
    // must follow the order in which the struct declares its members, so reordering the struct
    // means reordering this list.
    EXPECT_EQ(GroupCustodyRecoveryProof::fromJSON(proofDocument()),
              (GroupCustodyRecoveryProof{.schemaVersion = "gcr-proof.v1",
                                         .proofId = "proof-1",
                                         .bundleId = "bundle-1",
                                         .project = "acme",
                                         .groupId = "family",
                                         .rootKeyId = "gcr_1",
                                         .deviceKeyId = "devkey_a",
                                         .contractId = "c-1",
                                         .keyCount = 2,
                                         .keyIds = {{"API_KEY", "k-1"}, {"TOKEN", "k-2"}},
                                         .provenAt = GroupCustodyDate{790000001.25},
                                         .signature = Bytes(3, 0x04)}));
}

// Damages an otherwise valid document in one place per row and expects a DocumentError that
// carries both the kind of fault and the member's name.
TEST(GroupCustodyRecoveryDocuments, DamageIsRefusedNamingTheMember) {
    using Case = DocumentError::Case;
    const struct {
        const char* situation;
        // Selects the document to damage and the reader to run: true for the proof, false for the
        // bundle.
        bool proof;
        std::function<void(json&)> damage;
        // An erased member gives keyNotFound, a null gives valueNotFound, and a value of the wrong
        // JSON type gives typeMismatch. dataCorrupted is for a value of the right type with
        // unusable content: "!!" is text but no base64, and 2.5 is a number but no whole count.
        Case expected;
        // Holds the bare member name without its path: a null at productionEnvelope, receipt,
        // alreadyApplied is reported as "alreadyApplied". For a bad element the name depends on
        // the list: a party or founder that is no object is reported under the list's name, while
        // a number inside "keys" is reported with an empty name.
        const char* key;
    } cases[] = {
        {"a missing bundle id", false, [](json& d) { d.erase("bundleId"); }, Case::keyNotFound, "bundleId"},
        {"a manifest that is no object", false, [](json& d) { d["manifest"] = json::array(); }, Case::typeMismatch, "manifest"},
        {"a party that is no object", false, [](json& d) { d["manifest"]["parties"] = json::array({"p1"}); }, Case::typeMismatch,
         "parties"},
        {"a root descriptor that is no object", false, [](json& d) { d["manifest"]["rootDescriptor"] = "r"; }, Case::typeMismatch,
         "rootDescriptor"},
        {"a null bundle version", false, [](json& d) { d["manifest"]["bundleVersion"] = nullptr; }, Case::valueNotFound, "bundleVersion"},
        {"a key that is no text", false, [](json& d) { d["manifest"]["keys"] = json::array({1}); }, Case::typeMismatch, ""},
        {"manifest bytes that are no base64", false, [](json& d) { d["authenticatedManifest"] = "!!"; }, Case::dataCorrupted,
         "authenticatedManifest"},
        {"a credential that is no object", false, [](json& d) { d["wrappedTransactionCredential"] = 1; }, Case::typeMismatch,
         "wrappedTransactionCredential"},
        {"an envelope that is no object", false, [](json& d) { d["productionEnvelope"] = true; }, Case::typeMismatch, "productionEnvelope"},
        {"a founder receipt that is no object", false, [](json& d) { d["productionEnvelope"]["receipt"] = "r"; }, Case::typeMismatch,
         "receipt"},
        {"crypto that is no object", false, [](json& d) { d["productionEnvelope"]["bundle"]["crypto"] = json::array(); },
         Case::typeMismatch, "crypto"},
        {"a founder that is no object", false,
         [](json& d) { d["productionEnvelope"]["bundle"]["manifest"]["founders"] = json::array({1}); }, Case::typeMismatch, "founders"},
        {"a null applied flag", false, [](json& d) { d["productionEnvelope"]["receipt"]["alreadyApplied"] = nullptr; }, Case::valueNotFound,
         "alreadyApplied"},
        {"an applied flag that is text", false, [](json& d) { d["productionEnvelope"]["receipt"]["attributed"] = "yes"; },
         Case::typeMismatch, "attributed"},
        {"a missing operator", false, [](json& d) { d["productionEnvelope"]["receipt"].erase("operator"); }, Case::keyNotFound, "operator"},
        {"key ids that are no object", true, [](json& d) { d["keyIds"] = json::array(); }, Case::typeMismatch, "keyIds"},
        {"a key id that is no text", true, [](json& d) { d["keyIds"]["API_KEY"] = 7; }, Case::typeMismatch, "keyIds"},
        {"a proof time as text", true, [](json& d) { d["provenAt"] = "2026-01-01T00:00:00Z"; }, Case::typeMismatch, "provenAt"},
        {"a missing signature", true, [](json& d) { d.erase("signature"); }, Case::keyNotFound, "signature"},
        {"a key count with a fraction", true, [](json& d) { d["keyCount"] = 2.5; }, Case::dataCorrupted, "keyCount"},
    };
    for (const auto& row : cases) {
        // Built anew for each row, so the damage of one row does not carry over into the next and
        // hide its fault behind an earlier one.
        json document = row.proof ? proofDocument() : bundleDocument();
        row.damage(document);
        // Only DocumentError is caught. Another exception, such as one from the JSON library
        // itself, leaves the loop and fails the test, so a refusal has to arrive as the reader's
        // own error type.
        try {
            if (row.proof)
                (void)GroupCustodyRecoveryProof::fromJSON(document);
            else
                (void)GroupCustodyRecoveryBundle::fromJSON(document);
            // Reached only when the reader returned normally, meaning the damage went unnoticed.
            // The loop goes on, so one run reports all such rows.
            ADD_FAILURE() << row.situation << ": read without a refusal";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.situation;
            EXPECT_EQ(error.key(), row.key) << row.situation;
        }
    }
}

}  // namespace
}  // namespace vantle
