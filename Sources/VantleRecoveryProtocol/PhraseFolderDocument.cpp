/*
 * Parses and binds the sealed parts of an encrypted folder without keeping any state between
 * calls. The lookups hand out pointers into the caller's parsed object and report absence as null,
 * which the decoding functions turn into invalidDocument. A sealed box is rebuilt from its three
 * text members; opening one as a manifest decrypts it, parses the plaintext and compares archive
 * names. The chunk function goes the other way, writing canonical JSON from checked values.
 */
#include "VantleRecoveryProtocol/PhraseFolderDocument.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryJSON.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vantle::PhraseFolderDocument {

// The pointer aims into `object`, so it is valid only while that object lives unchanged.
const StrictJSONValue* member(const StrictJSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

const StrictJSONText* textMember(const StrictJSONValue::Object& object, std::string_view key) {
    const StrictJSONValue* value = member(object, key);
    return value == nullptr ? nullptr : value->string();
}

// Equal sizes plus the presence of each key prove the exact set, provided `keys` has no repeats:
// with {"a", "a"}, an object holding "a" and "b" would pass.
bool hasExactlyKeys(const StrictJSONValue::Object& object, std::initializer_list<std::string_view> keys) {
    if (object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.count(key) == 1; });
}

DomainTexts domainTexts(const StrictJSONValue::Object& object) {
    const StrictJSONValue* domain = member(object, "domain");
    const StrictJSONValue::Object* domainObject = domain == nullptr ? nullptr : domain->object();
    if (domainObject == nullptr || !hasExactlyKeys(*domainObject, {"identifier", "kind"}))
        fail(PhraseFolderContractError::Case::invalidDocument);
    const StrictJSONText* identifier = textMember(*domainObject, "identifier");
    const StrictJSONText* kind = textMember(*domainObject, "kind");
    if (identifier == nullptr || kind == nullptr) fail(PhraseFolderContractError::Case::invalidDocument);
    // The result holds references into `object`, not copies, so the parsed document must outlive
    // it.
    return DomainTexts{*kind, *identifier};
}

AeadBox decodeBox(const StrictJSONValue* value, bool emptyCiphertextAllowed) {
    const auto invalid = [] { return PhraseFolderContractError(PhraseFolderContractError::Case::invalidDocument); };
    if (value == nullptr || value->object() == nullptr) throw invalid();
    const StrictJSONValue::Object& object = *value->object();
    if (!hasExactlyKeys(object, {"ciphertext", "nonce", "tag"})) throw invalid();
    const StrictJSONText* ciphertextText = textMember(object, "ciphertext");
    const StrictJSONText* nonceText = textMember(object, "nonce");
    const StrictJSONText* tagText = textMember(object, "tag");
    if (ciphertextText == nullptr || nonceText == nullptr || tagText == nullptr) throw invalid();
    // The ciphertext has no fixed length, so its emptiness is tested below, while the nonce and
    // tag are decoded against their expected byte counts.
    std::optional<Bytes> ciphertext = Base64URL::decode(*ciphertextText);
    std::optional<Bytes> nonce = Base64URL::decode(*nonceText, AeadBox::nonceByteCount);
    std::optional<Bytes> tag = Base64URL::decode(*tagText, AeadBox::tagByteCount);
    if (!ciphertext || (ciphertext->empty() && !emptyCiphertextAllowed) || !nonce || !tag) throw invalid();
    try {
        return RecoveryVaultCrypto::box(std::move(*ciphertext), std::move(*nonce), std::move(*tag));
    } catch (const RecoveryVaultError&) {
        // Callers thus see one error for a malformed box, whether the JSON or the box's own check
        // refused it.
        throw invalid();
    }
}

PhraseFolderManifest openManifest(const AeadBox& box, ByteView dek, ByteView additionalData, std::string_view archiveId) {
    const SecretBytes manifestBytes = RecoveryVaultCrypto::open(box, dek, additionalData);
    PhraseFolderManifest manifest = PhraseFolderManifest::decodeCanonical(manifestBytes.exposedView());
    // A manifest can decrypt and parse correctly yet carry another archive's name, so this
    // comparison comes after both steps.
    if (manifest.archiveId() != archiveId) fail(PhraseFolderContractError::Case::invalidDocument);
    return manifest;
}

Bytes chunkAAD(std::string_view bindingKey, std::string_view binding, std::string_view schema, std::int64_t entryIndex,
               std::int64_t chunkIndex, std::int64_t plaintextLength) {
    // The chunk index has no upper bound here; the 32-bit limit of the stored record is enforced
    // separately when a chunk is sealed or opened.
    if (!RecoveryVaultProfile::validateDigest(binding) || entryIndex < 0 || entryIndex > maximumEntryIndex || chunkIndex < 0 ||
        plaintextLength < 1 || plaintextLength > PhraseFolderProfile::chunkSize) {
        fail(PhraseFolderContractError::Case::invalidDocument);
    }
    StrictJSONValue::Object object;
    object.emplace(bindingKey, binding);
    object.emplace("chunkIndex", chunkIndex);
    object.emplace("entryIndex", entryIndex);
    object.emplace("plaintextLength", plaintextLength);
    object.emplace("schemaVersion", schema);
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

}  // namespace vantle::PhraseFolderDocument
