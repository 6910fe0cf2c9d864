#include "VantlePlatform/Session/LocalTimeText.h"

#include "VantlePlatform/Session/PreferredLanguages.h"

#include <time.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <string>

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
    // A formatter per call: this is called a few times an hour at most, and ICU does not promise
    // that one formatter may be used from several threads at once.
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, personsLocale()));
    if (!format) return abbreviatedDateShortTime(instant);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8.empty() ? abbreviatedDateShortTime(instant) : utf8;
}

}  // namespace vantle::LocalTimeText
