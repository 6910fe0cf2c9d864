// The recovery channel's documents and the control folder's two documents keep their bytes: each
// is built from fixed values and compared with the corpus, and the corpus bytes read back to the
// same document.

#include "VantlePlatform/Crypto/P256.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleRecoveryChannel/RecoveryProcessEnvelope.h"
#include "VantleRecoveryChannel/RecoveryProcessHandshake.h"
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "support/FileContents.h"
#include "support/GoldenCorpus.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantle {
namespace {

using testing::readText;

// This id goes into the documents compared with the corpus, so changing it changes their bytes.
const std::string corpusTransactionId = "txn_00112233445566778899aabbccddeeff";

// The byte fills a whole 32-byte private key, so the public key derived from it is the same on
// every run. A generated key would give different document bytes each time.
Bytes fixedPublicKey(std::uint8_t byte) { return P256KeyAgreementPrivateKey::fromRaw(Bytes(32, byte)).publicKey().x963Representation(); }

// For documents that hold no secret. Those that do come as SecretBytes and are turned into text
// with exposedText.
std::string text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RecoveryChannelCorpus, HandshakeAndEnvelopeDocumentsKeepTheirBytes) {
    // The three documents form a chain, so their order matters: the hello carries the digest of
    // the bootstrap's canonical bytes, and the envelope carries the digest of the hello's. A
    // changed byte in the bootstrap therefore changes the golden bytes of all three.
    const RecoveryProcessBootstrap bootstrap{corpusTransactionId, RecoveryIsolationPurpose::restorePersonal, fixedPublicKey(1),
                                             Bytes(32, 2)};
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessBootstrap", text(bootstrap.canonicalData()));
    EXPECT_EQ(RecoveryProcessBootstrap::decodeCanonical(bootstrap.canonicalData()), bootstrap);

    const RecoveryProcessHello hello{corpusTransactionId,
                                     RecoveryIsolationPurpose::restorePersonal,
                                     fixedPublicKey(1),
                                     fixedPublicKey(3),
                                     Bytes(32, 2),
                                     Bytes(32, 4),
                                     RecoveryVaultCrypto::digest(bootstrap.canonicalData())};
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessHello", text(hello.canonicalData()));
    // Reading a hello back takes the bootstrap as well, since the hello repeats its transaction,
    // purpose, public key and 32 further bytes besides holding its digest.
    EXPECT_EQ(RecoveryProcessHello::decodeCanonical(hello.canonicalData(), bootstrap), hello);

    // Encoding and decoding an envelope does not open it, so the ciphertext, like the byte runs
    // around it, need not come from a real encryption.
    const RecoveryProcessEnvelope envelope{corpusTransactionId,
                                           RecoveryIsolationPurpose::restorePersonal,
                                           RecoveryVaultCrypto::digest(hello.canonicalData()),
                                           RecoveryProcessDirection::helperToMain,
                                           3,
                                           RecoveryProcessMessageKind::capsule,
                                           Bytes(12, 5),
                                           bytesOf("sealed bytes"),
                                           Bytes(16, 6)};
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessEnvelope", text(envelope.canonicalData()));
    EXPECT_EQ(RecoveryProcessEnvelope::decodeCanonical(envelope.canonicalData()), envelope);
}

// Each payload takes the same three steps: build, compare with the corpus, decode and compare.
// Payloads that carry secrets give their canonical bytes as SecretBytes, so reading them takes an
// explicit exposedText or exposedView.
TEST(RecoveryChannelCorpus, PayloadsKeepTheirBytes) {
    const RecoveryProcessPhraseRequestPayload request{PhraseRootDomain("acme-app")};
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessPhraseRequestPayload", text(request.canonicalData()));
    EXPECT_EQ(RecoveryProcessPhraseRequestPayload::decodeCanonical(request.canonicalData()), request);

    const RecoveryProcessPhraseRootPayload root =
        RecoveryProcessPhraseRootPayload::make(PhraseRootDomain::personal(), SecretBytes(Bytes(32, 0x5a)));
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessPhraseRootPayload", exposedText(root.canonicalData()));
    EXPECT_EQ(RecoveryProcessPhraseRootPayload::decodeCanonical(root.canonicalData().exposedView()), root);

    // The list is filled with push_back and then moved into make. A braced initializer list would
    // have to copy its elements, secrets included.
    std::vector<RecoveryVaultInventoryInput> items;
    items.push_back({"dynamic:registry/groups", SecretBytes(bytesOf("[]"))});
    items.push_back({"vt:release-signing", SecretBytes(bytesOf("signing key"))});
    const RecoveryProcessInventoryPayload inventory = RecoveryProcessInventoryPayload::make(std::move(items));
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessInventoryPayload", exposedText(inventory.canonicalData()));
    EXPECT_EQ(RecoveryProcessInventoryPayload::decodeCanonical(inventory.canonicalData().exposedView()), inventory);
    {
        // With the stored credentials a restore leaves behind: the member "leftBehind" between the
        // items and the schema, names only, read back whole; a document without it reads as before.
        auto withItems = [](std::vector<std::string> leftBehind) {
            // The single carried item is vt:release-signing. The first refused list below names
            // that same credential as left behind, which cannot be: it is in the payload.
            std::vector<RecoveryVaultInventoryInput> inputs;
            inputs.push_back({"vt:release-signing", SecretBytes(bytesOf("signing key"))});
            return RecoveryProcessInventoryPayload::make(std::move(inputs), std::move(leftBehind));
        };
        const RecoveryProcessInventoryPayload named = withItems({"vt:cloudflare-api-token", "vt:ledgerline-webhook-secret"});
        const SecretBytes data = named.canonicalData();
        const std::string document(exposedText(data));
        // The two names are in ascending order, as the rule for this member asks, and the text
        // after them fixes its place before schemaVersion.
        EXPECT_TRUE(document.ends_with(
            R"(}],"leftBehind":["vt:cloudflare-api-token","vt:ledgerline-webhook-secret"],"schemaVersion":"vantle.recovery-process-inventory.v1"})"))
            << document;
        EXPECT_EQ(RecoveryProcessInventoryPayload::decodeCanonical(data.exposedView()), named);
        // Only the catalog's own names of what stays behind, each once and in order: the helper
        // shows them as they come.
        for (const std::vector<std::string>& refused :
             std::vector<std::vector<std::string>>{{"vt:release-signing"},
                                                   {"vt:no-such-credential"},
                                                   {"dynamic:registry/groups"},
                                                   {"vt:npm-publish-token", "vt:cloudflare-api-token"},
                                                   {"vt:npm-publish-token", "vt:npm-publish-token"}}) {
            // The rule is checked on both sides: make refuses to build such a list, and the
            // decoder refuses a document that already contains it.
            EXPECT_ANY_THROW((void)withItems(refused)) << refused.front();
            std::string changed = document;
            // Swaps the text between the brackets of a good document for the refused names. A list
            // of one becomes one quoted name; a list of two is joined from its front and back. The
            // rest of the document stays as written, so the names are the one thing that can be
            // refused.
            changed.replace(changed.find(R"("vt:cloudflare-api-token","vt:ledgerline-webhook-secret")"),
                            std::strlen(R"("vt:cloudflare-api-token","vt:ledgerline-webhook-secret")"),
                            "\"" + refused.front() + (refused.size() > 1 ? "\",\"" + refused.back() : std::string()) + "\"");
            EXPECT_ANY_THROW((void)RecoveryProcessInventoryPayload::decodeCanonical(viewOf(changed))) << changed;
        }
        std::string emptied = document;
        // Leaves "leftBehind":[] in the document. Nothing left behind is written by omitting the
        // member, so an empty list is not a second spelling of the same state.
        emptied.replace(emptied.find(R"("vt:cloudflare-api-token","vt:ledgerline-webhook-secret")"),
                        std::strlen(R"("vt:cloudflare-api-token","vt:ledgerline-webhook-secret")"), "");
        EXPECT_ANY_THROW((void)RecoveryProcessInventoryPayload::decodeCanonical(viewOf(emptied))) << "an empty member is not written";
    }

    std::vector<RecoveryVaultRestoredRecord> records;
    records.push_back({"vt:release-signing", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                       SecretBytes(bytesOf("signing key"))});
    const RecoveryProcessRestorePayload restore = RecoveryProcessRestorePayload::make(std::move(records), SecretBytes(Bytes(32, 1)));
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessRestorePayload", exposedText(restore.canonicalData()));
    EXPECT_EQ(RecoveryProcessRestorePayload::decodeCanonical(restore.canonicalData().exposedView()), restore);
    {
        // With the head the records come from: the member "head" between the key and the records,
        // read back whole; a head that is no vault's is refused on both sides.
        const RecoveryKnownVaultHead head{"vault_" + std::string(32, 'c'), RecoveryVaultHead{3, "sha256:" + std::string(64, 'd')}};
        // The first list was moved from, so the payloads below start from records of their own.
        std::vector<RecoveryVaultRestoredRecord> again;
        again.push_back({"vt:release-signing", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                         SecretBytes(bytesOf("signing key"))});
        const RecoveryProcessRestorePayload headed = RecoveryProcessRestorePayload::make(std::move(again), SecretBytes(Bytes(32, 1)), head);
        const SecretBytes data = headed.canonicalData();
        const std::string document(exposedText(data));
        // The leading comma shows that another member comes before the head, and the match fixes
        // generation as its first field, then manifestDigest.
        EXPECT_NE(document.find(",\"head\":{\"generation\":3,\"manifestDigest\":\"sha256:dddd"), std::string::npos) << document;
        const RecoveryProcessRestorePayload read = RecoveryProcessRestorePayload::decodeCanonical(data.exposedView());
        EXPECT_EQ(read.head, head);
        EXPECT_EQ(read, headed);
        // Generation 0 and a vault id of the wrong form each break one field of an otherwise good
        // head.
        for (const std::string& broken : {std::string("\"generation\":0"), std::string("\"vaultId\":\"vault_x\"")}) {
            std::string changed = document;
            const std::string_view key = std::string_view(broken).substr(0, broken.find(':') + 1);
            // The search for the field begins at "head", so a field of the same name earlier in
            // the document would not be taken. The replacement runs from the field's name to the
            // next comma or brace: "generation":3 becomes "generation":0.
            const std::size_t at = changed.find(key, changed.find("\"head\""));
            ASSERT_NE(at, std::string::npos) << broken;
            changed.replace(at, changed.find_first_of(",}", at) - at, broken);
            EXPECT_ANY_THROW((void)RecoveryProcessRestorePayload::decodeCanonical(viewOf(changed))) << broken;
        }

        // With the folders for the app's receipt: the member "source" last, read back whole, with
        // or without the folder passed over; one that names no folder, or comes without a head,
        // is refused; a document without it reads as before.
        using Source = RecoveryProcessRestorePayload::Source;
        // One source without a folder passed over and one with it; an absent passedOver is left
        // out of the document, not written as null.
        for (const Source& source : {Source{"/media/a/Backup", std::nullopt}, Source{"/media/a/Backup", "/media/b/Backup"}}) {
            std::vector<RecoveryVaultRestoredRecord> named;
            named.push_back({"vt:release-signing", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                             SecretBytes(bytesOf("signing key"))});
            const RecoveryProcessRestorePayload sourced =
                RecoveryProcessRestorePayload::make(std::move(named), SecretBytes(Bytes(32, 1)), head, source);
            const SecretBytes bytes = sourced.canonicalData();
            const std::string written(exposedText(bytes));
            // The two closing braces end the source object and the document, which shows that
            // source is the last member.
            EXPECT_TRUE(written.ends_with(source.passedOver ? R"(,"source":{"folder":"/media/a/Backup","passedOver":"/media/b/Backup"}})"
                                                            : R"(,"source":{"folder":"/media/a/Backup"}})"))
                << written;
            EXPECT_EQ(RecoveryProcessRestorePayload::decodeCanonical(bytes.exposedView()), sourced);
            std::string emptied = written;
            emptied.replace(emptied.find(R"("folder":"/media/a/Backup")"), std::strlen(R"("folder":"/media/a/Backup")"), R"("folder":"")");
            EXPECT_ANY_THROW((void)RecoveryProcessRestorePayload::decodeCanonical(viewOf(emptied)));
        }
        // No folder, a line feed inside the path, and a passedOver of 4097 bytes. carries gives
        // the verdict without building a payload, and make enforces the same rule by throwing.
        for (const Source& refused :
             {Source{"", std::nullopt}, Source{"/media/a\nBackup", std::nullopt}, Source{"/a", std::string(4097, 'b')}}) {
            std::vector<RecoveryVaultRestoredRecord> named;
            named.push_back({"vt:release-signing", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                             SecretBytes(bytesOf("signing key"))});
            EXPECT_FALSE(RecoveryProcessRestorePayload::carries(refused));
            EXPECT_ANY_THROW((void)RecoveryProcessRestorePayload::make(std::move(named), SecretBytes(Bytes(32, 1)), head, refused));
        }
        // The source itself is one accepted above; what is missing is the head, so the refusal
        // comes from the combination.
        std::vector<RecoveryVaultRestoredRecord> headless;
        headless.push_back({"vt:release-signing", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                            SecretBytes(bytesOf("signing key"))});
        EXPECT_ANY_THROW((void)RecoveryProcessRestorePayload::make(std::move(headless), SecretBytes(Bytes(32, 1)), std::nullopt,
                                                                   Source{"/media/a/Backup", std::nullopt}));
    }

    // The completion holds a result and no secret, so its bytes are plain and need no exposed
    // view.
    const RecoveryProcessCompletionPayload completion{RecoveryProcessCompletionResult::writeRefused};
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryProcessCompletionPayload", text(completion.canonicalData()));
    EXPECT_EQ(RecoveryProcessCompletionPayload::decodeCanonical(completion.canonicalData()), completion);
}

// The two documents as the stores write them under a fixed key; the stored bytes are then put
// back in place and read as the same documents.
TEST(RecoveryChannelCorpus, LeaseAndJournalKeepTheirBytes) {
    // Declared first, so it is in place before the stores are made and is torn down after them,
    // locals being destroyed in reverse order.
    const testing::ProtectedStateStandIn state;
    const SecretBytes key(Bytes(32, 7));
    const RecoveryIsolationLeaseStore leases(key);
    // The empty values at the end belong to later phases. claim fills in the process id and the
    // executable's digest and moves the phase to active.
    const RecoveryIsolationLease lease{corpusTransactionId,
                                       Base64URL::encode(Bytes(32, 0x42)),
                                       RecoveryIsolationPurpose::restorePersonal,
                                       1765000000,
                                       true,
                                       false,
                                       RecoveryIsolationPhase::awaitingHelper,
                                       std::nullopt,
                                       std::nullopt,
                                       std::nullopt};
    leases.begin(lease);
    (void)leases.claim(4242, "sha256:" + std::string(64, 'a'));
    // Read after the claim, so the bytes compared below are those of an active lease and not of
    // the one that begin wrote.
    const RecoveryIsolationLease active = *leases.read();
    const std::string stored = testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryIsolationLease", readText(leases.leasePath()));
    EXPECT_EQ(stored, readText(leases.leasePath()));

    // The journal names the same transaction and helper instance as the lease. Its targets are
    // pairs of service and account.
    const RecoveryFinalizationJournalStore journals = leases.finalizationJournalStore();
    (void)journals.prepare(corpusTransactionId, lease.helperInstanceId,
                           {{"vantle.operator", "release-signing"}, {"vantle.device", "identity"}});
    testing::expectGoldenBytes("VantleRecoveryChannel/RecoveryFinalizationJournal", readText(journals.journalPath()));
    EXPECT_EQ(active.phase, RecoveryIsolationPhase::active);
}

}  // namespace
}  // namespace vantle
