#include "VantlePlatform/Session/LocalTimeText.h"

#include "VantlePlatform/Session/PreferredLanguages.h"
#include "VantlePlatform/Text/InternationalLibrary.h"

#include <time.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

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
icu::Locale personsLocale() {
    for (const std::string& language : PreferredLanguages::current()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale = icu::Locale::forLanguageTag(language, status);
        if (U_SUCCESS(status) && !locale.isBogus() && *locale.getLanguage() != '\0') return locale;
    }
    return icu::Locale::getDefault();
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
        icu->dateFormatOpen(UDAT_SHORT, UDAT_MEDIUM, personsLocale().getName(), nullptr, -1, nullptr, -1, &status), close);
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
    std::string utf8;
    icu::UnicodeString(buffer.data(), length).toUTF8String(utf8);
    return utf8.empty() ? abbreviatedDateShortTime(instant) : utf8;
}

}  // namespace vantle::LocalTimeText
