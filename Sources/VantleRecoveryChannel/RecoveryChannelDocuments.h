#pragma once

// Reading and writing the members of the recovery channel's documents and of the control
// folder's documents: each is a strict canonical JSON object with exactly its own key set. The
// readers answer nothing for a member that is missing or of another type, so that each document
// refuses with its own error.

#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle::RecoveryChannelDocuments {

// Parses under the limit and demands the canonical form, with the recovery formats' errors
// (RecoveryContractError carrying the strict reader's sentence).
StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes);

// The object when the value is one whose key set is exactly `keys`.
const StrictJSONObject* objectWithKeys(const StrictJSONValue& value, std::initializer_list<std::string_view> keys);

const StrictJSONValue* member(const StrictJSONObject& object, std::string_view key);
std::optional<std::string_view> text(const StrictJSONObject& object, std::string_view key);
std::optional<std::int64_t> integer(const StrictJSONObject& object, std::string_view key);
const StrictJSONArray* array(const StrictJSONObject& object, std::string_view key);

// A vault's known head held in a member: an object of exactly "generation", "manifestDigest" and
// "vaultId", an integer and two texts; nothing for a missing member or any other shape. What the
// values may be is the document's to check.
std::optional<RecoveryKnownVaultHead> knownHead(const StrictJSONObject& object, std::string_view key);

template <NamedEnum E>
std::optional<E> named(const StrictJSONObject& object, std::string_view key) {
    const std::optional<std::string_view> raw = text(object, key);
    if (!raw) return std::nullopt;
    return fromRawValue<E>(*raw);
}

// As parseCanonical, for a document that holds a secret in one of its texts: the reader wipes
// all it laid out or passed through (StrictJSONValue::parseCanonicalSecret). Read a secret text
// in place and decode it straight into a buffer that wipes itself (secretValue).
StrictJSONValue parseCanonicalSecret(ByteView bytes, std::int64_t maximumBytes);

// The bytes of an unpadded base64url text of 1 to `maximum` bytes (and at least `minimum`),
// decoded from the text in place into a wiping buffer, its length checked first; nothing for a
// missing member, another type or any other text.
std::optional<SecretBytes> secretValue(const StrictJSONObject& object, std::string_view key, std::size_t minimum, std::size_t maximum);

// The canonical bytes of an object built in memory.
Bytes canonical(StrictJSONObject object);

// A document that holds a secret is never built as a value (its texts would be copied into
// storage that is never wiped): `write(SecretDocumentSink&)` writes its canonical bytes, measured
// first, straight into one buffer that wipes itself. It writes punctuation and keys as they stand,
// the keys in ascending order, texts with quoted and secrets with quotedSecret.
template <class Write>
SecretBytes canonicalSecret(Write&& write) {
    return writeSecretDocument(std::forward<Write>(write), std::numeric_limits<std::size_t>::max());
}
// A text in its canonical quoted form; RecoveryContractError, with the strict writer's sentence,
// for one that is not well-formed UTF-8.
void quoted(SecretDocumentSink& sink, std::string_view text);
// The quoted unpadded base64url text of a secret, written from its bytes.
void quotedSecret(SecretDocumentSink& sink, const SecretBytes& secret);

// Unpadded base64url of the bytes.
std::string base64URL(ByteView bytes);

}  // namespace vantle::RecoveryChannelDocuments
