#pragma once

// The operator lanes and operations cut the descriptions they pass on to a fixed number of
// user-perceived characters (grapheme clusters), never in the middle of one.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::OperatorTextCut {

// How many characters of an underlying error's text an operator error carries.
inline constexpr std::size_t carriedCharacters = 200;

// The first `maximum` characters of the text; the text itself when it is shorter.
std::string prefix(std::string_view text, std::size_t maximum);

}  // namespace vantle::OperatorTextCut
