#include "VantlePlatform/Text/UnicodeSearch.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include "VantlePlatform/Text/UnicodeLibrary.h"

namespace vantle::Unicode {

namespace {

// The text normalized, or the text unchanged when normalization fails.
std::u16string normalizedForSearch(const UNormalizer2* normalizer, std::u16string text) {
    if (normalizer == nullptr) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::u16string normalized = UnicodeLibrary::mappedUTF16(text, status, [&](UChar* out, int32_t capacity, UErrorCode& failure) {
        return UnicodeLibrary::calls().normalize(normalizer, text.data(), static_cast<int32_t>(text.size()), out, capacity, &failure);
    });
    return U_SUCCESS(status) ? normalized : text;
}

}  // namespace

std::string foldedForSearch(std::string_view text) {
    // Most keys and project names are ASCII: they have no marks, and folding is lower-casing.
    if (isASCII(text)) return lowercased(text);
    const UnicodeLibrary::Calls& icu = UnicodeLibrary::calls();
    std::u16string string = UnicodeLibrary::utf16(text);
    // Folding first: some folds bring marks of their own ("İ" folds to "i" and a combining dot).
    UErrorCode status = U_ZERO_ERROR;
    std::u16string folded = UnicodeLibrary::mappedUTF16(string, status, [&](UChar* out, int32_t capacity, UErrorCode& failure) {
        return icu.foldCase(out, capacity, string.data(), static_cast<int32_t>(string.size()), U_FOLD_CASE_DEFAULT, &failure);
    });
    if (U_SUCCESS(status)) string = std::move(folded);
    status = U_ZERO_ERROR;
    const UNormalizer2* nfd = icu.nfdInstance(&status);
    if (U_FAILURE(status)) nfd = nullptr;
    status = U_ZERO_ERROR;
    const UNormalizer2* nfc = icu.nfcInstance(&status);
    if (U_FAILURE(status)) nfc = nullptr;
    string = normalizedForSearch(nfd, std::move(string));
    std::u16string stripped;
    stripped.reserve(string.size());
    for (std::size_t i = 0; i < string.size();) {
        const std::size_t begin = i;
        UChar32 scalar = 0;
        U16_NEXT(string.data(), i, string.size(), scalar);
        if (icu.charType(scalar) != U_NON_SPACING_MARK) stripped.append(string, begin, i - begin);
    }
    // Recomposed, so that a query never matches half of a syllable that decomposition split.
    return UnicodeLibrary::utf8(normalizedForSearch(nfc, std::move(stripped)));
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    return foldedForSearch(text).find(foldedForSearch(query)) != std::string::npos;
}

}  // namespace vantle::Unicode
