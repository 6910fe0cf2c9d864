#pragma once

// The raw names of the device continuity enumerations, one constexpr table per enumeration, with
// the three operations every user needs: the raw name of a value, the value of a raw name, and
// the reader of a required member of a document. The table is the one place a name is spelled,
// so encoding and decoding cannot drift apart.

#include "VantleDocuments/BridgeJSON.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vantle::ContinuityEnumNames {

// Specialised once per enumeration: `static constexpr std::array<std::pair<E, std::string_view>, N>
// names` listing every case with its raw name, in declaration order.
template <class E>
struct Table;

template <class E>
concept Named = requires { Table<E>::names; };

template <Named E>
constexpr std::string_view rawValue(E value) noexcept {
    for (const auto& [entry, name] : Table<E>::names)
        if (entry == value) return name;
    return {};
}

// Exactly a raw name gives its value; any other text (another letter case, a case name whose raw
// name differs, surrounding spaces) gives nothing.
template <Named E>
constexpr std::optional<E> fromRawValue(std::string_view text) noexcept {
    for (const auto& [entry, name] : Table<E>::names)
        if (name == text) return entry;
    return std::nullopt;
}

// A required text member that must be one of E's raw names. Throws AgentBridgeDecodingError as the
// bridge's member readers do, and dataCorrupted (naming the key) for a text that names no case.
template <Named E>
E requiredEnum(const nlohmann::json& object, std::string_view key) {
    const std::optional<E> value = fromRawValue<E>(AgentBridgeJSON::requiredString(object, key));
    if (!value) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::dataCorrupted, std::string(key));
    return *value;
}

// Every case has exactly one name and no name serves two cases.
template <class E, std::size_t N>
constexpr bool namesAreDistinct(const std::array<std::pair<E, std::string_view>, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (names[i].first == names[j].first || names[i].second == names[j].second) return false;
    return true;
}

}  // namespace vantle::ContinuityEnumNames
