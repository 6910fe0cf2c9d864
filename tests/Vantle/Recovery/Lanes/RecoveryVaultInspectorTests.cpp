// The vault inspector over real folders: the descriptor's size and shape, the head manifest's
// name and digest, the replica lists; the plan row of each kind of inventory entry; the lanes'
// argument grammar; and the outside document carried into a receipt.

#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"

#include "Vantle/Recovery/Lanes/RecoveryLanesError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantle {
namespace vaultinspector {

namespace fs = std::filesystem;
using testing::writeText;

// Plants small vault folders and plain JSON entries, then compares what the inspector makes of
// them with exact facts, rows and encoded text. The VaultFolder fixture writes a manifest and a
// descriptor that names it by the digest computed here, so a test can break one link at a time:
// the size, the type, the name or the content. The remaining tests need no vault: they feed
// inventory entries to the plan rows, compare the coverage rows with the catalog, encode each
// receipt part, and parse argument lists.
std::string digestOf(const std::string& text) {
    const Sha256Digest hash = Sha256::hash(bytesOf(text));
    return "sha256:" + Hex::encode(ByteView(hash.data(), hash.size()));
}

class VaultFolder : public ::testing::Test {
protected:
    fs::path vault() const { return folder_.path() / "vault"; }

    // A head manifest of generation 3 and a descriptor naming it by its digest.
    std::string plantVault(const std::string& manifest, const std::string& replicas = "[]") {
        // The manifest's name is made of the generation and the digest without its seven-character
        // "sha256:" prefix, as in 3--<hex>.json, while the descriptor keeps the prefixed form. The
        // replicas are spliced in as raw JSON, so a test can pass malformed entries. Planting
        // again replaces the descriptor, and a manifest with other content gets another name
        // beside the old one.
        fs::create_directories(vault() / "manifests");
        const std::string digest = digestOf(manifest);
        writeText(vault() / "manifests" / ("3--" + digest.substr(7) + ".json"), manifest);
        writeText(vault() / "vault.json",
                  R"({"vaultId":"vault_1","descriptorRevision":7,"currentHead":{"generation":3,"manifestDigest":")" + digest +
                      R"("},"replicas":)" + replicas + "}");
        return digest;
    }

    testing::TemporaryFolder folder_{"vt-recovery-inspector"};
};

TEST_F(VaultFolder, ADescriptorAndItsHeadManifestGiveEveryFact) {
    const std::string digest =
        plantVault(R"({"inventory":[]})", R"([{"replicaDomainId":"d1","domainKind":"volume"},{"domainKind":"file-provider"},)"
                                          R"({"replicaDomainId":"d3"},7])");
    // Of the four replica entries, the second has no id, the third no kind, and the last is a
    // number. The number is passed over, and the others give what they have.
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(vault());
    EXPECT_TRUE(facts.present);
    EXPECT_EQ(facts.path, vault().string());
    EXPECT_EQ(facts.vaultId, "vault_1");
    EXPECT_EQ(facts.generation, 3);
    EXPECT_EQ(facts.descriptorRevision, 7);
    EXPECT_EQ(facts.manifestDigest, digest);
    EXPECT_TRUE(facts.headDigestVerified);
    // So position 1 holds d3 here and file-provider in the kinds, which come from two different
    // replicas.
    EXPECT_EQ(facts.replicaDomainIds, (std::vector<std::string>{"d1", "d3"})) << "gathered separately: the lists need not line up";
    EXPECT_EQ(facts.replicaDomainKinds, (std::vector<std::string>{"volume", "file-provider"}));
}

TEST_F(VaultFolder, WhatIsMissingOrMalformedReadsAsNoVaultOrAnUnverifiedHead) {
    // No folder at all.
    RecoveryVaultFacts facts = RecoveryVaultInspector::facts(vault());
    EXPECT_FALSE(facts.present);
    EXPECT_FALSE(facts.headDigestVerified);
    // The two flags, the path and the replica lists are written even when there is no vault; the
    // lists are then empty arrays.
    EXPECT_EQ(nlohmann::json::parse(BridgeJSON::encodeString(facts.toJSON())),
              (nlohmann::json{{"headDigestVerified", false},
                              {"path", vault().string()},
                              {"present", false},
                              {"replicaDomainIds", nlohmann::json::array()},
                              {"replicaDomainKinds", nlohmann::json::array()}}))
        << "no optional key is written";

    struct Case {
        const char* situation;
        std::string descriptor;
        bool present;
    };
    // Fifteen characters, so 65521 spaces bring it to exactly 65536 bytes. Trailing spaces are
    // valid JSON, which leaves the size as the one difference between the two cases that use it.
    const std::string padded = R"({"vaultId":"v"})";
    const std::vector<Case> cases = {
        {"an array", "[1,2]", false},
        {"not JSON", "{", false},
        {"the empty object", "{}", true},
        {"exactly 64 KiB", padded + std::string(65536 - padded.size(), ' '), true},
        {"one byte over 64 KiB", padded + std::string(65537 - padded.size(), ' '), false},
        {"fields of the wrong types", R"({"vaultId":1,"currentHead":[],"replicas":{},"descriptorRevision":"7"})", true},
    };
    fs::create_directories(vault());
    // Each descriptor overwrites the one before it in the same folder. None of them names a usable
    // head, so generation and verification have to stay unset even where the vault counts as
    // present.
    for (const Case& c : cases) {
        writeText(vault() / "vault.json", c.descriptor);
        facts = RecoveryVaultInspector::facts(vault());
        EXPECT_EQ(facts.present, c.present) << c.situation;
        // Bears on the wrong-types case, where vaultId is a number: it has to read as absent
        // rather than be converted to text. The other cases pass this line whatever their id.
        EXPECT_FALSE(facts.vaultId && c.descriptor.starts_with("{\"vaultId\":1")) << c.situation;
        EXPECT_FALSE(facts.generation) << c.situation;
        EXPECT_FALSE(facts.headDigestVerified) << c.situation;
    }

    // A link in place of the descriptor is not followed.
    fs::remove(vault() / "vault.json");
    // The target holds the empty object, which was accepted above as a plain file, so the refusal
    // comes from the link alone.
    writeText(folder_.path() / "elsewhere.json", "{}");
    fs::create_symlink(folder_.path() / "elsewhere.json", vault() / "vault.json");
    EXPECT_FALSE(RecoveryVaultInspector::facts(vault()).present);
}

TEST_F(VaultFolder, TheHeadManifestMustHashToTheDigestExactlyAsWritten) {
    const std::string manifest = R"({"inventory":[]})";
    const std::string digest = plantVault(manifest);
    const std::string hex = digest.substr(7);
    // The baseline: the planted name, generation and digest agree. The refusals below change one
    // of them at a time.
    EXPECT_TRUE(RecoveryVaultInspector::headManifest(vault(), 3, digest));

    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 3, "sha256:" + upper)) << "upper-case hex never matches";
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 3, hex)) << "the prefix is required";
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 2, digest)) << "another generation's name";
    // Without a generation or without a digest there is no file name to look for, so both are
    // needed before a manifest can be found.
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), std::nullopt, digest));
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 3, std::nullopt));
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 3, "sha256:../../vault")) << "a digest never becomes another path";

    // One byte changed after the descriptor was written.
    writeText(vault() / "manifests" / ("3--" + hex + ".json"), R"({"inventory":[ ]})");
    // The file still has the name the digest asks for, so it is the hash of its content that fails
    // to match.
    EXPECT_FALSE(RecoveryVaultInspector::headManifest(vault(), 3, digest));
    // The descriptor itself is intact, so the vault stays present; just the claim about its head
    // is withdrawn.
    const RecoveryVaultFacts facts = RecoveryVaultInspector::facts(vault());
    EXPECT_TRUE(facts.present);
    EXPECT_FALSE(facts.headDigestVerified);

    // A manifest of exactly 1 MiB is read; one byte more is not.
    for (const std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
        // The JSON text has 16 characters, so the padding brings the file to exactly the size
        // under test. plantVault computes the digest anew each time, so the larger manifest would
        // also match if it were read; the limit is what makes the difference.
        const std::string big = R"({"inventory":[]})" + std::string(size - 16, ' ');
        plantVault(big);
        EXPECT_EQ(RecoveryVaultInspector::facts(vault()).headDigestVerified, size == 1048576) << size;
    }
}

// A well-formed inventory entry in which just the source id varies. The classification is the same
// for any id, so a row that took it from the catalog instead would show.
nlohmann::json entry(std::string sourceId) {
    return {{"sourceId", std::move(sourceId)},
            {"recordId", "rec_1"},
            {"classification", "rewrap-on-restore"},
            {"contentDisposition", "encrypted-value"}};
}

TEST(RecoveryPlanRows, EachEntryLandsWhereTheCatalogSendsIt) {
    struct Case {
        const char* sourceId;
        const char* destination;
        std::optional<std::string> manualProcedure;
        std::optional<std::string> refusedReason;
    };
    // Three outcomes: a destination on this computer, an exclusion with a manual procedure to
    // follow, and an exclusion with a refusal reason for an id the catalog does not know. No case
    // has both a procedure and a reason.
    const std::vector<Case> cases = {
        {"vt:release-signing", "operator-credential", std::nullopt, std::nullopt},
        {"dynamic:project-key/web/api_key", "project-key", std::nullopt, std::nullopt},
        {"dynamic:registry/groups", "registry-file", std::nullopt, std::nullopt},
        {"dynamic:personal-recovery-root", "excluded", "personal-recovery-root-replacement", std::nullopt},
        {"vt:github-operator-token", "excluded", "github-token-rotation", std::nullopt},
        {"vt:not-in-this-build", "excluded", std::nullopt, "unclassified-source"},
    };
    for (const Case& c : cases) {
        const RecoveryPlanRow row = RecoveryPlanRows::strict(entry(c.sourceId));
        EXPECT_EQ(row.sourceId, c.sourceId);
        EXPECT_EQ(row.recordId, "rec_1");
        EXPECT_EQ(row.classification, "rewrap-on-restore") << "copied from the entry, not the catalog";
        EXPECT_EQ(row.destination, c.destination) << c.sourceId;
        EXPECT_EQ(row.manualProcedure, c.manualProcedure) << c.sourceId;
        EXPECT_EQ(row.refusedReason, c.refusedReason) << c.sourceId;
    }
    const std::string unknown = BridgeJSON::encodeString(RecoveryPlanRows::strict(entry("vt:not-in-this-build")).toJSON());
    EXPECT_EQ(unknown.find("manualProcedure"), std::string::npos) << unknown;

    // Breaks the four members one at a time, first by type and then by absence. The lenient
    // reading gives no row, while the strict one throws.
    for (const char* key : {"sourceId", "recordId", "classification", "contentDisposition"}) {
        nlohmann::json broken = entry("vt:release-signing");
        broken[key] = 7;
        EXPECT_FALSE(RecoveryPlanRows::lenient(broken)) << key;
        try {
            RecoveryPlanRows::strict(broken);
            // Reached when strict accepts the broken entry; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << key << " taken";
        } catch (const RecoveryLanesError& error) {
            EXPECT_STREQ(error.what(), "The recovery vault inventory is malformed");
        }
        broken.erase(key);
        EXPECT_FALSE(RecoveryPlanRows::lenient(broken)) << key;
    }
    // A list holding {} and 3 gives no inventory at all, rather than one with the bad elements
    // dropped. An empty list is a valid inventory and must not be confused with a missing one.
    EXPECT_FALSE(RecoveryPlanRows::inventory(nlohmann::json::parse(R"({"inventory":[{},3]})")));
    EXPECT_FALSE(RecoveryPlanRows::inventory(nlohmann::json::parse(R"({"inventory":{}})")));
    EXPECT_TRUE(RecoveryPlanRows::inventory(nlohmann::json::parse(R"({"inventory":[]})")));
}

TEST(RecoveryCoverage, OneRowPerCatalogSourceInItsOrder) {
    const std::vector<RecoveryCoverageRow> rows = RecoveryCoverage::rows();
    const auto& declarations = RecoveryClassificationCatalog::document().declarations();
    // An assertion rather than an expectation, because the loop below indexes both lists by the
    // same position.
    ASSERT_EQ(rows.size(), declarations.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].sourceId, declarations[i].sourceId());
    // Takes an id that the catalog declares: the search result is dereferenced without a test for
    // the end. The row is returned by value.
    const auto row = [&](std::string_view id) {
        return *std::find_if(rows.begin(), rows.end(), [&](const RecoveryCoverageRow& r) { return r.sourceId == id; });
    };
    EXPECT_EQ(row("vt:release-signing").destination, "operator-credential");
    EXPECT_EQ(row("dynamic:registry/groups").destination, "registry-file");
    EXPECT_EQ(row("dynamic:user-vault-root").destination, "excluded");
    EXPECT_EQ(row("dynamic:user-vault-root").classification, "forbid-recovery");
    EXPECT_EQ(row("dynamic:user-vault-root").exportDisposition, "excluded-forbidden");
}

TEST(RecoveryReceiptParts, EachIsWrittenWithExactlyItsMembers) {
    struct Case {
        const char* part;
        BridgeJSONValue written;
        std::string expected;
    };
    // The values are given by position, and the short rows use a different letter for each member,
    // so two members swapped in toJSON would show. Empty braces stand for absent optional values,
    // whose keys are then left out.
    const std::vector<Case> cases = {
        {"every fact of a vault", RecoveryVaultFacts{true, "/v", "vault_1", 3, 7, "sha256:ab", true, {"d1", "d3"}, {"volume"}}.toJSON(),
         R"({"descriptorRevision":7,"generation":3,"headDigestVerified":true,"manifestDigest":"sha256:ab","path":"\/v","present":true,)"
         R"("replicaDomainIds":["d1","d3"],"replicaDomainKinds":["volume"],"vaultId":"vault_1"})"},
        {"no vault", RecoveryVaultFacts{false, "/v", {}, {}, {}, {}, false, {}, {}}.toJSON(),
         R"({"headDigestVerified":false,"path":"\/v","present":false,"replicaDomainIds":[],"replicaDomainKinds":[]})"},
        {"a coverage row", RecoveryCoverageRow{"s", "c", "e", "d", "i", "r"}.toJSON(),
         R"({"classification":"c","destination":"d","exportDisposition":"e","issuer":"i","revocationProcedure":"r","sourceId":"s"})"},
        {"a refused plan row", RecoveryPlanRow{"s", "r", "c", "v", "excluded", "m", "unclassified-source"}.toJSON(),
         R"({"classification":"c","contentDisposition":"v","destination":"excluded","manualProcedure":"m","recordId":"r",)"
         R"("refusedReason":"unclassified-source","sourceId":"s"})"},
        {"a placed plan row", RecoveryPlanRow{"s", "r", "c", "v", "project-key", {}, {}}.toJSON(),
         R"({"classification":"c","contentDisposition":"v","destination":"project-key","recordId":"r","sourceId":"s"})"},
    };
    // Compares the encoded text, so the sorted order of the keys and the escaped slash are checked
    // along with the values.
    for (const Case& c : cases) EXPECT_EQ(BridgeJSON::encodeString(c.written), c.expected) << c.part;
}

TEST(RecoveryLaneArguments, TheVaultAndTheReplicationReceiptInEitherOrderEachOnce) {
    const std::string longUsage = "Usage: Vantle --recovery-status [--vault <absolute-path>] [--replication-receipt <absolute-path>]";
    const std::string shortUsage = "Usage: Vantle --recovery-status [--vault <absolute-path>]";
    struct Case {
        std::vector<std::string> words;
        std::string vault;    // "" for a refusal
        std::string receipt;  // "" for none
        std::string refusal;
    };
    // The longer usage sentence answers a receipt option whose value is missing or relative. Other
    // mistakes get the shorter one, including a receipt option given twice. Accepted paths are
    // normalised by their text: "/a/b/../c/./" becomes "/a/c", without a closing slash, although
    // no such folder need exist.
    const std::vector<Case> cases = {
        {{"--vault", "/v"}, "/v", "", ""},
        {{"--vault", "/a/b/../c/./"}, "/a/c", "", ""},
        {{"--replication-receipt", "/r.json", "--vault", "/v"}, "/v", "/r.json", ""},
        {{"--vault", "/v", "--replication-receipt", "/x/../r.json"}, "/v", "/r.json", ""},
        {{"--vault", "v"}, "", "", shortUsage},
        {{"--vault"}, "", "", shortUsage},
        {{"--vault", "/v", "--vault", "/w"}, "", "", shortUsage},
        {{"--replication-receipt", "r.json"}, "", "", longUsage},
        {{"--replication-receipt"}, "", "", longUsage},
        {{"--replication-receipt", "/a", "--replication-receipt", "/b"}, "", "", shortUsage},
        {{"--json"}, "", "", shortUsage},
    };
    for (const Case& c : cases) {
        // The words joined into one line, to name the case in a failure message.
        std::string joined;
        for (const std::string& word : c.words) joined += word + " ";
        // Both branches carry a check, so a case cannot pass by taking the wrong one: words
        // accepted by mistake meet the vault comparison, and words refused by mistake meet the
        // refusal comparison.
        try {
            const RecoveryLaneArguments::Parsed parsed = RecoveryLaneArguments::parse(c.words, "--recovery-status");
            EXPECT_EQ(parsed.vault.string(), c.vault) << joined;
            EXPECT_EQ(parsed.replicationReceipt ? parsed.replicationReceipt->string() : "", c.receipt) << joined;
        } catch (const RecoveryLanesError& error) {
            EXPECT_EQ(error.what(), c.refusal) << joined;
        }
    }
}

TEST_F(VaultFolder, AnOutsideDocumentIsCarriedWithSortedKeysAndItsTypesOrAsNull) {
    const fs::path receipt = folder_.path() / "replication.json";
    // The keys are out of order at both levels, and one member is unknown to the inspector.
    writeText(receipt, R"({"b":{"z":true,"y":2,"x":2.5,"w":null},"a":"text","unknown":[1,"two"]})");
    const RecoveryOpaqueJSON carried = RecoveryOpaqueJSON::read(receipt, 262144);
    // Keys are sorted within the nested object too, while the array keeps its order. The integer 2
    // does not turn into 2.0, and an inner null is kept as a member.
    EXPECT_EQ(BridgeJSON::encodeString(carried.toJSON()), R"({"a":"text","b":{"w":null,"x":2.5,"y":2,"z":true},"unknown":[1,"two"]})");

    // Valid JSON, but not an object at the top level, so it is carried as null, just like a file
    // that is missing or a path that was not given.
    writeText(receipt, "[1,2]");
    EXPECT_EQ(BridgeJSON::encodeString(RecoveryOpaqueJSON::read(receipt, 262144).toJSON()), "null");
    EXPECT_EQ(BridgeJSON::encodeString(RecoveryOpaqueJSON::read(folder_.path() / "missing.json", 262144).toJSON()), "null");
    EXPECT_EQ(BridgeJSON::encodeString(RecoveryOpaqueJSON::read(std::nullopt, 262144).toJSON()), "null");
    // Two characters and 262143 spaces make 262145 bytes, one more than the limit passed to read.
    // The content is otherwise a valid empty object.
    writeText(receipt, "{}" + std::string(262143, ' '));
    EXPECT_EQ(BridgeJSON::encodeString(RecoveryOpaqueJSON::read(receipt, 262144).toJSON()), "null") << "over the limit";

    EXPECT_EQ(RecoveryOpaqueJSON{}, RecoveryOpaqueJSON{});
    EXPECT_NE(RecoveryOpaqueJSON{}, carried);
    // Equality goes by content: the same members in another order are the same document.
    EXPECT_EQ((RecoveryOpaqueJSON{nlohmann::json::parse(R"({"b":1,"a":2})")}),
              (RecoveryOpaqueJSON{nlohmann::json::parse(R"({"a":2,"b":1})")}));
}

}  // namespace vaultinspector
}  // namespace vantle
