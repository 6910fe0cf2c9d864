#pragma once

// The operator lanes and operations cut the descriptions they pass on to a fixed number of
// user-perceived characters (grapheme clusters), never in the middle of one.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::OperatorTextCut {

// The first `maximum` characters of the text; the text itself when it is shorter.
std::string prefix(std::string_view text, std::size_t maximum);

}  // namespace vantle::OperatorTextCut
