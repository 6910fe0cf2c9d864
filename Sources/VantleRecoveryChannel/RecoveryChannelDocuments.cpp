/*
 * Reads and writes the members of strict canonical JSON objects. A reader parses the bytes, checks
 * the key set and then fetches members one by one; the typed getters share one look-up and treat a
 * missing key and a wrong type alike. The pointers and text views they return refer to the parsed
 * value, which has to outlive them. Secrets take a separate path that never puts them in an
 * ordinary string.
 */
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"

#include "VantleDocuments/StrictJSONWriter.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecoveryJSON.h"

namespace vantle::RecoveryChannelDocuments {

StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes) { return RecoveryJSON::parseCanonical(bytes, maximumBytes); }

// The names in `keys` must be distinct. Only then do an equal count and a hit for every name prove
// that the object has no further key.
const StrictJSONObject* objectWithKeys(const StrictJSONValue& value, std::initializer_list<std::string_view> keys) {
    const StrictJSONObject* object = value.object();
    if (object == nullptr || object->size() != keys.size()) return nullptr;
    for (std::string_view key : keys) {
        const auto found = object->find(key);
        // Byte equality: a canonically equivalent key is another key.
        if (found == object->end() || found->first.view() != key) return nullptr;
    }
    return object;
}

const StrictJSONValue* member(const StrictJSONObject& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// An empty text is still a result: it comes back as an empty view, not as nullopt, so a caller
// that needs content must check for it.
std::optional<std::string_view> text(const StrictJSONObject& object, std::string_view key) {
    const StrictJSONValue* value = member(object, key);
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return value->string()->view();
}

std::optional<std::int64_t> integer(const StrictJSONObject& object, std::string_view key) {
    const StrictJSONValue* value = member(object, key);
    return value == nullptr ? std::nullopt : value->integer();
}

const StrictJSONArray* array(const StrictJSONObject& object, std::string_view key) {
    const StrictJSONValue* value = member(object, key);
    return value == nullptr ? nullptr : value->array();
}

std::optional<RecoveryKnownVaultHead> knownHead(const StrictJSONObject& object, std::string_view key) {
    const StrictJSONValue* value = member(object, key);
    const StrictJSONObject* fields = value != nullptr ? objectWithKeys(*value, {"generation", "manifestDigest", "vaultId"}) : nullptr;
    if (fields == nullptr) return std::nullopt;
    const std::optional<std::int64_t> generation = integer(*fields, "generation");
    const std::optional<std::string_view> digest = text(*fields, "manifestDigest");
    const std::optional<std::string_view> vaultId = text(*fields, "vaultId");
    if (!generation || !digest || !vaultId) return std::nullopt;
    // Both texts are copied into strings, so the head does not depend on the parsed value.
    return RecoveryKnownVaultHead{std::string(*vaultId), RecoveryVaultHead{*generation, std::string(*digest)}};
}

Bytes canonical(StrictJSONObject object) { return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object))); }

StrictJSONValue parseCanonicalSecret(ByteView bytes, std::int64_t maximumBytes) {
    try {
        return StrictJSONValue::parseCanonicalSecret(bytes, maximumBytes);
    } catch (const StrictJSONError& error) {
        // Turns the reader's error into the type that parseCanonical reports, so callers handle
        // one kind of error for both sorts of document.
        throw RecoveryContractError::invalid(error.what());
    }
}

std::optional<SecretBytes> secretValue(const StrictJSONObject& object, std::string_view key, std::size_t minimum, std::size_t maximum) {
    const std::optional<std::string_view> encoded = text(object, key);
    // An empty text is refused even if `minimum` is 0.
    if (!encoded || encoded->empty()) return std::nullopt;
    // The length is worked out from the encoded text, so an oversized one is refused before
    // anything is decoded. With both limits at 32, a text of 43 characters gives 32 bytes and
    // passes, while 44 characters give 33 and are refused.
    const std::optional<std::size_t> length = Base64::decodedLength(*encoded, Base64::urlUnpadded);
    if (!length || *length < minimum || *length > maximum) return std::nullopt;
    return Base64::decodeSecret(*encoded, Base64::urlUnpadded);
}

void quoted(SecretDocumentSink& sink, std::string_view text) {
    // Checked before the first piece is written, so a refused text leaves nothing in the sink.
    // ASCII is always valid UTF-8, so such a text skips the second test.
    if (!Unicode::isASCII(text) && !Unicode::isValidUTF8(text)) {
        throw RecoveryContractError::invalid(std::string(StrictJSONError::sentence(StrictJSONError::Case::invalidUTF8)));
    }
    StrictJSONWriter::quote(text, JSONEscapeSet::canonical, [&sink](std::string_view piece) { sink.put(piece); });
}

// The quotes can be written directly because the base64url alphabet of letters, digits, "-" and
// "_" holds nothing that JSON has to escape.
void quotedSecret(SecretDocumentSink& sink, const SecretBytes& secret) {
    sink.put("\"");
    sink.base64(secret.exposedView(), Base64::urlUnpadded);
    sink.put("\"");
}

std::string base64URL(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }

}  // namespace vantle::RecoveryChannelDocuments
