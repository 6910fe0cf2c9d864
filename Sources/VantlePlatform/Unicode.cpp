#include "VantlePlatform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantle::Unicode {

namespace {

// Length of the run of ASCII bytes at the start of bytes, eight at a time where it can.
std::size_t asciiPrefixLength(const unsigned char* bytes, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (i < count && bytes[i] < 0x80) ++i;
    return i;
}

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed sequence at bytes[i] whose lead byte is not ASCII, following the
// table of well-formed byte sequences of the Unicode standard: the second byte's range
// depends on the lead byte, which is what rules out overlong forms, surrogates and scalars
// above U+10FFFF. Returns the sequence length, or 0 when the sequence is ill-formed.
std::size_t decodeMultiByte(const unsigned char* bytes, std::size_t count, std::size_t i, char32_t& scalar) noexcept {
    const unsigned char lead = bytes[i];
    const std::size_t remaining = count - i;
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (remaining < 2 || !isContinuation(bytes[i + 1])) return 0;
        scalar = (char32_t{lead} & 0x1F) << 6 | (bytes[i + 1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (remaining < 3) return 0;
        const unsigned char second = bytes[i + 1];
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (second < low || second > high || !isContinuation(bytes[i + 2])) return 0;
        scalar = (char32_t{lead} & 0x0F) << 12 | (char32_t{second} & 0x3F) << 6 | (bytes[i + 2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (remaining < 4) return 0;
        const unsigned char second = bytes[i + 1];
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high || !isContinuation(bytes[i + 2]) || !isContinuation(bytes[i + 3])) return 0;
        scalar = (char32_t{lead} & 0x07) << 18 | (char32_t{second} & 0x3F) << 12 | (char32_t{bytes[i + 2]} & 0x3F) << 6 |
                 (bytes[i + 3] & 0x3F);
        return 4;
    }
    // 0x80–0xC1 (a stray continuation or an overlong two-byte lead) and 0xF5–0xFF.
    return 0;
}

const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // The NFC data is built into libicudata; without it no text can be compared safely.
    if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("Unicode normalization data is unavailable.");
    return normalizer;
}

// A character break iterator per thread: creating one loads rules, and an iterator holds the
// state of the text it walks, so it cannot be shared.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            throw std::runtime_error("Unicode text segmentation data is unavailable.");
        }
    }
    return *iterator;
}

struct UTextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

// Calls visit(begin, end) with the byte range of each extended grapheme cluster.
template <typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
    if (text.empty()) return;
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("The text is too long to segment.");
    if (isASCII(text)) {
        // In ASCII only CR LF forms a cluster of more than one character.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            visit(i, i + length);
            i += length;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode text segmentation failed.");
    icu::BreakIterator& iterator = characterBreaks();
    iterator.setText(utext.get(), status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode text segmentation failed.");
    // Over UTF-8 text the iterator's positions are byte offsets.
    std::int32_t begin = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; begin = end, end = iterator.next()) {
        visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    }
    // Leave no pointer to the caller's text behind in the thread's iterator: point it at a
    // static empty text (the iterator keeps its own shallow copy of the UText).
    UErrorCode ignored = U_ZERO_ERROR;
    utext_openUTF8(utext.get(), "", 0, &ignored);
    iterator.setText(utext.get(), ignored);
}

}  // namespace

bool isValidUTF8(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            i += asciiPrefixLength(bytes + i, count - i);
            continue;
        }
        char32_t scalar;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::optional<std::u32string> decodeUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::u32string scalars;
    scalars.reserve(count);
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            scalars.push_back(bytes[i]);
            ++i;
            continue;
        }
        char32_t scalar = 0;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length == 0) return std::nullopt;
        scalars.push_back(scalar);
        i += length;
    }
    return scalars;
}

std::string escapingIllFormedBytes(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t count = text.size();
    std::string out;
    out.reserve(count + 16);
    std::size_t i = 0;
    while (i < count) {
        if (bytes[i] < 0x80) {
            out.push_back(static_cast<char>(bytes[i++]));
            continue;
        }
        char32_t scalar;
        const std::size_t length = decodeMultiByte(bytes, count, i, scalar);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += "\\x";
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
        ++i;
    }
    return out;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t scalar : scalars) appendUTF8(out, scalar);
    return out;
}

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

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    forEachCluster(text, [&](std::size_t begin, std::size_t end) { clusters.emplace_back(text.substr(begin, end - begin)); });
    return clusters;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachCluster(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

bool isAlphabetic(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0; }

bool hasNumericType(char32_t scalar) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isControl(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool isFormat(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

bool isWhiteSpace(char32_t scalar) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0; }

}  // namespace vantle::Unicode
