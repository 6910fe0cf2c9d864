/*
 * Checks how recovery vault generations are built and chained: a first one from an inventory and a
 * set of secrets, a later one from its parent's package and the vault root. Fixed inputs go into
 * the builder, and the result is read back through the validator, through a restore with the
 * phrase root, or as raw JSON, so a generation is judged by what a reader gets out of it. Packages
 * assembled by the fixture serve as an independent comparison and as parents with freely chosen
 * generation and revision numbers. Refusals are matched by their exact sentence, with noError for
 * success. Each test makes its own secrets, so none depends on another having run.
 */
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace RecoveryVaultFixture;
namespace Validator = RecoveryVaultContractValidator;
namespace Builder = RecoveryVaultBuilder;

// Returns a copy of the root object, because the parsed document is a temporary that ends with
// this statement and a reference into it would dangle. The root must be an object, since the
// result of object() is dereferenced without a check.
Object objectOf(ByteView document) { return *StrictJSONValue::parse(document, 1 << 27).object(); }

// Plaintext rows for handBuiltGeneration. They have to describe the same sources, in the same
// order, as the fixture's sampleInventory(), or the byte comparison in the first test cannot hold.
std::vector<HandRecord> sampleSources() {
    using C = RecoveryClassification;
    // Source ids ascend. The device identity has no bytes and is not restored, so these five rows
    // give four restored records. The custody root holds the non-text bytes 0x01 and 0x02, and the
    // signing value is 300 bytes long, so the samples go beyond short readable texts.
    return {
        {"dynamic:device-identity", C::deviceBoundNonExportable, {}},
        {"dynamic:group-custody-root/acme", C::projectRootAuthorized, bytesOf("custody root \x01\x02")},
        {"dynamic:project-key/web/api_key", C::rewrapOnRestore, bytesOf("sk-live-123")},
        {"dynamic:registry/groups", C::rewrapOnRestore, bytesOf(R"({"groups":[]})")},
        {"vt:release-signing", C::rewrapOnRestore, Bytes(300, 'k')},
    };
}

// Nothing in a generation comes from a clock or a random source inside the builder: time, salts,
// nonces and keys are all passed in. That is what lets two builds, and a build by other means, be
// compared byte for byte.
TEST(RecoveryVaultBuilder, FirstGenerationIsReproducibleAndMatchesAnIndependentBuild) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultFirstGeneration first = buildFirst(secrets);
    EXPECT_EQ(first, buildFirst(secrets));
    // The same generation put together from the primitives alone has the same bytes.
    EXPECT_EQ(first.package, handBuiltGeneration(secrets, 1, 1, sampleSources()));
    // Other secrets give another vault.
    EXPECT_NE(first.package.descriptor, buildFirst(firstSecrets(30)).package.descriptor);
    // The builder left the caller's secrets as they were.
    EXPECT_EQ(secrets, firstSecrets());

    // The checks follow the references downwards: the head names the manifest by its digest, and
    // the manifest names the snapshot by a digest inside its path.
    EXPECT_EQ(first.head.generation, 1);
    EXPECT_EQ(first.head.manifestDigest, RecoveryVaultCrypto::digest(first.package.manifest));
    const Object manifest = objectOf(first.package.manifest);
    const std::string& path = *manifest.at("snapshot").object()->at("path").string();
    EXPECT_TRUE(path.starts_with("snapshots/1--")) << path;
    // substr(7) drops the seven characters of the "sha256:" prefix, so the path holds only the 64
    // hex digits.
    EXPECT_EQ(path, "snapshots/1--" + RecoveryVaultCrypto::digest(first.package.snapshot).substr(7) + ".vtvault");
    // A first generation has no parent, and the manifest says so with a field that is present and
    // null.
    EXPECT_TRUE(manifest.at("parentManifestDigest").isNull());

    // The restore is given the phrase root and the package but not the vault root, so it also
    // shows that the vault root can be recovered from the package.
    const auto records = restoreWithPhrase(first.package, secrets.prr.exposedView());
    const auto inventory = sampleInventory();
    // This has to stop the test on a mismatch, because the loop below indexes records without a
    // bound of its own.
    ASSERT_EQ(records.size(), 4u);
    // Restored records keep the inventory's order but skip rows without a value, so this index
    // moves only when a row has one.
    std::size_t next = 0;
    for (const RecoveryVaultInventoryInput& input : inventory) {
        if (!input.value) continue;
        EXPECT_EQ(records[next].sourceId, input.sourceId);
        // A record id depends on the vault id and the source id alone, so it can be recomputed
        // here without opening the snapshot.
        EXPECT_EQ(records[next].recordId, RecoveryVaultCrypto::recordId(vaultId, input.sourceId));
        EXPECT_TRUE(records[next].value.equals(*input.value)) << input.sourceId;
        ++next;
    }
    // The custody root comes first because the device identity ahead of it has no value to
    // restore.
    EXPECT_EQ(records[0].classification, RecoveryClassification::projectRootAuthorized);
}

// Covers an inventory without rows, which still makes a vault that opens and restores to nothing,
// and the rule that replica roles follow the order of the arguments.
TEST(RecoveryVaultBuilder, EmptyInventoryAndReplicaOrder) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultFirstGeneration empty = buildFirst(secrets, {});
    const Object manifest = objectOf(empty.package.manifest);
    EXPECT_TRUE(manifest.at("inventory").array()->empty());
    // The digest covers the canonical text of an empty array, the two bytes "[]", and not an empty
    // input.
    EXPECT_EQ(*manifest.at("inventoryDigest").string(), RecoveryVaultCrypto::digest(bytesOf("[]")));
    // Comparing the whole text fixes more than the values: the keys are in ascending order, there
    // is no white space, and an empty record list is still written out.
    EXPECT_EQ(stringOf(empty.snapshotPlaintext.exposedView()),
              R"({"generation":1,"records":[],"schemaVersion":"vantle.recovery-vault.snapshot-plaintext.v1","vaultId":")" + vaultId +
                  "\"}");
    EXPECT_TRUE(restoreWithPhrase(empty.package, secrets.prr.exposedView()).empty());

    // "replica-a" is always the first domain given, whatever its kind.
    const std::vector<RecoveryReplicaDomainInput> providerFirst = {{RecoveryReplicaDomainKind::fileProvider, "provider:1"},
                                                                   {RecoveryReplicaDomainKind::volume, "volume:2"}};
    // The provider domain is given first here, so a builder that sorted by kind or put volumes
    // first would fail the role checks below.
    const auto built = Builder::firstGeneration(vaultId, createdAt, writerKeyId, {}, providerFirst, secrets);
    const auto descriptor = Validator::authenticatedDescriptor(built.package.descriptor, secrets.uvr.exposedView());
    // Domain identifiers are made in two steps: a key is derived from the vault root, the replica
    // salt and the vault id, then the raw domain name is turned into an identifier under that key.
    // Repeating both steps here shows which raw name ended up in which slot.
    const SecretBytes domainKey = RecoveryVaultCrypto::replicaDomainKey(secrets.uvr.exposedView(), secrets.replicaDomainSalt, vaultId);
    EXPECT_EQ(descriptor.replicas[0].role, "replica-a");
    EXPECT_EQ(descriptor.replicas[0].domainKind, RecoveryReplicaDomainKind::fileProvider);
    EXPECT_EQ(descriptor.replicas[0].replicaDomainId, RecoveryVaultCrypto::replicaDomainId("provider:1", domainKey.exposedView()));
    EXPECT_EQ(descriptor.replicas[1].replicaDomainId, RecoveryVaultCrypto::replicaDomainId("volume:2", domainKey.exposedView()));

    // One raw domain under two kinds passes the input check, but its keyed identifier does not
    // depend on the kind, so the two declarations would name the same domain: the read-back
    // refuses the vault rather than hand out one a reader would reject.
    const std::vector<RecoveryReplicaDomainInput> sameRaw = {{RecoveryReplicaDomainKind::fileProvider, "shared"},
                                                             {RecoveryReplicaDomainKind::volume, "shared"}};
    EXPECT_EQ(errorOf([&] { Builder::firstGeneration(vaultId, createdAt, writerKeyId, {}, sameRaw, secrets); }),
              "The recovery replica declaration is invalid");
}

// Each row alters one input of a call that otherwise succeeds, so the sentence that comes back
// shows which check stopped it. Rows that expect noError hold the accepted side of a rule, to keep
// a check from growing too strict.
TEST(RecoveryVaultBuilder, FirstGenerationRefusals) {
    constexpr const char* inputs = "First-generation recovery inputs are invalid";
    constexpr const char* noValue = "This recovery classification may not carry value bytes";
    constexpr const char* bounded = "A restorable recovery source is missing bounded value bytes";
    const auto replicaPair = replicas();
    // The defaults together form an accepted call, and a row names only what it changes. The
    // inventory is a function, so its rows are made when the case runs.
    struct Case {
        const char* name;
        std::string vault = vaultId;
        std::int64_t created = createdAt;
        std::string writer = writerKeyId;
        std::function<std::vector<RecoveryVaultInventoryInput>()> inventory = sampleInventory;
        std::vector<RecoveryReplicaDomainInput> domains = replicas();
        // Edits the fresh secrets made for the row; the default leaves them as they are.
        std::function<void(RecoveryVaultFirstGenerationSecrets&)> secrets = [](auto&) {};
        std::string expected;
    };
    // Makes a maker of inventory rows from pairs of id and optional text. nullopt means the row
    // has no value, while "" is a value of zero bytes, a difference that some cases rely on. The
    // pairs are captured by copy because the returned function outlives this call.
    auto inventoryOf = [](std::vector<std::pair<std::string, std::optional<std::string>>> items) {
        return [items] {
            std::vector<RecoveryVaultInventoryInput> inventory;
            for (const auto& [id, value] : items) inventory.push_back(item(id, value));
            return inventory;
        };
    };
    // Source ids must strictly ascend, so a descending pair and a repeated id get the same
    // refusal. For sources that may not carry bytes, an empty value already counts as a value and
    // is refused, while nullopt passes; for restorable sources both are refused. Second
    // 253402300799 is 9999-12-31T23:59:59 UTC, and one more would need a five-digit year. All-zero
    // salts have the right length, so they get past a length check and are refused as KDF input
    // instead.
    const std::vector<Case> cases = {
        {.name = "bad vault id", .vault = "vault_ABC", .expected = inputs},
        {.name = "bad writer key id", .writer = "writer", .expected = inputs},
        {.name = "one replica", .domains = {replicaPair[0]}, .expected = inputs},
        {.name = "the same replica twice", .domains = {replicaPair[0], replicaPair[0]}, .expected = inputs},
        {.name = "descending inventory",
         .inventory = inventoryOf({{"dynamic:registry/groups", "a"}, {"dynamic:device-identity", std::nullopt}}),
         .expected = inputs},
        {.name = "repeated source",
         .inventory = inventoryOf({{"dynamic:registry/groups", "a"}, {"dynamic:registry/groups", "a"}}),
         .expected = inputs},
        {.name = "31-byte phrase root", .secrets = [](auto& s) { s.prr = secretPattern(31, 1); }, .expected = inputs},
        {.name = "11-byte snapshot nonce", .secrets = [](auto& s) { s.snapshotNonce = pattern(11, 1); }, .expected = inputs},
        {.name = "33-byte data key", .secrets = [](auto& s) { s.snapshotDEK = secretPattern(33, 1); }, .expected = inputs},
        {.name = "unclassified source",
         .inventory = inventoryOf({{"dynamic:unknown", "a"}}),
         .expected = "contract: Recovery source is unclassified"},
        {.name = "project key that is no identifier",
         .inventory = inventoryOf({{"dynamic:project-key/My App/key", "a"}}),
         .expected = "Recovery record identity input is invalid"},
        {.name = "empty value on an excluded source", .inventory = inventoryOf({{"dynamic:device-identity", ""}}), .expected = noValue},
        {.name = "value on an issuer-rotated source",
         .inventory = inventoryOf({{"dynamic:group-custody-root/kelvane", "x"}}),
         .expected = noValue},
        {.name = "excluded source without a value",
         .inventory = inventoryOf({{"dynamic:device-identity", std::nullopt}}),
         .expected = noError},
        {.name = "offline authority with a value",
         .inventory = inventoryOf({{"dynamic:infrastructure-break-glass-seed", std::string(32, 'a')}}),
         .expected = "Offline authority input requires the typed break-glass builder"},
        {.name = "offline authority without one",
         .inventory = inventoryOf({{"dynamic:infrastructure-break-glass-seed", std::nullopt}}),
         .expected = "Offline authority input requires the typed break-glass builder"},
        {.name = "restorable without a value", .inventory = inventoryOf({{"dynamic:registry/groups", std::nullopt}}), .expected = bounded},
        {.name = "restorable with an empty value", .inventory = inventoryOf({{"dynamic:registry/groups", ""}}), .expected = bounded},
        {.name = "created at the last second of 9999", .created = 253402300799, .expected = noError},
        {.name = "created in the year 10000", .created = 253402300800, .expected = "Recovery canonical metadata is invalid"},
        {.name = "created before 1970", .created = -1, .expected = "Recovery canonical metadata is invalid"},
        {.name = "zero data-key wrap salt",
         .secrets = [](auto& s) { s.snapshotDEKWrapSalt = Bytes(32, 0); },
         .expected = "Recovery KDF input is invalid"},
        {.name = "zero manifest salt",
         .secrets = [](auto& s) { s.manifestAuthenticationSalt = Bytes(32, 0); },
         .expected = "Recovery KDF input is invalid"},
        {.name = "short personal salt",
         .secrets = [](auto& s) { s.personalKdfSalt = pattern(31, 1); },
         .expected = "Recovery UVR-wrap metadata is invalid"},
        {.name = "zero replica salt",
         .secrets = [](auto& s) { s.replicaDomainSalt = Bytes(32, 0); },
         .expected = "Recovery KDF input is invalid"},
        {.name = "zero head salt",
         .secrets = [](auto& s) { s.headAuthenticationSalt = Bytes(32, 0); },
         .expected = "Recovery KDF input is invalid"},
        {.name = "raw domain with a tab",
         .domains = {replicaPair[0], {RecoveryReplicaDomainKind::volume, "a\tb"}},
         .expected = "Recovery replica domain input is invalid"},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that an edit such as a 31-byte root cannot leak into the next
        // one.
        RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
        c.secrets(secrets);
        // Built outside the checked call, so an error raised while making the rows cannot pass for
        // a refusal by the builder.
        const auto inventory = c.inventory();
        EXPECT_EQ(errorOf([&] { Builder::firstGeneration(c.vault, c.created, c.writer, inventory, c.domains, secrets); }), c.expected)
            << c.name;
    }
}

// Three bounds are met at different stages: the size of one value, the size of the plaintext that
// holds the values, and the number of inventory rows. Each has its own sentence, which shows which
// bound was reached.
TEST(RecoveryVaultBuilder, SizeLimits) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    // A value of exactly the limit is accepted on its own, but the plaintext that holds it is
    // larger than the limit; one byte more is refused before anything is built.
    std::vector<RecoveryVaultInventoryInput> atLimit;
    atLimit.push_back({"dynamic:registry/groups", SecretBytes(static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes))});
    EXPECT_EQ(errorOf([&] { Builder::firstGeneration(vaultId, createdAt, writerKeyId, atLimit, replicas(), secrets); }),
              "Recovery snapshot plaintext is oversized");
    atLimit[0].value = SecretBytes(static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes) + 1);
    EXPECT_EQ(errorOf([&] { Builder::firstGeneration(vaultId, createdAt, writerKeyId, atLimit, replicas(), secrets); }),
              "A restorable recovery source is missing bounded value bytes");

    // 4096 rows make a vault; a 4097th is built but refused when the vault is read back.
    std::vector<RecoveryVaultInventoryInput> rows;
    for (int i = 0; i < 4097; ++i) {
        // The names are 28 characters long, 23 of fixed text and 5 digits, so with the terminator
        // they take 29 of the 40 bytes.
        char name[40];
        // The zero padding keeps the names in ascending order: f00009 sorts before f00010, whereas
        // an unpadded f10 would sort before f9. Out-of-order rows would be refused with another
        // sentence before the row count mattered.
        std::snprintf(name, sizeof name, "dynamic:project-key/p/f%05d", i);
        rows.push_back(item(name, "value " + std::to_string(i)));
    }
    EXPECT_EQ(errorOf([&] { Builder::firstGeneration(vaultId, createdAt, writerKeyId, rows, replicas(), secrets); }),
              "The recovery inventory is invalid");
    // Removes f04096 and leaves f00000 to f04095, which is exactly 4096 rows still in order.
    rows.pop_back();
    const auto built = Builder::firstGeneration(vaultId, createdAt, writerKeyId, rows, replicas(), secrets);
    EXPECT_EQ(restoreWithPhrase(built.package, secrets.prr.exposedView()).size(), 4096u);
}

// Builds three generations in a row. nextGeneration gets no inventory and no phrase root, only the
// parent package, the vault root and new secrets, so the values have to come out of the parent's
// own snapshot.
TEST(RecoveryVaultBuilder, NextGenerationChainsToItsParent) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultFirstGeneration first = buildFirst(secrets);
    const RecoveryVaultNextGenerationSecrets nextSecretsTwo = nextSecrets(60);
    const RecoveryVaultNextGeneration second =
        Builder::nextGeneration(first.package, secrets.uvr.exposedView(), createdAt + 10, writerKeyId, nextSecretsTwo);
    // A later generation is just as reproducible as a first one, and building it leaves the
    // secrets passed in untouched.
    EXPECT_EQ(second, Builder::nextGeneration(first.package, secrets.uvr.exposedView(), createdAt + 10, writerKeyId, nextSecretsTwo));
    EXPECT_EQ(nextSecretsTwo, nextSecrets(60));

    EXPECT_EQ(second.head.generation, 2);
    EXPECT_EQ(second.head.manifestDigest, RecoveryVaultCrypto::digest(second.package.manifest));
    const Object oldManifest = objectOf(first.package.manifest);
    const Object newManifest = objectOf(second.package.manifest);
    // The link to the parent is the digest of its complete manifest, the same value the parent's
    // head held. Changing a byte of an old manifest would therefore break the chain.
    EXPECT_EQ(*newManifest.at("parentManifestDigest").string(), first.head.manifestDigest);
    EXPECT_TRUE(newManifest.at("snapshot").object()->at("path").string()->starts_with("snapshots/2--"));
    EXPECT_EQ(*newManifest.at("snapshot").object()->at("path").string(),
              "snapshots/2--" + RecoveryVaultCrypto::digest(second.package.snapshot).substr(7) + ".vtvault");
    // The inventory and its two digests pass to the child unchanged, since a new generation
    // reseals the same sources. They are compared in canonical form, so the check is on the bytes
    // that get written.
    for (const char* carried : {"inventory", "inventoryDigest", "classificationDigest"}) {
        EXPECT_EQ(StrictJSONValue(newManifest.at(carried)).canonicalData(), StrictJSONValue(oldManifest.at(carried)).canonicalData())
            << carried;
    }

    // Only the head, the revision and the authenticator of the descriptor change.
    Object oldDescriptor = objectOf(first.package.descriptor);
    Object newDescriptor = objectOf(second.package.descriptor);
    EXPECT_EQ(*newDescriptor.at("descriptorRevision").integer(), 2);
    // Each of these must differ and is then removed from both sides, so the comparison after the
    // loop covers everything else in the descriptor. A new descriptor field that varies by
    // generation would fail there until it is listed here.
    for (const char* changed : {"currentHead", "descriptorRevision", "headAuthenticator"}) {
        EXPECT_FALSE(oldDescriptor.at(changed) == newDescriptor.at(changed)) << changed;
        oldDescriptor.erase(changed);
        newDescriptor.erase(changed);
    }
    EXPECT_EQ(StrictJSONValue(oldDescriptor).canonicalData(), StrictJSONValue(newDescriptor).canonicalData());

    // Same values, new data key, and the phrase still opens the vault.
    const auto restored = restoreWithPhrase(second.package, secrets.prr.exposedView());
    // Whole records are compared, ids included. Those stay the same across generations because
    // they do not depend on the generation number.
    const auto original = restoreWithPhrase(first.package, secrets.prr.exposedView());
    EXPECT_EQ(restored, original);
    EXPECT_NE(second.package.snapshot, first.package.snapshot);

    // The first generation stays valid history under the new descriptor.
    const auto descriptor = Validator::authenticatedDescriptor(second.package.descriptor, secrets.uvr.exposedView());
    // The old manifest is authenticated with the salt taken from the new descriptor. This works
    // only because the salt stays the same for the life of the vault; a new salt per generation
    // would make older manifests unreadable.
    const auto history =
        Validator::authenticatedManifest(first.package.manifest, secrets.uvr.exposedView(), descriptor.manifestAuthenticationSalt);
    // The snapshot is opened under its own authenticated manifest, so old values remain readable
    // after the head has moved on.
    EXPECT_EQ(errorOf([&] { Validator::openSnapshot(first.package.snapshot, history, secrets.uvr.exposedView()); }), noError);

    // And the chain goes on.
    const auto third = Builder::nextGeneration(second.package, secrets.uvr.exposedView(), createdAt + 20, writerKeyId, nextSecrets(70));
    EXPECT_EQ(third.head.generation, 3);
    EXPECT_EQ(*objectOf(third.package.manifest).at("parentManifestDigest").string(), second.head.manifestDigest);
    EXPECT_EQ(*objectOf(third.package.descriptor).at("descriptorRevision").integer(), 3);
    EXPECT_EQ(restoreWithPhrase(third.package, secrets.prr.exposedView()), original);

    // An archive keeps one descriptor, the newest, beside the manifest and snapshot pairs of its
    // generations. Joining that descriptor with the third pair must give back the third package
    // exactly; an archive without generations gives nullopt.
    const RecoveryVaultPortableArchive archive{third.package.descriptor,
                                               {{first.package.manifest, first.package.snapshot},
                                                {second.package.manifest, second.package.snapshot},
                                                {third.package.manifest, third.package.snapshot}}};
    EXPECT_EQ(archive.currentGenerationPackage(), third.package);
    EXPECT_EQ(RecoveryVaultPortableArchive{}.currentGenerationPackage(), std::nullopt);
}

// The parent is checked before anything is built on it. Parts that are each genuine but do not
// belong together are refused, just like altered ones.
TEST(RecoveryVaultBuilder, NextGenerationRefusesAParentThatIsNotCurrent) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultFirstGeneration first = buildFirst(secrets);
    // A child may carry the same creation time as its parent: the order of generations rests on
    // the generation number and the parent digest, not on the clock.
    const auto second = Builder::nextGeneration(first.package, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60));
    const auto third = Builder::nextGeneration(second.package, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(70));
    const auto otherVault = Builder::firstGeneration(otherVaultId, createdAt, writerKeyId, sampleInventory(), replicas(), firstSecrets(50));

    constexpr const char* notCurrent = "The recovery parent package is not current";
    constexpr const char* inputs = "Next-generation recovery inputs are invalid";
    // The package and the vault root have no usable default and are given in each row; the
    // remaining fields default to accepted values.
    struct Case {
        const char* name;
        RecoveryVaultGenerationPackage package;
        Bytes uvr;
        std::int64_t created = createdAt;
        std::string writer = writerKeyId;
        std::function<void(RecoveryVaultNextGenerationSecrets&)> secrets = [](auto&) {};
        std::string expected;
    };
    // Copied into plain bytes so that rows can put in a root that is wrong or of the wrong length.
    const Bytes uvr(secrets.uvr.exposedView().begin(), secrets.uvr.exposedView().end());
    // Two kinds of refusal are kept apart. A descriptor of generation 2 or 3 beside the genuine
    // manifest of generation 1 is "not current": the parts authenticate, but the head names
    // another manifest. A snapshot under the wrong manifest, a manifest from another vault, a
    // wrong root or a changed byte fails authentication. The last row passes and shows that the
    // second package is a valid parent when its own three parts are used together.
    const std::vector<Case> cases = {
        {.name = "descriptor ahead of its manifest",
         .package = {second.package.descriptor, first.package.manifest, first.package.snapshot},
         .uvr = uvr,
         .expected = notCurrent},
        {.name = "a gap in the chain",
         .package = {third.package.descriptor, first.package.manifest, first.package.snapshot},
         .uvr = uvr,
         .expected = notCurrent},
        {.name = "snapshot of another generation",
         .package = {second.package.descriptor, second.package.manifest, first.package.snapshot},
         .uvr = uvr,
         .expected = authFailed},
        {.name = "manifest of another vault",
         .package = {first.package.descriptor, otherVault.package.manifest, otherVault.package.snapshot},
         .uvr = uvr,
         .expected = authFailed},
        {.name = "wrong vault root", .package = first.package, .uvr = pattern(32, 99), .expected = authFailed},
        {.name = "flipped descriptor byte",
         .package = {[&] {
                         // Works on a copy, since the other rows still need first.package intact.
                         Bytes d = first.package.descriptor;
                         // A single bit in the middle of the descriptor is enough to be refused.
                         d[d.size() / 2] ^= 1;
                         return d;
                     }(),
                     first.package.manifest, first.package.snapshot},
         .uvr = uvr,
         .expected = authFailed},
        {.name = "31-byte vault root", .package = first.package, .uvr = pattern(31, 2), .expected = inputs},
        {.name = "bad writer", .package = first.package, .uvr = uvr, .writer = "w", .expected = inputs},
        {.name = "zero wrap salt",
         .package = first.package,
         .uvr = uvr,
         .secrets = [](auto& s) { s.snapshotDEKWrapSalt = Bytes(32, 0); },
         .expected = inputs},
        {.name = "short nonce",
         .package = first.package,
         .uvr = uvr,
         .secrets = [](auto& s) { s.snapshotNonce = pattern(11, 1); },
         .expected = inputs},
        {.name = "parameters for an absent authority",
         .package = first.package,
         .uvr = uvr,
         .secrets =
             [](auto& s) {
                 // The sample vault has no offline authority, so these parameters match nothing.
                 // Surplus parameters are refused with the same sentence as lacking ones.
                 s.offlineAuthorityWraps["dynamic:infrastructure-break-glass-seed"] = {pattern(32, 1), pattern(12, 2)};
             },
         .expected = "Offline recovery authority wrap inputs are incomplete"},
        {.name = "creation in the year 10000",
         .package = first.package,
         .uvr = uvr,
         .created = 253402300800,
         .expected = "Recovery canonical metadata is invalid"},
        {.name = "a current parent", .package = second.package, .uvr = uvr, .expected = noError},
    };
    for (const Case& c : cases) {
        // Fresh secrets for each row, as the row's edit changes them in place.
        RecoveryVaultNextGenerationSecrets next = nextSecrets(80);
        c.secrets(next);
        EXPECT_EQ(errorOf([&] { Builder::nextGeneration(c.package, c.uvr, c.created, c.writer, next); }), c.expected) << c.name;
    }
}

// The parent is put together by the fixture because firstGeneration refuses offline authority
// sources. The authority's value has to survive the step while its wrapping is replaced, using a
// salt and nonce supplied per source id.
TEST(RecoveryVaultBuilder, NextGenerationRewrapsOfflineAuthority) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const std::string seed = "dynamic:infrastructure-break-glass-seed";
    const Bytes authority = pattern(32, 0x55);
    std::vector<HandRecord> sources = sampleSources();
    // Index 2 lies between the custody root and the project key, which keeps the ids ascending:
    // "group" before "infrastructure" before "project".
    sources.insert(sources.begin() + 2, HandRecord{seed, RecoveryClassification::offlineAuthorityWrapped, authority});
    // A vault at generation 2 whose descriptor is at revision 7.
    const RecoveryVaultGenerationPackage parent = handBuiltGeneration(secrets, 2, 7, sources);
    const RecoveryVaultOfflineAuthorityWrapParameters parameters{pattern(32, 0x61), pattern(12, 0x62)};

    const auto next =
        Builder::nextGeneration(parent, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60, {{seed, parameters}}));
    EXPECT_EQ(next.head.generation, 3);
    // The revision goes on from the parent's own 7 to 8; it does not fall back to the new
    // generation number, 3.
    EXPECT_EQ(*objectOf(next.package.descriptor).at("descriptorRevision").integer(), 8);
    const auto before = restoreWithPhrase(parent, secrets.prr.exposedView());
    const auto after = restoreWithPhrase(next.package, secrets.prr.exposedView());
    EXPECT_EQ(after, before);
    // Four sample values and the authority. The authority sits at index 1 below, because the
    // device identity ahead of the custody root is not restored.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_TRUE(after[1].value.equals(authority));

    // Values are carried as they were; the authority is wrapped anew for the new generation.
    const StrictJSONValue oldPlaintext =
        StrictJSONValue::parse(Validator::openSnapshot(parent.snapshot,
                                                       Validator::authenticatedManifest(parent.manifest, secrets.uvr.exposedView(),
                                                                                        secrets.manifestAuthenticationSalt),
                                                       secrets.uvr.exposedView())
                                   .exposedView(),
                               1 << 27);
    // The new plaintext is part of the builder's result, whereas the parent's had to be opened
    // from its sealed snapshot under its authenticated manifest.
    const StrictJSONValue newPlaintext = StrictJSONValue::parse(next.snapshotPlaintext.exposedView(), 1 << 27);
    const auto& oldRecords = *oldPlaintext.object()->at("records").array();
    const auto& newRecords = *newPlaintext.object()->at("records").array();
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(oldRecords.size(), newRecords.size());
    for (std::size_t i = 0; i < oldRecords.size(); ++i) {
        // Only the offline authority's record has a wrappedValue. The comparison works both ways:
        // plain records must be identical, and the wrapped one must differ, so carrying the old
        // wrapping over unchanged would fail here.
        const bool wrapped = oldRecords[i].object()->count("wrappedValue") == 1;
        EXPECT_EQ(oldRecords[i] == newRecords[i], !wrapped) << i;
    }

    struct Case {
        const char* name;
        // Wrap parameters by source id; this set must match the parent's offline authorities
        // exactly, with none lacking and none extra.
        std::map<std::string, RecoveryVaultOfflineAuthorityWrapParameters> wraps;
        std::string expected;
    };
    // The sentences separate two faults: "incomplete" when the set of source ids does not match,
    // "invalid" when the ids match but a salt is all zero or a nonce has 11 bytes.
    const Case cases[] = {
        {"no parameters", {}, "Offline recovery authority wrap inputs are incomplete"},
        {"an extra source", {{seed, parameters}, {"dynamic:other", parameters}}, "Offline recovery authority wrap inputs are incomplete"},
        {"zero salt", {{seed, {Bytes(32, 0), pattern(12, 1)}}}, "Offline recovery authority wrap inputs are invalid"},
        {"short nonce", {{seed, {pattern(32, 1), pattern(11, 1)}}}, "Offline recovery authority wrap inputs are invalid"},
    };
    // The other secrets come from the same pattern, 60, as in the successful build above, so the
    // wraps alone cause the refusal.
    for (const Case& c : cases) {
        EXPECT_EQ(
            errorOf([&] { Builder::nextGeneration(parent, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60, c.wraps)); }),
            c.expected)
            << c.name;
    }
}

// The bytes every generation is sealed into, fixed for fixed inputs: a first generation, the
// one after it, and one that wraps an offline authority anew. A change in how a generation is
// put together shows here even where it still reads back.
TEST(RecoveryVaultBuilder, GenerationBytesAreFixed) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    const RecoveryVaultFirstGeneration first = buildFirst(secrets);
    const RecoveryVaultNextGeneration second =
        Builder::nextGeneration(first.package, secrets.uvr.exposedView(), createdAt + 10, writerKeyId, nextSecrets(60));
    const std::string seed = "dynamic:infrastructure-break-glass-seed";
    std::vector<HandRecord> sources = sampleSources();
    sources.insert(sources.begin() + 2, HandRecord{seed, RecoveryClassification::offlineAuthorityWrapped, pattern(32, 0x55)});
    // This row depends on the fixture as well: the hand-built parent's manifest digest goes into
    // the child, so a change in handBuiltGeneration moves these digests too.
    const RecoveryVaultNextGeneration rewrapped =
        Builder::nextGeneration(handBuiltGeneration(secrets, 2, 7, sources), secrets.uvr.exposedView(), createdAt, writerKeyId,
                                nextSecrets(60, {{seed, {pattern(32, 0x61), pattern(12, 0x62)}}}));

    struct Case {
        const char* name;
        // A reference to one of the generations above, which live until the end of the test.
        const RecoveryVaultGenerationPackage& package;
        const char* descriptor;
        const char* manifest;
        const char* snapshot;
    };
    const Case cases[] = {
        {"first", first.package, "sha256:b2269f2b04b1adb0759d4cd7ff25731176f1ee283a52442c7591de181330ffb0",
         "sha256:1fd4dd8c1a6814171fe0daffb3cd479638cc9f09580e6c0e3a257e981162e2d2",
         "sha256:3570184b14aec73ef4564c75491c7de2abd8e4ce60f7491b9cc0223a6d38b825"},
        {"second", second.package, "sha256:92bfa36a2fcc49076874eeaec41ba6bd980cbfeb03ac0fccd2083847562517c0",
         "sha256:f1f7d64b26aa604a0c4f016795162cc9f36803c9136e8beed302767ea1a09c00",
         "sha256:28edecca9877163c8f201068c272182b6a53a0863fdade6520344f40e74dc0ba"},
        {"offline authority rewrapped", rewrapped.package, "sha256:e84e2d29d10ba645de133ffb79528d26bfd11044f9a24fafe5d37b7077c6cb01",
         "sha256:bcf27e167f6f14475d05123022f0c55c05ee163a65b1f2339517c1bfadd2e022",
         "sha256:9955c6cfe4ede2bbf53dc8dce564b1b67396dcbe2c31e82a55f4d4786dd49937"},
    };
    // The digests depend on each other from the bottom up: the manifest path contains the
    // snapshot's digest, and the descriptor's head contains the manifest's. If all three differ,
    // start with the snapshot; if the snapshot still matches, the change lies in the manifest or
    // the descriptor.
    for (const Case& c : cases) {
        EXPECT_EQ(RecoveryVaultCrypto::digest(c.package.descriptor), c.descriptor) << c.name;
        EXPECT_EQ(RecoveryVaultCrypto::digest(c.package.manifest), c.manifest) << c.name;
        EXPECT_EQ(RecoveryVaultCrypto::digest(c.package.snapshot), c.snapshot) << c.name;
    }
}

// The highest generation can be reached but not passed. The parent is hand-built at one below the
// maximum, since stepping there from generation 1 is out of the question.
TEST(RecoveryVaultBuilder, TheLastGenerationCannotAdvance) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    constexpr std::int64_t last = RecoveryVaultProfile::maximumGeneration;
    // Generation and revision are set to the same number so that both arrive at the maximum in the
    // same step.
    const auto penultimate = handBuiltGeneration(secrets, last - 1, last - 1, sampleSources());
    const auto advanced = Builder::nextGeneration(penultimate, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60));
    EXPECT_EQ(advanced.head.generation, last);
    EXPECT_EQ(*objectOf(advanced.package.descriptor).at("descriptorRevision").integer(), last);
    // A vault at its end gets the same sentence as a stale parent, so callers cannot tell the two
    // apart by the message.
    EXPECT_EQ(
        errorOf([&] { Builder::nextGeneration(advanced.package, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(70)); }),
        "The recovery parent package is not current");
}

// The new revision is the larger of the parent's plus one and the new generation; a revision
// that cannot rise any further stops the vault even when its generation could still advance.
TEST(RecoveryVaultBuilder, TheDescriptorRevisionFollowsTheGenerationAndStopsAtItsMaximum) {
    const RecoveryVaultFirstGenerationSecrets secrets = firstSecrets();
    constexpr std::int64_t last = RecoveryVaultProfile::maximumGeneration;
    struct Case {
        const char* name;
        std::int64_t generation;
        std::int64_t revision;
        std::int64_t expectedRevision;  // 0: refused as not current
    };
    // Traced for each row: generation 5 with revision 1 gives the larger of 2 and 6, so 6;
    // generation 2 with revision 7 gives the larger of 8 and 3, so 8; revision last - 1 gives
    // exactly last, which is still allowed. In the final row the revision would have to become
    // last + 1, so the step is refused although generation 4 is within range.
    const Case cases[] = {
        {"revision below the generation", 5, 1, 6},
        {"revision ahead of the generation", 2, 7, 8},
        {"revision one below its maximum", 3, last - 1, last},
        {"revision at its maximum", 3, last, 0},
    };
    for (const Case& c : cases) {
        const auto parent = handBuiltGeneration(secrets, c.generation, c.revision, sampleSources());
        if (c.expectedRevision == 0) {
            EXPECT_EQ(errorOf([&] { Builder::nextGeneration(parent, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60)); }),
                      "The recovery parent package is not current")
                << c.name;
            continue;
        }
        const auto next = Builder::nextGeneration(parent, secrets.uvr.exposedView(), createdAt, writerKeyId, nextSecrets(60));
        // The generation rises by exactly one, however far the revision is from it.
        EXPECT_EQ(next.head.generation, c.generation + 1) << c.name;
        EXPECT_EQ(*objectOf(next.package.descriptor).at("descriptorRevision").integer(), c.expectedRevision) << c.name;
    }
}

// Scrubbing zeroes the secret bytes but keeps their length, and it leaves the salts alone. A
// scrubbed set must not be used to build again, because its roots and data key are then all zeros.
TEST(RecoveryVaultBuilder, SecretsAreScrubbedInPlace) {
    RecoveryVaultFirstGenerationSecrets first = firstSecrets();
    first.scrubRootsAndDEK();
    // Pointers are used so that the checks look at the members themselves and not at copies.
    for (const SecretBytes* secret : {&first.prr, &first.uvr, &first.snapshotDEK}) {
        EXPECT_EQ(secret->size(), 32u);
        EXPECT_TRUE(secret->equals(Bytes(32, 0)));
    }
    // Compared with a newly made set, since the fixture gives the same values each time.
    EXPECT_EQ(first.personalKdfSalt, firstSecrets().personalKdfSalt);

    RecoveryVaultNextGenerationSecrets next = nextSecrets(1);
    next.scrubDEK();
    EXPECT_TRUE(next.snapshotDEK.equals(Bytes(32, 0)));
    EXPECT_EQ(next.snapshotDEKWrapSalt, nextSecrets(1).snapshotDEKWrapSalt);
}

}  // namespace
}  // namespace vantle
