#pragma once

// Reading and writing the members of the recovery channel's documents and of the control
// folder's documents: each is a strict canonical JSON object with exactly its own key set. The
// readers answer nothing for a member that is missing or of another type, so that each document
// refuses with its own error.

#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

template <NamedEnum E>
std::optional<E> named(const StrictJSONObject& object, std::string_view key) {
    const std::optional<std::string_view> raw = text(object, key);
    if (!raw) return std::nullopt;
    return fromRawValue<E>(*raw);
}

// The canonical bytes of an object built in memory; a document that holds a secret is written
// into a buffer that wipes itself.
Bytes canonical(StrictJSONObject object);
SecretBytes canonicalSecret(StrictJSONObject object);

// Unpadded base64url of the bytes.
std::string base64URL(ByteView bytes);

}  // namespace vantle::RecoveryChannelDocuments
