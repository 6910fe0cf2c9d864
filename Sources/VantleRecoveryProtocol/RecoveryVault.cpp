/*
 * Checks, authenticates and opens the three documents of a recovery vault: descriptor, manifest
 * and sealed snapshot. Reading follows a chain: the personal recovery root unwraps the UVR held in
 * the descriptor, the UVR yields the keys that authenticate descriptor and manifest, and it also
 * unwraps the key that opens the snapshot. Shape checks run before a document's members are used
 * and hand back the parsed document, so later steps dereference members without testing them
 * again. A wrong shape is refused with a sentence, while a failed authenticator or snapshot
 * decryption is reported as authenticationFailed. No state is kept between calls.
 */
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

namespace vantle {

namespace {

using Object = StrictJSONValue::Object;
using Array = StrictJSONValue::Array;

// Starts the info text of the key derivations and the input of the record id hash; a label such as
// "head-auth|" follows and separates the purposes. Changing the prefix or a label changes the
// derived keys and record ids, so existing vaults would no longer open.
constexpr std::string_view infoPrefix = "vantle.recovery-vault.v1|";

// A fixed ASCII prefix followed by exactly `digits` lower-case hex digits.
bool hasPrefixAndHex(std::string_view text, std::string_view prefix, std::size_t digits) noexcept {
    // The exact length is tested first, so the digit scan below covers exactly the wanted count.
    // For "rec_" with 32 digits the text must be 36 characters long; upper-case hex is refused,
    // which leaves one spelling for an identifier.
    if (text.size() != prefix.size() + digits || !text.starts_with(prefix)) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), Hex::isLowerDigit);
}

bool isRecordIdForm(std::string_view text) noexcept { return hasPrefixAndHex(text, "rec_", 32); }

// The limit itself is excluded, zero is admitted.
bool validCreatedAt(std::int64_t createdAt) noexcept { return createdAt >= 0 && createdAt < RecoveryVaultProfile::createdAtLimit; }

std::string decimal(std::int64_t value) { return std::to_string(value); }

// A missing parent becomes an explicit JSON null instead of an absent member, so the additional
// data has the same member names for the first generation as for later ones.
StrictJSONValue optionalDigestValue(const std::optional<std::string>& digest) {
    return digest ? StrictJSONValue(*digest) : StrictJSONValue(nullptr);
}

// The snapshotAAD and snapshotDEKWrapAAD checks 1 to 4.
bool validSnapshotBinding(std::string_view vaultId, std::int64_t generation, const std::optional<std::string>& parentManifestDigest,
                          std::string_view classificationDigest, std::string_view inventoryDigest) noexcept {
    if (!RecoveryVaultProfile::validateVaultId(vaultId)) return false;
    if (!RecoveryVaultProfile::validateGeneration(generation)) return false;
    // Generation 1 starts the chain and must not name a parent; from generation 2 on a well-formed
    // parent digest is required. Generation 1 with a parent and generation 2 without one are both
    // refused.
    if (generation == 1) {
        if (parentManifestDigest) return false;
    } else if (!parentManifestDigest || !RecoveryVaultProfile::validateDigest(*parentManifestDigest)) {
        return false;
    }
    return RecoveryVaultProfile::validateDigest(classificationDigest) && RecoveryVaultProfile::validateDigest(inventoryDigest);
}

// Common gate of the derivations that report bad input with a single sentence. The generation is
// passed just for its range check; a caller that binds it has already written it into `info`.
SecretBytes deriveChecked(ByteView key, ByteView salt, std::string_view vaultId, std::optional<std::int64_t> generation,
                          const char* sentence, std::string info) {
    if (key.size() != RecoveryVaultCrypto::keyByteCount) refuseVault(sentence);
    if (!RecoveryVaultCrypto::detail::validSalt(salt)) refuseVault(sentence);
    if (!RecoveryVaultProfile::validateVaultId(vaultId)) refuseVault(sentence);
    if (generation && !RecoveryVaultProfile::validateGeneration(*generation)) refuseVault(sentence);
    return RecoveryVaultCrypto::detail::derive(key, salt, info);
}

// Shared by the derivations that start from the UVR; personalKEK has its own sentence because it
// starts from the personal recovery root.
constexpr const char* kdfSentence = "Recovery KDF input is invalid";

// Field readers shared by every check

const Object& exactObject(const StrictJSONValue& value, std::span<const std::string_view> keys) {
    // Equal member count plus presence of the listed keys means exactly those members, provided
    // the list has no duplicates. With three keys listed, a fourth member fails the count and a
    // misspelt one fails the lookup. The result refers into `value`, which must outlive it.
    const Object* object = value.object();
    if (object == nullptr || object->size() != keys.size()) refuseVault("A recovery object has missing or unknown fields");
    for (std::string_view key : keys) {
        if (object->find(key) == object->end()) refuseVault("A recovery object has missing or unknown fields");
    }
    return *object;
}

// Lets call sites write the keys in braces. The span refers to the caller's temporary list, which
// lasts until the call is over.
const Object& exactObject(const StrictJSONValue& value, std::initializer_list<std::string_view> keys) {
    return exactObject(value, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// The returned reference lives as long as the object. A missing member and one of the wrong type
// get different sentences, the second from the typed readers below.
const StrictJSONValue& requiredMember(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) refuseVault("A recovery field is missing");
    return found->second;
}

const StrictJSONText& text(const Object& object, std::string_view key) {
    const StrictJSONText* value = requiredMember(object, key).string();
    if (value == nullptr) refuseVault("A recovery field has the wrong type");
    return *value;
}

std::int64_t integer(const Object& object, std::string_view key) {
    const std::optional<std::int64_t> value = requiredMember(object, key).integer();
    if (!value) refuseVault("A recovery field has the wrong type");
    return *value;
}

// Null gives nothing, but the member itself must be there: leaving it out is refused, not read as
// null.
std::optional<std::string> optionalText(const Object& object, std::string_view key) {
    const StrictJSONValue& value = requiredMember(object, key);
    if (value.isNull()) return std::nullopt;
    if (value.string() == nullptr) refuseVault("A recovery field has the wrong type");
    return *value.string();
}

// The bytes of a base64url string of exactly `count` bytes (or of at least one byte when no
// count is given), or nothing. Never fails.
std::optional<Bytes> decode(const Object& object, std::string_view key, std::optional<std::size_t> count) {
    // A missing member, a non-string, bad base64url and a wrong length all give the same empty
    // result, so the caller can refuse with the sentence that fits its own document.
    const auto found = object.find(key);
    if (found == object.end() || found->second.string() == nullptr) return std::nullopt;
    return Base64URL::decode(*found->second.string(), count);
}

// Same reading as decode, for callers that need the bytes and have no sentence of their own. After
// a shape check with the same count it is not expected to refuse.
Bytes decoded(const Object& object, std::string_view key, std::size_t count) {
    std::optional<Bytes> bytes = decode(object, key, count);
    if (!bytes) refuseVault("Recovery base64url field is invalid");
    return std::move(*bytes);
}

// A salt that did not decode and one that validSalt turns down both count as false.
bool isNonZeroSalt(const std::optional<Bytes>& salt) noexcept { return salt && RecoveryVaultCrypto::detail::validSalt(*salt); }

// Parse with the document's own limit, then refuse anything that is not its own canonical
// encoding. The re-encoding may hold secret values (snapshot plaintexts), so it is written into
// a buffer that wipes itself.
StrictJSONValue canonicalRead(ByteView bytes, std::int64_t maximumBytes) {
    // One content must have one byte form, because digests are taken over the raw bytes while
    // authenticators are computed over a re-encoding. Without this rule, a document with extra
    // spaces or reordered members would verify under the same authenticator yet have another
    // digest.
    StrictJSONValue value = RecoveryJSON::parse(bytes, maximumBytes);
    // A parsed value always encodes (its texts are known to be UTF-8).
    const SecretBytes encoding = value.canonicalSecretData();
    // The length comparison comes first; the bytes are compared once both sides are known to be
    // equally long.
    if (encoding.size() != bytes.size() || !encoding.equals(bytes))
        throw RecoveryContractError::invalid("The strict JSON document is not in canonical form");
    return value;
}

// Works on a copy because the caller goes on reading the original object, including the member
// taken out here.
Object without(const Object& object, std::string_view key) {
    Object copy = object;
    copy.erase(std::string(key));
    return copy;
}

// Refuses unless the document's 32-byte `authenticatorKey` member authenticates the rest of it
// under the key `deriveKey` gives.
template <class DeriveKey>
void checkAuthenticated(const Object& object, std::string_view authenticatorKey, DeriveKey&& deriveKey) {
    // The authenticator cannot cover itself, so it is taken out and the remaining members are
    // encoded canonically again. A writer must compute it over exactly that form, with the member
    // absent rather than empty.
    const Bytes authenticator = decoded(object, authenticatorKey, 32);
    const Bytes message = RecoveryJSON::canonicalData(StrictJSONValue(without(object, authenticatorKey)));
    // The key is derived after the message has been built and lives just for this one comparison.
    const SecretBytes key = deriveKey();
    // A wrong key and an altered document cannot be told apart here, so both give the same error.
    if (!RecoveryVaultCrypto::isValidAuthentication(authenticator, message, key.exposedView()))
        throw RecoveryVaultError::authenticationFailed();
}

// Descriptor

constexpr std::string_view descriptorKeys[] = {
    "schemaVersion",   "vaultId",          "createdAt",    "algorithmProfile",  "descriptorRevision",
    "personalKdfSalt", "manifestAuthSalt", "headAuthSalt", "replicaDomainSalt", "headAuthenticator",
    "currentHead",     "wrappedUVR",       "replicas"};

// Checks the form of a descriptor without a key: field set, ranges, lengths and replica order. It
// proves nothing about who wrote it; authenticatedDescriptor adds that.
StrictJSONValue checkedDescriptor(ByteView bytes) {
    constexpr const char* profileSentence = "The recovery descriptor profile is invalid";
    StrictJSONValue document = canonicalRead(bytes, RecoveryVaultProfile::maximumDescriptorBytes);
    const Object& object = exactObject(document, descriptorKeys);

    // These fields are read before their content is judged, so a member of the wrong type is
    // reported as such even when the schema is also a foreign one.
    const StrictJSONText& vaultId = text(object, "vaultId");
    const std::int64_t createdAt = integer(object, "createdAt");
    const StrictJSONText& schemaVersion = text(object, "schemaVersion");
    const StrictJSONText& algorithmProfile = text(object, "algorithmProfile");
    if (schemaVersion != RecoveryVaultProfile::schemaVersion || algorithmProfile != RecoveryVaultProfile::algorithm) {
        refuseVault(profileSentence);
    }
    if (!RecoveryVaultProfile::validateVaultId(vaultId) || !validCreatedAt(createdAt)) refuseVault(profileSentence);
    // The revision counts on its own but shares the range of a generation: from 1 up to
    // maximumGeneration.
    const std::int64_t revision = integer(object, "descriptorRevision");
    if (!RecoveryVaultProfile::validateGeneration(revision)) refuseVault(profileSentence);

    constexpr std::string_view saltKeys[] = {"personalKdfSalt", "manifestAuthSalt", "headAuthSalt", "replicaDomainSalt"};
    // Two passes over the salts keep the sentences apart: a salt that is not 32 bytes makes the
    // profile invalid, while one of the right length that validSalt refuses is named as a bad
    // salt. The authenticator's length is checked in between and so takes precedence over the
    // second kind.
    for (std::string_view key : saltKeys) {
        if (!decode(object, key, 32)) refuseVault(profileSentence);
    }
    if (!decode(object, "headAuthenticator", 32)) refuseVault(profileSentence);
    for (std::string_view key : saltKeys) {
        if (!isNonZeroSalt(decode(object, key, 32))) refuseVault("A recovery descriptor salt is invalid");
    }

    // The head names the manifest generation and digest this descriptor points to. Here just their
    // form is checked, not whether such a manifest exists.
    const Object& head = exactObject(requiredMember(object, "currentHead"), {"generation", "manifestDigest"});
    if (!RecoveryVaultProfile::validateGeneration(integer(head, "generation"))) refuseVault("The recovery descriptor head is invalid");
    if (!RecoveryVaultProfile::validateDigest(text(head, "manifestDigest"))) refuseVault("The recovery descriptor head is invalid");

    const Object& wrapped = exactObject(requiredMember(object, "wrappedUVR"), {"ciphertext", "nonce", "tag"});
    // AES-GCM keeps the length, so 32 bytes of ciphertext unwrap to a 32-byte root. The nonce is
    // 12 bytes and the tag 16.
    if (!decode(wrapped, "ciphertext", 32) || !decode(wrapped, "nonce", 12) || !decode(wrapped, "tag", 16)) {
        refuseVault("The wrapped UVR shape is invalid");
    }

    // Exactly two entries, since the loop below indexes both the array and the role list with 0
    // and 1.
    const Array* replicas = requiredMember(object, "replicas").array();
    if (replicas == nullptr || replicas->size() != 2) refuseVault("The recovery descriptor must contain two replicas");
    constexpr std::string_view roles[] = {"replica-a", "replica-b"};
    std::string firstDomainId;
    for (std::size_t index = 0; index < 2; ++index) {
        const Object& replica = exactObject((*replicas)[index], {"domainKind", "replicaDomainId", "role"});
        const StrictJSONText& domainKind = text(replica, "domainKind");
        const StrictJSONText& domainId = text(replica, "replicaDomainId");
        const StrictJSONText& role = text(replica, "role");
        // The role depends on the position, so "replica-b" listed first is refused and the pair
        // has one canonical order. The second domain id must differ from the first, so that two
        // replicas cannot be declared in the same domain.
        const bool valid = role == roles[index] && fromRawValue<RecoveryReplicaDomainKind>(domainKind).has_value() &&
                           RecoveryVaultContractValidator::validateHMACIdentifier(domainId) && (index == 0 || domainId != firstDomainId);
        if (!valid) refuseVault("The recovery replica declaration is invalid");
        // Kept for the comparison in the second round; in the first round the comparison is
        // skipped.
        if (index == 0) firstDomainId = domainId;
    }
    return document;
}

// Manifest

constexpr std::string_view manifestKeys[] = {
    "schemaVersion",   "vaultId",   "generation",        "parentManifestDigest", "classificationDigest",
    "inventoryDigest", "inventory", "createdAt",         "writerKeyId",          "algorithmProfile",
    "dekWrap",         "snapshot",  "snapshotAadDigest", "manifestAuthenticator"};

// Checks the form of a manifest and the values that can be recomputed from it without a key:
// record ids, inventory digest, snapshot path and additional-data digest. The authenticator is
// tested for length here and verified in authenticatedManifest.
StrictJSONValue checkedManifest(ByteView bytes) {
    constexpr const char* profileSentence = "The recovery manifest profile is invalid";
    StrictJSONValue document = canonicalRead(bytes, RecoveryVaultProfile::maximumManifestBytes);
    const Object& object = exactObject(document, manifestKeys);

    const StrictJSONText& vaultId = text(object, "vaultId");
    const std::int64_t generation = integer(object, "generation");
    const StrictJSONText& classificationDigest = text(object, "classificationDigest");
    const StrictJSONText& inventoryDigest = text(object, "inventoryDigest");
    // Null is accepted at this point; whether a parent may be missing depends on the generation
    // and is decided further down.
    const std::optional<std::string> parentDigest = optionalText(object, "parentManifestDigest");
    const std::int64_t createdAt = integer(object, "createdAt");
    const StrictJSONText& writerKeyId = text(object, "writerKeyId");
    if (text(object, "schemaVersion") != RecoveryVaultProfile::manifestSchema) refuseVault(profileSentence);
    if (text(object, "algorithmProfile") != RecoveryVaultProfile::algorithm) refuseVault(profileSentence);

    if (!RecoveryVaultProfile::validateVaultId(vaultId)) refuseVault(profileSentence);
    if (!RecoveryVaultProfile::validateGeneration(generation) || !validCreatedAt(createdAt)) refuseVault(profileSentence);
    if (!RecoveryVaultProfile::validateDigest(classificationDigest) || !RecoveryVaultProfile::validateDigest(inventoryDigest)) {
        refuseVault(profileSentence);
    }
    const StrictJSONText& snapshotAadDigest = text(object, "snapshotAadDigest");
    if (!RecoveryVaultProfile::validateDigest(snapshotAadDigest)) refuseVault(profileSentence);
    if (!RecoveryVaultProfile::validateKeyId(writerKeyId)) refuseVault(profileSentence);
    if (!decode(object, "manifestAuthenticator", 32)) refuseVault(profileSentence);
    // The true arm refuses a parent on generation 1, the false arm refuses a missing or malformed
    // parent on later ones. This is the rule validSnapshotBinding also applies, repeated here so
    // that the refusal carries the manifest's sentence.
    if (generation == 1 ? parentDigest.has_value() : (!parentDigest || !RecoveryVaultProfile::validateDigest(*parentDigest))) {
        refuseVault(profileSentence);
    }

    const Object& dekWrap = exactObject(requiredMember(object, "dekWrap"), {"ciphertext", "nonce", "salt", "tag"});
    // The key wrap carries its own salt, because the wrapping key is derived for this generation
    // and not stored. The four parts must have exact lengths, and the salt must also pass
    // validSalt.
    if (!decode(dekWrap, "ciphertext", 32) || !decode(dekWrap, "nonce", 12) || !decode(dekWrap, "tag", 16) ||
        !isNonZeroSalt(decode(dekWrap, "salt", 32))) {
        refuseVault("The recovery manifest DEK wrap is invalid");
    }

    const StrictJSONValue& inventoryValue = requiredMember(object, "inventory");
    const Array* inventory = inventoryValue.array();
    // An empty inventory is admitted; just the upper bound is enforced.
    if (inventory == nullptr || inventory->size() > RecoveryVaultProfile::maximumInventoryRows)
        refuseVault("The recovery inventory is invalid");
    // Points into the parsed document, which does not change during the loop, so no source id has
    // to be copied.
    const StrictJSONText* previousSourceId = nullptr;
    for (const StrictJSONValue& rowValue : *inventory) {
        const Object& row = exactObject(rowValue, {"classification", "contentDisposition", "recordId", "sourceId"});
        const auto classification = fromRawValue<RecoveryClassification>(text(row, "classification"));
        if (!classification) refuseVault("The recovery classification is unknown");
        const StrictJSONText& disposition = text(row, "contentDisposition");
        const StrictJSONText& sourceId = text(row, "sourceId");
        const StrictJSONText& recordId = text(row, "recordId");
        // The order of the tests matters: recordId refuses a malformed source id with its own
        // sentence, so the identifier is tested before it. Recomputing the record id ties a row to
        // this vault, and a row copied from another vault fails. Strict ordering also rules out
        // duplicates: "vt:a" followed by "vt:a" is not less and is refused.
        const bool valid = disposition == contentDisposition(*classification) &&
                           RecoveryClassificationCatalog::isSourceIdentifier(sourceId) &&
                           recordId == RecoveryVaultCrypto::recordId(vaultId, sourceId) &&
                           (previousSourceId == nullptr || Unicode::nfcScalarsLess(*previousSourceId, sourceId));
        if (!valid) refuseVault("The recovery inventory row is invalid or non-canonical");
        previousSourceId = &sourceId;
    }
    // The digest covers the canonical encoding of the inventory array alone, not the whole
    // manifest. It also goes into the additional data, which ties the snapshot to this inventory.
    if (RecoveryVaultCrypto::digest(RecoveryJSON::canonicalData(inventoryValue)) != inventoryDigest)
        refuseVault("The recovery inventory digest is invalid");

    const Object& snapshot = exactObject(requiredMember(object, "snapshot"), {"byteCount", "digest", "path"});
    const StrictJSONText& snapshotDigest = text(snapshot, "digest");
    const std::int64_t byteCount = integer(snapshot, "byteCount");
    // The recorded byte count is that of the sealed file, so it includes the framing. An empty
    // plaintext gives exactly `framing` bytes, and the upper bound is the plaintext maximum plus
    // the same amount.
    constexpr std::int64_t framing = static_cast<std::int64_t>(RecoverySnapshotBinary::framingByteCount);
    if (!RecoveryVaultProfile::validateDigest(snapshotDigest) || byteCount < framing ||
        byteCount > RecoveryVaultProfile::maximumSnapshotBytes + framing) {
        refuseVault("The recovery snapshot reference is invalid");
    }
    // The path is not a free choice: it must equal the one built from generation and digest. A
    // manifest therefore cannot point at another place in the store.
    if (text(snapshot, "path") != RecoveryVaultProfile::snapshotPath(generation, snapshotDigest))
        refuseVault("The recovery snapshot reference is invalid");

    // Built from the fields just checked, since snapshotAAD would otherwise refuse them with its
    // own sentences. A match shows that the recorded digest belongs to these very fields;
    // openSnapshot later uses the same bytes to decrypt.
    const Bytes aad = RecoveryVaultCanonical::snapshotAAD(vaultId, generation, parentDigest, classificationDigest, inventoryDigest,
                                                          createdAt, writerKeyId);
    if (RecoveryVaultCrypto::digest(aad) != snapshotAadDigest) refuseVault("The recovery snapshot AAD digest is invalid");
    return document;
}

// Snapshot plaintext

const Array& checkedPlaintextRecords(const StrictJSONValue& document, std::string_view expectedVaultId, std::int64_t expectedGeneration) {
    // Checks the decrypted records and returns a reference into `document`, which the caller must
    // keep alive. Later steps rely on this pass when they dereference record members without a
    // test.
    constexpr const char* scopeSentence = "The recovery snapshot plaintext scope is invalid";
    constexpr const char* recordSentence = "A recovery snapshot record is invalid or non-canonical";
    const Object& object = exactObject(document, {"generation", "records", "schemaVersion", "vaultId"});
    if (text(object, "schemaVersion") != RecoveryVaultProfile::snapshotPlaintextSchema) refuseVault(scopeSentence);
    // The plaintext repeats vault id and generation, and both must be what the caller expects.
    // Content of generation 4 is thus refused where generation 5 was asked for, even if it is well
    // formed.
    if (text(object, "vaultId") != expectedVaultId) refuseVault(scopeSentence);
    if (integer(object, "generation") != expectedGeneration) refuseVault(scopeSentence);

    const Array* records = requiredMember(object, "records").array();
    if (records == nullptr || records->size() > RecoveryVaultProfile::maximumInventoryRows) {
        refuseVault("The recovery snapshot record count is invalid");
    }
    const StrictJSONText* previousSourceId = nullptr;
    for (const StrictJSONValue& recordValue : *records) {
        const Object* record = recordValue.object();
        if (record == nullptr) refuseVault("A recovery record is not an object");
        // The presence of "value" selects the expected field set. A record with both "value" and
        // "wrappedValue" has five members and fails the four-member set; one with neither fails
        // because "wrappedValue" is missing.
        const bool valueForm = record->find("value") != record->end();
        if (valueForm) {
            exactObject(recordValue, {"classification", "recordId", "sourceId", "value"});
        } else {
            exactObject(recordValue, {"classification", "recordId", "sourceId", "wrappedValue"});
        }
        const auto classification = fromRawValue<RecoveryClassification>(text(*record, "classification"));
        if (!classification) refuseVault("The recovery classification is unknown");
        const StrictJSONText& sourceId = text(*record, "sourceId");

        const bool hasWrapped = record->find("wrappedValue") != record->end();
        if (valueForm == hasWrapped) refuseVault(recordSentence);
        // Tested before the record id is recomputed, because recordId refuses a malformed source
        // id with a different sentence.
        if (!RecoveryClassificationCatalog::isSourceIdentifier(sourceId)) refuseVault(recordSentence);
        if (text(*record, "recordId") != RecoveryVaultCrypto::recordId(expectedVaultId, sourceId)) refuseVault(recordSentence);
        // Strictly ascending, as in the manifest inventory. checkInventory depends on this shared
        // order to compare the two lists in one walk.
        if (previousSourceId != nullptr && !Unicode::nfcScalarsLess(*previousSourceId, sourceId)) refuseVault(recordSentence);
        previousSourceId = &sourceId;

        if (!valueForm) {
            // Offline authority stays encrypted even inside the decrypted snapshot, and no other
            // classification may use this form.
            if (*classification != RecoveryClassification::offlineAuthorityWrapped)
                refuseVault("Only offline authority may carry a wrapped value");
            const Object& wrapped = exactObject(requiredMember(*record, "wrappedValue"), {"ciphertext", "nonce", "salt", "tag"});
            // The ciphertext is as long as the secret it holds, so it has no fixed length, unlike
            // nonce, tag and salt.
            const bool ciphertextDecodes = Base64URL::decode(text(wrapped, "ciphertext")).has_value();
            if (!ciphertextDecodes || !decode(wrapped, "nonce", 12) || !decode(wrapped, "tag", 16) ||
                !isNonZeroSalt(decode(wrapped, "salt", 32))) {
                refuseVault("The wrapped offline authority is invalid");
            }
        } else {
            constexpr const char* noValueSentence = "This recovery classification may not carry value bytes";
            // The two classifications admitted here are those that contentDisposition maps to
            // "encrypted-value". Offline authority in plain form is refused too, so it cannot
            // appear unwrapped in a snapshot.
            if (*classification != RecoveryClassification::rewrapOnRestore &&
                *classification != RecoveryClassification::projectRootAuthorized) {
                refuseVault(noValueSentence);
            }
            std::optional<Bytes> value = Base64URL::decode(text(*record, "value"));
            if (!value) refuseVault(noValueSentence);
            // Decoded just to prove that the text is valid base64url. The bytes are a secret, so
            // the copy is wiped as soon as that is known.
            wipeBytes(*value);
        }
    }
    return *records;
}

StrictJSONValue checkedPlaintext(ByteView plaintext, std::string_view expectedVaultId, std::int64_t expectedGeneration) {
    // Measured before parsing, so an oversized input costs no parse and gets a sentence of its
    // own. The limit is for the bare plaintext, without the framing.
    if (plaintext.size() > static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes)) {
        refuseVault("The recovery snapshot plaintext is oversized");
    }
    StrictJSONValue document = canonicalRead(plaintext, RecoveryVaultProfile::maximumSnapshotBytes);
    checkedPlaintextRecords(document, expectedVaultId, expectedGeneration);
    return document;
}

// Walks the inventory and the records side by side, relying on both being sorted by source id.
// Rows without content, such as "excluded", have no record and are skipped. For rows encrypted,
// excluded, wrapped and two records, `position` goes 0, 1, 1, 2. The records must have passed
// checkedPlaintextRecords, because their members are dereferenced untested.
void checkInventory(const Array& records, const RecoveryVaultManifestArtifact& manifest) {
    constexpr const char* mismatch = "The recovery snapshot does not match its manifest inventory";
    std::size_t position = 0;
    for (const RecoveryVaultInventoryDeclaration& declaration : manifest.inventory) {
        const bool encrypted = declaration.contentDisposition == "encrypted-value";
        const bool wrapped = declaration.contentDisposition == "wrapped-offline-authority";
        if (!encrypted && !wrapped) continue;
        // More content rows than records: a record announced by the manifest is missing.
        if (position >= records.size()) refuseVault(mismatch);
        const Object& record = *records[position].object();
        ++position;
        // Identity, classification and form must all agree. The last two comparisons make sure
        // that an encrypted row has a plain value and a wrapped row a wrapped one, not merely the
        // right names.
        const bool same = *requiredMember(record, "sourceId").string() == declaration.sourceId &&
                          *requiredMember(record, "recordId").string() == declaration.recordId &&
                          *requiredMember(record, "classification").string() == rawValue(declaration.classification) &&
                          (record.find("value") != record.end()) == encrypted && (record.find("wrappedValue") != record.end()) == wrapped;
        if (!same) refuseVault(mismatch);
    }
    // Catches the opposite case, records left over that no inventory row announces.
    if (position != records.size()) refuseVault(mismatch);
}

// Passes the manifest's fields on in the order snapshotAAD expects; several neighbouring
// parameters are plain texts that the compiler would let one swap.
Bytes snapshotAADOf(const RecoveryVaultManifestArtifact& manifest) {
    return RecoveryVaultCanonical::snapshotAAD(manifest.vaultId, manifest.generation, manifest.parentManifestDigest,
                                               manifest.classificationDigest, manifest.inventoryDigest, manifest.createdAt,
                                               manifest.writerKeyId);
}

}  // namespace

// Profile

namespace RecoveryVaultProfile {

// Generations count from 1, so zero and negative numbers are refused and the maximum is included.
bool validateGeneration(std::int64_t generation) noexcept { return generation >= 1 && generation <= maximumGeneration; }

// For example "vault_" and 32 digits, 38 characters in total. The fixed length and the absence of
// "|" keep the info texts that contain it unambiguous.
bool validateVaultId(std::string_view text) noexcept { return hasPrefixAndHex(text, "vault_", 32); }

bool validateKnownHead(const RecoveryKnownVaultHead& known) noexcept {
    return validateVaultId(known.vaultId) && validateGeneration(known.head.generation) && validateDigest(known.head.manifestDigest);
}

// 32 bytes are 256 bits, and at 6 bits a character that makes 43 characters without padding. The
// decode then proves the alphabet and the byte count.
bool validateKeyId(std::string_view text) noexcept { return text.size() == 43 && Base64URL::decode(text, 32).has_value(); }

std::string snapshotPath(std::int64_t generation, std::string_view digest) {
    // Leaves out the first seven characters of the digest and keeps the rest as the file name.
    // Generation 12 gives "snapshots/12--", the remaining digest and ".vtvault". The digest must
    // have been validated before, since substr throws on a text shorter than seven characters.
    return "snapshots/" + decimal(generation) + "--" + std::string(digest.substr(7)) + ".vtvault";
}

}  // namespace RecoveryVaultProfile

// Key hierarchy

namespace RecoveryVaultCrypto {

// The one key that comes from the personal recovery root; it is used to unwrap the UVR, from which
// the keys below are derived.
SecretBytes personalKEK(ByteView prr, ByteView salt, std::string_view vaultId) {
    return deriveChecked(prr, salt, vaultId, std::nullopt, "Personal recovery KDF input is invalid",
                         std::string(infoPrefix) + "personal-kek|" + std::string(vaultId));
}

// Authenticates manifests. The label in the info text keeps it distinct from the head and replica
// keys even if the same salt were used for them.
SecretBytes manifestAuthenticationKey(ByteView uvr, ByteView salt, std::string_view vaultId) {
    return deriveChecked(uvr, salt, vaultId, std::nullopt, kdfSentence, std::string(infoPrefix) + "manifest-auth|" + std::string(vaultId));
}

// Authenticates the descriptor. As it comes from the UVR, which the descriptor itself holds in
// wrapped form, the descriptor can be verified only after the unwrapping.
SecretBytes headAuthenticationKey(ByteView uvr, ByteView salt, std::string_view vaultId) {
    return deriveChecked(uvr, salt, vaultId, std::nullopt, kdfSentence, std::string(infoPrefix) + "head-auth|" + std::string(vaultId));
}

SecretBytes replicaDomainKey(ByteView uvr, ByteView salt, std::string_view vaultId) {
    return deriveChecked(uvr, salt, vaultId, std::nullopt, kdfSentence, std::string(infoPrefix) + "replica-domain|" + std::string(vaultId));
}

// The generation is part of the info text, so the wrapping key differs between generations even
// for an equal salt. A key wrapped for generation 3 does not open with the key derived for
// generation 4.
SecretBytes snapshotDEKWrapKey(ByteView uvr, ByteView salt, std::string_view vaultId, std::int64_t generation) {
    return deriveChecked(uvr, salt, vaultId, generation, kdfSentence,
                         std::string(infoPrefix) + "snapshot-dek-wrap|" + std::string(vaultId) + "|" + decimal(generation));
}

// Binds the key to one record in one generation. It repeats the common checks instead of calling
// deriveChecked because the record id needs a test and a sentence of its own.
SecretBytes breakGlassWrapKey(ByteView uvr, ByteView salt, std::string_view vaultId, std::string_view recordId, std::int64_t generation) {
    if (uvr.size() != keyByteCount || !detail::validSalt(salt) || !RecoveryVaultProfile::validateVaultId(vaultId) ||
        !RecoveryVaultProfile::validateGeneration(generation)) {
        refuseVault(kdfSentence);
    }
    if (!isRecordIdForm(recordId)) refuseVault("Recovery record id is invalid");
    return detail::derive(uvr, salt,
                          std::string(infoPrefix) + "break-glass-wrap|" + std::string(vaultId) + "|" + std::string(recordId) + "|" +
                              decimal(generation));
}

// Deterministic and without a secret, so a reader can recompute the id from vault id and source id
// and compare. The input cannot be read two ways: the vault id has a fixed length, and the
// identifier grammar admits no "|".
std::string recordId(std::string_view vaultId, std::string_view sourceId) {
    if (!RecoveryVaultProfile::validateVaultId(vaultId) || !RecoveryClassificationCatalog::isSourceIdentifier(sourceId)) {
        refuseVault("Recovery record identity input is invalid");
    }
    const std::string input = std::string(infoPrefix) + "record-id|" + std::string(vaultId) + "|" + std::string(sourceId);
    const Sha256Digest hash = Sha256::hash(viewOf(input));
    // The first 16 of the 32 hash bytes give 32 hex digits, which is the form isRecordIdForm
    // expects.
    return "rec_" + Hex::encode(ByteView(hash.data(), 16));
}

// Turns the name of a storage domain into a keyed identifier, so equal names can be recognised
// under one key while the name itself stays out of the result. The 64 hex digits after the prefix
// match validateHMACIdentifier.
std::string replicaDomainId(std::string_view rawDomain, ByteView key) {
    const bool printable = std::all_of(rawDomain.begin(), rawDomain.end(), [](char c) {
        // The cast makes bytes from 0x80 up compare as 128 to 255 whether or not char is signed,
        // so the upper bound turns them away.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7e;
    });
    // The empty text needs its own test, because all_of is true for an empty range. Lengths from 1
    // to 512 bytes pass.
    if (rawDomain.empty() || rawDomain.size() > 512 || !printable) refuseVault("Recovery replica domain input is invalid");
    return "hmac-sha256:" + Hex::encode(authenticate(viewOf(rawDomain), key));
}

}  // namespace RecoveryVaultCrypto

// Additional data

namespace RecoveryVaultCanonical {

// Binds the wrapped UVR to its vault, its creation time and the salt of the key that wraps it.
// unwrapUVR rebuilds these bytes from the descriptor, so a change to one of the fields makes the
// unwrapping fail.
Bytes uvrWrapAAD(std::string_view vaultId, std::int64_t createdAt, ByteView personalKdfSalt) {
    if (!RecoveryVaultProfile::validateVaultId(vaultId) || !validCreatedAt(createdAt) ||
        !RecoveryVaultCrypto::detail::validSalt(personalKdfSalt)) {
        refuseVault("Recovery UVR-wrap metadata is invalid");
    }
    Object object;
    object.emplace("algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm));
    object.emplace("createdAt", StrictJSONValue(createdAt));
    object.emplace("personalKdfSalt", StrictJSONValue(Base64URL::encode(personalKdfSalt)));
    object.emplace("schemaVersion", StrictJSONValue("vantle.recovery-vault.uvr-wrap-aad.v1"));
    object.emplace("vaultId", StrictJSONValue(vaultId));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Binds the sealed snapshot to the manifest fields that describe it. Sealing and opening must pass
// identical values; a creation time that differs by one yields other bytes, and the decryption
// fails.
Bytes snapshotAAD(std::string_view vaultId, std::int64_t generation, const std::optional<std::string>& parentManifestDigest,
                  std::string_view classificationDigest, std::string_view inventoryDigest, std::int64_t createdAt,
                  std::string_view writerKeyId) {
    if (!validSnapshotBinding(vaultId, generation, parentManifestDigest, classificationDigest, inventoryDigest) ||
        !validCreatedAt(createdAt)) {
        refuseVault("Recovery canonical metadata is invalid");
    }
    // Checked apart from the other fields so that a bad writer key is named as such.
    if (!RecoveryVaultProfile::validateKeyId(writerKeyId)) refuseVault("Recovery writer key id is invalid");
    Object object;
    object.emplace("algorithmProfile", StrictJSONValue(RecoveryVaultProfile::algorithm));
    object.emplace("classificationDigest", StrictJSONValue(classificationDigest));
    object.emplace("createdAt", StrictJSONValue(createdAt));
    object.emplace("generation", StrictJSONValue(generation));
    object.emplace("inventoryDigest", StrictJSONValue(inventoryDigest));
    object.emplace("parentManifestDigest", optionalDigestValue(parentManifestDigest));
    object.emplace("schemaVersion", StrictJSONValue("vantle.recovery-vault.snapshot-aad.v1"));
    object.emplace("vaultId", StrictJSONValue(vaultId));
    object.emplace("writerKeyId", StrictJSONValue(writerKeyId));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Additional data for the wrapped snapshot key. It leaves out creation time, writer key and
// algorithm profile, which snapshotAAD includes. The different schemaVersion text keeps the two
// kinds of additional data from being taken for each other.
Bytes snapshotDEKWrapAAD(std::string_view vaultId, std::int64_t generation, const std::optional<std::string>& parentManifestDigest,
                         std::string_view classificationDigest, std::string_view inventoryDigest) {
    if (!validSnapshotBinding(vaultId, generation, parentManifestDigest, classificationDigest, inventoryDigest)) {
        refuseVault("Recovery canonical metadata is invalid");
    }
    Object object;
    object.emplace("classificationDigest", StrictJSONValue(classificationDigest));
    object.emplace("generation", StrictJSONValue(generation));
    object.emplace("inventoryDigest", StrictJSONValue(inventoryDigest));
    object.emplace("parentManifestDigest", optionalDigestValue(parentManifestDigest));
    object.emplace("schemaVersion", StrictJSONValue("vantle.recovery-vault.snapshot-dek-wrap-aad.v1"));
    object.emplace("vaultId", StrictJSONValue(vaultId));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Binds a wrapped offline authority to its record, source, vault and generation. A box moved to
// another record or carried unchanged into the next generation does not open, so it has to be
// wrapped again for a new generation.
Bytes breakGlassWrapAAD(std::string_view vaultId, std::int64_t generation, std::string_view recordId, std::string_view sourceId) {
    if (!RecoveryVaultProfile::validateVaultId(vaultId) || !RecoveryVaultProfile::validateGeneration(generation) ||
        !isRecordIdForm(recordId) || !RecoveryClassificationCatalog::isSourceIdentifier(sourceId)) {
        refuseVault("Recovery break-glass metadata is invalid");
    }
    Object object;
    // Constant, because checkedPlaintextRecords admits a wrapped value for this one
    // classification.
    object.emplace("classification", StrictJSONValue("offline-authority-wrapped"));
    object.emplace("generation", StrictJSONValue(generation));
    object.emplace("recordId", StrictJSONValue(recordId));
    object.emplace("schemaVersion", StrictJSONValue("vantle.recovery-vault.break-glass-wrap-aad.v1"));
    object.emplace("sourceId", StrictJSONValue(sourceId));
    object.emplace("vaultId", StrictJSONValue(vaultId));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

}  // namespace RecoveryVaultCanonical

// Sealed snapshot

namespace RecoverySnapshotBinary {

namespace {
// The length of the marker at the start of a sealed file. seal copies that many bytes from
// snapshotMagic and open compares as many, so the constant must not exceed the marker's size.
constexpr std::size_t magicBytes = 8;
constexpr std::size_t lengthBytes = 8;
constexpr std::size_t headerBytes = magicBytes + lengthBytes + AesGcm::nonceByteCount;  // 28
}  // namespace

// Writes marker, plaintext length, nonce, ciphertext and tag, in that order. The caller supplies
// the nonce and must not use it twice with the same key, since AES-GCM loses its protection when a
// nonce repeats.
Bytes seal(ByteView plaintext, ByteView dek, ByteView nonce, ByteView additionalData) {
    if (plaintext.size() > static_cast<std::size_t>(RecoveryVaultProfile::maximumSnapshotBytes)) {
        refuseVault("Recovery snapshot plaintext is oversized");
    }
    // Must come before the copy below, which writes as many bytes as the nonce has into a 12-byte
    // gap.
    if (dek.size() != RecoveryVaultCrypto::keyByteCount || nonce.size() != AesGcm::nonceByteCount) {
        refuseVault("Recovery AEAD key or nonce length is invalid");
    }
    // Sealed straight into the file's bytes, so a 64 MiB snapshot is never held twice.
    Bytes sealed(plaintext.size() + framingByteCount);
    std::memcpy(sealed.data(), RecoveryVaultProfile::snapshotMagic.data(), magicBytes);
    const std::uint64_t length = plaintext.size();
    // Most significant byte first, independent of the machine. For a length of 300 the first six
    // bytes are 0, then 300 >> 8 gives 1 and the last byte is 44.
    for (std::size_t i = 0; i < lengthBytes; ++i) sealed[magicBytes + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    std::memcpy(sealed.data() + magicBytes + lengthBytes, nonce.data(), nonce.size());
    const auto tag =
        AesGcm::sealIntoWithFixedNonce(sealed.data() + headerBytes, plaintext, AesGcmKey(SecretBytes(dek)), nonce, additionalData);
    // The tag goes directly after the ciphertext, which is as long as the plaintext; open finds it
    // from the length field.
    std::memcpy(sealed.data() + headerBytes + plaintext.size(), tag.data(), tag.size());
    return sealed;
}

// Reverses seal. Nothing is returned unless the tag verifies over ciphertext and additional data.
SecretBytes open(ByteView sealed, ByteView dek, ByteView additionalData) {
    // The size test comes first, so the comparison of the marker cannot read past a short input.
    if (sealed.size() < framingByteCount || std::memcmp(sealed.data(), RecoveryVaultProfile::snapshotMagic.data(), magicBytes) != 0) {
        refuseVault("Recovery snapshot header is invalid");
    }
    std::uint64_t length = 0;
    // Shifts in one byte at a time, the highest first: 0, ..., 1, 44 becomes 1 * 256 + 44 = 300.
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | sealed[magicBytes + i];
    // The maximum is tested first because the length comes from the file: near the top of the
    // 64-bit range the addition would wrap round. The equality then refuses truncated files as
    // well as trailing bytes.
    if (length > static_cast<std::uint64_t>(RecoveryVaultProfile::maximumSnapshotBytes) || sealed.size() != length + framingByteCount) {
        refuseVault("Recovery snapshot length is invalid");
    }
    if (dek.size() != RecoveryVaultCrypto::keyByteCount) refuseVault("Recovery AEAD key length is invalid");
    // The equality above guarantees that these three slices lie inside the input and cover the
    // rest of it.
    const ByteView nonce = sealed.subspan(magicBytes + lengthBytes, AesGcm::nonceByteCount);
    const ByteView ciphertext = sealed.subspan(headerBytes, length);
    const ByteView tag = sealed.subspan(headerBytes + length, AesGcm::tagByteCount);
    SecretBytes plaintext(length);
    // The output buffer may have been written before the tag is found wrong; it is local, so the
    // throw discards it and the caller gets no unverified bytes.
    if (!AesGcm::openInto(plaintext.data(), ciphertext, tag, AesGcmKey(SecretBytes(dek)), nonce, additionalData)) {
        throw RecoveryVaultError::authenticationFailed();
    }
    return plaintext;
}

}  // namespace RecoverySnapshotBinary

// Artifacts

bool RecoveryVaultRestoredRecord::operator==(const RecoveryVaultRestoredRecord& other) const {
    // The sizes are compared before the secret bytes, so equals is asked just about values of the
    // same length.
    return sourceId == other.sourceId && recordId == other.recordId && classification == other.classification &&
           value.size() == other.value.size() && value.equals(other.value);
}

// Decides which inventory rows have a record in the snapshot: "encrypted-value" and
// "wrapped-offline-authority" do, the other two dispositions are announced in the manifest alone.
// checkedManifest compares against these texts, so changing one makes existing manifests invalid.
std::string_view contentDisposition(RecoveryClassification classification) noexcept {
    switch (classification) {
    case RecoveryClassification::rewrapOnRestore:
    case RecoveryClassification::projectRootAuthorized: return "encrypted-value";
    case RecoveryClassification::offlineAuthorityWrapped: return "wrapped-offline-authority";
    case RecoveryClassification::issuerRotateOnly: return "issuer-rotation-instruction";
    case RecoveryClassification::deviceBoundNonExportable:
    case RecoveryClassification::projectSharedExternal:
    case RecoveryClassification::forbidRecovery: return "excluded";
    }
    // Reached by a value outside the enumeration; it counts as having no content.
    return "excluded";
}

// Validator

namespace RecoveryVaultContractValidator {

// Twelve characters of prefix and 64 digits, 76 in total.
bool validateHMACIdentifier(std::string_view text) noexcept { return hasPrefixAndHex(text, "hmac-sha256:", 64); }

// Form alone, for callers without the UVR; the parsed document is dropped.
void validateDescriptor(ByteView descriptor) { checkedDescriptor(descriptor); }

// Nothing from the descriptor is handed out before its head authenticator verifies under a key
// derived from the UVR. A UVR from another vault therefore ends in authenticationFailed.
RecoveryVaultDescriptorArtifact authenticatedDescriptor(ByteView descriptor, ByteView uvr) {
    const StrictJSONValue document = checkedDescriptor(descriptor);
    const Object& object = *document.object();
    const StrictJSONText& vaultId = text(object, "vaultId");
    // Decoded before the check because the head salt is needed to derive the key. The lambda holds
    // it by reference and has finished before the salt is moved into the result.
    Bytes headSalt = decoded(object, "headAuthSalt", 32);
    Bytes manifestSalt = decoded(object, "manifestAuthSalt", 32);
    Bytes replicaSalt = decoded(object, "replicaDomainSalt", 32);
    checkAuthenticated(object, "headAuthenticator", [&] { return RecoveryVaultCrypto::headAuthenticationKey(uvr, headSalt, vaultId); });

    std::vector<RecoveryVaultReplicaDescriptor> replicas;
    // Role order and distinct domain ids were settled by checkedDescriptor, so entry 0 is
    // "replica-a" and entry 1 "replica-b".
    for (const StrictJSONValue& replicaValue : *requiredMember(object, "replicas").array()) {
        const Object& replica = *replicaValue.object();
        const auto kind = fromRawValue<RecoveryReplicaDomainKind>(text(replica, "domainKind"));
        if (!kind) refuseVault("A recovery replica domain kind is invalid");
        replicas.push_back(RecoveryVaultReplicaDescriptor{text(replica, "role"), *kind, text(replica, "replicaDomainId")});
    }
    const Object& head = *requiredMember(object, "currentHead").object();
    // The input bytes can be stored as the canonical data, because canonicalRead has shown them to
    // equal their own encoding.
    return RecoveryVaultDescriptorArtifact{
        .canonicalData = Bytes(descriptor.begin(), descriptor.end()),
        .vaultId = vaultId,
        .descriptorRevision = integer(object, "descriptorRevision"),
        .currentHead = RecoveryVaultHead{integer(head, "generation"), text(head, "manifestDigest")},
        .manifestAuthenticationSalt = std::move(manifestSalt),
        .headAuthenticationSalt = std::move(headSalt),
        .replicaDomainSalt = std::move(replicaSalt),
        .replicas = std::move(replicas),
    };
}

// Recovers the vault's root key from the personal recovery root. Both the additional data and the
// wrapping key are rebuilt from the descriptor's own fields, so altering the vault id or the
// personal salt already breaks the unwrapping.
SecretBytes unwrapUVR(ByteView descriptor, ByteView personalRecoveryRoot) {
    const StrictJSONValue document = checkedDescriptor(descriptor);
    const Object& object = *document.object();
    const StrictJSONText& vaultId = text(object, "vaultId");
    const std::int64_t createdAt = integer(object, "createdAt");
    const Bytes personalSalt = decoded(object, "personalKdfSalt", 32);
    const Object& wrapped = exactObject(requiredMember(object, "wrappedUVR"), {"ciphertext", "nonce", "tag"});
    const AeadBox box =
        RecoveryVaultCrypto::box(decoded(wrapped, "ciphertext", 32), decoded(wrapped, "nonce", 12), decoded(wrapped, "tag", 16));

    const Bytes aad = RecoveryVaultCanonical::uvrWrapAAD(vaultId, createdAt, personalSalt);
    const SecretBytes kek = RecoveryVaultCrypto::personalKEK(personalRecoveryRoot, personalSalt, vaultId);
    SecretBytes uvr = RecoveryVaultCrypto::open(box, kek.exposedView(), aad);
    // The derivations that follow need a key of exactly this length, and a different one counts as
    // a failed unwrapping.
    if (uvr.size() != RecoveryVaultCrypto::keyByteCount) throw RecoveryVaultError::authenticationFailed();
    // A right phrase is not enough: the descriptor must also verify under the root it holds.
    authenticatedDescriptor(descriptor, uvr.exposedView());
    return uvr;
}

// Form alone, without the UVR; it does not show that the manifest is genuine.
void validateManifest(ByteView manifest) { checkedManifest(manifest); }

// The salt is an argument because the manifest does not contain it: it is the descriptor's
// manifestAuthSalt, which authenticatedDescriptor returns. The descriptor therefore has to be
// opened first.
RecoveryVaultManifestArtifact authenticatedManifest(ByteView manifest, ByteView uvr, ByteView manifestAuthenticationSalt) {
    const StrictJSONValue document = checkedManifest(manifest);
    const Object& object = *document.object();
    const StrictJSONText& vaultId = text(object, "vaultId");
    checkAuthenticated(object, "manifestAuthenticator",
                       [&] { return RecoveryVaultCrypto::manifestAuthenticationKey(uvr, manifestAuthenticationSalt, vaultId); });

    std::vector<RecoveryVaultInventoryDeclaration> inventory;
    for (const StrictJSONValue& rowValue : *requiredMember(object, "inventory").array()) {
        const Object& row = *rowValue.object();
        // The classification is dereferenced untested, since checkedManifest has already refused
        // unknown ones.
        inventory.push_back(RecoveryVaultInventoryDeclaration{text(row, "sourceId"), text(row, "recordId"),
                                                              *fromRawValue<RecoveryClassification>(text(row, "classification")),
                                                              text(row, "contentDisposition")});
    }
    const Object& snapshot = *requiredMember(object, "snapshot").object();
    const Object& dekWrap = *requiredMember(object, "dekWrap").object();
    // The digest covers the complete file including the authenticator, whereas the authenticator
    // covers the members without itself.
    return RecoveryVaultManifestArtifact{
        .canonicalData = Bytes(manifest.begin(), manifest.end()),
        .digest = RecoveryVaultCrypto::digest(manifest),
        .vaultId = vaultId,
        .generation = integer(object, "generation"),
        .parentManifestDigest = optionalText(object, "parentManifestDigest"),
        .classificationDigest = text(object, "classificationDigest"),
        .inventoryDigest = text(object, "inventoryDigest"),
        .inventory = std::move(inventory),
        .createdAt = integer(object, "createdAt"),
        .writerKeyId = text(object, "writerKeyId"),
        .snapshotPath = text(snapshot, "path"),
        .snapshotDigest = text(snapshot, "digest"),
        .snapshotByteCount = integer(snapshot, "byteCount"),
        .snapshotAADigest = text(object, "snapshotAadDigest"),
        .wrappedDEK = RecoverySaltedAEADBox(
            RecoveryVaultCrypto::box(decoded(dekWrap, "ciphertext", 32), decoded(dekWrap, "nonce", 12), decoded(dekWrap, "tag", 16)),
            decoded(dekWrap, "salt", 32)),
    };
}

// Goes from the sealed file to checked plaintext: file digest, wrapping key, snapshot key,
// decryption, then content against inventory. The manifest should come from authenticatedManifest,
// because its digests and wrapped key are taken as the reference here.
SecretBytes openSnapshot(ByteView snapshot, const RecoveryVaultManifestArtifact& manifest, ByteView uvr) {
    // The file must be the one the manifest names before any key is derived for it.
    if (manifest.snapshotByteCount < 0 || snapshot.size() != static_cast<std::uint64_t>(manifest.snapshotByteCount) ||
        RecoveryVaultCrypto::digest(snapshot) != manifest.snapshotDigest) {
        throw RecoveryVaultError::authenticationFailed();
    }
    // Must be built from the same fields that were used when the key was wrapped, or the
    // unwrapping below fails.
    const Bytes wrapAAD = RecoveryVaultCanonical::snapshotDEKWrapAAD(manifest.vaultId, manifest.generation, manifest.parentManifestDigest,
                                                                     manifest.classificationDigest, manifest.inventoryDigest);
    SecretBytes dek;
    {
        // The inner block ends the life of the wrapping key as soon as the snapshot key is out.
        const SecretBytes wrapKey =
            RecoveryVaultCrypto::snapshotDEKWrapKey(uvr, manifest.wrappedDEK.salt(), manifest.vaultId, manifest.generation);
        dek = RecoveryVaultCrypto::open(manifest.wrappedDEK.box(), wrapKey.exposedView(), wrapAAD);
    }
    if (dek.size() != RecoveryVaultCrypto::keyByteCount) throw RecoveryVaultError::authenticationFailed();
    const Bytes aad = snapshotAADOf(manifest);
    // Repeats the manifest check on the struct's own fields, so a struct whose fields were changed
    // after reading is refused before decryption.
    if (RecoveryVaultCrypto::digest(aad) != manifest.snapshotAADigest) throw RecoveryVaultError::authenticationFailed();
    SecretBytes plaintext = RecoverySnapshotBinary::open(snapshot, dek.exposedView(), aad);
    // The snapshot key has done its work; it is wiped before the parsing, which can take long and
    // can throw.
    dek.wipe();

    // One parse serves both the plaintext check and the inventory check.
    const StrictJSONValue document = checkedPlaintext(plaintext.exposedView(), manifest.vaultId, manifest.generation);
    // "records" is known to exist as an array because checkedPlaintext succeeded.
    checkInventory(*document.object()->find("records")->second.array(), manifest);
    // Offline authority in this plaintext is still wrapped; restoredRecords unwraps it.
    return plaintext;
}

// For plaintext without a manifest at hand: the caller states the vault and generation it expects.
void validateSnapshotPlaintext(ByteView plaintext, std::string_view expectedVaultId, std::int64_t expectedGeneration) {
    checkedPlaintext(plaintext, expectedVaultId, expectedGeneration);
}

// Makes the same content checks as openSnapshot does after decryption, and needs no key.
void validateSnapshotInventory(ByteView plaintext, const RecoveryVaultManifestArtifact& manifest) {
    const StrictJSONValue document = checkedPlaintext(plaintext, manifest.vaultId, manifest.generation);
    checkInventory(*document.object()->find("records")->second.array(), manifest);
}

// Turns checked plaintext into usable secrets in record order. One record that cannot be unwrapped
// ends the whole call with an error, so there is no partial result; a snapshot without records
// gives an empty list. The comparison with the inventory is left to openSnapshot and
// validateSnapshotInventory.
std::vector<RecoveryVaultRestoredRecord> restoredRecords(ByteView plaintext, const RecoveryVaultManifestArtifact& manifest, ByteView uvr) {
    const StrictJSONValue document = checkedPlaintext(plaintext, manifest.vaultId, manifest.generation);
    std::vector<RecoveryVaultRestoredRecord> restored;
    for (const StrictJSONValue& recordValue : *document.object()->find("records")->second.array()) {
        const Object& record = *recordValue.object();
        const StrictJSONText& sourceId = text(record, "sourceId");
        const StrictJSONText& recordId = text(record, "recordId");
        const auto classification = fromRawValue<RecoveryClassification>(text(record, "classification"));
        if (!classification) refuseVault("The recovery classification is unknown");

        SecretBytes value;
        const auto valueMember = record.find("value");
        // Plain values just need decoding; the other form is opened with a key of its own below.
        if (valueMember != record.end() && valueMember->second.string() != nullptr) {
            std::optional<Bytes> bytes = Base64URL::decode(*valueMember->second.string());
            if (!bytes) refuseVault("A recovery value is invalid");
            value = SecretBytes::adopt(*bytes);
        } else {
            const Object& wrapped = exactObject(requiredMember(record, "wrappedValue"), {"ciphertext", "nonce", "salt", "tag"});
            const RecoverySaltedAEADBox box(
                RecoveryVaultCrypto::box(decoded(wrapped, "ciphertext", 32), decoded(wrapped, "nonce", 12), decoded(wrapped, "tag", 16)),
                decoded(wrapped, "salt", 32));
            // The salt comes from the box itself, while vault id and generation come from the
            // manifest. The same record wrapped for another generation would yield a different key
            // here.
            const SecretBytes key =
                RecoveryVaultCrypto::breakGlassWrapKey(uvr, box.salt(), manifest.vaultId, recordId, manifest.generation);
            // Source id and record id are taken from the record being read, so a box exchanged
            // between two records fails to open.
            const Bytes aad = RecoveryVaultCanonical::breakGlassWrapAAD(manifest.vaultId, manifest.generation, recordId, sourceId);
            value = RecoveryVaultCrypto::open(box.box(), key.exposedView(), aad);
        }
        restored.push_back(RecoveryVaultRestoredRecord{sourceId, recordId, *classification, std::move(value)});
    }
    return restored;
}

}  // namespace RecoveryVaultContractValidator

}  // namespace vantle
