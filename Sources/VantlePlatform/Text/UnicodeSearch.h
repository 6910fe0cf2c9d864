#pragma once

// Search matching that ignores case and diacritical marks and uses no locale, as a person
// expects of a search field: "CAFE" finds "café", "u" finds "ü".

#include <string>
#include <string_view>

namespace vantle::Unicode {

// The text in the form that search compares: case-folded (full, locale-independent), stripped of
// nonspacing marks after canonical decomposition, then recomposed (NFC). Two texts that differ
// only in case or diacritics fold to the same bytes, and one contains the other exactly when its
// folded form contains the other's. Callers that match many texts against one query fold each
// text once and keep it. Ill-formed bytes fold as U+FFFD.
std::string foldedForSearch(std::string_view text);

// True when `text` contains `query`, comparing folded forms. An empty query is contained in
// every text.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view query);

}  // namespace vantle::Unicode
