#include "Vantle/Lanes/OperatorTextCut.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle::OperatorTextCut {

std::string prefix(std::string_view text, std::size_t maximum) {
    // Every character takes at least one byte, so a text of at most `maximum` bytes is whole.
    if (text.size() <= maximum) return std::string(text);
    std::string result;
    std::size_t count = 0;
    for (const std::string& cluster : Unicode::graphemeClusters(text)) {
        if (count++ == maximum) break;
        result += cluster;
    }
    return result;
}

}  // namespace vantle::OperatorTextCut
