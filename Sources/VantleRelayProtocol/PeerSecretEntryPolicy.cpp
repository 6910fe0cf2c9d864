#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle::PeerSecretEntryPolicy {

namespace {

// The scalar that starts at `at` of well-formed UTF-8, and its length in bytes. Decoded in place
// so that no copy of the value is made.
char32_t valueScalarAt(std::string_view text, std::size_t at, std::size_t& length) noexcept {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    const std::size_t count = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    char32_t scalar = byte & (0x7F >> count);
    for (std::size_t i = 1; i < count; ++i) scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    length = count;
    return scalar;
}

bool isRefusedValueControl(char32_t scalar) noexcept {
    if (scalar == 0x09 || scalar == 0x0A || scalar == 0x0D) return false;
    return scalar < 0x20 || scalar == 0x7F;
}

// The trimmed range of the text, or nothing when the text is refused.
std::optional<std::string_view> acceptedValueRange(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        if (Unicode::isWhiteSpace(valueScalarAt(text, at, length))) continue;
        if (begin == text.size()) begin = at;
        end = at + length;
    }
    if (begin >= end) return std::nullopt;
    const std::string_view trimmed = text.substr(begin, end - begin);
    if (trimmed.size() > maximumValueBytes) return std::nullopt;
    for (std::size_t at = 0, length = 0; at < trimmed.size(); at += length)
        if (isRefusedValueControl(valueScalarAt(trimmed, at, length))) return std::nullopt;
    // Scalars bound clusters from above, so a short text needs no segmentation.
    if (trimmed.size() < minimumValueCharacters) return std::nullopt;
    if (Unicode::graphemeCount(trimmed) < minimumValueCharacters) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<SecretBytes> normalizeValue(std::string_view text) {
    const std::optional<std::string_view> range = acceptedValueRange(text);
    if (!range) return std::nullopt;
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(range->data()), range->size());
}

bool acceptsValue(std::string_view text) { return acceptedValueRange(text).has_value(); }

}  // namespace vantle::PeerSecretEntryPolicy
