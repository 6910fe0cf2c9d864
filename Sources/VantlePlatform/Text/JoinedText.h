#pragma once

// Texts written one after another with a separator between each two: the list a sentence or a
// line names ("a, b, c"). No separator before the first or after the last; an empty list is the
// empty text.

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Of owned texts or of views into them alike.
template <typename Text>
std::string joined(const std::vector<Text>& texts, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) text += separator;
        text += texts[index];
    }
    return text;
}

}  // namespace vantle
