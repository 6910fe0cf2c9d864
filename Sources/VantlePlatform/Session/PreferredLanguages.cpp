/*
 * Turns locale variables into language identifiers and can hold one such list for the whole
 * process. rememberInherited() stores a list under a mutex, and current() returns a copy of it, or
 * parses the live environment when none was stored.
 */
#include "VantlePlatform/Session/PreferredLanguages.h"

#include "VantlePlatform/Session/SessionEnvironment.h"

#include <mutex>
#include <optional>
#include <string_view>

namespace vantle::PreferredLanguages {

namespace {

void appendLocale(std::vector<std::string>& languages, std::string_view locale) {
    // Cutting first lets "C.UTF-8" become "C" and be skipped below.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    std::string identifier(locale);
    for (char& c : identifier) {
        if (c == '_') c = '-';
    }
    languages.push_back(std::move(identifier));
}

std::mutex rememberedLock;
std::optional<std::vector<std::string>> remembered;

}  // namespace

std::vector<std::string> fromEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> languages;
    if (auto list = SessionEnvironment::inheritedValue(entries, "LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            appendLocale(languages, rest.substr(0, colon));
            // In "de::fr" the middle piece is empty and appendLocale drops it, leaving "de", "fr".
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = SessionEnvironment::inheritedValue(entries, name)) appendLocale(languages, *value);
    }
    return languages;
}

void rememberInherited(const std::vector<std::string>& entries) {
    auto languages = fromEnvironment(entries);
    const std::lock_guard guard(rememberedLock);
    remembered = std::move(languages);
}

std::vector<std::string> current() {
    {
        const std::lock_guard guard(rememberedLock);
        // An empty remembered list still counts as remembered: after LANG=C the result is empty,
        // with no fallback to the environment.
        if (remembered) return *remembered;
    }
    return fromEnvironment(SessionEnvironment::currentEntries());
}

}  // namespace vantle::PreferredLanguages
