#include "VantlePlatform/Text/Unicode.h"

#include "VantlePlatform/Text/UnicodeLibrary.h"

#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantle::Unicode {

namespace {

const UNormalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = UnicodeLibrary::calls().nfcInstance(&status);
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
    const UNormalizer2* normalizer = nfcNormalizer();
    const std::u16string units = UnicodeLibrary::utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string normalized = UnicodeLibrary::mappedUTF16(units, status, [&](UChar* out, int32_t capacity, UErrorCode& failure) {
        return UnicodeLibrary::calls().normalize(normalizer, units.data(), static_cast<int32_t>(units.size()), out, capacity, &failure);
    });
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed.");
    return UnicodeLibrary::utf8(normalized);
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

// Each property is answered for ASCII here, as ICU answers it: the grammars ask it of every
// character of every name they read, and a run that reads only ASCII names never opens ICU.

bool isAlphabetic(char32_t scalar) noexcept {
    if (scalar < 0x80) return (scalar >= 'A' && scalar <= 'Z') || (scalar >= 'a' && scalar <= 'z');
    return UnicodeLibrary::calls().hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0;
}

bool hasNumericType(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
    return UnicodeLibrary::calls().intPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

NumericRun numericRunAtStart(std::string_view text, std::string_view alsoASCII) {
    NumericRun run;
    while (run.length < text.size()) {
        const auto byte = static_cast<unsigned char>(text[run.length]);
        if ((byte >= '0' && byte <= '9') || (byte < 0x80 && alsoASCII.find(static_cast<char>(byte)) != std::string_view::npos)) {
            ++run.length;
            continue;
        }
        if (byte < 0x80) break;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        const auto scalars = decodeUTF8(text.substr(run.length, length));
        if (!scalars || scalars->size() != 1 || !hasNumericType((*scalars)[0])) break;
        run.ascii = false;
        run.length += length;
    }
    return run;
}

bool isDecimalDigit(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
    return UnicodeLibrary::calls().charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isControl(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar < 0x20 || scalar == 0x7F;
    return UnicodeLibrary::calls().charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR;
}

bool isFormat(char32_t scalar) noexcept {
    if (scalar < 0x80) return false;
    return UnicodeLibrary::calls().charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR;
}

bool isWhiteSpace(char32_t scalar) noexcept {
    if (scalar < 0x80) return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20;
    return UnicodeLibrary::calls().hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool isShownAsItself(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= 0x20 && scalar != 0x7F;
    if (scalar > 0x10FFFF) return false;
    switch (UnicodeLibrary::calls().charType(static_cast<UChar32>(scalar))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED: return false;
    default:
        return !isWhiteSpace(scalar) &&
               UnicodeLibrary::calls().hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) == 0;
    }
}

bool isQuotationMark(char32_t scalar) noexcept {
    // Drawn like a double quotation mark without the property: the modifier letter double prime
    // and double acute, the double and reversed double prime, the ditto mark.
    constexpr char32_t lookAlikes[] = {0x02BA, 0x02DD, 0x2033, 0x2036, 0x3003, 0xFF02};
    for (const char32_t lookAlike : lookAlikes)
        if (scalar == lookAlike) return true;
    if (scalar > 0x10FFFF) return false;
    return UnicodeLibrary::calls().hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_QUOTATION_MARK) != 0;
}

std::string repairedUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    while (i < bytes.size()) {
        const std::uint8_t b = at(i);
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        if (b < 0x80)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            appendUTF8(out, replacementCharacter);
            ++i;
            continue;
        }
        // The longest well-formed start of a sequence is replaced by one U+FFFD.
        std::size_t taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            const std::uint8_t c = at(i + taken);
            const std::uint8_t lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
            ++taken;
        }
        if (taken == length)
            out.append(bytes.substr(i, length));
        else
            appendUTF8(out, replacementCharacter);
        i += taken;
    }
    return out;
}

}  // namespace vantle::Unicode
