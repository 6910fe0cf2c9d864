/*
 * Seals a set of recoverable secrets into a new vault, or advances an existing vault by one
 * generation. Both builders check their inputs, lay out the secret plaintext, and share one
 * sealing path: the plaintext is encrypted under a data key, the data key is wrapped under a key
 * derived from the vault root, and an authenticated manifest names both. An authenticated
 * descriptor then points at that manifest as its head. Keys, salts and nonces come in from the
 * caller, so nothing here draws random bytes. Before returning, each builder runs its result
 * through the reader's own validator and compares the reopened plaintext with what it sealed.
 */
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace vantle {

namespace {

using Object = StrictJSONValue::Object;
using Array = StrictJSONValue::Array;

// The sizes are compared first, so equals is only reached with two buffers of the same length.
bool sameSecret(const SecretBytes& a, const SecretBytes& b) { return a.size() == b.size() && a.equals(b); }

// Snapshot plaintext writer
//
// The plaintext holds every restorable value in the clear. It is written straight into one
// SecretBytes of its exact size, worked out first, so the 64 MiB limit holds before any
// buffer is made and no copy of a value is left behind in memory that is never wiped. Every
// text in it is ASCII that needs no escape (identifiers, hex, base64url, fixed labels), and
// the keys stand in ascending order, so these bytes are the canonical encoding; the reader's
// check of every built generation would refuse them otherwise.

struct PlaintextRecord {
    // Written as its fixed label, which is why snapshotPlaintext does not pass it through
    // requirePlainText as it does the two ids below.
    RecoveryClassification classification;
    std::string recordId;
    std::string sourceId;
    // A borrowed view, so no second copy of the secret is made. Its owner, the caller's inventory
    // in firstGeneration or the restored records in nextGeneration, must stay alive until the
    // plaintext has been written.
    ByteView value;                                     // value form
    // Its presence selects the form that writePlaintext emits. When it is set, value is left empty
    // and is not read.
    std::optional<RecoverySaltedAEADBox> wrappedValue;  // wrapped form
};

// The guard that lets quoted write text as it stands. An empty text passes, because there is no
// character to fail the test.
void requirePlainText(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // char may be signed, so the range test is made on the unsigned byte. The first UTF-8 byte
        // of "é", 0xC3, is then 195 on every platform and falls outside the range.
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII from space to tilde, less the two characters that JSON must escape.
        // 0x7f, the delete character, is left out by the strict upper bound.
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    // Identifiers and labels never need an escape; anything else would not be canonical here.
    if (!plain) refuseVault("A recovery snapshot record is invalid or non-canonical");
}

// Adds the quotes and no escapes, so text that does not come from a fixed label must have passed
// requirePlainText first.
void quoted(SecretDocumentSink& sink, std::string_view text) {
    sink.put("\"");
    sink.put(text);
    sink.put("\"");
}

// Emits the document piece by piece with no whitespace. A key added later has to go in at its
// sorted place, at the top level, in a record and in the wrapped box alike, or the reader refuses
// the result as non-canonical.
void writePlaintext(SecretDocumentSink& sink, const std::string& vaultId, std::int64_t generation,
                    const std::vector<PlaintextRecord>& records) {
    sink.put("{\"generation\":");
    sink.integer(generation);
    sink.put(",\"records\":[");
    bool first = true;
    for (const PlaintextRecord& record : records) {
        // The comma goes before each record but the first, so no records at all gives "records":[]
        // and the last record has no trailing comma.
        if (!first) sink.put(",");
        first = false;
        sink.put("{\"classification\":");
        quoted(sink, rawValue(record.classification));
        sink.put(",\"recordId\":");
        quoted(sink, record.recordId);
        sink.put(",\"sourceId\":");
        quoted(sink, record.sourceId);
        // A record carries either wrappedValue or value, never both. Each stands last in its
        // record, since both names sort after sourceId.
        if (record.wrappedValue) {
            const RecoverySaltedAEADBox& box = *record.wrappedValue;
            sink.put(",\"wrappedValue\":{\"ciphertext\":\"");
            sink.base64(box.box().ciphertext(), Base64::urlUnpadded);
            sink.put("\",\"nonce\":\"");
            sink.base64(box.box().nonce(), Base64::urlUnpadded);
            sink.put("\",\"salt\":\"");
            sink.base64(box.salt(), Base64::urlUnpadded);
            sink.put("\",\"tag\":\"");
            sink.base64(box.box().tag(), Base64::urlUnpadded);
            // Two closing braces, one for the box and one for the record around it.
            sink.put("\"}}");
        } else {
            sink.put(",\"value\":\"");
            // Unpadded base64url turns every 3 bytes into 4 characters, so a 32-byte value takes
            // 43 characters here.
            sink.base64(record.value, Base64::urlUnpadded);
            sink.put("\"}");
        }
    }
    sink.put("],\"schemaVersion\":");
    quoted(sink, RecoveryVaultProfile::snapshotPlaintextSchema);
    sink.put(",\"vaultId\":");
    quoted(sink, vaultId);
    sink.put("}");
}

// Checks the ids before any writing starts, then hands the layout to the document writer with the
// size limit. The records are only borrowed, and the returned buffer holds the values in the
// clear, so it has to stay in SecretBytes.
SecretBytes snapshotPlaintext(const std::string& vaultId, std::int64_t generation, const std::vector<PlaintextRecord>& records) {
    requirePlainText(vaultId);
    for (const PlaintextRecord& record : records) {
        requirePlainText(record.recordId);
        requirePlainText(record.sourceId);
    }
    try {
        // The lambda only reads what it captures, so it produces the same bytes, and the same
        // length, however often it is run.
        return writeSecretDocument([&](SecretDocumentSink& sink) { writePlaintext(sink, vaultId, generation, records); },
                                   static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes));
    } catch (const SecretDocumentTooLarge&) {
        // The writer's own exception is turned into a vault refusal with a sentence, so callers
        // meet the same kind of error as for other unacceptable input.
        refuseVault("Recovery snapshot plaintext is oversized");
    }
}

// Shared steps

RecoverySaltedAEADBox wrapDEK(ByteView uvr, ByteView salt, ByteView nonce, ByteView dek, const std::string& vaultId,
                              std::int64_t generation, const std::optional<std::string>& parentDigest,
                              const std::string& classificationDigest, const std::string& inventoryDigest) {
    // The additional data ties the wrap to this generation, its parent and both digests. A wrap
    // moved into another generation's manifest would therefore fail to open, even under the same
    // vault root.
    const Bytes aad = RecoveryVaultCanonical::snapshotDEKWrapAAD(vaultId, generation, parentDigest, classificationDigest, inventoryDigest);
    const SecretBytes key = RecoveryVaultCrypto::snapshotDEKWrapKey(uvr, salt, vaultId, generation);
    // The salt is kept beside the box because a reader needs it to derive the same wrap key from
    // the vault root.
    return RecoverySaltedAEADBox(RecoveryVaultCrypto::seal(dek, key.exposedView(), nonce, aad), Bytes(salt.begin(), salt.end()));
}

// The manifest's pointer to its snapshot. The path is derived from the generation and the digest,
// so it cannot be chosen separately from the content it names.
Object snapshotReference(const Bytes& snapshot, const std::string& digest, std::int64_t generation) {
    Object reference;
    // This is the length of the sealed form, not of the plaintext. The framing adds 44 bytes, so
    // 1000 bytes of plaintext are recorded as 1044.
    reference.emplace("byteCount", StrictJSONValue(static_cast<std::int64_t>(snapshot.size())));
    reference.emplace("digest", StrictJSONValue(digest));
    reference.emplace("path", StrictJSONValue(RecoveryVaultProfile::snapshotPath(generation, digest)));
    return reference;
}

// Adds `key` holding the HMAC, under `authenticationKey`, of the canonical bytes of the object
// without it, and returns the canonical bytes of the whole.
Bytes authenticated(Object object, std::string_view key, ByteView authenticationKey) {
    // The object is copied here because it is extended below. The code must cover the bytes
    // without the authenticator, since a reader has to remove that member before it can compute
    // the same HMAC.
    const Bytes message = RecoveryJSON::canonicalData(StrictJSONValue(object));
    const Bytes code = RecoveryVaultCrypto::authenticate(message, authenticationKey);
    object.emplace(std::string(key), StrictJSONValue(Base64URL::encode(code)));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// What binds a generation's snapshot, data-key wrap and manifest together: the same members for
// the first generation and every one after it, the first one without a parent.
struct GenerationHeader {
    // The reference members are borrowed, so the objects behind them must outlive the header. Both
    // builders create it only for the length of the sealGeneration call.
    const std::string& vaultId;
    std::int64_t generation;
    std::int64_t createdAt;
    const std::string& classificationDigest;
    const StrictJSONValue& inventory;
    const std::string& inventoryDigest;
    // Holds no value for generation 1. Later generations carry the digest of the manifest they
    // were built from, which chains them together.
    const std::optional<std::string>& parentManifestDigest;
    const std::string& writerKeyId;
};

// The manifest's canonical bytes, authenticated under the vault root's manifest key.
Bytes authenticatedManifest(const GenerationHeader& header, const RecoverySaltedAEADBox& dekWrap, const Bytes& snapshot,
                            const std::string& snapshotDigest, const Bytes& snapshotAAD, ByteView uvr,
                            ByteView manifestAuthenticationSalt) {
    Object manifestObject;
    manifestObject.emplace("algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm));
    manifestObject.emplace("classificationDigest", StrictJSONValue(header.classificationDigest));
    manifestObject.emplace("createdAt", StrictJSONValue(header.createdAt));
    manifestObject.emplace("dekWrap", dekWrap.json());
    manifestObject.emplace("generation", StrictJSONValue(header.generation));
    // The inventory goes in as the same value whose canonical bytes gave inventoryDigest.
    // Rebuilding or reordering the rows here would break their agreement.
    manifestObject.emplace("inventory", header.inventory);
    manifestObject.emplace("inventoryDigest", StrictJSONValue(header.inventoryDigest));
    // The member is always written, as null for the first generation, rather than left out when
    // there is no parent.
    manifestObject.emplace("parentManifestDigest",
                           header.parentManifestDigest ? StrictJSONValue(*header.parentManifestDigest) : StrictJSONValue(nullptr));
    manifestObject.emplace("schemaVersion", StrictJSONValue(RecoveryVaultProfile::manifestSchema));
    manifestObject.emplace("snapshot", StrictJSONValue(snapshotReference(snapshot, snapshotDigest, header.generation)));
    // Only the digest of the additional data is recorded. The document itself can be rebuilt from
    // the header's fields, all of which are in this manifest.
    manifestObject.emplace("snapshotAadDigest", StrictJSONValue(RecoveryVaultCrypto::digest(snapshotAAD)));
    manifestObject.emplace("vaultId", StrictJSONValue(header.vaultId));
    manifestObject.emplace("writerKeyId", StrictJSONValue(header.writerKeyId));
    // The key is derived from the vault root, so whoever holds that root can check the manifest
    // without the personal recovery root.
    const SecretBytes key = RecoveryVaultCrypto::manifestAuthenticationKey(uvr, manifestAuthenticationSalt, header.vaultId);
    return authenticated(std::move(manifestObject), "manifestAuthenticator", key.exposedView());
}

// The data key of one generation and the nonces and salt it is sealed and wrapped with.
struct GenerationKeys {
    // All four are views into the caller's secrets. AES-GCM requires that a nonce is never used
    // twice under one key, so the caller has to supply fresh values for every generation.
    ByteView snapshotDEK;
    ByteView snapshotNonce;
    ByteView snapshotDEKWrapSalt;
    ByteView snapshotDEKWrapNonce;
};

struct SealedGeneration {
    Bytes snapshot;
    Bytes manifest;
    // Taken over the finished manifest. The descriptor's head stores it, and the next generation
    // records it as its parent digest.
    std::string manifestDigest;
};

// The steps every generation is sealed by, the first and each one after it alike: the snapshot
// under its data key with the header as additional data, the data key wrapped under the vault
// root, and the manifest naming both, authenticated under the vault root's manifest key.
SealedGeneration sealGeneration(const GenerationHeader& header, const SecretBytes& plaintext, const GenerationKeys& keys, ByteView uvr,
                                ByteView manifestAuthenticationSalt) {
    // The order below is forced by what depends on what: the snapshot needs its additional data,
    // the manifest needs the snapshot's digest and the wrapped data key, and the manifest digest
    // needs the finished manifest.
    const Bytes snapshotAAD =
        RecoveryVaultCanonical::snapshotAAD(header.vaultId, header.generation, header.parentManifestDigest, header.classificationDigest,
                                            header.inventoryDigest, header.createdAt, header.writerKeyId);
    Bytes snapshot = RecoverySnapshotBinary::seal(plaintext.exposedView(), keys.snapshotDEK, keys.snapshotNonce, snapshotAAD);
    // The digest covers the whole sealed form, framing and tag included, so a reader can compare
    // it before any decryption.
    const std::string snapshotDigest = RecoveryVaultCrypto::digest(snapshot);
    const RecoverySaltedAEADBox dekWrap =
        wrapDEK(uvr, keys.snapshotDEKWrapSalt, keys.snapshotDEKWrapNonce, keys.snapshotDEK, header.vaultId, header.generation,
                header.parentManifestDigest, header.classificationDigest, header.inventoryDigest);
    Bytes manifest = authenticatedManifest(header, dekWrap, snapshot, snapshotDigest, snapshotAAD, uvr, manifestAuthenticationSalt);
    // Computed after the authenticator has been added, so the authenticator is part of what the
    // digest fixes.
    std::string manifestDigest = RecoveryVaultCrypto::digest(manifest);
    return SealedGeneration{std::move(snapshot), std::move(manifest), std::move(manifestDigest)};
}

// The last step of every generation: it is read back as a reader would, its descriptor naming
// it as the head and its snapshot giving back the very plaintext sealed. Throws
// authenticationFailed, or the reader's own refusal, otherwise.
void requireReadsBack(const Bytes& descriptor, const SealedGeneration& sealed, std::int64_t generation, const SecretBytes& plaintext,
                      ByteView uvr) {
    // The manifest salt used next comes from the descriptor just read, not from the builder's
    // inputs, so a wrong salt written there shows up now and not at the first restore.
    const RecoveryVaultDescriptorArtifact readDescriptor = RecoveryVaultContractValidator::authenticatedDescriptor(descriptor, uvr);
    const RecoveryVaultManifestArtifact readManifest =
        RecoveryVaultContractValidator::authenticatedManifest(sealed.manifest, uvr, readDescriptor.manifestAuthenticationSalt);
    // The two authenticators vouch for each document on its own. This comparison ties them
    // together: the head must name this generation and exactly these manifest bytes.
    if (readDescriptor.currentHead.generation != generation || readDescriptor.currentHead.manifestDigest != sealed.manifestDigest) {
        throw RecoveryVaultError::authenticationFailed();
    }
    const SecretBytes reopened = RecoveryVaultContractValidator::openSnapshot(sealed.snapshot, readManifest, uvr);
    if (!sameSecret(reopened, plaintext)) throw RecoveryVaultError::authenticationFailed();
}

}  // namespace

// Records

bool RecoveryVaultInventoryInput::operator==(const RecoveryVaultInventoryInput& other) const {
    // Source ids are compared in NFC, so "é" as one code point and as "e" with a combining accent
    // count as the same id.
    if (Unicode::compareNFCScalars(sourceId, other.sourceId) != 0) return false;
    // An input without a value differs from one with an empty value. Past this line either both
    // have a value or neither has.
    if (value.has_value() != other.value.has_value()) return false;
    return !value || sameSecret(*value, *other.value);
}

// Wipes the two roots and the data key in place. The salts and nonces stay, as they are written
// into the vault's documents anyway. The buffers keep their length, so build the generation before
// calling this, not after.
void RecoveryVaultFirstGenerationSecrets::scrubRootsAndDEK() noexcept {
    wipeBytes(prr.data(), prr.size());
    wipeBytes(uvr.data(), uvr.size());
    wipeBytes(snapshotDEK.data(), snapshotDEK.size());
}

bool RecoveryVaultFirstGenerationSecrets::operator==(const RecoveryVaultFirstGenerationSecrets& other) const {
    // Key material goes through sameSecret. Salts and nonces, which the built documents carry
    // openly, use plain equality.
    return sameSecret(prr, other.prr) && sameSecret(uvr, other.uvr) && personalKdfSalt == other.personalKdfSalt &&
           manifestAuthenticationSalt == other.manifestAuthenticationSalt && headAuthenticationSalt == other.headAuthenticationSalt &&
           replicaDomainSalt == other.replicaDomainSalt && snapshotDEKWrapSalt == other.snapshotDEKWrapSalt &&
           sameSecret(snapshotDEK, other.snapshotDEK) && uvrWrapNonce == other.uvrWrapNonce &&
           snapshotDEKWrapNonce == other.snapshotDEKWrapNonce && snapshotNonce == other.snapshotNonce;
}

// Only the data key is held here to be wiped. The vault root reaches nextGeneration as a separate
// view and remains its owner's to wipe.
void RecoveryVaultNextGenerationSecrets::scrubDEK() noexcept { wipeBytes(snapshotDEK.data(), snapshotDEK.size()); }

bool RecoveryVaultNextGenerationSecrets::operator==(const RecoveryVaultNextGenerationSecrets& other) const {
    return snapshotDEKWrapSalt == other.snapshotDEKWrapSalt && sameSecret(snapshotDEK, other.snapshotDEK) &&
           snapshotDEKWrapNonce == other.snapshotDEKWrapNonce && snapshotNonce == other.snapshotNonce &&
           offlineAuthorityWraps == other.offlineAuthorityWraps;
}

// Pairs the one descriptor with the last generation, so the list must run from oldest to newest.
// No key is used and the head is not compared here; nextGeneration makes that check when it is
// given the package.
std::optional<RecoveryVaultGenerationPackage> RecoveryVaultPortableArchive::currentGenerationPackage() const {
    if (generations.empty()) return std::nullopt;
    return RecoveryVaultGenerationPackage{descriptor, generations.back().manifest, generations.back().snapshot};
}

bool RecoveryVaultFirstGeneration::operator==(const RecoveryVaultFirstGeneration& other) const {
    // The plaintext is secret, so it is compared through sameSecret, while the package and head
    // use their own equality.
    return package == other.package && head == other.head && sameSecret(snapshotPlaintext, other.snapshotPlaintext);
}

bool RecoveryVaultNextGeneration::operator==(const RecoveryVaultNextGeneration& other) const {
    return package == other.package && head == other.head && sameSecret(snapshotPlaintext, other.snapshotPlaintext);
}

// Builder

namespace RecoveryVaultBuilder {

// Builds generation 1 in dependency order: rows and records from the inventory, then the sealed
// snapshot and manifest, then the wrapped vault root and replicas, and last the descriptor that
// refers to them all. The result depends only on the arguments and the classification catalog. The
// secrets are not wiped here; the caller does that with scrubRootsAndDEK.
RecoveryVaultFirstGeneration firstGeneration(const std::string& vaultId, std::int64_t createdAt, const std::string& writerKeyId,
                                             const std::vector<RecoveryVaultInventoryInput>& inventory,
                                             const std::vector<RecoveryReplicaDomainInput>& replicaDomains,
                                             const RecoveryVaultFirstGenerationSecrets& secrets) {
    constexpr std::int64_t generation = 1;
    const std::optional<std::string> noParent;

    // 1. Inputs.
    {
        constexpr const char* inputsSentence = "First-generation recovery inputs are invalid";
        if (!RecoveryVaultProfile::validateVaultId(vaultId) || !RecoveryVaultProfile::validateKeyId(writerKeyId))
            refuseVault(inputsSentence);
        // The replica step below reads exactly indices 0 and 1, so the count must be settled here.
        // Two equal domains would not be two separate places.
        if (replicaDomains.size() != 2 || replicaDomains[0] == replicaDomains[1]) refuseVault(inputsSentence);
        // Ascending without repeats is each source id strictly above the one before it.
        for (std::size_t i = 1; i < inventory.size(); ++i) {
            // With "a", "b", "b" the last pair fails, because "b" is not less than itself. An
            // empty inventory or a single item never enters the loop and passes.
            if (!Unicode::nfcScalarsLess(inventory[i - 1].sourceId, inventory[i].sourceId)) refuseVault(inputsSentence);
        }
        // Only lengths are tested here. The salts are checked by the key derivations that use
        // them, which refuse with their own sentence.
        if (secrets.prr.size() != 32 || secrets.uvr.size() != 32 || secrets.snapshotDEK.size() != 32 || secrets.uvrWrapNonce.size() != 12 ||
            secrets.snapshotDEKWrapNonce.size() != 12 || secrets.snapshotNonce.size() != 12) {
            refuseVault(inputsSentence);
        }
    }

    // 2. Classification, rows and records.
    Array rows;
    std::vector<PlaintextRecord> records;
    for (const RecoveryVaultInventoryInput& item : inventory) {
        // The classification is looked up in the catalog and not taken from the caller, so an
        // input cannot choose how its own source is treated.
        const RecoverySourceDeclaration declaration = RecoveryClassificationCatalog::declaration(item.sourceId);
        const RecoveryClassification classification = declaration.classification();
        // The vault id is part of the hash, so one source has different record ids in different
        // vaults.
        std::string recordId = RecoveryVaultCrypto::recordId(vaultId, item.sourceId);

        Object row;
        row.emplace("classification", StrictJSONValue(rawValue(classification)));
        row.emplace("contentDisposition", StrictJSONValue(contentDisposition(classification)));
        row.emplace("recordId", StrictJSONValue(recordId));
        row.emplace("sourceId", StrictJSONValue(item.sourceId));
        // Each item gets a row, even when it adds no record below. The manifest thus also lists
        // sources whose content is not in the snapshot.
        rows.emplace_back(std::move(row));

        // There is no default, so a compiler can point out a classification that was added without
        // a case.
        switch (classification) {
        case RecoveryClassification::rewrapOnRestore:
        case RecoveryClassification::projectRootAuthorized:
            // This bounds the raw bytes only. A value of 50331648 bytes passes here, but its
            // base64url text alone takes 67108864 bytes, so with the surrounding JSON the
            // plaintext is refused later as oversized.
            if (!item.value || item.value->empty() ||
                item.value->size() > static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes)) {
                refuseVault("A restorable recovery source is missing bounded value bytes");
            }
            // recordId can be moved only now, because the row above needed it first. The value
            // stays a view into the caller's inventory.
            records.push_back(PlaintextRecord{classification, std::move(recordId), item.sourceId, item.value->exposedView(), std::nullopt});
            break;
        // Refused whether or not a value is present: such a record needs a break-glass wrap, and
        // this builder takes no parameters for one.
        case RecoveryClassification::offlineAuthorityWrapped: refuseVault("Offline authority input requires the typed break-glass builder");
        case RecoveryClassification::deviceBoundNonExportable:
        case RecoveryClassification::projectSharedExternal:
        case RecoveryClassification::issuerRotateOnly:
        case RecoveryClassification::forbidRecovery:
            if (item.value) refuseVault("This recovery classification may not carry value bytes");
            break;
        }
    }

    // 3. Digests.
    const StrictJSONValue inventoryValue(std::move(rows));
    // Taken over the canonical bytes of the rows in inventory order. Later generations copy both
    // the rows and this digest from their parent.
    const std::string inventoryDigest = RecoveryVaultCrypto::digest(RecoveryJSON::canonicalData(inventoryValue));
    const std::string classificationDigest = RecoveryClassificationCatalog::document().digest();

    // 4-5. Plaintext.
    SecretBytes plaintext = snapshotPlaintext(vaultId, generation, records);

    // 6-9. Snapshot, data-key wrap and manifest.
    SealedGeneration sealed = sealGeneration(
        GenerationHeader{vaultId, generation, createdAt, classificationDigest, inventoryValue, inventoryDigest, noParent, writerKeyId},
        plaintext,
        GenerationKeys{secrets.snapshotDEK.exposedView(), secrets.snapshotNonce, secrets.snapshotDEKWrapSalt, secrets.snapshotDEKWrapNonce},
        secrets.uvr.exposedView(), secrets.manifestAuthenticationSalt);

    // 10. The vault root, wrapped for the personal recovery root.
    const Bytes uvrAAD = RecoveryVaultCanonical::uvrWrapAAD(vaultId, createdAt, secrets.personalKdfSalt);
    // The lambda limits the key's lifetime to this one sealing, so it is wiped before the rest of
    // the descriptor is built. This box is the link from the personal root to the vault root, from
    // which the other keys are derived.
    AeadBox wrappedUVR = [&] {
        const SecretBytes kek = RecoveryVaultCrypto::personalKEK(secrets.prr.exposedView(), secrets.personalKdfSalt, vaultId);
        return RecoveryVaultCrypto::seal(secrets.uvr.exposedView(), kek.exposedView(), secrets.uvrWrapNonce, uvrAAD);
    }();

    // 11. Replicas, "replica-a" for the first domain given.
    Array replicas;
    {
        const SecretBytes domainKey = RecoveryVaultCrypto::replicaDomainKey(secrets.uvr.exposedView(), secrets.replicaDomainSalt, vaultId);
        constexpr std::string_view roles[] = {"replica-a", "replica-b"};
        // Position decides the role, so passing the same two domains in the other order swaps
        // replica-a and replica-b.
        for (std::size_t index = 0; index < 2; ++index) {
            Object replica;
            replica.emplace("domainKind", StrictJSONValue(rawValue(replicaDomains[index].kind)));
            // The raw domain never reaches the descriptor, only its HMAC. The key depends on this
            // vault's root, salt and id, so the same volume gets a different identifier in another
            // vault.
            replica.emplace("replicaDomainId", StrictJSONValue(RecoveryVaultCrypto::replicaDomainId(replicaDomains[index].rawDomain,
                                                                                                    domainKey.exposedView())));
            replica.emplace("role", StrictJSONValue(roles[index]));
            replicas.emplace_back(std::move(replica));
        }
    }

    // 12-13. Descriptor.
    Object head;
    head.emplace("generation", StrictJSONValue(generation));
    head.emplace("manifestDigest", StrictJSONValue(sealed.manifestDigest));
    Object descriptorObject;
    descriptorObject.emplace("algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm));
    descriptorObject.emplace("createdAt", StrictJSONValue(createdAt));
    descriptorObject.emplace("currentHead", StrictJSONValue(std::move(head)));
    // Revisions start at 1 alongside generation 1; nextGeneration raises both.
    descriptorObject.emplace("descriptorRevision", StrictJSONValue(std::int64_t{1}));
    descriptorObject.emplace("headAuthSalt", StrictJSONValue(Base64URL::encode(secrets.headAuthenticationSalt)));
    // The salts are stored in the clear because a reader needs them before it can derive any key.
    // Each 32-byte salt becomes 43 characters.
    descriptorObject.emplace("manifestAuthSalt", StrictJSONValue(Base64URL::encode(secrets.manifestAuthenticationSalt)));
    descriptorObject.emplace("personalKdfSalt", StrictJSONValue(Base64URL::encode(secrets.personalKdfSalt)));
    descriptorObject.emplace("replicaDomainSalt", StrictJSONValue(Base64URL::encode(secrets.replicaDomainSalt)));
    descriptorObject.emplace("replicas", StrictJSONValue(std::move(replicas)));
    descriptorObject.emplace("schemaVersion", StrictJSONValue(RecoveryVaultProfile::schemaVersion));
    descriptorObject.emplace("vaultId", StrictJSONValue(vaultId));
    descriptorObject.emplace("wrappedUVR", RecoveryVaultCrypto::boxJSON(wrappedUVR));
    Bytes descriptor;
    {
        const SecretBytes key =
            RecoveryVaultCrypto::headAuthenticationKey(secrets.uvr.exposedView(), secrets.headAuthenticationSalt, vaultId);
        // Runs once all other members are in place, so the authenticator also covers the replicas,
        // the salts and the wrapped vault root.
        descriptor = authenticated(std::move(descriptorObject), "headAuthenticator", key.exposedView());
    }

    // 14. Read it back as a reader would.
    requireReadsBack(descriptor, sealed, generation, plaintext, secrets.uvr.exposedView());

    return RecoveryVaultFirstGeneration{
        .package = RecoveryVaultGenerationPackage{std::move(descriptor), std::move(sealed.manifest), std::move(sealed.snapshot)},
        .head = RecoveryVaultHead{generation, sealed.manifestDigest},
        .snapshotPlaintext = std::move(plaintext),
    };
}

// Builds the successor of an existing package: authenticates and opens the parent, carries its
// inventory and values over, and seals them under a new data key. It needs the vault root but not
// the personal recovery root, since the wrapped root in the descriptor is kept as it is. Sources
// cannot be added or dropped here.
RecoveryVaultNextGeneration nextGeneration(const RecoveryVaultGenerationPackage& after, ByteView uvr, std::int64_t createdAt,
                                           const std::string& writerKeyId, const RecoveryVaultNextGenerationSecrets& secrets) {
    // 1. Inputs.
    if (uvr.size() != 32 || !RecoveryVaultProfile::validateKeyId(writerKeyId) || secrets.snapshotDEK.size() != 32 ||
        !RecoveryVaultCrypto::detail::validSalt(secrets.snapshotDEKWrapSalt) || secrets.snapshotDEKWrapNonce.size() != 12 ||
        secrets.snapshotNonce.size() != 12) {
        refuseVault("Next-generation recovery inputs are invalid");
    }

    // 2. The parent must be authentic.
    const RecoveryVaultDescriptorArtifact parentDescriptor = RecoveryVaultContractValidator::authenticatedDescriptor(after.descriptor, uvr);
    // The salt comes from the descriptor, so the descriptor has to be authenticated first.
    const RecoveryVaultManifestArtifact parentManifest =
        RecoveryVaultContractValidator::authenticatedManifest(after.manifest, uvr, parentDescriptor.manifestAuthenticationSalt);

    // 3. ... current, and able to advance.
    constexpr std::int64_t lastAdvanceable = RecoveryVaultProfile::maximumGeneration - 1;
    // The last two tests leave room for the increment. A parent at 9007199254740990 can still
    // advance to the maximum of 9007199254740991, while a parent already at the maximum is
    // refused.
    if (parentDescriptor.vaultId != parentManifest.vaultId || parentDescriptor.currentHead.generation != parentManifest.generation ||
        parentDescriptor.currentHead.manifestDigest != parentManifest.digest || parentManifest.generation > lastAdvanceable ||
        parentDescriptor.descriptorRevision > lastAdvanceable) {
        refuseVault("The recovery parent package is not current");
    }

    // 4. Open it.
    std::vector<RecoveryVaultRestoredRecord> restored;
    {
        // The inner block wipes the parent's full plaintext as soon as the records are out. Each
        // restored record holds its value in its own SecretBytes.
        const SecretBytes parentPlaintext = RecoveryVaultContractValidator::openSnapshot(after.snapshot, parentManifest, uvr);
        restored = RecoveryVaultContractValidator::restoredRecords(parentPlaintext.exposedView(), parentManifest, uvr);
    }

    // 5. The parent's inventory, carried forward unchanged.
    const StrictJSONValue parentManifestValue =
        RecoveryJSON::parseCanonical(parentManifest.canonicalData, RecoveryVaultProfile::maximumManifestBytes);
    // Taken from the parsed manifest and not rebuilt from the artifact's fields, so its canonical
    // bytes still match the parent's inventoryDigest. The manifest passed validation above, so the
    // member is there.
    const StrictJSONValue inventoryValue = parentManifestValue.object()->at("inventory");

    // 6. One set of wrap parameters per offline-authority record, no more and no fewer.
    {
        std::set<std::string> offlineSources;
        for (const RecoveryVaultRestoredRecord& record : restored) {
            if (record.classification == RecoveryClassification::offlineAuthorityWrapped) offlineSources.insert(record.sourceId);
        }
        // Comparing whole sets catches both directions. If the parent has one offline source "x",
        // then giving no parameters is refused, and so is giving them for "x" and "y".
        std::set<std::string> parameterSources;
        for (const auto& [sourceId, parameters] : secrets.offlineAuthorityWraps) parameterSources.insert(sourceId);
        if (offlineSources != parameterSources) refuseVault("Offline recovery authority wrap inputs are incomplete");
    }

    // 7.
    const std::int64_t generation = parentManifest.generation + 1;
    const std::string& vaultId = parentManifest.vaultId;
    // Kept as a named optional because the generation header only refers to it.
    const std::optional<std::string> parentDigest = parentManifest.digest;

    // 8. Records, in the parent's order.
    std::vector<PlaintextRecord> records;
    records.reserve(restored.size());
    for (const RecoveryVaultRestoredRecord& record : restored) {
        switch (record.classification) {
        case RecoveryClassification::rewrapOnRestore:
        case RecoveryClassification::projectRootAuthorized:
            // The value is a view into restored, so that vector must stay alive and unchanged
            // until the plaintext is written.
            records.push_back(
                PlaintextRecord{record.classification, record.recordId, record.sourceId, record.value.exposedView(), std::nullopt});
            break;
        case RecoveryClassification::offlineAuthorityWrapped: {
            constexpr const char* wrapSentence = "Offline recovery authority wrap inputs are invalid";
            const auto found = secrets.offlineAuthorityWraps.find(record.sourceId);
            // Step 6 matched only the source names. The value's length and the salt and nonce
            // supplied for it are checked here, before a key is derived.
            if (record.value.size() != 32 || found == secrets.offlineAuthorityWraps.end() ||
                !RecoveryVaultCrypto::detail::validSalt(found->second.salt) || found->second.nonce.size() != 12) {
                refuseVault(wrapSentence);
            }
            const RecoveryVaultOfflineAuthorityWrapParameters& parameters = found->second;
            // The new generation number goes into both the key and the additional data. The
            // parent's box could therefore not be copied over: a wrap made for generation 4 does
            // not open as generation 5, so the value is sealed again.
            const SecretBytes key = RecoveryVaultCrypto::breakGlassWrapKey(uvr, parameters.salt, vaultId, record.recordId, generation);
            const Bytes aad = RecoveryVaultCanonical::breakGlassWrapAAD(vaultId, generation, record.recordId, record.sourceId);
            RecoverySaltedAEADBox box(RecoveryVaultCrypto::seal(record.value.exposedView(), key.exposedView(), parameters.nonce, aad),
                                      parameters.salt);
            // The plain value is passed as an empty view, so an offline authority is written only
            // in its wrapped form, even inside the encrypted snapshot.
            records.push_back(PlaintextRecord{record.classification, record.recordId, record.sourceId, ByteView(), std::move(box)});
            break;
        }
        case RecoveryClassification::deviceBoundNonExportable:
        case RecoveryClassification::projectSharedExternal:
        case RecoveryClassification::issuerRotateOnly:
        // These classifications have no value to carry forward, so meeting one among the restored
        // records stops the build.
        case RecoveryClassification::forbidRecovery: refuseVault("A non-restorable recovery record reached generation advancement");
        }
    }

    // 9. Plaintext.
    SecretBytes plaintext = snapshotPlaintext(vaultId, generation, records);

    // 10-13. Snapshot, data-key wrap and manifest.
    SealedGeneration sealed = sealGeneration(
        GenerationHeader{vaultId, generation, createdAt, parentManifest.classificationDigest, inventoryValue,
                         parentManifest.inventoryDigest, parentDigest, writerKeyId},
        plaintext,
        GenerationKeys{secrets.snapshotDEK.exposedView(), secrets.snapshotNonce, secrets.snapshotDEKWrapSalt, secrets.snapshotDEKWrapNonce},
        uvr, parentDescriptor.manifestAuthenticationSalt);

    // 14. Descriptor: only the head, the revision and the authenticator change.
    const StrictJSONValue parentDescriptorValue =
        RecoveryJSON::parseCanonical(after.descriptor, RecoveryVaultProfile::maximumDescriptorBytes);
    // A copy of the parent's members. createdAt, the personal salt and the wrapped vault root must
    // stay as they are, because the wrap's additional data is rebuilt from the first two.
    Object descriptorObject = *parentDescriptorValue.object();
    Object head;
    head.emplace("generation", StrictJSONValue(generation));
    head.emplace("manifestDigest", StrictJSONValue(sealed.manifestDigest));
    descriptorObject.insert_or_assign("currentHead", StrictJSONValue(std::move(head)));
    // The revision always rises above the parent's and never falls below the generation. Parent
    // revision 7 at generation 4 gives max(8, 5) = 8, and parent revision 2 at generation 5 gives
    // max(3, 6) = 6.
    descriptorObject.insert_or_assign("descriptorRevision", StrictJSONValue(std::max(parentDescriptor.descriptorRevision + 1, generation)));
    // The parent's authenticator must go before the new one is computed. Otherwise it would be
    // part of the authenticated message, and a reader, who leaves that member out, would get a
    // different code.
    descriptorObject.erase("headAuthenticator");
    Bytes descriptor;
    {
        // The head salt is carried over from the parent, so the same key authenticates the
        // descriptor in every generation of the vault.
        const SecretBytes key = RecoveryVaultCrypto::headAuthenticationKey(uvr, parentDescriptor.headAuthenticationSalt, vaultId);
        descriptor = authenticated(std::move(descriptorObject), "headAuthenticator", key.exposedView());
    }

    // 15. Read it back as a reader would.
    requireReadsBack(descriptor, sealed, generation, plaintext, uvr);

    // The documents are moved out only after the read-back has passed. The plaintext goes with
    // them as SecretBytes and is still secret in the caller's hands.
    return RecoveryVaultNextGeneration{
        .package = RecoveryVaultGenerationPackage{std::move(descriptor), std::move(sealed.manifest), std::move(sealed.snapshot)},
        .head = RecoveryVaultHead{generation, sealed.manifestDigest},
        .snapshotPlaintext = std::move(plaintext),
    };
}

}  // namespace RecoveryVaultBuilder

}  // namespace vantle
