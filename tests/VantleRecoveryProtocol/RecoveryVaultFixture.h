/*
 * Supplies repeatable test data: secrets, salts and nonces come from seed arithmetic, so two calls
 * with the same seed give equal values and a test can derive again the keys of a vault built
 * elsewhere. Packages of descriptor, manifest and snapshot come either from the builder or from a
 * hand-made chain that works from the inside out: snapshot, then the manifest holding its digest,
 * then the descriptor holding the manifest's digest. The tamper helpers parse, change and encode
 * such documents again, and the restore helper walks the chain from the descriptor inwards.
 * Failures become plain strings that tests compare for equality.
 */
#pragma once

// A small recovery vault for tests: fixed roots, salts and nonces, a sample inventory, a way to
// re-sign a tampered document with the vault's own keys, and an independent construction of a
// generation from the public primitives (for what the builder cannot make itself: offline
// authority records, a chosen generation or revision), and the sentence a refused call gives.

#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle::RecoveryVaultFixture {

using Object = StrictJSONValue::Object;
using Array = StrictJSONValue::Array;

// Byte i is seed + 7 * i + 1 modulo 256, so pattern(4, 1) is 2, 9, 16, 23. As 7 is odd, up to 256
// bytes are all different, and a 32-byte salt can't be the all-zero one that the key derivations
// refuse. A shorter pattern is a prefix of a longer one with the same seed, which tests use to cut
// one byte off a key.
inline Bytes pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i + 1);
    return bytes;
}

inline SecretBytes secretPattern(std::size_t count, std::uint8_t seed) { return SecretBytes(ByteView(pattern(count, seed))); }

// An id is "vault_" and 32 lower-case hexadecimal digits, 38 characters in all. The second id
// differs in its digits alone, so what is made from it is well formed but belongs to a different
// vault.
inline const std::string vaultId = "vault_0123456789abcdef0123456789abcdef";
inline const std::string otherVaultId = "vault_fedcba9876543210fedcba9876543210";
// 32 bytes become 43 base64url characters without padding; the last one holds four data bits and
// two zero bits, which the identifier test relies on.
inline const std::string writerKeyId = Base64URL::encode(pattern(32, 0x40));
inline constexpr std::int64_t createdAt = 1700000000;

// The fields take the seeds from seed to seed + 10, one apiece, so a mix-up of two salts or nonces
// shows as a failure. With the default, the phrase root is pattern(32, 1) and the vault root
// pattern(32, 2). Tests write shortened forms of these two by hand, so the first two seeds have to
// keep their places.
inline RecoveryVaultFirstGenerationSecrets firstSecrets(std::uint8_t seed = 1) {
    return RecoveryVaultFirstGenerationSecrets{
        .prr = secretPattern(32, seed),
        .uvr = secretPattern(32, seed + 1),
        .personalKdfSalt = pattern(32, seed + 2),
        .manifestAuthenticationSalt = pattern(32, seed + 3),
        .headAuthenticationSalt = pattern(32, seed + 4),
        .replicaDomainSalt = pattern(32, seed + 5),
        .snapshotDEKWrapSalt = pattern(32, seed + 6),
        .snapshotDEK = secretPattern(32, seed + 7),
        .uvrWrapNonce = pattern(12, seed + 8),
        .snapshotDEKWrapNonce = pattern(12, seed + 9),
        .snapshotNonce = pattern(12, seed + 10),
    };
}

// Uses the seeds from seed to seed + 3. The default firstSecrets() takes 1 to 11, so a seed from
// 12 up keeps a later generation's key and nonces apart from the first one's.
inline RecoveryVaultNextGenerationSecrets nextSecrets(std::uint8_t seed,
                                                      std::map<std::string, RecoveryVaultOfflineAuthorityWrapParameters> wraps = {}) {
    return RecoveryVaultNextGenerationSecrets{
        .snapshotDEKWrapSalt = pattern(32, seed),
        .snapshotDEK = secretPattern(32, seed + 1),
        .snapshotDEKWrapNonce = pattern(12, seed + 2),
        .snapshotNonce = pattern(12, seed + 3),
        .offlineAuthorityWraps = std::move(wraps),
    };
}

// A missing value and an empty one are different inputs: the test below is for presence, so
// item("a", "") carries a value of zero bytes, while item("a") carries none.
inline RecoveryVaultInventoryInput item(std::string sourceId, std::optional<std::string> value = std::nullopt) {
    RecoveryVaultInventoryInput input{std::move(sourceId), std::nullopt};
    if (value) input.value = SecretBytes(ByteView(bytesOf(*value)));
    return input;
}

// Restorable values, an excluded source and an issuer-rotated one, in source-id order.
inline std::vector<RecoveryVaultInventoryInput> sampleInventory() {
    // The manifest test expects five rows with the excluded one first, so an entry added or moved
    // here has to be followed there. The values include control bytes, JSON text and 300 equal
    // bytes, so that content is not limited to short plain words.
    std::vector<RecoveryVaultInventoryInput> inventory;
    inventory.push_back(item("dynamic:device-identity"));
    inventory.push_back(item("dynamic:group-custody-root/acme", "custody root \x01\x02"));
    inventory.push_back(item("dynamic:project-key/web/api_key", "sk-live-123"));
    inventory.push_back(item("dynamic:registry/groups", R"({"groups":[]})"));
    inventory.push_back(item("vt:release-signing", std::string(300, 'k')));
    return inventory;
}

// The order counts: the first entry becomes "replica-a" and the second "replica-b", and the
// hand-built descriptor reads exactly these two positions.
inline std::vector<RecoveryReplicaDomainInput> replicas() {
    return {{RecoveryReplicaDomainKind::volume, "volume:uuid:1111"}, {RecoveryReplicaDomainKind::fileProvider, "fp:com.example.drive"}};
}

inline RecoveryVaultFirstGeneration buildFirst(const RecoveryVaultFirstGenerationSecrets& secrets = firstSecrets(),
                                               const std::vector<RecoveryVaultInventoryInput>& inventory = sampleInventory()) {
    return RecoveryVaultBuilder::firstGeneration(vaultId, createdAt, writerKeyId, inventory, replicas(), secrets);
}

// Parses a canonical document, lets the test change its object, and returns it canonically
// encoded again, re-authenticated under `key` when an authenticator name is given.
inline Bytes rewritten(ByteView document, const std::function<void(Object&)>& change, std::string_view authenticatorKey = {},
                       ByteView key = {}) {
    // The document has to be a JSON object, as the pointer from object() is dereferenced at once.
    // The object is copied out while the parsed value still lives. The size limit of 1 << 27 is
    // 128 MiB.
    Object object = *StrictJSONValue::parse(document, 1 << 27).object();
    change(object);
    // Without a name the old authenticator stays as it was. The result then suits keyless shape
    // checks, or cases that expect authentication to fail.
    if (!authenticatorKey.empty()) {
        // An authenticator can't cover itself, so it is taken out, the code is computed over the
        // canonical bytes of the remaining, already changed fields, and only then is it put back.
        // Erasing an absent key does nothing, which lets the same steps sign a document that never
        // had an authenticator, such as the hand-built descriptor.
        object.erase(std::string(authenticatorKey));
        const Bytes code = RecoveryVaultCrypto::authenticate(StrictJSONValue(object).canonicalData(), key);
        object.insert_or_assign(std::string(authenticatorKey), StrictJSONValue(Base64URL::encode(code)));
    }
    return StrictJSONValue(std::move(object)).canonicalData();
}

inline Bytes resignedDescriptor(ByteView descriptor, const RecoveryVaultFirstGenerationSecrets& secrets,
                                const std::function<void(Object&)>& change, const std::string& id = vaultId) {
    // The salt comes from `secrets`, not from the changed document. A change that replaces
    // headAuthSalt would thus still be signed under the old salt.
    const SecretBytes key = RecoveryVaultCrypto::headAuthenticationKey(secrets.uvr.exposedView(), secrets.headAuthenticationSalt, id);
    return rewritten(descriptor, change, "headAuthenticator", key.exposedView());
}

inline Bytes resignedManifest(ByteView manifest, const RecoveryVaultFirstGenerationSecrets& secrets,
                              const std::function<void(Object&)>& change) {
    // Same vault root as for the descriptor but another salt and derivation, so neither key can
    // stand in for the other.
    const SecretBytes key =
        RecoveryVaultCrypto::manifestAuthenticationKey(secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt, vaultId);
    return rewritten(manifest, change, "manifestAuthenticator", key.exposedView());
}

// One source of a hand-built generation. `value` is read only for classifications that restore a
// value; for an excluded source it is ignored and may be empty.
struct HandRecord {
    std::string sourceId;
    RecoveryClassification classification;
    Bytes value;  // for offline authority, the 32-byte authority
};

// A generation put together from the public primitives alone, independently of the builder.
inline RecoveryVaultGenerationPackage handBuiltGeneration(const RecoveryVaultFirstGenerationSecrets& secrets, std::int64_t generation,
                                                          std::int64_t descriptorRevision, const std::vector<HandRecord>& sources) {
    // Generation 1 must have no parent and a later one must name one. The digest of a fixed text
    // is enough, because the readers used here check the form of the parent digest and its
    // binding, without asking for the parent manifest.
    const std::optional<std::string> parent =
        generation == 1 ? std::nullopt : std::optional<std::string>(RecoveryVaultCrypto::digest(bytesOf("some parent manifest")));
    Array rows;
    Array records;
    // Sources are taken in the order given, without sorting, so the caller has to pass them in
    // strictly ascending source-id order, or the validator refuses the rows.
    for (const HandRecord& source : sources) {
        const std::string recordId = RecoveryVaultCrypto::recordId(vaultId, source.sourceId);
        rows.push_back(StrictJSONValue(Object{{"classification", StrictJSONValue(rawValue(source.classification))},
                                              {"contentDisposition", StrictJSONValue(contentDisposition(source.classification))},
                                              {"recordId", StrictJSONValue(recordId)},
                                              {"sourceId", StrictJSONValue(source.sourceId)}}));
        Object record{{"classification", StrictJSONValue(rawValue(source.classification))},
                      {"recordId", StrictJSONValue(recordId)},
                      {"sourceId", StrictJSONValue(source.sourceId)}};
        if (source.classification == RecoveryClassification::offlineAuthorityWrapped) {
            // Salt and nonce are the same for every offline authority record. The keys still
            // differ, since the record id and the generation go into the derivation.
            const Bytes salt = pattern(32, 0x90);
            const SecretBytes key = RecoveryVaultCrypto::breakGlassWrapKey(secrets.uvr.exposedView(), salt, vaultId, recordId, generation);
            const Bytes aad = RecoveryVaultCanonical::breakGlassWrapAAD(vaultId, generation, recordId, source.sourceId);
            record.emplace(
                "wrappedValue",
                RecoverySaltedAEADBox(RecoveryVaultCrypto::seal(source.value, key.exposedView(), pattern(12, 0x91), aad), salt).json());
        } else if (contentDisposition(source.classification) == "encrypted-value") {
            record.emplace("value", StrictJSONValue(Base64URL::encode(source.value)));
        } else {
            // The row is already in the inventory, so an excluded source stays listed there but
            // gets no snapshot record.
            continue;
        }
        records.push_back(StrictJSONValue(std::move(record)));
    }
    // This one value is both digested and embedded in the manifest, so the two can't drift apart.
    const StrictJSONValue inventory(std::move(rows));
    const std::string inventoryDigest = RecoveryVaultCrypto::digest(inventory.canonicalData());
    const std::string classificationDigest = RecoveryClassificationCatalog::document().digest();
    const Bytes plaintext = StrictJSONValue(Object{{"generation", StrictJSONValue(generation)},
                                                   {"records", StrictJSONValue(std::move(records))},
                                                   {"schemaVersion", StrictJSONValue(RecoveryVaultProfile::snapshotPlaintextSchema)},
                                                   {"vaultId", StrictJSONValue(vaultId)}})
                                .canonicalData();
    // Binds the snapshot to its place in the vault. Both digests above have to exist first, and
    // the manifest later records the digest of these same bytes.
    const Bytes snapshotAAD =
        RecoveryVaultCanonical::snapshotAAD(vaultId, generation, parent, classificationDigest, inventoryDigest, createdAt, writerKeyId);
    const Bytes snapshot = RecoverySnapshotBinary::seal(plaintext, secrets.snapshotDEK.exposedView(), secrets.snapshotNonce, snapshotAAD);
    const std::string snapshotDigest = RecoveryVaultCrypto::digest(snapshot);
    const SecretBytes wrapKey =
        RecoveryVaultCrypto::snapshotDEKWrapKey(secrets.uvr.exposedView(), secrets.snapshotDEKWrapSalt, vaultId, generation);
    const RecoverySaltedAEADBox dekWrap(
        RecoveryVaultCrypto::seal(
            secrets.snapshotDEK.exposedView(), wrapKey.exposedView(), secrets.snapshotDEKWrapNonce,
            RecoveryVaultCanonical::snapshotDEKWrapAAD(vaultId, generation, parent, classificationDigest, inventoryDigest)),
        secrets.snapshotDEKWrapSalt);

    // The empty authenticator is a placeholder that the signing step replaces. substr(7) drops
    // "sha256:" from the digest, giving a path such as "snapshots/3--", 64 hexadecimal digits and
    // ".vtvault".
    Object manifestObject{
        {"algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm)},
        {"classificationDigest", StrictJSONValue(classificationDigest)},
        {"createdAt", StrictJSONValue(createdAt)},
        {"dekWrap", dekWrap.json()},
        {"generation", StrictJSONValue(generation)},
        {"inventory", inventory},
        {"inventoryDigest", StrictJSONValue(inventoryDigest)},
        {"parentManifestDigest", parent ? StrictJSONValue(*parent) : StrictJSONValue(nullptr)},
        {"schemaVersion", StrictJSONValue(RecoveryVaultProfile::manifestSchema)},
        {"snapshot", StrictJSONValue(Object{{"byteCount", StrictJSONValue(static_cast<std::int64_t>(snapshot.size()))},
                                            {"digest", StrictJSONValue(snapshotDigest)},
                                            {"path", StrictJSONValue("snapshots/" + std::to_string(generation) + "--" +
                                                                     snapshotDigest.substr(7) + ".vtvault")}})},
        {"snapshotAadDigest", StrictJSONValue(RecoveryVaultCrypto::digest(snapshotAAD))},
        {"vaultId", StrictJSONValue(vaultId)},
        {"writerKeyId", StrictJSONValue(writerKeyId)},
        {"manifestAuthenticator", StrictJSONValue("")},
    };
    // The change is empty; the call serves only to add the real authenticator. The head below has
    // to digest these final bytes, not the unsigned ones.
    const Bytes manifest = resignedManifest(StrictJSONValue(std::move(manifestObject)).canonicalData(), secrets, [](Object&) {});

    // The phrase root reaches the rest through this single wrap: it opens the vault root, from
    // which the other keys derive.
    const SecretBytes kek = RecoveryVaultCrypto::personalKEK(secrets.prr.exposedView(), secrets.personalKdfSalt, vaultId);
    const AeadBox wrappedUVR = RecoveryVaultCrypto::seal(secrets.uvr.exposedView(), kek.exposedView(), secrets.uvrWrapNonce,
                                                         RecoveryVaultCanonical::uvrWrapAAD(vaultId, createdAt, secrets.personalKdfSalt));
    // Raw domains don't enter the descriptor, only identifiers computed from them under this key.
    const SecretBytes domainKey = RecoveryVaultCrypto::replicaDomainKey(secrets.uvr.exposedView(), secrets.replicaDomainSalt, vaultId);
    Array replicaArray;
    const char* roles[] = {"replica-a", "replica-b"};
    for (std::size_t i = 0; i < 2; ++i) {
        replicaArray.push_back(StrictJSONValue(Object{
            {"domainKind", StrictJSONValue(rawValue(replicas()[i].kind))},
            {"replicaDomainId", StrictJSONValue(RecoveryVaultCrypto::replicaDomainId(replicas()[i].rawDomain, domainKey.exposedView()))},
            {"role", StrictJSONValue(roles[i])}}));
    }
    Object descriptorObject{
        {"algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm)},
        {"createdAt", StrictJSONValue(createdAt)},
        {"currentHead", StrictJSONValue(Object{{"generation", StrictJSONValue(generation)},
                                               {"manifestDigest", StrictJSONValue(RecoveryVaultCrypto::digest(manifest))}})},
        {"descriptorRevision", StrictJSONValue(descriptorRevision)},
        {"headAuthSalt", StrictJSONValue(Base64URL::encode(secrets.headAuthenticationSalt))},
        {"manifestAuthSalt", StrictJSONValue(Base64URL::encode(secrets.manifestAuthenticationSalt))},
        {"personalKdfSalt", StrictJSONValue(Base64URL::encode(secrets.personalKdfSalt))},
        {"replicaDomainSalt", StrictJSONValue(Base64URL::encode(secrets.replicaDomainSalt))},
        {"replicas", StrictJSONValue(std::move(replicaArray))},
        {"schemaVersion", StrictJSONValue(RecoveryVaultProfile::schemaVersion)},
        {"vaultId", StrictJSONValue(vaultId)},
        {"wrappedUVR", RecoveryVaultCrypto::boxJSON(wrappedUVR)},
    };
    // Signed last, because the authenticator has to cover the head that names the finished
    // manifest.
    const Bytes descriptor = resignedDescriptor(StrictJSONValue(std::move(descriptorObject)).canonicalData(), secrets, [](Object&) {});
    return RecoveryVaultGenerationPackage{descriptor, manifest, snapshot};
}

// Every restorable record of a package, read as a person restoring with the phrase would.
inline std::vector<RecoveryVaultRestoredRecord> restoreWithPhrase(const RecoveryVaultGenerationPackage& package, ByteView prr) {
    // The order is forced by the data: the phrase root gives the vault root, that authenticates
    // the descriptor, the descriptor gives the manifest salt, and the authenticated manifest tells
    // how to open the snapshot. The vault root is needed once more at the end, to open offline
    // authority values.
    const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(package.descriptor, prr);
    const auto descriptor = RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, uvr.exposedView());
    const auto manifest =
        RecoveryVaultContractValidator::authenticatedManifest(package.manifest, uvr.exposedView(), descriptor.manifestAuthenticationSalt);
    const SecretBytes plaintext = RecoveryVaultContractValidator::openSnapshot(package.snapshot, manifest, uvr.exposedView());
    return RecoveryVaultContractValidator::restoredRecords(plaintext.exposedView(), manifest, uvr.exposedView());
}

// Descriptor, manifest and snapshot failures share this sentence, so a test that expects it can't
// tell by the text alone which step refused.
inline constexpr const char* authFailed = "The recovery vault artifact failed authentication";
inline constexpr const char* noError = "<no error>";

// The sentence of the failure, "contract: " in front for a RecoveryContractError so that the
// error type is checked too.
inline std::string errorOf(const std::function<void()>& action) {
    // Handlers are tried from the top, so the general one has to stay last. Something thrown that
    // isn't a std::exception passes through to the test.
    try {
        action();
    } catch (const RecoveryVaultError& error) {
        return error.what();
    } catch (const RecoveryContractError& error) {
        return std::string("contract: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return noError;
}

}  // namespace vantle::RecoveryVaultFixture
