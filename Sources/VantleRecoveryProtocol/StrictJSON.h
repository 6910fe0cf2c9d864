#pragma once

// The one JSON model for every document that is authenticated, digested, signed or exchanged
// between processes: a strict reader, one canonical byte form, and a check that a document is
// already in that form.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VantlePlatform/Bytes.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

namespace vantle {

// Order of object keys: by the Unicode scalars of their NFC forms. Canonically equivalent
// keys compare equal, so a map ordered by it can never hold two of them. ASCII-only keys
// compare as plain bytes. Transparent, so maps can be searched with a std::string_view.
struct StrictJSONKeyOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class StrictJSONValue {
public:
    // The six cases, in their fixed order. (`bool` is spelled `boolean` in C++.)
    enum class Kind { object, array, string, integer, boolean, null };

    using Object = std::map<std::string, StrictJSONValue, StrictJSONKeyOrder>;
    using Array = std::vector<StrictJSONValue>;

    // Containers deeper than this are refused by the reader with
    // "The JSON document is nested too deeply", so no reader, writer, comparison or
    // destructor ever recurses without bound on outside input.
    static constexpr int maximumNestingDepth = 512;

    // null
    StrictJSONValue() noexcept;
    StrictJSONValue(std::nullptr_t) noexcept;
    StrictJSONValue(Object object);
    StrictJSONValue(Array array);
    // Texts are stored exactly as given, never normalized.
    StrictJSONValue(std::string text) noexcept;
    StrictJSONValue(std::string_view text);
    StrictJSONValue(const char* text);
    // Integers: any integer type whose whole range fits in 64 signed bits. Wider unsigned
    // values must be converted by the caller, who decides what an overflow means.
    // Character types are excluded so that 'a' is never taken for a number.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
                 !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                 std::numeric_limits<T>::max() <= std::numeric_limits<std::int64_t>::max())
    StrictJSONValue(T value) noexcept : storage_(static_cast<std::int64_t>(value)) {}
    // Only a real bool selects the bool case (no pointer or integer converts to it here).
    template <std::same_as<bool> B>
    StrictJSONValue(B value) noexcept : storage_(static_cast<bool>(value)) {}

    // Reads a document under the strict grammar. Refuses with RecoveryContractError::invalid
    // carrying the sentence of the first fault. `maximumBytes` is the caller's limit for its
    // own document type; there is no default.
    static StrictJSONValue parse(ByteView bytes, std::int64_t maximumBytes);
    static StrictJSONValue parse(std::string_view bytes, std::int64_t maximumBytes);

    // As parse, and refuses with "The strict JSON document is not in canonical form" unless
    // the input is exactly the canonical encoding of the value read.
    static StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes);
    static StrictJSONValue parseCanonical(std::string_view bytes, std::int64_t maximumBytes);

    // The canonical encoding: no whitespace, keys ascending, the fixed escape set.
    // Throws RecoveryContractError::invalid("JSON string is not valid UTF-8") only for a value
    // built in memory whose key or string is not well-formed UTF-8; parsed values never fail.
    Bytes canonicalData() const;

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }

    // Typed accessors: the payload when the value is of that case, nothing otherwise.
    // Containers and texts are returned by pointer (nullptr for another case), valid as long
    // as this value lives, so reading a document never copies it.
    const Object* object() const noexcept;
    const Array* array() const noexcept;
    const std::string* string() const noexcept;
    std::optional<std::int64_t> integer() const noexcept;
    // Matching on the bool and null cases.
    std::optional<bool> boolean() const noexcept;
    bool isNull() const noexcept { return kind() == Kind::null; }

    // Same case and equal payloads; texts and keys by canonical equivalence.
    friend bool operator==(const StrictJSONValue& a, const StrictJSONValue& b);

private:
    // Containers are immutable once built and shared between copies.
    using Storage = std::variant<std::shared_ptr<const Object>, std::shared_ptr<const Array>, std::string,
                                 std::int64_t, bool, std::nullptr_t>;
    Storage storage_;

    friend class StrictJSONParser;
    friend class StrictJSONWriter;
};

}  // namespace vantle
