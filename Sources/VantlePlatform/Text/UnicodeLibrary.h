#pragma once

// The calls of ICU's common library (libicuuc: normal forms, case mapping, character properties,
// grapheme breaks, locale names) that the platform makes, reached through the system's library
// opened on the first call rather than linked: a run that reads only ASCII (`vantle --version`,
// most reads of a value) never maps ICU, its data library or the C++ runtime's share that ICU
// needs. The library is opened by its name from the system's library folders, as the dynamic
// loader would have found it at start (a program that holds the protected group runs in
// secure-execution mode, where no environment variable can change that search), as ICU's
// internationalization library, sd-bus and PAM are (InternationalLibrary.h, SystemdBus.h,
// PamLibrary.h). Its C entries are named with the ICU version this code was built against, as
// the linked library's would be.

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <string>
#include <string_view>

namespace vantle::UnicodeLibrary {

struct Calls {
    decltype(&::unorm2_getNFCInstance) nfcInstance = nullptr;
    decltype(&::unorm2_getNFDInstance) nfdInstance = nullptr;
    decltype(&::unorm2_normalize) normalize = nullptr;
    decltype(&::u_strFromUTF8WithSub) fromUTF8 = nullptr;
    decltype(&::u_strToUTF8WithSub) toUTF8 = nullptr;
    decltype(&::u_strFoldCase) foldCase = nullptr;
    decltype(&::u_strToUpper) toUpper = nullptr;
    decltype(&::u_strToLower) toLower = nullptr;
    decltype(&::u_hasBinaryProperty) hasBinaryProperty = nullptr;
    decltype(&::u_getIntPropertyValue) intPropertyValue = nullptr;
    decltype(&::u_charType) charType = nullptr;
    decltype(&::ubrk_open) breakIteratorOpen = nullptr;
    decltype(&::ubrk_setUText) breakIteratorSetText = nullptr;
    decltype(&::ubrk_first) breakIteratorFirst = nullptr;
    decltype(&::ubrk_next) breakIteratorNext = nullptr;
    decltype(&::ubrk_close) breakIteratorClose = nullptr;
    decltype(&::utext_openUTF8) textOpenUTF8 = nullptr;
    decltype(&::utext_close) textClose = nullptr;
    decltype(&::uloc_getDefault) localeDefault = nullptr;
    decltype(&::uloc_getVariant) localeVariant = nullptr;
    decltype(&::uloc_getLanguage) localeLanguage = nullptr;
    decltype(&::uloc_forLanguageTag) localeForLanguageTag = nullptr;
};

// The library's calls, opened on the first call and never closed. The library is a dependency
// of the installed package as libcrypto is: a run that cannot open it with every one of these
// calls ends as the dynamic loader would have ended it at start (a sentence on standard error,
// status 127), since no text could be checked or compared safely without it.
const Calls& calls() noexcept;

// The UTF-16 form of UTF-8 text, each ill-formed sequence as U+FFFD.
std::u16string utf16(std::string_view text);
// The UTF-8 form of UTF-16 text, each unpaired surrogate as U+FFFD.
std::string utf8(std::u16string_view text);
// What one of ICU's string calls (dest, capacity, ..., status) writes for `text`, grown and
// called again when the first guess of its length is too short; `status` holds its failure.
template <class Call>
std::u16string mappedUTF16(std::u16string_view text, UErrorCode& status, Call call) {
    std::u16string out(text.size() + text.size() / 2 + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), status);
        if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || length < 0) return {};
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return {};
}

}  // namespace vantle::UnicodeLibrary
