#pragma once

// A name that came from outside the protected state (an item store, a file or a document the
// person's programs could have written), as a dialog shows it: always one quoted name, never text
// of its own. Between double quotation marks; an ASCII quotation mark, apostrophe or backslash in
// it is written with a backslash before it; a byte that begins no well-formed UTF-8 sequence as
// \xNN; any other quotation mark or look-alike (Unicode::isQuotationMark), and a character a
// person would not see as itself (Unicode::isShownAsItself: line and paragraph separators, format,
// control, unassigned and default-ignorable characters, any white space but the space) as
// \u{XXXX}, upper-case hex of four to six digits. So no name breaks a line, changes the direction of the text
// after it, hides a character or looks like the dialog's own words. A name longer than the bound
// (counted in characters of that form; an escape is never cut) ends with "…" before the closing
// mark. Every dialog that lists such names uses this one function.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::QuotedName {

inline constexpr std::size_t defaultMaximumCharacters = 64;

std::string quoted(std::string_view name, std::size_t maximumCharacters = defaultMaximumCharacters);

}  // namespace vantle::QuotedName
