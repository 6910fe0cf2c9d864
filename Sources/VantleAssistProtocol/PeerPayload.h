#pragma once

// The pieces every signed peer document of assist is made of: the bytes a signature covers, the
// whole-second rendering of a date inside them, and the JSON readers of byte fields.
//
// Two payload shapes exist and peers verify exactly one of them per document: access, grant and
// presence payloads put a "|" after the label and after every element, then append the raw nonce;
// cut and tunnel-key-offer payloads append their parts with nothing between them. The relay's
// binding and the presence key card join their parts with "|" between them and nothing after.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::PeerPayload {

// Whole seconds since 1970-01-01T00:00:00Z, truncated toward zero.
std::int64_t wholeSeconds(BridgeDate date) noexcept;

// The lowercase hex SHA-256 of the text's bytes.
std::string digest(std::string_view text);

// label, then each element followed by "|", then the raw nonce. The label carries its own "|".
class Separated {
public:
    explicit Separated(std::string_view label);
    Separated& text(std::string_view value);
    Separated& integer(std::int64_t value);
    Separated& flag(bool value);
    Separated& date(BridgeDate value);
    // An absent optional is the empty element.
    Separated& optionalText(const std::optional<std::string>& value);
    Separated& optionalInteger(const std::optional<std::int64_t>& value);
    Bytes finish(ByteView nonce) const;

private:
    std::string text_;
};

// The label (which carries its own separator, if any), then the parts with "|" between them.
Bytes joined(std::string_view label, std::initializer_list<std::string_view> parts);

// Parts appended with no separator at all.
class Concatenated {
public:
    explicit Concatenated(std::string_view label);
    Concatenated& text(std::string_view value);
    Concatenated& integer(std::int64_t value);
    Concatenated& date(BridgeDate value);
    Bytes finish(ByteView nonce) const;

private:
    std::string text_;
};

// Byte members in padded standard base64. DocumentError as the bridge readers throw
// it; dataCorrupted for a text that is not canonical base64. Null reads as absent.
Bytes requiredBytes(const nlohmann::json& object, std::string_view key);
std::optional<Bytes> optionalBytes(const nlohmann::json& object, std::string_view key);

// now - earlier in nanoseconds, or nothing when the difference does not fit 64 bits (dates from
// the edges of the clock's range).
std::optional<std::int64_t> nanosecondsBetween(BridgeDate earlier, BridgeDate now) noexcept;

// True when -ahead <= now - issuedAt <= behind (both bounds in whole seconds, both included).
bool isWithin(BridgeDate issuedAt, BridgeDate now, std::int64_t aheadSeconds, std::int64_t behindSeconds) noexcept;

}  // namespace vantle::PeerPayload
