/*
 * Binds ICU's common library at run time and converts between UTF-8 and UTF-16 through it. calls()
 * opens the library of the version the headers were compiled for and fills a table of function
 * pointers, which the two converters then use. Where the table cannot be had the process ends, so
 * callers take the reference without a check. The converters size their output for the worst case
 * first, so one ICU call is enough and the result is only cut down.
 */
#include "VantlePlatform/Text/UnicodeLibrary.h"

#include "VantlePlatform/Base/SystemLibrary.h"

#include <unicode/uvernum.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// An entry's name as the library exports it: ICU's headers rename each one to carry the version
// (u_charType is u_charType_72), and the name is spelled after that renaming.
#define VANTLE_ICU_COMMON_ENTRY_TEXT(name) #name
// The second macro is needed because # takes its argument unexpanded: used directly, it would
// spell u_charType without the version suffix.
#define VANTLE_ICU_COMMON_ENTRY(name) VANTLE_ICU_COMMON_ENTRY_TEXT(name)

namespace vantle::UnicodeLibrary {

namespace {

// Writes straight to the descriptor and leaves by _Exit, so no exit handlers or static destructors
// run. The sentence is joined at compile time and needs no allocation, and a failed write does not
// stop the exit.
[[noreturn]] void endUnopened() noexcept {
    static constexpr char sentence[] = "ICU's common library (libicuuc." U_ICU_VERSION_SHORT ") could not be opened.\n";
    (void)!::write(STDERR_FILENO, sentence, std::strlen(sentence));
    std::_Exit(127);
}

}  // namespace

const Calls& calls() noexcept {
    // The file name carries the same version as the renamed entries: headers that give
    // u_charType_72 go with libicuuc.so.72. The && chain stops at the first entry not found and
    // reports false, so a pointer added to Calls needs its own lookup here.
    const Calls* loaded = SystemLibrary::loadedOnce<Calls>("libicuuc.so." U_ICU_VERSION_SHORT, [](Calls& into, const auto& lookUp) {
        return lookUp(into.nfcInstance, VANTLE_ICU_COMMON_ENTRY(unorm2_getNFCInstance)) &&
               lookUp(into.nfdInstance, VANTLE_ICU_COMMON_ENTRY(unorm2_getNFDInstance)) &&
               lookUp(into.normalize, VANTLE_ICU_COMMON_ENTRY(unorm2_normalize)) &&
               lookUp(into.fromUTF8, VANTLE_ICU_COMMON_ENTRY(u_strFromUTF8WithSub)) &&
               lookUp(into.toUTF8, VANTLE_ICU_COMMON_ENTRY(u_strToUTF8WithSub)) &&
               lookUp(into.foldCase, VANTLE_ICU_COMMON_ENTRY(u_strFoldCase)) &&
               lookUp(into.toUpper, VANTLE_ICU_COMMON_ENTRY(u_strToUpper)) && lookUp(into.toLower, VANTLE_ICU_COMMON_ENTRY(u_strToLower)) &&
               lookUp(into.hasBinaryProperty, VANTLE_ICU_COMMON_ENTRY(u_hasBinaryProperty)) &&
               lookUp(into.intPropertyValue, VANTLE_ICU_COMMON_ENTRY(u_getIntPropertyValue)) &&
               lookUp(into.charType, VANTLE_ICU_COMMON_ENTRY(u_charType)) &&
               lookUp(into.breakIteratorOpen, VANTLE_ICU_COMMON_ENTRY(ubrk_open)) &&
               lookUp(into.breakIteratorSetText, VANTLE_ICU_COMMON_ENTRY(ubrk_setUText)) &&
               lookUp(into.breakIteratorFirst, VANTLE_ICU_COMMON_ENTRY(ubrk_first)) &&
               lookUp(into.breakIteratorNext, VANTLE_ICU_COMMON_ENTRY(ubrk_next)) &&
               lookUp(into.breakIteratorClose, VANTLE_ICU_COMMON_ENTRY(ubrk_close)) &&
               lookUp(into.textOpenUTF8, VANTLE_ICU_COMMON_ENTRY(utext_openUTF8)) &&
               lookUp(into.textClose, VANTLE_ICU_COMMON_ENTRY(utext_close)) &&
               lookUp(into.localeDefault, VANTLE_ICU_COMMON_ENTRY(uloc_getDefault)) &&
               lookUp(into.localeVariant, VANTLE_ICU_COMMON_ENTRY(uloc_getVariant)) &&
               lookUp(into.localeLanguage, VANTLE_ICU_COMMON_ENTRY(uloc_getLanguage)) &&
               lookUp(into.localeForLanguageTag, VANTLE_ICU_COMMON_ENTRY(uloc_forLanguageTag));
    });
    if (loaded == nullptr) endUnopened();
    return *loaded;
}

// The length is cast to int32_t, so the text may hold at most INT32_MAX bytes; nfc checks this
// before it calls.
std::u16string utf16(std::string_view text) {
    // A UTF-8 text never has more UTF-16 units than bytes.
    std::u16string out(text.size(), u'\0');
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Ill-formed input becomes U+FFFD instead of an error, and the null pointer declines the count
    // of substitutions.
    calls().fromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &status);
    // ASCII text fills the buffer exactly and leaves no room for a terminator; ICU reports that as
    // a warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string utf8(std::u16string_view text) {
    // One UTF-16 unit never takes more than three UTF-8 bytes.
    std::string out(text.size() * 3, '\0');
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // U+20AC is one unit and fills its three bytes; a surrogate pair has room for six and needs
    // four. An unpaired surrogate is written as U+FFFD, also three bytes.
    calls().toUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                   &status);
    // Failure gives an empty string, the same result as for empty text.
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace vantle::UnicodeLibrary

#undef VANTLE_ICU_COMMON_ENTRY
#undef VANTLE_ICU_COMMON_ENTRY_TEXT
