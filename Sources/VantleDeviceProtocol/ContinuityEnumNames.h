#pragma once

// The raw names of the device continuity enumerations. Each enumeration declares, beside itself,
// its one table of (value, raw name) rows:
//
//     constexpr auto enumNames(DeviceContinuityState) {
//         return std::to_array<ContinuityEnumNames::EnumName<DeviceContinuityState>>({...});
//     }
//
// found by argument-dependent lookup, so that encoding and decoding read the same table and a
// name is spelled once. Names match exactly (case and all): a near miss is another name.

#include "VantleDocuments/BridgeJSON.h"

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantle::ContinuityEnumNames {

template <class E>
struct EnumName {
    E value;
    std::string_view raw;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
    { enumNames(value) } -> std::same_as<std::array<EnumName<E>, enumNames(E{}).size()>>;
};

// Each value has one row and each name one value.
template <NamedEnum E>
constexpr bool namesAreDistinct() {
    constexpr auto table = enumNames(E{});
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].value == table[j].value || table[i].raw == table[j].raw) return false;
    return true;
}

// The raw name of a value; a value outside the table (only a cast makes one) reads as the first
// row's name, so what is written is always a name the reader accepts.
template <NamedEnum E>
constexpr std::string_view rawValue(E value) noexcept {
    static_assert(namesAreDistinct<E>());
    constexpr auto table = enumNames(E{});
    for (const auto& row : table)
        if (row.value == value) return row.raw;
    return table[0].raw;
}

template <NamedEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw) noexcept {
    for (const auto& row : enumNames(E{}))
        if (row.raw == raw) return row.value;
    return std::nullopt;
}

// A required enum member of a bridge document. Throws AgentBridgeDecodingError as
// AgentBridgeJSON::requiredString does, and dataCorrupted (naming `key`) for a text that is no
// name of E.
template <NamedEnum E>
E requiredEnum(const nlohmann::json& object, std::string_view key) {
    if (auto value = fromRawValue<E>(AgentBridgeJSON::requiredString(object, key))) return *value;
    throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, std::string(key));
}

// The same for an optional member: nothing when it is missing or null.
template <NamedEnum E>
std::optional<E> optionalEnum(const nlohmann::json& object, std::string_view key) {
    const std::optional<std::string> text = AgentBridgeJSON::optionalString(object, key);
    if (!text) return std::nullopt;
    if (auto value = fromRawValue<E>(*text)) return value;
    throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, std::string(key));
}

}  // namespace vantle::ContinuityEnumNames
