#include "VantlePlatform/Text/UnicodeSearch.h"

#include "VantlePlatform/Text/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantle::Unicode {

namespace {

const icu::Normalizer2* normalizer(bool decomposing) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = decomposing ? icu::Normalizer2::getNFDInstance(status) : icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
}

}  // namespace

std::string foldedForSearch(std::string_view text) {
    // Most keys and project names are ASCII: they have no marks, and folding is lower-casing.
    if (isASCII(text)) {
        std::string folded(text);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return folded;
    }
    icu::UnicodeString string = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Folding first: some folds bring marks of their own ("İ" folds to "i" and a combining dot).
    string.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = normalizer(true);
    const icu::Normalizer2* nfc = normalizer(false);
    if (nfd != nullptr) {
        icu::UnicodeString decomposed = nfd->normalize(string, status);
        if (U_SUCCESS(status)) string = decomposed;
    }
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < string.length();) {
        const UChar32 scalar = string.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) stripped.append(scalar);
        i += U16_LENGTH(scalar);
    }
    // Recomposed, so that a query never matches half of a syllable that decomposition split.
    status = U_ZERO_ERROR;
    if (nfc != nullptr) {
        icu::UnicodeString composed = nfc->normalize(stripped, status);
        if (U_SUCCESS(status)) stripped = composed;
    }
    std::string out;
    stripped.toUTF8String(out);
    return out;
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    return foldedForSearch(text).find(foldedForSearch(query)) != std::string::npos;
}

}  // namespace vantle::Unicode
