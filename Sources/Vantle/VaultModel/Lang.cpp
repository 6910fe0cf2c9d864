/*
 * Settles the app's language by trying the stored setting, then the first preferred language, then
 * English. choose() and current() share one helper for this order, and current() keeps its result
 * for the life of the process.
 */
#include "Vantle/VaultModel/Lang.h"

#include "VantlePlatform/Session/PreferredLanguages.h"

#include <mutex>

namespace vantle {

namespace {

// Spaces and tabs only: a line break is not padding a person types around a language code.
std::string trimmedLowercase(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    // Both positions are inclusive, hence the + 1: " en " has begin 1 and end 2, so two characters
    // are kept.
    std::string out(text.substr(begin, end - begin + 1));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Lang fromStoredOrPreferred(const std::optional<std::string>& stored, const std::vector<std::string>& preferredLanguages) {
    if (stored) {
        // A stored value that does not parse, such as "fr", falls through to the preferred
        // languages.
        if (auto chosen = Lang::parse(*stored)) return *chosen;
    }
    if (!preferredLanguages.empty()) {
        if (auto chosen = Lang::fromLocale(preferredLanguages.front())) return *chosen;
    }
    return Lang::en;
}

}  // namespace

std::optional<Lang> Lang::parse(std::string_view text) {
    const std::string code = trimmedLowercase(text);
    if (code == "en") return Lang(en);
    if (code == "es") return Lang(es);
    return std::nullopt;
}

std::optional<Lang> Lang::fromLocale(std::string_view identifier) {
    const std::string code = trimmedLowercase(identifier);
    // Matching the prefix admits region forms: "es-MX" gives es here, while parse() gives nothing.
    if (code.starts_with("es")) return Lang(es);
    if (code.starts_with("en")) return Lang(en);
    return std::nullopt;
}

Lang Lang::choose(const UserDefaults& defaults, const std::vector<std::string>& preferredLanguages) {
    return fromStoredOrPreferred(defaults.string(defaultsKey), preferredLanguages);
}

Lang Lang::current() {
    static std::once_flag once;
    static Lang chosen(en);
    // Concurrent first callers wait here until chosen is set. An exception other than Error
    // escapes and leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        try {
            chosen = choose(UserDefaults::standard(), PreferredLanguages::current());
        } catch (const Error&) {
            // No home folder, so no stored setting: the system's language decides.
            chosen = fromStoredOrPreferred(std::nullopt, PreferredLanguages::current());
        }
    });
    return chosen;
}

}  // namespace vantle
