#pragma once

// The language of the app's texts. Texts are English; a text with a Spanish pair shows the
// Spanish one when the process's language is Spanish. The language is chosen once per process,
// at first use, from the user default "vt.lang" (set from outside the app), else from the first
// of the person's preferred languages, else English; a change takes effect at the next launch.

#include "VantlePlatform/Session/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class Lang {
public:
    enum Case : std::uint8_t { en, es };

    static constexpr std::string_view defaultsKey = "vt.lang";

    constexpr Lang(Case c) noexcept : case_(c) {}
    constexpr operator Case() const noexcept { return case_; }

    // The language of this process: choose() over the standard user defaults and the system's
    // preferred languages, computed once under a once-only guard and fixed afterwards.
    static Lang current();

    // "en" or "es" after trimming spaces and tabs (not line breaks) and lower-casing; nothing
    // for anything else ("es-ES" included).
    static std::optional<Lang> parse(std::string_view text);
    // A system language identifier, trimmed and lower-cased like parse(): one beginning "es"
    // is Spanish, else one beginning "en" is English, else nothing.
    static std::optional<Lang> fromLocale(std::string_view identifier);
    // The stored "vt.lang" when it parses, else the first preferred language (only the first)
    // when it names one, else English. An unreadable defaults file counts as no setting.
    static Lang choose(const UserDefaults& defaults, const std::vector<std::string>& preferredLanguages);

    // The text to show in this language for a text with a Spanish pair.
    constexpr std::string_view text(std::string_view english, std::string_view spanish) const noexcept {
        return case_ == es ? spanish : english;
    }

private:
    Case case_;
};

}  // namespace vantle
