#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vantle {

// The one mapping between an enum and the raw names its documents, files and arguments use.
// An enum takes part by declaring, beside itself, its table of (value, raw name) rows:
//
//     constexpr auto enumNames(Colour) {
//         return std::to_array<EnumName<Colour>>({{Colour::red, "red"}, {Colour::blue, "blue"}});
//     }
//
// found by argument-dependent lookup. Names are matched exactly (case and all): a raw name is
// what a peer wrote, and a near miss is another name.
template <class E>
struct EnumName {
    E value;
    std::string_view raw;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
    { enumNames(value) } -> std::same_as<std::array<EnumName<E>, enumNames(E{}).size()>>;
};

// Each value has one row and each name one value; every use of a table checks it as it compiles.
template <NamedEnum E>
constexpr bool namesAreDistinct() {
    constexpr auto table = enumNames(E{});
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            if (table[i].value == table[j].value || table[i].raw == table[j].raw) return false;
        }
    }
    return true;
}

// The raw name of a value; a value outside the table (only a cast can make one) reads as the
// first row's name, so what is written is always a name the reader accepts.
template <NamedEnum E>
constexpr std::string_view rawValue(E value) noexcept {
    static_assert(namesAreDistinct<E>());
    constexpr auto table = enumNames(E{});
    for (const auto& row : table) {
        if (row.value == value) return row.raw;
    }
    return table[0].raw;
}

template <NamedEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw) noexcept {
    static_assert(namesAreDistinct<E>());
    for (const auto& row : enumNames(E{})) {
        if (row.raw == raw) return row.value;
    }
    return std::nullopt;
}

// Every value of the enum, in its table's order: the list a loop over all its cases takes, so that
// a value added to the table is in it too.
template <NamedEnum E>
constexpr std::array<E, enumNames(E{}).size()> allValues() noexcept {
    constexpr auto table = enumNames(E{});
    std::array<E, table.size()> values{};
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table[i].value;
    return values;
}

namespace EnumNameReading {
// The member `key` of a bridge document as text, failing as the bridge's member readers do.
std::string requiredText(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key);
// The bridge's refusal of a member whose text is no name of the enum:
// DocumentError(dataCorrupted) naming `key`.
[[noreturn]] void refuseUnknownName(std::string_view key);
}  // namespace EnumNameReading

// A required enum member of a bridge document. Throws DocumentError: keyNotFound,
// valueNotFound or typeMismatch as BridgeJSON::requiredString does, and dataCorrupted
// (naming `key`) for a text that is no name of E.
template <NamedEnum E>
E requiredEnum(const nlohmann::json& object, std::string_view key) {
    if (auto value = fromRawValue<E>(EnumNameReading::requiredText(object, key))) return *value;
    EnumNameReading::refuseUnknownName(key);
}

// The same for an optional member: nothing when it is missing or null.
template <NamedEnum E>
std::optional<E> optionalEnum(const nlohmann::json& object, std::string_view key) {
    const auto text = EnumNameReading::optionalText(object, key);
    if (!text) return std::nullopt;
    if (auto value = fromRawValue<E>(*text)) return value;
    EnumNameReading::refuseUnknownName(key);
}

}  // namespace vantle
