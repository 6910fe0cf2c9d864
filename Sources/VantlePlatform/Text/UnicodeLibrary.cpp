#include "VantlePlatform/Text/UnicodeLibrary.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

// An entry's name as the library exports it: ICU's headers rename each one to carry the version
// (u_charType is u_charType_72), and the name is spelled after that renaming.
#define VANTLE_ICU_COMMON_ENTRY_TEXT(name) #name
#define VANTLE_ICU_COMMON_ENTRY(name) VANTLE_ICU_COMMON_ENTRY_TEXT(name)

namespace vantle::UnicodeLibrary {

namespace {

[[noreturn]] void endUnopened() noexcept {
    static constexpr char sentence[] = "ICU's common library (libicuuc." U_ICU_VERSION_SHORT ") could not be opened.\n";
    (void)!::write(STDERR_FILENO, sentence, std::strlen(sentence));
    std::_Exit(127);
}

}  // namespace

const Calls& calls() noexcept {
    static std::once_flag once;
    static Calls loaded;
    static bool complete = false;
    std::call_once(once, [] {
        void* library = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        const auto lookUp = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            return call != nullptr;
        };
        complete = lookUp(loaded.nfcInstance, VANTLE_ICU_COMMON_ENTRY(unorm2_getNFCInstance)) &&
                   lookUp(loaded.nfdInstance, VANTLE_ICU_COMMON_ENTRY(unorm2_getNFDInstance)) &&
                   lookUp(loaded.normalize, VANTLE_ICU_COMMON_ENTRY(unorm2_normalize)) &&
                   lookUp(loaded.fromUTF8, VANTLE_ICU_COMMON_ENTRY(u_strFromUTF8WithSub)) &&
                   lookUp(loaded.toUTF8, VANTLE_ICU_COMMON_ENTRY(u_strToUTF8WithSub)) &&
                   lookUp(loaded.foldCase, VANTLE_ICU_COMMON_ENTRY(u_strFoldCase)) &&
                   lookUp(loaded.toUpper, VANTLE_ICU_COMMON_ENTRY(u_strToUpper)) &&
                   lookUp(loaded.toLower, VANTLE_ICU_COMMON_ENTRY(u_strToLower)) &&
                   lookUp(loaded.hasBinaryProperty, VANTLE_ICU_COMMON_ENTRY(u_hasBinaryProperty)) &&
                   lookUp(loaded.intPropertyValue, VANTLE_ICU_COMMON_ENTRY(u_getIntPropertyValue)) &&
                   lookUp(loaded.charType, VANTLE_ICU_COMMON_ENTRY(u_charType)) &&
                   lookUp(loaded.breakIteratorOpen, VANTLE_ICU_COMMON_ENTRY(ubrk_open)) &&
                   lookUp(loaded.breakIteratorSetText, VANTLE_ICU_COMMON_ENTRY(ubrk_setUText)) &&
                   lookUp(loaded.breakIteratorFirst, VANTLE_ICU_COMMON_ENTRY(ubrk_first)) &&
                   lookUp(loaded.breakIteratorNext, VANTLE_ICU_COMMON_ENTRY(ubrk_next)) &&
                   lookUp(loaded.breakIteratorClose, VANTLE_ICU_COMMON_ENTRY(ubrk_close)) &&
                   lookUp(loaded.textOpenUTF8, VANTLE_ICU_COMMON_ENTRY(utext_openUTF8)) &&
                   lookUp(loaded.textClose, VANTLE_ICU_COMMON_ENTRY(utext_close)) &&
                   lookUp(loaded.localeDefault, VANTLE_ICU_COMMON_ENTRY(uloc_getDefault)) &&
                   lookUp(loaded.localeVariant, VANTLE_ICU_COMMON_ENTRY(uloc_getVariant)) &&
                   lookUp(loaded.localeLanguage, VANTLE_ICU_COMMON_ENTRY(uloc_getLanguage)) &&
                   lookUp(loaded.localeForLanguageTag, VANTLE_ICU_COMMON_ENTRY(uloc_forLanguageTag));
    });
    if (!complete) endUnopened();
    return loaded;
}

std::u16string utf16(std::string_view text) {
    // A UTF-8 text never has more UTF-16 units than bytes.
    std::u16string out(text.size(), u'\0');
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    calls().fromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &status);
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
    calls().toUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                   &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace vantle::UnicodeLibrary

#undef VANTLE_ICU_COMMON_ENTRY
#undef VANTLE_ICU_COMMON_ENTRY_TEXT
