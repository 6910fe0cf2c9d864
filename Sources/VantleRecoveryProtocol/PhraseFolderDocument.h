#pragma once

// Reading the strict JSON documents of an encrypted folder, both envelope versions: member
// lookups that answer nothing for a missing member or one of another type, the exact member
// set, and the sealed box every version carries.

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "VantleDocuments/StrictJSON.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantle::PhraseFolderDocument {

// What both envelope versions check: a phrase root and a data key are 32 bytes each, and an
// entry's index is at most 999999.
inline constexpr std::size_t keyByteCount = 32;
inline constexpr std::int64_t maximumEntryIndex = 999999;

[[noreturn]] inline void fail(PhraseFolderContractError::Case c) { throw PhraseFolderContractError(c); }

const StrictJSONValue* member(const StrictJSONValue::Object& object, std::string_view key);
const StrictJSONText* textMember(const StrictJSONValue::Object& object, std::string_view key);
bool hasExactlyKeys(const StrictJSONValue::Object& object, std::initializer_list<std::string_view> keys);

// The texts of the "domain" member, an object of exactly "identifier" and "kind"; any fault throws
// PhraseFolderContractError(invalidDocument). Only their shape is checked here: the caller
// decodes them as a domain after every other check, so that a refused domain keeps its own error.
struct DomainTexts {
    const StrictJSONText& kind;
    const StrictJSONText& identifier;
};
DomainTexts domainTexts(const StrictJSONValue::Object& object);

// An object of exactly "ciphertext", "nonce" and "tag": a 12-byte nonce, a 16-byte tag and a
// ciphertext (non-empty unless `emptyCiphertextAllowed`). Any fault, the box's own included,
// throws PhraseFolderContractError(invalidDocument).
AeadBox decodeBox(const StrictJSONValue* value, bool emptyCiphertextAllowed);

// The manifest that the data key opens from its sealed box, refused with invalidDocument unless it
// names `archiveId`. The box's own failure and the manifest's decoding errors pass on.
PhraseFolderManifest openManifest(const AeadBox& box, ByteView dek, ByteView additionalData, std::string_view archiveId);

// The additional data of one chunk: its place, its length and what binds it to its folder, under
// `bindingKey` ("headerDigest" in version 1, "bodyBinding" in version 2), labelled `schema`.
// invalidDocument unless the binding is a digest, the entry index 0 to 999999, the chunk index
// not negative and the length 1 to a chunk's size.
Bytes chunkAAD(std::string_view bindingKey, std::string_view binding, std::string_view schema, std::int64_t entryIndex,
               std::int64_t chunkIndex, std::int64_t plaintextLength);

}  // namespace vantle::PhraseFolderDocument
