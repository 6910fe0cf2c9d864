#include "VantlePlatform/Unicode.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantle::Unicode {

namespace {

const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // The NFC data is built into libicudata; without it no text can be compared safely.
    if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("Unicode normalization data is unavailable.");
    return normalizer;
}


}  // namespace

std::string nfc(std::string_view text) {
    // ASCII is its own NFC; keys of canonical documents nearly always are.
    if (isASCII(text)) return std::string(text);
    // Ill-formed bytes are kept as they are rather than replaced: two different ill-formed
    // texts must never normalize to the same string.
    if (!isValidUTF8(text)) return std::string(text);
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("The text is too long to normalize.");
    const icu::Normalizer2* normalizer = nfcNormalizer();
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed.");
    return out;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(a) == nfc(b);
}

std::strong_ordering compareNFCScalars(std::string_view a, std::string_view b) {
    // The byte order of well-formed UTF-8 is the order of its scalar values, so comparing
    // the NFC forms byte by byte compares them scalar by scalar (unlike UTF-16 code units,
    // which put U+E000–U+FFFF after the supplementary planes).
    const std::string left = nfc(a);
    const std::string right = nfc(b);
    const int order = std::string_view(left).compare(right);
    if (order < 0) return std::strong_ordering::less;
    if (order > 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}


bool isAlphabetic(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0; }

bool hasNumericType(char32_t scalar) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isDecimalDigit(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER; }

bool isControl(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool isFormat(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

bool isWhiteSpace(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0; }

}  // namespace vantle::Unicode
