/*
 * Gives the recovery channel's document types a small set of readers and writers over strict JSON.
 * A typical read parses canonical bytes, checks the key set with objectWithKeys, then pulls out
 * members by type through the shared lookup in member. Pointers and text views handed back do not
 * own their data, so the parsed value must outlive them.
 */
#include "VantleRecoveryProtocol/RecoveryChannelDocuments.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRecoveryProtocol/RecoveryJSON.h"

namespace vantle::RecoveryChannelDocuments {

StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes) { return RecoveryJSON::parseCanonical(bytes, maximumBytes); }

const StrictJSONObject* objectWithKeys(const StrictJSONValue& value, std::initializer_list<std::string_view> keys) {
    const StrictJSONObject* object = value.object();
    // With equal sizes, finding each listed key also proves there is no extra one: {"a","b","c"}
    // against two keys stops here. This relies on the caller listing distinct keys.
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

Bytes canonical(StrictJSONObject object) { return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object))); }

SecretBytes canonicalSecret(StrictJSONObject object) {
    try {
        return StrictJSONValue(std::move(object)).canonicalSecretData();
    } catch (const StrictJSONError& error) {
        // Turns the strict writer's error into the recovery contract error with the same sentence,
        // so callers handle one error type.
        throw RecoveryContractError::invalid(error.what());
    }
}

std::string base64URL(ByteView bytes) { return Base64::encode(bytes, Base64::urlUnpadded); }

}  // namespace vantle::RecoveryChannelDocuments
