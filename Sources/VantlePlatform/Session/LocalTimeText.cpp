#include "VantlePlatform/Session/LocalTimeText.h"

#include "VantlePlatform/Session/PreferredLanguages.h"
#include "VantlePlatform/Text/InternationalLibrary.h"
#include "VantlePlatform/Text/UnicodeLibrary.h"

#include <time.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vantle::LocalTimeText {

std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    std::array<char, 64> buffer{};
    // The C library's month names, not the locale's: the process runs in the C locale.
    const std::size_t written = std::strftime(buffer.data(), buffer.size(), "%b %-d, %Y at %H:%M", &local);
    return std::string(buffer.data(), written);
}

namespace {

// The app replaces its environment at entry with a fixed LC_ALL, from which ICU would take its
// default locale, so the person's own locale is the first language the entry kept aside that
// ICU knows; ICU's default only when none is.
// A language identifier is taken only when ICU reads the whole of it as a tag.
std::string personsLocale() {
    const UnicodeLibrary::Calls& icu = UnicodeLibrary::calls();
    for (const std::string& language : PreferredLanguages::current()) {
        std::array<char, ULOC_FULLNAME_CAPACITY> name{};
        std::array<char, ULOC_LANG_CAPACITY> code{};
        UErrorCode status = U_ZERO_ERROR;
        int32_t parsed = 0;
        const int32_t length = icu.localeForLanguageTag(language.c_str(), name.data(), static_cast<int32_t>(name.size()), &parsed, &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) continue;
        if (static_cast<std::size_t>(parsed) != language.size()) continue;
        icu.localeLanguage(name.data(), code.data(), static_cast<int32_t>(code.size()), &status);
        if (U_SUCCESS(status) && code[0] != '\0') return std::string(name.data());
    }
    return icu.localeDefault();
}

}  // namespace

std::string inPersonsLocale(std::chrono::system_clock::time_point instant) {
    const InternationalLibrary::Calls* icu = InternationalLibrary::calls();
    if (icu == nullptr) return abbreviatedDateShortTime(instant);
    // A formatter per call: this is called a few times an hour at most, and ICU does not promise
    // that one formatter may be used from several threads at once. The zone is the default one.
    UErrorCode status = U_ZERO_ERROR;
    const auto close = [icu](UDateFormat* format) { icu->dateFormatClose(format); };
    const std::unique_ptr<UDateFormat, decltype(close)> format(
        icu->dateFormatOpen(UDAT_SHORT, UDAT_MEDIUM, personsLocale().c_str(), nullptr, -1, nullptr, -1, &status), close);
    if (U_FAILURE(status) || !format) return abbreviatedDateShortTime(instant);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    std::vector<UChar> buffer(64);
    int32_t length = icu->dateFormatFormat(format.get(), static_cast<UDate>(milliseconds), buffer.data(),
                                           static_cast<int32_t>(buffer.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        status = U_ZERO_ERROR;
        buffer.resize(static_cast<std::size_t>(length) + 1);
        length = icu->dateFormatFormat(format.get(), static_cast<UDate>(milliseconds), buffer.data(), static_cast<int32_t>(buffer.size()),
                                       nullptr, &status);
    }
    if (U_FAILURE(status) || length <= 0) return abbreviatedDateShortTime(instant);
    const std::string utf8 = UnicodeLibrary::utf8(std::u16string_view(buffer.data(), static_cast<std::size_t>(length)));
    return utf8.empty() ? abbreviatedDateShortTime(instant) : utf8;
}

}  // namespace vantle::LocalTimeText
