// The group status report over seeded custody stores in a temporary folder: which capsule is
// this machine's root, which possession receipts count (only genuine ones), how bundles and
// their proofs are chosen, the whole ladder reaching "ready", and the stores' refusals.

#include "Vantle/Groups/GroupCustodyProgress.h"
#include "Vantle/Groups/GroupStatusReport.h"
#include "VantleDeviceProtocol/GroupCustodyCapsuleReceipt.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleRelayProtocol/GroupCustodyRelay.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::custodyDevices;
using testing::custodyGroup;

// The text is written as given, so a test can also place content that does not decode. Permissions
// are replaced rather than added to, because create_directories leaves the mode to the umask. The
// temporary stream closes at the end of its statement, so the file is complete on return, and an
// existing file is truncated, so writing the same name again replaces the document.
void writeInPrivateFolder(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(file, std::ios::binary) << text;
}

void write(const fs::path& file, const nlohmann::json& document) { writeInPrivateFolder(file, document.dump()); }

class GroupStatusReportTest : public ::testing::Test {
protected:
    // These names match the folders that StoreFolders makes and the paths the tests write to; a
    // change to one has to be made in all three.
    GroupStatusReport::Stores stores() const {
        return {GroupCustodyStore("Custody"), CustodyPairingStore("Pairing"), GroupCustodyEvidenceStore("Evidence"),
                GroupCustodyRecoveryStore("Recovery")};
    }
    // Built afresh on each call from the current group, device and files, so a test can change any
    // of them and simply ask again.
    GroupStatusReceipt report() const { return GroupStatusReport::build(group_, local_, stores()); }

    // A root of the group at an epoch, sealed as a capsule for this machine (device A).
    GroupCustodyRootMaterial rootAt(std::int64_t epoch, std::string_view capsuleName) {
        // The creation time grows with the epoch: epoch 2 gives 790000002. The newer root is thus
        // newer by both measures.
        GroupCustodyRootMaterial material =
            GroupCustodyCrypto::generate(group_, epoch, GroupCustodyDate{790000000.0 + static_cast<double>(epoch)});
        // The capsule's own date is the same for each epoch, so it can't tell two roots apart. The
        // caller picks the file name so that name order can be set against epoch order.
        write(folder_.path() / "Custody" / capsuleName,
              GroupCustodyCrypto::makeLocalCapsule(material, custodyDevices().a, GroupCustodyDate{790000010}).toJSON());
        // The material is handed back so that receipts and bundles can be made for the same root.
        return material;
    }

    // `holder`'s signed statement, to `sender`, that it stored the root.
    static GroupCustodyPossessionReceipt possession(const GroupCustodyRootMaterial& material, const DeviceIdentity& holder,
                                                    const DeviceIdentity& sender) {
        // The holder's capsule is made in memory and never put in a store. This lets device B
        // vouch for the root although the folders belong to device A's machine.
        const DeviceCustodyCapsule capsule = GroupCustodyCrypto::makeLocalCapsule(material, holder, GroupCustodyDate{790000020});
        const GroupCustodyCapsuleReceipt stored(capsule, GroupCustodyCrypto::capsuleID(capsule), GroupCustodyDate{790000030});
        // The holder signs, while the sender appears by key ID alone, so the two arguments are not
        // interchangeable.
        return GroupCustodyCrypto::makePossessionReceipt(stored, sender.publicKey().keyID(), holder);
    }

    // Each device acknowledges the root to the other. The suffix keeps the receipts of different
    // roots in separate files; without it a second call would overwrite the first pair.
    void proveBoth(const GroupCustodyRootMaterial& material, std::string_view suffix) {
        write(folder_.path() / "Evidence" / ("a-" + std::string(suffix) + ".json"),
              possession(material, custodyDevices().a, custodyDevices().b).toJSON());
        write(folder_.path() / "Evidence" / ("b-" + std::string(suffix) + ".json"),
              possession(material, custodyDevices().b, custodyDevices().a).toJSON());
    }

    // Builds a recovery bundle document in which group, version and ID vary by caller and the root
    // descriptor comes from the material. The remaining members are fixed, so differences between
    // two bundles in a test come from these arguments.
    static nlohmann::json bundle(const GroupCustodyRootMaterial& material, std::string groupId, std::int64_t version, std::string id) {
        // The inner manifest of the founder export, not the bundle's own manifest further down.
        // Empty arrays are spelled with array() because bare braces do not produce an empty array
        // in this library.
        const nlohmann::json founderManifest = {
            {"contractId", "c-1"},
            {"createdAt", "2026-02-01"},
            {"founders", nlohmann::json::array({{{"displayName", "Robin"}, {"id", "f-1"}, {"roles", {"founder"}}}})},
            {"keys", {"DB_URL"}},
            {"missingOptionalKeys", nlohmann::json::array()},
            {"namespace", "prod"},
            {"project", "family-secrets"},
            {"schemaVersion", "founder-manifest.v1"}};
        // The bundle ID, contract ID and transaction ID here are repeated in the outer manifest as
        // innerBundleId, productionContractId and innerExportTransactionId; keep them in step when
        // editing. The receipt also carries an "extra" member, and the reports that succeed show
        // that it does not make the bundle unreadable.
        const nlohmann::json envelope = {{"bundle",
                                          {{"authenticatedManifest", "m"},
                                           {"bundleId", "fb-1"},
                                           {"ciphertext", "c"},
                                           {"crypto", {{"cipher", "aes"}, {"kdf", "hkdf"}, {"nonce", "n"}, {"salt", "s"}}},
                                           {"manifest", founderManifest},
                                           {"schemaVersion", "founder-bundle.v1"}}},
                                         {"receipt",
                                          {{"alreadyApplied", false},
                                           {"attributed", true},
                                           {"bundleId", "fb-1"},
                                           {"contractId", "c-1"},
                                           {"createdAt", "2026-02-01"},
                                           {"keyCount", 1},
                                           {"operator", "robin"},
                                           {"project", "family-secrets"},
                                           {"reason", "recovery"},
                                           {"recoveryKeyId", "rk-1"},
                                           {"schemaVersion", "founder-receipt.v1"},
                                           {"status", "exported"},
                                           {"transactionId", "t-1"},
                                           {"extra", "dropped"}}}};
        // Built directly from fixed bytes instead of by wrapping a secret, and tied to the root
        // through its descriptor.
        const GroupCustodyWrappedSecret credential(material.descriptor, "transaction-credential", std::string(64, '0'), Bytes(32, 1),
                                                   Bytes(12, 2), Bytes(20, 3));
        // The version the report ranks by and the group it filters by both sit in this manifest,
        // not at the top level of the bundle.
        const nlohmann::json manifest = {{"schemaVersion", "gcr-manifest.v1"},
                                         {"project", "family-secrets"},
                                         {"namespace", "prod"},
                                         {"groupId", groupId},
                                         {"displayName", "Family"},
                                         {"formation", "dual-party-equal"},
                                         {"parties", nlohmann::json::array()},
                                         {"rootDescriptor", material.descriptor.toJSON()},
                                         {"bundleVersion", version},
                                         {"productionContractId", "c-1"},
                                         {"productionIntentId", "i-1"},
                                         {"innerBundleId", "fb-1"},
                                         {"innerExportTransactionId", "t-1"},
                                         {"keys", {"DB_URL"}},
                                         {"missingOptionalKeys", nlohmann::json::array()},
                                         {"createdAt", "2026-02-01"}};
        return {{"schemaVersion", "gcr-bundle.v1"},
                {"bundleId", std::move(id)},
                {"manifest", manifest},
                {"authenticatedManifest", "AAAA"},
                {"wrappedTransactionCredential", credential.toJSON()},
                {"productionEnvelope", envelope}};
    }

    static nlohmann::json proof(std::string bundleId, const DeviceIdentity& device) {
        // Elements of a braced list are evaluated from left to right, so proofId reads bundleId
        // before the next row moves it away. Swapping those two rows would build the proof ID from
        // a moved-from string.
        return {{"schemaVersion", "gcr-proof.v1"},
                {"proofId", "p-" + bundleId + device.publicKey().keyID()},
                {"bundleId", std::move(bundleId)},
                {"project", "family-secrets"},
                {"groupId", "family"},
                {"rootKeyId", "gcr_x"},
                {"deviceKeyId", device.publicKey().keyID()},
                {"contractId", "c-1"},
                {"keyCount", 1},
                {"keyIds", {{"DB_URL", "k-1"}}},
                {"provenAt", 790000040.5},
                {"signature", "AAAA"}};
    }

    // The stores' folders in a protected state stand-in, made as the stores make them; the test
    // places the documents, as whatever writes these stores would.
    struct StoreFolders {
        // Opening a folder is done for its effect of creating it, and the handle is discarded. A
        // store folder then exists even in tests that put nothing in it.
        StoreFolders() {
            for (const char* name : {"Custody", "Pairing", "Evidence", "Recovery"}) (void)ProtectedFolder::open(name);
        }
        // The parent of one store folder serves as the root for all four, which are siblings under
        // it.
        fs::path path() const { return ProtectedFolder::pathOf("Custody").parent_path(); }
    };
    // The order of these members matters: folder_ opens protected folders in its constructor, so
    // state_ has to be set up first.
    testing::ProtectedStateStandIn state_;
    StoreFolders folder_;
    // Not const, because a test may withdraw a device's verification to see which receipts still
    // count.
    SecretGroup group_ = custodyGroup();
    // The report speaks from device A's point of view. Resetting this optional stands for a
    // machine without an identity.
    std::optional<GroupStatusReport::LocalDevice> local_ =
        GroupStatusReport::LocalDevice{custodyDevices().a.publicKey().keyID(), DeviceIdentityProtection::deviceOnlyFile};
};

// File names run against the epochs: the older root is in "b-epoch1.json" and the newer in
// "a-epoch2.json". Taking the last file by name would therefore choose epoch 1 and fail.
TEST_F(GroupStatusReportTest, TheNewestCapsuleIsTheRootAndOnlyItsGenuineReceiptsCount) {
    const GroupCustodyRootMaterial first = rootAt(1, "b-epoch1.json");
    const GroupCustodyRootMaterial second = rootAt(2, "a-epoch2.json");
    proveBoth(first, "epoch1");

    GroupStatusReceipt status = report();
    EXPECT_TRUE(status.localRootCapsulePresent);
    EXPECT_EQ(status.localRootEpoch, 2);
    EXPECT_EQ(status.localRootKeyId, second.descriptor.rootKeyId);
    // Two devices are required, A and B, whether or not a receipt for the current root exists yet.
    EXPECT_EQ(status.rootPossessionRequiredDeviceCount, 2);
    EXPECT_EQ(status.rootPossessionProvenDeviceCount, 0) << "receipts of the older root do not count";
    EXPECT_EQ(status.nextAction, "collect-signed-root-possession-proofs");

    // B's genuine receipt counts; a copy of A's with one byte of its signature changed does not.
    write(folder_.path() / "Evidence" / "b-epoch2.json", possession(second, custodyDevices().b, custodyDevices().a).toJSON());
    GroupCustodyPossessionReceipt forged = possession(second, custodyDevices().a, custodyDevices().b);
    // Flipping one bit keeps the signature's length and the document's form intact, so the receipt
    // still decodes and nothing but the signature check can reject it.
    forged.signature[5] ^= 0x01;
    write(folder_.path() / "Evidence" / "a-epoch2.json", forged.toJSON());
    status = report();
    // One of two is proven, B's, so possession is not ready.
    EXPECT_EQ(status.rootPossessionProvenDeviceCount, 1);
    EXPECT_FALSE(status.rootPossessionReady);

    // Nor does a genuine receipt once its device's row is no longer custody-verified.
    write(folder_.path() / "Evidence" / "a-epoch2.json", possession(second, custodyDevices().a, custodyDevices().b).toJSON());
    EXPECT_TRUE(report().rootPossessionReady);
    // Only the group's row changes here; B's receipt stays on disk and its signature is still
    // good. The verification is thus looked up in the group at the time of the report and not
    // taken from the receipt.
    group_.parties[1].devices[0].custodyVerifiedAt.reset();
    EXPECT_EQ(report().rootPossessionProvenDeviceCount, 1) << "B's receipt is passed over, A's still counts";
}

TEST_F(GroupStatusReportTest, TheHighestBundleVersionIsLatestAndOnlyItsProofsCount) {
    const GroupCustodyRootMaterial root = rootAt(1, "capsule.json");
    // With possession proven by both devices, the next missing step is the bundle, which is what
    // the first report here must name.
    proveBoth(root, "epoch1");
    // A proof that cannot be decoded: harmless while no bundle makes the report read proofs.
    writeInPrivateFolder(folder_.path() / "Recovery" / "proof--broken.json", "{}");
    GroupStatusReceipt status = report();
    EXPECT_EQ(status.recoveryBundleCount, 0);
    EXPECT_EQ(status.recoveryProofDeviceCount, 0);
    EXPECT_FALSE(status.localRecoveryProofPresent);
    EXPECT_EQ(status.nextAction, "create-current-gcr-wrapped-recovery-bundle");
    // Removed before any bundle is written, since the next report would otherwise throw on it.
    fs::remove(folder_.path() / "Recovery" / "proof--broken.json");

    // Version 3 has to win over version 1, and version 9 belongs to another group, so it neither
    // counts nor becomes the latest. Bundle 1 has proofs from A and B, bundle 3 from B alone. If
    // proofs of older bundles counted, the report would show two devices and a local proof instead
    // of one and none.
    write(folder_.path() / "Recovery" / "bundle--1.json", bundle(root, "family", 1, "gcrb-1"));
    write(folder_.path() / "Recovery" / "bundle--3.json", bundle(root, "family", 3, "gcrb-3"));
    write(folder_.path() / "Recovery" / "bundle--other.json", bundle(root, "another-group", 9, "gcrb-other"));
    write(folder_.path() / "Recovery" / "proof--1a.json", proof("gcrb-1", custodyDevices().a));
    write(folder_.path() / "Recovery" / "proof--1b.json", proof("gcrb-1", custodyDevices().b));
    write(folder_.path() / "Recovery" / "proof--3b.json", proof("gcrb-3", custodyDevices().b));
    status = report();
    EXPECT_EQ(status.recoveryBundleCount, 2);
    EXPECT_EQ(status.latestRecoveryBundleId, "gcrb-3");
    EXPECT_EQ(status.recoveryProofDeviceCount, 1);
    EXPECT_FALSE(status.localRecoveryProofPresent);
    EXPECT_EQ(status.recoveryReadiness, "not-proven");
    EXPECT_EQ(status.status, "action-required");
    EXPECT_EQ(status.nextAction, "store-and-independently-prove-current-recovery-bundle");

    // Every fact true.
    write(folder_.path() / "Recovery" / "proof--3a.json", proof("gcrb-3", custodyDevices().a));
    status = report();
    EXPECT_TRUE(status.localRecoveryProofPresent);
    EXPECT_EQ(status.recoveryReadiness, "proven");
    EXPECT_EQ(status.status, "ready");
    EXPECT_EQ(status.nextAction, "ready-for-protected-data-migration");

    // With bundles present the proofs are read, and one that cannot be decoded ends the report.
    writeInPrivateFolder(folder_.path() / "Recovery" / "proof--broken.json", "{}");
    // A broken proof fails the whole report rather than being skipped, even though both needed
    // proofs are present.
    EXPECT_THROW(report(), DocumentError);
}

TEST_F(GroupStatusReportTest, ABundleWhoseFounderExportBreaksItsFormCannotBeRead) {
    const GroupCustodyRootMaterial root = rootAt(1, "capsule.json");
    nlohmann::json broken = bundle(root, "family", 1, "gcrb-1");
    // The path leads to the founder manifest inside the export; the outer manifest has a member of
    // the same name, which stays as it was.
    broken["productionEnvelope"]["bundle"]["manifest"].erase("missingOptionalKeys");
    write(folder_.path() / "Recovery" / "bundle--1.json", broken);
    EXPECT_THROW(report(), DocumentError);
    // A null is refused just like an absent member, so the reader can't treat either as an empty
    // list.
    broken["productionEnvelope"]["bundle"]["manifest"]["missingOptionalKeys"] = nullptr;
    write(folder_.path() / "Recovery" / "bundle--1.json", broken);
    EXPECT_THROW(report(), DocumentError);
}

TEST_F(GroupStatusReportTest, WithoutAnIdentityNothingIsLocal) {
    const GroupCustodyRootMaterial root = rootAt(1, "capsule.json");
    proveBoth(root, "epoch1");
    // The capsule and both receipts stay on disk. Without a device key ID the report claims none
    // of them as local, and even the required device count drops to zero.
    local_.reset();
    const GroupStatusReceipt status = report();
    EXPECT_FALSE(status.localDeviceKeyId);
    EXPECT_FALSE(status.localDeviceProtection);
    EXPECT_FALSE(status.localDeviceRegistered);
    EXPECT_FALSE(status.localRootCapsulePresent);
    EXPECT_EQ(status.rootPossessionRequiredDeviceCount, 0);
    EXPECT_EQ(status.nextAction, "establish-protected-device-identity");
    const BridgeJSONValue document = status.toJSON();
    // The member is left out of the document altogether instead of being written as null.
    EXPECT_FALSE(document.objectValue()->contains("localDeviceKeyId"));
}

TEST_F(GroupStatusReportTest, StoreEntriesMustBeRegularFilesNamedDotJson) {
    rootAt(1, "capsule.json");
    // Neither file holds a capsule, so reading either would end the report with an error. That it
    // succeeds shows both names are passed over: the suffix must match in lower case, and a
    // leading dot hides a file.
    writeInPrivateFolder(folder_.path() / "Custody" / "x.JSON", "not a capsule");
    writeInPrivateFolder(folder_.path() / "Custody" / ".hidden.json", "not a capsule");
    EXPECT_TRUE(report().localRootCapsulePresent);

    struct Case {
        fs::path folder;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"Custody", "The custody capsule path is not a protected regular file."},
        {"Evidence", "The custody evidence path is not a protected regular file."},
        {"Recovery", "The recovery artifact path is not a protected regular file."},
    };
    for (const Case& c : cases) {
        const fs::path folder = folder_.path() / c.folder;
        fs::create_directories(folder);
        // In the recovery folder the prefix tells bundles from proofs, so the name must begin with
        // "bundle--" to be picked up at all.
        const fs::path name = folder / (c.folder == "Recovery" ? "bundle--x.json" : "x.json");
        // The link points at a genuine capsule. In the custody folder its content would decode, so
        // the refusal has to come from the entry being a link.
        fs::create_symlink(folder_.path() / "Custody" / "capsule.json", name);
        try {
            report();
            ADD_FAILURE() << c.folder << " accepted a link";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.sentence);
        }
        // Removing a link leaves its target alone, so capsule.json is still there for the
        // following cases.
        fs::remove(name);
        fs::create_directory(name);
        // A folder may be refused with whatever error arises; the exact sentence is fixed for
        // links alone.
        EXPECT_ANY_THROW(report()) << c.folder << " accepted a folder named like a document";
        fs::remove(name);
    }
}

TEST(GroupCustodyProgress, TheFirstFalseFactNamesTheStep) {
    using F = GroupCustodyProgressFacts;
    // Bit 0 fills the first fact, bit 1 the second and so on, so a number spells out which facts
    // hold in the order they are asked.
    const auto facts = [](unsigned bits) {
        return F{(bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0,  (bits & 8) != 0,
                 (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0, (bits & 128) != 0};
    };
    EXPECT_EQ(rawValue(F::resolve(facts(0))), "establish-protected-device-identity");
    EXPECT_EQ(rawValue(F::resolve(facts(1))), "resolve-registered-device-identity-mismatch");
    // The first four facts hold, the fifth does not, and the loop runs the last three through all
    // eight combinations. With later = 3 the bits are 0b01101111. The answer must stay the same,
    // because facts after the first false one have no say.
    for (unsigned later = 0; later < 8; ++later)
        EXPECT_EQ(rawValue(F::resolve(facts(0b1111 | (later << 5)))), "create-or-receive-group-root-capsule") << later;
    // Only the seventh fact is false here. The eighth being true must not skip the step that the
    // seventh asks for.
    EXPECT_EQ(rawValue(F::resolve(facts(0b10111111))), "create-current-gcr-wrapped-recovery-bundle");
    EXPECT_EQ(rawValue(F::resolve(facts(0xFF))), "ready-for-protected-data-migration");
}

}  // namespace
}  // namespace vantle
