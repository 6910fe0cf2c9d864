#pragma once

// The person's preferred languages, most preferred first, as language identifiers ("es-MX",
// "en"). On Linux they come from the locale variables: the GNU LANGUAGE list, then LC_ALL,
// LC_MESSAGES and LANG, in the order gettext consults them for message texts. "C" and "POSIX"
// name no language and are skipped.

#include <string>
#include <vector>

namespace vantle::PreferredLanguages {

// From "NAME=value" entries: each locale name in the order above, its codeset and modifier
// dropped and "_" written as "-" ("es_MX.UTF-8@euro" gives "es-MX"); duplicates kept.
std::vector<std::string> fromEnvironment(const std::vector<std::string>& entries);

// Keeps fromEnvironment(entries) as this process's preferred languages. The app's entry calls
// it with the inherited environment before it replaces that environment, whose fixed LC_ALL
// would otherwise hide the person's language; only the language names are kept.
void rememberInherited(const std::vector<std::string>& entries);

// The remembered languages, or, when nothing was remembered, those of this process's environment.
std::vector<std::string> current();

}  // namespace vantle::PreferredLanguages
